#!/usr/bin/env bash
# Sets up, builds and starts Brevlan.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
(cd "$root" && cmake --preset release && cmake --build --preset release)
exec "$root/build/brevlan/brevlan" "$@"
