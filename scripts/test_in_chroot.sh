#!/usr/bin/env bash
# Runs the tests of this clone's last commit in a fresh Debian chroot: Debian
# 12 (bookworm) or 13 (trixie), on amd64 or arm64 (through qemu's user mode),
# made by scripts/chroot.sh and removed afterwards. Uncommitted changes are
# not in it: the chroot gets a fresh clone of HEAD, and scripts/setup.sh
# installs inside it what the tests need.
#
#   scripts/test_in_chroot.sh SUITE ARCH            the whole test command
#                                                   (scripts/test.sh)
#   scripts/test_in_chroot.sh --engine SUITE ARCH   the tests that need no
#                                                   display, no root tools and
#                                                   no sanitizer: the engine's
#                                                   and the command's
#   scripts/test_in_chroot.sh --fuzz SUITE ARCH     the block scanner's fuzz
#                                                   target, which holds every
#                                                   scan path to the plain
#                                                   account, for FUZZ_SECONDS
#
#   JOBS=N          build jobs (default 4)
#   KEEP=1          keep the chroot (its folder is printed) instead of removing it
#   FUZZ_SECONDS=N  how long --fuzz runs the target (default 180)
#   CHROOT_PREFIX   where the chroot goes: a folder named PREFIX-SUITE-ARCH.XXXXXX
#                   (default /var/tmp/brevlan-test)
#
# On arm64 the engine's tests run on a real arm64 instruction set: `char` is
# unsigned there, and the scanner takes the path of CPUs without x86 vectors.
# The fault tests are left out there: they measure the command's peak
# memory, which under qemu is the emulator's, and mount FUSE volumes; so are
# the two tests that need a limit on the address space, which qemu does not
# apply.
#
# --fuzz builds the target with libFuzzer and UndefinedBehaviorSanitizer; on
# another architecture than this machine's it leaves AddressSanitizer out,
# since qemu's user mode cannot reserve its shadow memory. The run starts from
# the committed corpus (fuzz/run_fuzz.sh); an input that makes it fail is
# copied out of the chroot to build-fuzz-SUITE-ARCH/ in this clone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
chroot_sh="$root/scripts/chroot.sh"

usage() {
    sed -n '8,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

mode=all
case ${1:-} in
    --engine | --fuzz)
        mode=${1#--}
        shift
        ;;
esac
(($# == 2)) || usage
suite=$1
arch=$2
jobs=${JOBS:-4}
# libFuzzer takes 0 seconds for no limit at all.
fuzz_seconds=${FUZZ_SECONDS:-180}
[[ $fuzz_seconds =~ ^[1-9][0-9]*$ ]] || { echo "test_in_chroot.sh: FUZZ_SECONDS must be 1 or more" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "test_in_chroot.sh: run as root (chroot, mount)" >&2; exit 2; }

dir=$(mktemp -d "${CHROOT_PREFIX:-/var/tmp/brevlan-test}-$suite-$arch.XXXXXX")
cleanup() {
    if [[ -n ${KEEP:-} ]]; then
        echo "test_in_chroot.sh: the chroot stays in $dir (scripts/chroot.sh remove $dir)"
    else
        "$chroot_sh" remove "$dir"
    fi
}
trap cleanup EXIT

phase_start=$SECONDS
phase() {
    echo "== $suite $arch: $1 took $((SECONDS - phase_start)) s"
    phase_start=$SECONDS
}

"$chroot_sh" make "$suite" "$arch" "$dir"
git clone --quiet --no-local "$root" "$dir/src"
git -C "$dir/src" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"
phase "making the chroot"

# The logs of other programs beside this clone, when it has them, are shown
# to the chroot's tests read-only (scripts/chroot.sh).
if [[ -d $root/../shared/real-logs ]]; then
    CHROOT_REAL_LOGS=$(realpath "$root/../shared/real-logs")
    export CHROOT_REAL_LOGS
fi
# The builds and ctest take their parallelism from these.
in_chroot=("$chroot_sh" run "$dir" env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" JOBS="$jobs")
if [[ $mode == all ]]; then
    "${in_chroot[@]}" bash -c 'cd /src && scripts/setup.sh --tests'
    phase "installing the packages"
    "${in_chroot[@]}" bash -c 'cd /src && ./scripts/test.sh'
    phase "the test command"
elif [[ $mode == fuzz ]]; then
    "${in_chroot[@]}" bash -c 'cd /src && scripts/setup.sh --fuzz'
    phase "installing the packages"
    address=ON
    [[ $arch == "$(dpkg --print-architecture)" ]] || address=OFF
    # Line tables alone for debugging information, which under qemu costs a
    # good part of the build: a finding's stack still names its lines.
    "${in_chroot[@]}" env ADDRESS="$address" bash -c 'cd /src &&
        cmake --preset fuzz -DBREVLAN_FUZZ_ADDRESS="$ADDRESS" \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null &&
        cmake --build --preset fuzz --target fuzz_block_scan'
    phase "building"
    status=0
    "${in_chroot[@]}" env FUZZ_SECONDS="$fuzz_seconds" bash -c 'cd /src &&
        fuzz/run_fuzz.sh fuzz_block_scan "$FUZZ_SECONDS"' || status=$?
    if ((status != 0)); then
        mkdir -p "$root/build-fuzz-$suite-$arch"
        cp -r "$dir/src/build-fuzz/fuzz/fuzz-artifacts" "$dir/src/build-fuzz/fuzz/fuzz-logs" \
            "$root/build-fuzz-$suite-$arch/"
        echo "test_in_chroot.sh: the input and the log are in $root/build-fuzz-$suite-$arch/" >&2
        exit "$status"
    fi
    phase "the block scanner's fuzz target"
else
    "${in_chroot[@]}" bash -c 'cd /src && scripts/setup.sh --engine-tests'
    phase "installing the packages"
    # Without the window, and only the engine's and the command's tests;
    # the static checks belong to the whole test command (CLANG_TIDY is
    # given so that the configure does not look for it). The test programs
    # left unbuilt stand in CTest as *_NOT_BUILT, which are left out. No
    # debugging information: under qemu it costs a good part of the build.
    "${in_chroot[@]}" bash -c 'cd /src &&
        cmake -S . -B build-engine -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
            -DBREVLAN_WERROR=ON -DBREVLAN_BUILD_UI=OFF -DCLANG_TIDY=/bin/false >/dev/null &&
        cmake --build build-engine --target brevlan_engine_tests brevlan_cli_tests brevlan-split'
    phase "building"
    # qemu's user mode keeps an address-space limit (RLIMIT_AS) from the
    # program it runs, since the limit would bind the emulator itself: the
    # two tests that run out of memory under such a limit would fill the
    # machine's memory instead.
    left_out='^format$|_NOT_BUILT$'
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        left_out+='|^CallCensusDeathTest\.RunningOutOfMemoryIsListFullError$'
        left_out+='|^BrevlanSplit\.ALineLongerThanTheMemoryLeft$'
    fi
    "${in_chroot[@]}" env LEFT_OUT="$left_out" bash -c 'cd /src &&
        ctest --test-dir build-engine --output-on-failure --no-tests=error -j "$JOBS" \
            -LE "fault|slow|static" -E "$LEFT_OUT"'
    phase "the engine's and the command's tests"
fi
