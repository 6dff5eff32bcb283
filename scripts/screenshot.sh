#!/usr/bin/env bash
# Makes docs/screenshot.png: the window after a run, under Xvfb, on a screen
# of 96 dots per inch or of the density DPI (the desktop's Xft.dpi). The script
# writes a field-day log into the logs folder of a home folder, starts
# `brevlan LOG`, clicks Start, closes the summary box and takes the picture of
# the window.
#
# The home folder /home/pat exists only for the picture: the script runs in a
# mount namespace of its own (unshare) with an empty /home, so that no real
# home folder is touched.
#
# Needs a built brevlan (build/brevlan/brevlan unless BREVLAN names another)
# and the Debian packages xvfb, xauth, xdotool, x11-utils, x11-xserver-utils,
# imagemagick and util-linux (unshare).
#
# Usage: scripts/screenshot.sh [OUTPUT.png [DPI]]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${BREVLAN:-$repo/build/brevlan/brevlan}
output=${1:-$repo/docs/screenshot.png}
dpi=${2:-96}
[[ -x $program ]] || { echo "screenshot.sh: no program at $program (set BREVLAN)" >&2; exit 1; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
for tool in xvfb-run xdotool xwininfo xrdb import unshare; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")

work=$(mktemp -d /tmp/brevlan.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A field-day log: most stations worked once, some again on another band.
cat >"$work/make_log.sh" <<'LOG'
set -eu
printf 'Field day 2024, portable on 80, 40 and 20 m\r\n<ADIF_VER:5>3.1.4\r\n'
printf '<CREATED_TIMESTAMP:15>20240623 101500\r\n<EOH>\r\n'
minute=0
for entry in DL1KWS/40m OK2BFN/40m SP3GTA/40m DL1KWS/20m F5NQL/40m G4DFR/20m \
    HB9CVQ/40m OE3ALW/40m PA3EHJ/20m OK2BFN/20m ON4LRT/40m DK7MS/40m I2WIJ/20m \
    EA3FHP/20m SM5CSS/20m DL8AAM/40m OZ1DJJ/40m HA5PT/40m 9A2EU/20m S57DX/20m \
    F5NQL/20m LY2BIS/20m YL2KO/40m ES5RY/40m OH2BAH/20m DJ5QV/40m SP3GTA/20m \
    LZ1JZ/20m YO3CZW/20m DF2RG/40m DL8AAM/20m OE3ALW/20m CT1ILT/20m EI7CC/40m \
    GM3YTS/20m IK4VET/40m OM3RM/40m DO1TOM/40m UR5FA/20m HB9CVQ/20m DL1KWS/80m; do
    call=${entry%/*} band=${entry#*/}
    case $band in 80m) freq=3.655 ;; 40m) freq=7.082 ;; *) freq=14.215 ;; esac
    minute=$((minute + 7))
    printf '<CALL:%d>%s <QSO_DATE:8>20240622 <TIME_ON:4>%02d%02d <BAND:%d>%s <FREQ:%d>%s ' \
        "${#call}" "$call" $((12 + minute / 60)) $((minute % 60)) "${#band}" "$band" "${#freq}" "$freq"
    printf '<MODE:3>SSB <RST_SENT:2>59 <RST_RCVD:2>59 <EOR>\r\n'
done
LOG

cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
program=$1 make_log=$2 output=$3 dpi=$4
echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
# The home folder of the picture, on an empty /home seen by this namespace only.
mount -t tmpfs -o mode=0755 tmpfs /home
mkdir -p /home/pat/logs
log=/home/pat/logs/field-day-2024.adi
sh "$make_log" >"$log"
export HOME=/home/pat
cd "$HOME"

"$program" "$log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

main=$(timeout 20 xdotool search --sync --name '^Brevlan$' | head -n 1)
sleep 1
xdotool mousemove --window "$main" $((317 * dpi / 96)) $((92 * dpi / 96)) click 1  # Start
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Information$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$box" 20 20
xdotool key Return                                          # closes the summary
sleep 1
xdotool mousemove 0 0
sleep 0.3
import -window "$main" "$output"
xdotool mousemove --window "$main" $((317 * dpi / 96)) $((148 * dpi / 96)) click 1  # Exit
wait "$pid"
trap - EXIT
INNER

# As root a mount namespace is enough; anyone else also maps to root in it.
unshare_options=(--mount)
if [[ $(id -u) -ne 0 ]]; then
    unshare_options+=(--map-root-user)
fi
# -noreset keeps the density that xrdb sets for the program that follows.
QT_QPA_PLATFORM=xcb unshare "${unshare_options[@]}" \
    xvfb-run -a -s "-screen 0 1600x1200x24 -dpi $dpi -noreset" \
    bash "$work/inner.sh" "$program" "$work/make_log.sh" "$output" "$dpi"
echo "screenshot.sh: wrote $output"
