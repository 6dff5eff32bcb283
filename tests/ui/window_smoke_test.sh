#!/bin/sh
# The real program under a real X server: the window titled "Brevlan" appears
# with a client area of 363 x 194, and a click on Exit ends the program with
# exit code 0. Then `brevlan LOG` starts with LOG chosen, and a click on Start
# splits it byte for byte and shows the summary box.
#
# usage: window_smoke_test.sh PATH-TO-BREVLAN
set -u
program=$1

# Without the X tools the test cannot run: exit 77, which CTest counts as a
# skip.
for tool in xvfb-run xdotool xwininfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "window_smoke_test: skipped, $tool is missing (Debian packages xvfb, xdotool, x11-utils)" >&2
        exit 77
    fi
done

# The part that runs inside the X server.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inner=$work/inner.sh
cat >"$inner" <<'INNER'
set -u
program=$1 work=$2
"$program" &
pid=$!
fail() { echo "window_smoke_test: $*" >&2; kill "$pid" 2>/dev/null; exit 1; }
# Each wait below ends as soon as what it waits for has happened; its limit of
# a minute is a guard against a hang, not a measure.
# The id of the visible window titled $1, once there is one.
visible_window() {
    timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}
# Waits until no visible window is titled $1.
until_gone() {
    for _ in $(seq 1 600); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the window $1 is still shown"
}
# Waits for the program to end; its exit code must be 0.
expect_end() {
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "still running a minute after the click on Exit"
    wait "$pid"
    code=$?
    [ "$code" -eq 0 ] || fail "exit code $code"
}

window=$(visible_window Brevlan)
[ -n "$window" ] || fail "no window titled Brevlan"
size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = "363x194" ] || fail "client area is $size, not 363x194"

# Exit: the button at (280, 136), 75 x 25.
xdotool mousemove --window "$window" 317 148 click 1
expect_end
echo "window_smoke_test: window 363x194, Exit ended the program with 0"

# brevlan LOG, then Start at (280, 64), 75 x 57.
log=$work/Field.adi
printf 'ADIF\r\n<EOH>\r\n<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB\r\n<EOR>\r\n<CALL:4>q2bb <EOR>\r\n' >"$log"
"$program" "$log" &
pid=$!
window=$(visible_window Brevlan)
[ -n "$window" ] || fail "no window titled Brevlan for brevlan LOG"
xdotool mousemove --window "$window" 317 92 click 1
box=$(visible_window Information)
[ -n "$box" ] || fail "no summary box after Start"
printf 'ADIF\r\n<EOH>\r\n <CALL:4>Q1AA <EOR>\r\n' >"$work/want_1QSO"
printf 'ADIF\r\n<EOH>\r\n <CALL:4>Q2BB <EOR>\r\n <CALL:4>q2bb <EOR>\r\n' >"$work/want_multi"
cmp "$work/want_1QSO" "$work/Field_1QSO.adi" || fail "Field_1QSO.adi differs"
cmp "$work/want_multi" "$work/Field_multi.adi" || fail "Field_multi.adi differs"
xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
until_gone Information
xdotool mousemove --window "$window" 317 148 click 1
expect_end
echo "window_smoke_test: brevlan LOG and Start split the log, Exit ended the program with 0"
INNER

# The real X server, whatever platform the caller chose for the other tests.
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" sh "$inner" "$program" "$work"
