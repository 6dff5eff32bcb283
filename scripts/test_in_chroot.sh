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
#
#   JOBS=N      build jobs (default 4)
#   KEEP=1      keep the chroot (its folder is printed) instead of removing it
#
# On arm64 the engine's tests run on a real arm64 instruction set: `char` is
# unsigned there, and the scanner takes the path of CPUs without x86 vectors.
# The fault tests are left out there: they measure the command's peak
# memory, which under qemu is the emulator's, and mount FUSE volumes; so are
# the two tests that need a limit on the address space, which qemu does not
# apply.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
chroot_sh="$root/scripts/chroot.sh"

usage() {
    sed -n '8,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

engine=0
if [[ ${1:-} == --engine ]]; then
    engine=1
    shift
fi
(($# == 2)) || usage
suite=$1
arch=$2
jobs=${JOBS:-4}
[[ $(id -u) -eq 0 ]] || { echo "test_in_chroot.sh: run as root (chroot, mount)" >&2; exit 2; }

dir=$(mktemp -d "/var/tmp/brevlan-test-$suite-$arch.XXXXXX")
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

# The builds and ctest take their parallelism from these.
in_chroot=("$chroot_sh" run "$dir" env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" JOBS="$jobs")
if ((engine == 0)); then
    "${in_chroot[@]}" bash -c 'cd /src && scripts/setup.sh --tests'
    phase "installing the packages"
    "${in_chroot[@]}" bash -c 'cd /src && ./scripts/test.sh'
    phase "the test command"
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
