#!/usr/bin/env bash
# Makes docs/screenshot.png: the window after a run, under Xvfb. The script
# writes a small log of made-up calls, then clicks Browse, types the log's
# name into the file dialog, clicks Start, closes the summary box and takes
# the picture of the window.
#
# Needs a built brevlan (build/brevlan/brevlan unless BREVLAN names another)
# and the Debian packages xvfb, xauth, xdotool, x11-utils and imagemagick.
#
# Usage: scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${BREVLAN:-$repo/build/brevlan/brevlan}
output=${1:-$repo/docs/screenshot.png}
[[ -x $program ]] || { echo "screenshot.sh: no program at $program (set BREVLAN)" >&2; exit 1; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
for tool in xvfb-run xdotool xwininfo import; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")

work=$(mktemp -d /tmp/brevlan.XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$work/FIELD.ADI

# A field-day log: calls worked once, and some worked two or three times.
{
    printf 'Field day log\r\n<ADIF_VER:5>3.1.0\r\n<PROGRAMID:7>Brevlan\r\n<EOH>\r\n'
    n=0
    for call in Q1AA Q2BB Q3CC Q2BB Q4DD Q5EE Q6FF Q1AA Q7GG Q8HH Q9JJ Q2BB Q1KK Q3LM \
        Q4NP Q5QR Q6ST Q3CC Q7UV Q8WX Q9YZ Q1AB Q2CD Q3EF Q4GH Q4DD Q5IJ Q6KL; do
        n=$((n + 1))
        printf '<CALL:%d>%s <QSO_DATE:8>20240622 <TIME_ON:4>%04d <BAND:3>20M <MODE:3>SSB <EOR>\r\n' \
            "${#call}" "$call" $((1200 + n))
    done
} >"$log"

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
program=$1 log=$2 output=$3
cd "$(dirname "$log")"
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

main=$(timeout 20 xdotool search --sync --name '^Brevlan$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$main" 317 36 click 1          # Browse
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Open$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$dialog" 300 300
xdotool type --delay 5 "$log"
xdotool key Return
sleep 1
xdotool mousemove --window "$main" 317 92 click 1           # Start
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Information$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$box" 20 20
xdotool key Return                                          # closes the summary
sleep 1
xdotool mousemove 0 0
sleep 0.3
import -window "$main" "$output"
xdotool mousemove --window "$main" 317 148 click 1          # Exit
wait "$pid"
trap - EXIT
INNER

QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash "$work/inner.sh" "$program" "$log" "$output"
echo "screenshot.sh: wrote $output"
