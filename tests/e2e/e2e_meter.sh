#!/usr/bin/env bash
# End-to-end: the real program under X with a private PulseAudio. A -20 dBFS 1 kHz sine is
# played into the sink whose monitor is the program's input; a screenshot must show both
# bars at the height that level implies (80 pixels), lit green below and dark above, and
# closing the window (as a window manager's close box does) must write Default.ini beside
# the executable. A second run ends through the menu's "Exit", which writes it too.
#
# Usage: e2e_meter.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set (scripts/test
# sets them); otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init meter "$@"
use_sink_48000

cc -O1 -o "$work/wm_close" "$here/wm_close.c" -lX11 || fail "cannot build the close helper"
sox -D -n -r 48000 -c 2 -b 16 "$work/sine.wav" synth 8 sine 1000 vol 0.1 ||
    fail "cannot make the test tone"

# Starts the program and checks its window's width.
start_meter() {
    start_app
    [ "$width" = 381 ] || fail "window width $width, expected 381"
}

# Waits for the program to end; its exit status must be 0.
wait_ok() {
    wait_app "$1"
    [ "$app_status" -eq 0 ] || fail "exit status $app_status after $1"
}

start_meter

paplay --device="$sink" "$work/sine.wav" &
play_pid=$!
sleep 2
import -window root "$work/shot.png" || fail "no screenshot"
kill "$play_pid" 2>/dev/null || true
wait "$play_pid" 2>/dev/null || true
play_pid=""

# Every row of one bar column, from the zero line (client y 346) up 256 rows, as colours.
column() {
    local left=$1
    convert "$work/shot.png" -crop "1x256+$((client_x + left + 10))+$((client_y + 91))" +repage \
        -depth 8 txt:- | awk 'NR > 1 { print $3 }' | tac
}

check_bar() {
    local name=$1 left=$2
    local -a rows
    mapfile -t rows < <(column "$left")
    [ "${#rows[@]}" -eq 256 ] || fail "$name column: read ${#rows[@]} rows"
    # Height: the lit rows from the zero line up; the top one may carry the white marker.
    local h=0
    while [ $h -lt 256 ] && { [ "${rows[$h]}" = "#00FF40" ] || [ "${rows[$h]}" = "#FFFFFF" ]; }; do
        h=$((h + 1))
    done
    echo "$name bar: $h pixels (row 1 ${rows[0]}, row $((h + 1)) ${rows[$h]:-none})"
    # -20 dBFS: a calibrated peak of 3277 maps to 80 pixels.
    [ $h -ge 79 ] && [ $h -le 81 ] || fail "$name bar is $h pixels high, expected 80"
    # Above the bar: dark green up to 228 (no yellow zone by default), dark red above.
    [ "${rows[150]}" = "#003C0F" ] || fail "$name bar at 151: ${rows[150]}, expected dark green"
    [ "${rows[240]}" = "#460000" ] || fail "$name bar at 241: ${rows[240]}, expected dark red"
}
check_bar left 60
check_bar right 104
# The background between the columns stays black, the client area around the panel sky blue.
between=$(convert "$work/shot.png" -crop "1x1+$((client_x + 90))+$((client_y + 300))" +repage -depth 8 txt:- | awk 'NR == 2 {print $3}')
[ "$between" = "#000000" ] || fail "between the columns: $between, expected black"
sky=$(convert "$work/shot.png" -crop "1x1+$((client_x + 3))+$((client_y + 470))" +repage -depth 8 txt:- | awk 'NR == 2 {print $3}')
[ "$sky" = "#A6CAF0" ] || fail "client background: $sky, expected sky blue"

# Close the window as the window manager's close box would: FormClose writes Default.ini.
[ ! -e "$work/Default.ini" ] || fail "Default.ini exists before the close"
"$work/wm_close" "$window" || fail "cannot send the close request"
wait_ok "the close request"
[ -f "$work/Default.ini" ] || fail "no Default.ini after the close"
grep -q '^SampleRate=48000' "$work/Default.ini" || fail "Default.ini lacks the rate"
grep -q '^left=200' "$work/Default.ini" || fail "Default.ini lacks the window position"

# Second run: " Options " then "Exit" (the menu's last item).
rm -f "$work/Default.ini"
start_meter
options_menu Up Return # the last item
wait_ok "Exit"
[ -f "$work/Default.ini" ] || fail "no Default.ini after Exit"
grep -q '^top=200' "$work/Default.ini" || fail "Default.ini after Exit lacks the window position"
echo "PASS: bars at -20 dBFS; Default.ini written on close and on Exit"
