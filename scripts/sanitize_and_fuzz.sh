#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan (CMake preset asan) and runs it (the window's tests on the
# offscreen platform), then the engine's, the command's and the fault tests
# with ThreadSanitizer in build-tsan (preset tsan), then builds the fuzz targets with clang and libFuzzer in
# build-fuzz (preset fuzz) and runs each for a bounded time through CTest,
# printing how many inputs each made a second. Any sanitizer report, failing
# test or fuzz finding makes the script exit non-zero.
#
#   scripts/sanitize_and_fuzz.sh                      # everything
#   FUZZ_SECONDS=600 scripts/sanitize_and_fuzz.sh     # longer fuzz runs
#   SKIP_FUZZ=1 scripts/sanitize_and_fuzz.sh          # the sanitizer suites alone
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"  # where CMakePresets.json is
fuzz_seconds="${FUZZ_SECONDS:-20}"  # per target
jobs="${JOBS:-$(nproc)}"

asan="$root/build-asan"  # the build folders of the presets asan and fuzz
fuzz="$root/build-fuzz"

phase_start=0
start_phase() {
    phase_start=$SECONDS
    echo "== $1"
}
end_phase() {
    echo "== $1 took $((SECONDS - phase_start)) s"
}

# --- The sanitizer build of the whole suite ---------------------------------
start_phase "sanitizer build (build-asan)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
end_phase "sanitizer build"

# Leaks in libraries the project does not build (fontconfig, the Qt platform
# plugins, the dynamic loader) are not ours to mend.
cat >"$asan/lsan.supp" <<'SUPP'
leak:libfontconfig
leak:libfreetype
leak:libdbus
leak:libglib
leak:libQt6
leak:libqoffscreen
leak:libxkbcommon
leak:ld-linux
SUPP

# (No strict_string_checks here: libxkbcommon hands strndup unterminated
# buffers of exact length, which that check takes for an overflow.)
asan_options="abort_on_error=1:halt_on_error=1:check_initialization_order=1"
asan_options+=":detect_stack_use_after_return=1"
# abseil's hash tables mark their free slots as poisoned in inline code, and
# Debian's abseil library, built without AddressSanitizer, does not lift the
# marks when it fills a slot (Debian 13's abseil 20240722 fails every test
# so). The program's own memory is checked as before.
asan_options+=":allow_user_poisoning=0"
# LeakSanitizer cannot run where the process may not be traced (some
# containers); find out with the built command itself.
leaks=1
if ! ASAN_OPTIONS="detect_leaks=1" "$asan/cli/brevlan-split" --version >/dev/null 2>&1; then
    echo "LeakSanitizer does not work on this machine; leak checks are off"
    leaks=0
fi
export ASAN_OPTIONS="$asan_options:detect_leaks=$leaks"
export LSAN_OPTIONS="suppressions=$asan/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

failed=()
start_phase "sanitizer test suite"
if ! ctest --preset asan -j "$jobs"; then
    failed+=("the sanitizer test suite")
fi
end_phase "sanitizer test suite"

# --- The engine's threads under ThreadSanitizer -------------------------------
start_phase "ThreadSanitizer build and tests (build-tsan)"
if ! cmake --preset tsan || ! cmake --build --preset tsan -j "$jobs" ||
    ! (unset ASAN_OPTIONS LSAN_OPTIONS && ctest --preset tsan -j "$jobs"); then
    failed+=("the ThreadSanitizer tests")
fi
end_phase "ThreadSanitizer build and tests"

if [[ -n "${SKIP_FUZZ:-}" ]]; then
    ((${#failed[@]} == 0)) || { echo "FAILED: ${failed[*]}" >&2; exit 1; }
    exit 0
fi

# --- The fuzz targets --------------------------------------------------------
# Which targets there are is fuzz/CMakeLists.txt's to say: the fuzz build
# builds them all, and CTest runs each for the bounded time, one after the
# other, so that each has the machine to itself.
start_phase "fuzz build (build-fuzz)"
cmake --preset fuzz -DBREVLAN_FUZZ_SECONDS="$fuzz_seconds"
cmake --build --preset fuzz -j "$jobs"
end_phase "fuzz build"

unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS  # run_fuzz.sh sets its own
start_phase "bounded fuzz runs, $fuzz_seconds s each"
if ! ctest --preset fuzz >"$fuzz/fuzz-runs.log" 2>&1; then
    failed+=("the fuzz runs (inputs in $fuzz/fuzz/fuzz-artifacts/)")
    cat "$fuzz/fuzz-runs.log"
else
    # run_fuzz.sh's line per target: the inputs it made, and how many a second.
    sed -n 's/^[0-9]*: \(fuzz_[a-z_]*: .* a second\)$/\1/p' "$fuzz/fuzz-runs.log"
fi
end_phase "bounded fuzz runs"
if ((${#failed[@]} > 0)); then
    printf 'FAILED: %s\n' "${failed[@]}" >&2
    exit 1
fi
