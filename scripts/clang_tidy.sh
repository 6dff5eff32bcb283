#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the engine and the command line, with the
# compile commands of the build folder given; fails on any finding.
#
#   scripts/clang_tidy.sh BUILD_DIR
set -euo pipefail
# Where clang-tidy is missing, the check is skipped (77 for CTest) and says so.
if ! command -v clang-tidy >/dev/null; then
    echo "clang_tidy.sh: clang-tidy is missing (Debian package clang-tidy)" >&2
    exit 77
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: clang_tidy.sh BUILD_DIR}"
[[ -f "$build/compile_commands.json" ]] || {
    echo "clang_tidy.sh: no compile_commands.json in $build" >&2
    exit 1
}
cd "$root"
git ls-files -z 'engine/*.cpp' 'cli/*.cpp' |
    xargs -0 -n 2 -P "$(nproc)" clang-tidy -p "$build" --quiet
