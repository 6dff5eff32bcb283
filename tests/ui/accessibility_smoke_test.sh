#!/bin/sh
# The real program as a screen reader's user meets it: under an X server with
# a window manager (openbox), a session bus and the accessibility bus, read
# through AT-SPI. At Xft.dpi 96 the window is 363 x 194 and at 120, 144 and
# 192 it grows with the density; the tree shows a frame named Brevlan whose
# field and lists carry their labels' names, and nothing the eye cannot see.
# A whole run works by keyboard alone, the counts are announced, and SIGTERM
# or SIGHUP ends the program with 128 + N, the summary box open or not.
#
# usage: accessibility_smoke_test.sh PATH-TO-BREVLAN
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "accessibility_smoke_test: skipped, $1" >&2
    exit 77
}
for tool in xvfb-run xdotool xwininfo xprop xrdb openbox dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 ||
        skip "$tool is missing (Debian packages xvfb, xdotool, x11-utils, x11-xserver-utils, openbox, dbus-daemon)"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "the accessibility bus is missing (Debian package at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi is missing (Debian package python3-pyatspi)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/inner.sh" <<'INNER'
set -u
program=$1 here=$2 work=$3
pid=
fail() {
    echo "accessibility_smoke_test: $*" >&2
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    exit 1
}
# Each wait below ends as soon as what it waits for has happened; its limit of
# a minute is a guard against a hang, not a measure.
# The visible window titled $1, once it shows.
visible_window() {
    timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}
# Waits until the window $1 has the keyboard focus, so that keys go to it.
until_active() {
    for _ in $(seq 1 600); do
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "the window $1 never took the keyboard focus"
}
# Waits for the program to end; its exit code must be $1.
expect_end() {
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "still running a minute after $2"
    wait "$pid"
    code=$?
    pid=
    [ "$code" -eq "$1" ] || fail "exit code $code after $2, not $1"
}
start() {
    echo "Xft.dpi: $1" | xrdb -nocpp -merge
    shift
    "$program" "$@" &
    pid=$!
    window=$(visible_window Brevlan)
    [ -n "$window" ] || fail "no window titled Brevlan"
    until_active "$window"
}

openbox >/dev/null 2>&1 &
for _ in $(seq 1 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# The window at every density, and a signal while it is idle.
for dpi in 96 120 144 192; do
    start "$dpi"
    size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    set -- $size
    if [ "$dpi" -eq 96 ]; then
        [ "$1 $2" = "363 194" ] || fail "client area $1 x $2 at 96 dpi, not 363 x 194"
    else
        # Within 8 % of 363 x 194 grown by the density over 96.
        awk -v w="$1" -v h="$2" -v d="$dpi" 'BEGIN {
            f = d / 96; exit !(w > 363 * f * 0.92 && w < 363 * f * 1.08 && h > 194 * f * 0.92 && h < 194 * f * 1.08) }' ||
            fail "client area $1 x $2 at $dpi dpi"
    fi
    echo "accessibility_smoke_test: $dpi dpi, client area $1 x $2"
    if [ "$dpi" -eq 96 ]; then
        /usr/bin/python3 "$here/atspi_check.py" tree || fail "the accessibility tree"
    fi
    signal=TERM number=15
    [ "$dpi" -eq 120 ] && signal=HUP number=1
    kill -"$signal" "$pid"
    expect_end $((128 + number)) "SIG$signal while idle"
done

# A whole run by keyboard alone, the counts announced as they change:
# Tab to Browse, Space, the path typed in the dialog, Return, Tab Tab to
# Start, Space, Return on the summary box.
log=$work/Field.adi
printf 'ADIF\r\n<EOH>\r\n<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB\r\n<EOR>\r\n<CALL:4>q2bb <EOR>\r\n' >"$log"
/usr/bin/python3 "$here/atspi_check.py" listen "$work/names" &
listener=$!
for _ in $(seq 1 600); do
    [ -e "$work/names.ready" ] && break
    sleep 0.1
done
[ -e "$work/names.ready" ] || fail "the listener to AT-SPI did not start"
start 96
xdotool key --delay 100 Tab space
dialog=
for _ in $(seq 1 600); do
    dialog=$(xdotool getactivewindow 2>/dev/null)
    [ -n "$dialog" ] && [ "$dialog" != "$window" ] && break
    sleep 0.1
done
[ -n "$dialog" ] && [ "$dialog" != "$window" ] || fail "no file dialog after Tab and Space"
xdotool type --delay 20 "$log"
xdotool key --delay 200 Return
until_active "$window"
xdotool key --delay 100 Tab Tab space
box=$(visible_window Information)
[ -n "$box" ] || fail "no summary box after Start by keyboard"
until_active "$box"
xdotool key Return
printf 'ADIF\r\n<EOH>\r\n <CALL:4>Q1AA <EOR>\r\n' >"$work/want_1QSO"
printf 'ADIF\r\n<EOH>\r\n <CALL:4>Q2BB <EOR>\r\n <CALL:4>q2bb <EOR>\r\n' >"$work/want_multi"
cmp "$work/want_1QSO" "$work/Field_1QSO.adi" || fail "Field_1QSO.adi differs"
cmp "$work/want_multi" "$work/Field_multi.adi" || fail "Field_multi.adi differs"
# The announcements reach the listener in their own time.
for _ in $(seq 1 600); do
    grep -qx '1 calls/QSOs' "$work/names" && grep -qx '1 calls/2 QSOs' "$work/names" && break
    sleep 0.1
done
touch "$work/names.stop"
wait "$listener"
grep -qx '1 calls/QSOs' "$work/names" || fail "the one-QSO count was not announced"
grep -qx '1 calls/2 QSOs' "$work/names" || fail "the multi-QSO count was not announced"
echo "accessibility_smoke_test: a run by keyboard alone wrote both files, the counts were announced"
# Shift+Tab from Start to Exit, Space.
until_active "$window"
xdotool key --delay 100 shift+Tab space
expect_end 0 "Exit by keyboard"

# SIGTERM while the summary box is open: Tab three times to Start, Space.
start 96 "$log"
xdotool key --delay 100 Tab Tab Tab space
box=$(visible_window Information)
[ -n "$box" ] || fail "no summary box after Start"
kill -TERM "$pid"
expect_end 143 "SIGTERM with the summary box open"
echo "accessibility_smoke_test: SIGTERM and SIGHUP ended the program with 128 + N, the summary box open or not"
INNER

# The real X server, whatever platform the caller chose for the other tests;
# -noreset keeps the density set with xrdb between two programs.
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_FONT_DPI QT_ENABLE_HIGHDPI_SCALING
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" dbus-run-session -- sh "$work/inner.sh" "$program" "$here" "$work"
