#!/usr/bin/env bash
# Installs the Debian packages that building and testing Brevlan need, if any
# are missing. Run as root (or through sudo) on Debian 12 or a kin.
set -euo pipefail

#
#   setup.sh             what building needs
#   setup.sh --package   and what scripts/package.sh needs
#   setup.sh --tests     and what the tests need, the package's checks included

build_packages=(cmake ninja-build g++ pkgconf qt6-base-dev libgl-dev libabsl-dev)
package_packages=(dpkg-dev file gzip)
test_packages=(clang-format clang-tidy googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               xvfb xauth x11-utils xdotool imagemagick time strace
               openbox x11-xserver-utils dbus-daemon at-spi2-core python3-pyatspi
               lintian appstream desktop-file-utils shared-mime-info man-db
               fuse3 fusefat dosfstools exfat-fuse exfatprogs ntfs-3g)

packages=("${build_packages[@]}")
case "${1:-}" in
    --package) packages+=("${package_packages[@]}") ;;
    --tests) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    as_root=()
    if [[ $(id -u) -ne 0 ]]; then
        as_root=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
