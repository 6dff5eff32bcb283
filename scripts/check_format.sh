#!/usr/bin/env bash
# Fails when a C++ file of the repository does not follow .clang-format.
# Exits 77 (a skip for CTest) where clang-format or git is missing or the tree
# is no git checkout.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for tool in clang-format git; do
    if ! command -v "$tool" >/dev/null; then
        echo "check_format.sh: $tool is missing (Debian package $tool)" >&2
        exit 77
    fi
done
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check_format.sh: $(pwd) is no git checkout" >&2
    exit 77
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
