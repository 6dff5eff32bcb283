#!/usr/bin/env bash
# Makes the desktop's icons in resources/icons/ from the window's icon
# resources/brevlan.xpm (32 x 32, 16 colours, which brevlan.png is for that
# size): whole multiples by repeating pixels, so that the drawing stays sharp;
# the other sizes by averaging down from the next larger multiple. Needs
# ImageMagick (Debian's imagemagick).
set -euo pipefail
resources="$(cd "$(dirname "${BASH_SOURCE[0]}")/../resources" && pwd)"
cd "$resources"
mkdir -p icons
for size in 16 24 48 64 128 256; do
    if ((size % 32 == 0)); then
        convert brevlan.xpm -filter point -resize "${size}x${size}" -strip "icons/$size.png"
    else
        up=$(((size + 31) / 32 * 32))
        convert brevlan.xpm -filter point -resize "${up}x${up}" -filter box \
            -resize "${size}x${size}" -strip "icons/$size.png"
    fi
done
