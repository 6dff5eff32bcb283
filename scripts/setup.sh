#!/usr/bin/env bash
# Installs the Debian packages that building and testing Brevlan need, if any
# are missing. Run as root (or through sudo) on Debian 12 or a kin.
set -euo pipefail

build_packages=(cmake ninja-build g++ pkgconf qt6-base-dev libgl-dev)
test_packages=(clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               xvfb xauth x11-utils xdotool imagemagick time
               fuse3 fusefat dosfstools exfat-fuse exfatprogs ntfs-3g)

packages=("${build_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
    packages+=("${test_packages[@]}")
fi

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
