#!/usr/bin/env bash
# Builds the Debian packages of Brevlan.
#
#   scripts/package.sh [--build-dir DIR] [--dist DIR]
#       the package for this machine: installs what building it needs, builds
#       Release with Debian's hardening flags (CMake preset "package") and runs
#       CPack's DEB generator. Prints the package's path.
#   scripts/package.sh --all | --target SUITE:ARCH... [--test] [--parallel] [--dist DIR]
#       the packages of other systems, each built by the command above inside
#       a fresh chroot of SUITE (bookworm, trixie) on ARCH (amd64, arm64) made
#       by scripts/chroot.sh (as root); --all means all four, the systems that
#       Brevlan serves. The targets build one after another, or all at once
#       with --parallel; their logs go to DIST/logs.
#   --test  then installs each package in a fresh chroot of its system and
#           tests it there (tests/package/install_test.sh).
#
# `scripts/package.sh --all --test` is the whole matrix: every package built
# and tested where it will run.
#
# A package is built for one Debian release: its version ends in ~debNNu1
# (1.0.0.0-1~deb12u1, 1.0.0.0-1~deb13u1), so that the upgrade to the next
# release replaces it. DIR defaults: build-package and dist in the repository.
# JOBS sets the compilers each build runs at once (default: the number of
# CPUs, shared among the builds of --parallel).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
all_targets=(bookworm:amd64 trixie:amd64 bookworm:arm64 trixie:arm64)
build="$root/build-package"
dist="$root/dist"
targets=()
test=false parallel=false
usage() {
    sed -n '4,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
while (($# > 0)); do
    case $1 in
        --build-dir) build=$2; shift 2 ;;
        --dist) dist=$2; shift 2 ;;
        --target) targets+=("$2"); shift 2 ;;
        --all) targets+=("${all_targets[@]}"); shift ;;
        --test) test=true; shift ;;
        --parallel) parallel=true; shift ;;
        *) usage ;;
    esac
done
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

# The Debian release this machine runs, as the suffix of the package's
# revision: ~deb12u1 on Debian 12 and its kin (Raspberry Pi OS 12).
# Prints nothing on other systems.
release_suffix() {
    local id version
    id=$(. /etc/os-release && echo "${ID:-}")
    version=$(. /etc/os-release && echo "${VERSION_ID:-}")
    if [[ $id =~ ^(debian|raspbian)$ && $version =~ ^[0-9]+$ ]]; then
        echo "~deb${version}u1"
    fi
}
release_suite() {
    [[ -n $(release_suffix) ]] && (. /etc/os-release && echo "${VERSION_CODENAME:-}")
    true
}

# The package of this machine.
build_here() {
    "$root/scripts/setup.sh" --package

    # The flags Debian builds its packages with: stack protection, fortified
    # functions, a read-only relocation table bound at start-up. No compiler's
    # name in the programs (-fno-ident): stripping would leave it behind.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    local cxxflags ldflags
    cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -fno-ident"
    ldflags=$(dpkg-buildflags --get LDFLAGS)

    (cd "$root" && cmake --preset package -B "$build" -DBREVLAN_PACKAGE_REVISION="1$(release_suffix)" \
        -DBREVLAN_PACKAGE_SUITE="$(release_suite)" \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags")
    cmake --build "$build" -j "${JOBS:-$(nproc)}"
    rm -rf "$build/cpack"
    (cd "$build" && cpack -G DEB -B "$build/cpack")

    local debs=("$build"/cpack/brevlan_*.deb)
    ((${#debs[@]} == 1)) || { echo "package.sh: expected one package, found ${debs[*]}" >&2; exit 1; }
    local deb
    deb="$dist/$(basename "${debs[0]}")"
    mv -f "${debs[0]}" "$deb"
    echo "$deb"
}

# The files of this clone that git tracks or would track, uncommitted edits
# included, so that a chroot builds what this clone holds and nothing it has
# built.
copy_sources() {
    local into=$1
    mkdir -p "$into"
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$root" && git ls-files -z --cached --others --exclude-standard |
            xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
            tar --null -T - -cf -) | tar -xf - -C "$into"
    else
        tar -C "$root" --exclude='./build*' --exclude=./dist -cf - . | tar -xf - -C "$into"
    fi
}

# The package of SUITE on ARCH, built in a fresh chroot that is removed
# afterwards; the package goes to DIST, the log to DIST/logs/SUITE-ARCH.log.
build_in_chroot() {
    local suite=$1 arch=$2
    local log=$dist/logs/$suite-$arch.log
    local dir
    dir=$(mktemp -d "/var/tmp/brevlan-package-$suite-$arch.XXXXXX")
    # shellcheck disable=SC2064
    trap "'$root/scripts/chroot.sh' remove '$dir'" EXIT
    trap 'exit 130' INT TERM HUP
    local start=$SECONDS
    {
        "$root/scripts/chroot.sh" make "$suite" "$arch" "$dir"
        copy_sources "$dir/src/brevlan"
        echo "package.sh: chroot of $suite on $arch ready after $((SECONDS - start)) s"
        "$root/scripts/chroot.sh" run "$dir" env JOBS="${JOBS:-$(nproc)}" \
            /src/brevlan/scripts/package.sh --build-dir /src/build --dist /src/dist
    } >"$log" 2>&1 || { tail -n 30 "$log" >&2; echo "package.sh: $suite on $arch failed, see $log" >&2; return 1; }
    local debs=("$dir"/src/dist/brevlan_*.deb)
    ((${#debs[@]} == 1)) || { echo "package.sh: $suite on $arch made no single package" >&2; return 1; }
    cp "${debs[0]}" "$dist/"
    echo "package.sh: $suite on $arch built in $((SECONDS - start)) s" >>"$log"
    echo "$dist/$(basename "${debs[0]}")"
}

# The package of TARGET (SUITE:ARCH), built and tested in subshells of their
# own, so that each removes its chroot whatever happens.
one_target() {
    local suite=${1%%:*} arch=${1#*:}
    local deb start=$SECONDS
    deb=$(build_in_chroot "$suite" "$arch") || return 1
    echo "package.sh: built $deb ($((SECONDS - start)) s)" >&2
    echo "$deb"
    if $test; then
        start=$SECONDS
        "$root/tests/package/install_test.sh" "$suite" "$arch" "$deb" >"$dist/logs/$suite-$arch.test.log" 2>&1 ||
            { tail -n 30 "$dist/logs/$suite-$arch.test.log" >&2
              echo "package.sh: the test of $(basename "$deb") failed, see $dist/logs/$suite-$arch.test.log" >&2
              return 1; }
        echo "package.sh: $(basename "$deb") passes its test in a fresh $suite on $arch ($((SECONDS - start)) s)" >&2
    fi
}

if ((${#targets[@]} == 0)); then
    if $test; then
        echo "package.sh: --test tests the packages of --target or --all" >&2
        exit 2
    fi
    build_here
    exit 0
fi

mkdir -p "$dist/logs"
for target in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "package.sh: no target $target (${all_targets[*]})" >&2; exit 2; }
done
failed=0
if $parallel; then
    # The CPUs shared among the builds that run at once.
    export JOBS=${JOBS:-$(( $(nproc) / ${#targets[@]} > 0 ? $(nproc) / ${#targets[@]} : 1 ))}
    pids=()
    for target in "${targets[@]}"; do
        (one_target "$target") &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
else
    for target in "${targets[@]}"; do
        (one_target "$target") || failed=1
    done
fi

# Debian 13's package of each architecture replaces Debian 12's on upgrade.
for arch in amd64 arm64; do
    old=("$dist"/brevlan_*~deb12u1_"$arch".deb) new=("$dist"/brevlan_*~deb13u1_"$arch".deb)
    [[ -f ${old[0]} && -f ${new[0]} ]] || continue
    old_version=$(dpkg-deb -f "${old[0]}" Version) new_version=$(dpkg-deb -f "${new[0]}" Version)
    dpkg --compare-versions "$old_version" lt "$new_version" ||
        { echo "package.sh: $new_version does not replace $old_version" >&2; failed=1; }
done
exit $failed
