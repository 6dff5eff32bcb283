#!/usr/bin/env bash
# Installs the Debian packages that building and testing Brevlan need, if any
# are missing. Run as root (or through sudo) on Debian 12 (bookworm) or
# Debian 13 (trixie), on any architecture.
set -euo pipefail

#
#   setup.sh             what building needs
#   setup.sh --package   and what scripts/package.sh needs
#   setup.sh --tests     and what the tests need, the package's checks included
#   setup.sh --engine-tests  only what the engine's and the command's tests
#                        need, built without the window
#   setup.sh --fuzz      only what the fuzz targets need, built without the
#                        window
#
# The tools are the same on every suite; where a package's name carries a
# version (the runtime of clang's sanitizers and libFuzzer), the name is the
# one of the suite's own clang.

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
    if ((updated == 0)); then
        "${as_root[@]}" apt-get update -qq
        updated=1
    fi
}

# The major version of the suite's default clang: known for the suites that
# Brevlan serves, asked of apt (from the dependencies of "clang") elsewhere.
clang_major() {
    local codename=""
    [[ -r /etc/os-release ]] && codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    case $codename in
        bookworm) echo 14 ;;
        trixie) echo 19 ;;
        *)
            apt_update
            apt-cache depends clang 2>/dev/null | grep -oE 'clang-[0-9]+' | head -n 1 | cut -d- -f2
            ;;
    esac
}

# The runtime of clang's sanitizers and libFuzzer, named after the suite's clang.
clang_runtime() {
    local major
    major=$(clang_major)
    [[ -n $major ]] || { echo "setup.sh: no clang in this system's archive" >&2; exit 1; }
    echo "libclang-rt-$major-dev"
}

build_packages=(cmake ninja-build g++ pkgconf qt6-base-dev libgl-dev libabsl-dev)
engine_test_packages=(cmake ninja-build g++ pkgconf libabsl-dev googletest libgtest-dev libgmock-dev)
fuzz_packages=(cmake ninja-build clang pkgconf libabsl-dev)
package_packages=(dpkg-dev file gzip)
test_packages=(git clang-format clang-tidy googletest libgtest-dev libgmock-dev libbenchmark-dev clang
               xvfb xauth x11-utils xdotool imagemagick time strace
               openbox x11-xserver-utils dbus-daemon at-spi2-core python3-pyatspi
               lintian appstream desktop-file-utils shared-mime-info man-db
               fuse3 fusefat dosfstools exfat-fuse exfatprogs ntfs-3g)

packages=("${build_packages[@]}")
case "${1:-}" in
    --package) packages+=("${package_packages[@]}") ;;
    --engine-tests) packages=("${engine_test_packages[@]}") ;;
    --fuzz)
        runtime=$(clang_runtime)
        packages=("${fuzz_packages[@]}" "$runtime")
        ;;
    --tests)
        runtime=$(clang_runtime)
        packages+=("${package_packages[@]}" "${test_packages[@]}" "$runtime")
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    apt_update
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
