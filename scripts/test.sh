#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (CMake preset dev,
# warnings as errors), the engine's tests on the portable scanner, then the
# sanitizer build of the whole suite and the bounded fuzz runs
# (scripts/sanitize_and_fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh --tests

cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j2

# The engine's tests once more on the scanner code that arm64 runs, built for
# this CPU: a small build of the engine's tests alone.
cmake --preset portable
cmake --build --preset portable
ctest --preset portable -j2

scripts/sanitize_and_fuzz.sh
