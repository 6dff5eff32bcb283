#!/usr/bin/env bash
# Builds the Debian package of Brevlan: installs what building it needs,
# builds Release with Debian's hardening flags and runs CPack's DEB
# generator. Writes dist/brevlan_VERSION_ARCH.deb and prints its path.
#
#   scripts/package.sh [--build-dir DIR] [--dist DIR]
#
# DIR defaults: build-package and dist in the repository.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-package"
dist="$root/dist"
while (($# > 0)); do
    case $1 in
        --build-dir) build=$2; shift 2 ;;
        --dist) dist=$2; shift 2 ;;
        *) echo "usage: scripts/package.sh [--build-dir DIR] [--dist DIR]" >&2; exit 2 ;;
    esac
done

"$root/scripts/setup.sh" --package

# The flags Debian builds its packages with: stack protection, fortified
# functions, a read-only relocation table bound at start-up. No compiler's
# name in the programs (-fno-ident): stripping would leave it behind.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -fno-ident"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVLAN_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack")

debs=("$build"/cpack/brevlan_*.deb)
((${#debs[@]} == 1)) || { echo "package.sh: expected one package, found ${debs[*]}" >&2; exit 1; }
mkdir -p "$dist"
deb="$dist/$(basename "${debs[0]}")"
mv -f "${debs[0]}" "$deb"
echo "$deb"
