# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any report aborts.
if(BREVLAN_SANITIZE)
    set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
    # GCC's null-pointer checks make a comparison of a function's address in
    # a constant expression non-constant (GCC bug 71962), which abseil's
    # hash tables of Debian 13 (20240722) make. Where the census's map does
    # not build with them, they are left out; AddressSanitizer still stops
    # at any use of a null pointer.
    include(CheckCXXSourceCompiles)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)  # compiled, not linked
    set(CMAKE_REQUIRED_FLAGS "-std=c++20 ${sanitize_flags}")
    list(JOIN CMAKE_REQUIRED_FLAGS " " CMAKE_REQUIRED_FLAGS)
    check_cxx_source_compiles([[
        #include <absl/container/flat_hash_map.h>
        #include <string>
        int main() {
            absl::flat_hash_map<std::string, unsigned> map;
            map["call"] = 1;
            return static_cast<int>(map.size()) - 1;
        }
    ]] BREVLAN_SANITIZE_NULL_CHECKS_BUILD)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
    if(NOT BREVLAN_SANITIZE_NULL_CHECKS_BUILD)
        list(APPEND sanitize_flags -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute)
    endif()
    add_compile_options(${sanitize_flags} -fno-omit-frame-pointer)
    # Under a sanitizer, abseil's headers of Debian 13 give hash tables and
    # their iterators generation counters, which Debian's abseil library,
    # built without one, does not keep: the two would disagree on the
    # tables' memory. NDEBUG_SANITIZER keeps the headers to the library's.
    add_compile_definitions(NDEBUG_SANITIZER)
    add_link_options(${sanitize_flags})
endif()

# ThreadSanitizer for the engine, the command and their tests: the split's
# workers, the early syncs and Browse's count run on threads of their own.
if(BREVLAN_SANITIZE_THREADS)
    if(BREVLAN_SANITIZE)
        message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer do not go together")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# The fuzz build: every target instrumented for libFuzzer's coverage and for
# both sanitizers, the engine and the tests' helpers among them; the fuzz
# targets themselves link libFuzzer (fuzz/). Without BREVLAN_FUZZ_ADDRESS the
# build leaves AddressSanitizer out, for qemu's user mode, where its shadow
# memory cannot be reserved (scripts/test_in_chroot.sh --fuzz).
if(BREVLAN_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz targets need clang++ (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    set(fuzz_sanitizers undefined)
    if(BREVLAN_FUZZ_ADDRESS)
        set(fuzz_sanitizers address,undefined)
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,${fuzz_sanitizers} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    # abseil's headers lay out hash tables as Debian's abseil library does,
    # which is built without the sanitizers.
    add_compile_definitions(NDEBUG_SANITIZER)
    add_link_options(-fsanitize=${fuzz_sanitizers})
endif()
