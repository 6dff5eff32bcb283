#!/usr/bin/env bash
# Sets up, builds and starts Brevlan.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVLAN_BUILD_TESTS=OFF
cmake --build "$root/build"
exec "$root/build/brevlan/brevlan" "$@"
