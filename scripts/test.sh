#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the sanitizer
# build of the whole suite and the bounded fuzz runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --tests

build="$root/build-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVLAN_WERROR=ON
cmake --build "$build"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --no-tests=error -j2

"$root/scripts/sanitize_and_fuzz.sh"
