#!/bin/sh
# The options that PROGRAM --help lists are those of its manual page: the
# ".B" items of the page's OPTIONS section.
#
# usage: man_options_test.sh PROGRAM PAGE-SOURCE
set -eu
program=$1 page=$2

from_help=$("$program" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | sort)
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /{s/^\.B \(\\-[^ ]*\).*/\1/p}' "$page" | sed 's/\\-/-/g' | sort)

if [ -z "$from_help" ] || [ "$from_help" != "$from_page" ]; then
    echo "man_options_test: $program --help and $page differ" >&2
    printf -- '--help:\n%s\npage:\n%s\n' "$from_help" "$from_page" >&2
    exit 1
fi
echo "man_options_test: both list" $from_help
