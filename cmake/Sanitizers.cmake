# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any report aborts.
if(BREVLAN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The fuzz build: every target instrumented for libFuzzer's coverage and for
# both sanitizers, the engine and the tests' helpers among them; the fuzz
# targets themselves link libFuzzer (fuzz/).
if(BREVLAN_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz targets need clang++ (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    # abseil's headers lay out hash tables as Debian's abseil library does,
    # which is built without the sanitizers.
    add_compile_definitions(NDEBUG_SANITIZER)
    add_link_options(-fsanitize=address,undefined)
endif()
