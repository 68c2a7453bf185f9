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
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/test-services.sh
source "$root/scripts/test-services.sh"

work=$(mktemp -d /tmp/sonivel-e2e-meter.XXXXXX)
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    stop_test_services
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$work/shot.png" ]; then
        mkdir -p "$build/e2e-artifacts"
        cp "$work/shot.png" "$build/e2e-artifacts/e2e_meter.png"
        echo "screenshot: $build/e2e-artifacts/e2e_meter.png" >&2
    fi
    [ -f "$work/sonivel.log" ] && cat "$work/sonivel.log" >&2
    exit 1
}

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb
fi
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
    start_private_pulse
fi
sink=sonivel_48000
pactl set-default-sink "$sink"
pactl set-default-source "$sink.monitor"

# A copy of the program in a folder of its own, so that Default.ini is written there.
cp "$build/sonivel" "$work/sonivel"
cc -O1 -o "$work/wm_close" "$here/wm_close.c" -lX11 || fail "cannot build the close helper"
sox -D -n -r 48000 -c 2 -b 16 "$work/sine.wav" synth 8 sine 1000 vol 0.1 ||
    fail "cannot make the test tone"

start_app() {
    # An X server that resets after its last client has left answers again first.
    for _ in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    (cd "$work" && exec ./sonivel) >"$work/sonivel.log" 2>&1 &
    app_pid=$!
    window=""
    for _ in $(seq 1 100); do
        window=$(xdotool search --name '^  Sonivel$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended at start-up"
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window titled '  Sonivel'"

    # Focus makes it the active window: FormActivate moves it to the saved position, which
    # without a settings file is 200, 200.
    xdotool windowfocus "$window" 2>/dev/null || true
    position=""
    for _ in $(seq 1 50); do
        info=$(xwininfo -id "$window")
        x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
        y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
        width=$(awk '/^  Width/ {print $2}' <<<"$info")
        height=$(awk '/^  Height/ {print $2}' <<<"$info")
        position="$x,$y"
        [ "$position" = "200,200" ] && break
        sleep 0.1
    done
    [ "$position" = "200,200" ] || fail "window at $position after activation, expected 200,200"
    [ "$width" = 381 ] || fail "window width $width, expected 381"
    # The client area is the bottom 477 rows; the menu bar lies above it.
    [ "$height" -gt 477 ] || fail "window height $height leaves no room for the menu bar"
    client_x=$x
    client_y=$((y + height - 477))
}

# Waits for the program to end; its exit status must be 0.
wait_app() {
    local status=""
    for _ in $(seq 1 100); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            set +e
            wait "$app_pid"
            status=$?
            set -e
            app_pid=""
            break
        fi
        sleep 0.1
    done
    [ -n "$status" ] || fail "the program did not end after $1"
    [ "$status" -eq 0 ] || fail "exit status $status after $1"
}

start_app

paplay --device="$sink" "$work/sine.wav" &
play_pid=$!
sleep 2
import -window root "$work/shot.png" || fail "no screenshot"
kill "$play_pid" 2>/dev/null || true
wait "$play_pid" 2>/dev/null || true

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
wait_app "the close request"
[ -f "$work/Default.ini" ] || fail "no Default.ini after the close"
grep -q '^SampleRate=48000' "$work/Default.ini" || fail "Default.ini lacks the rate"
grep -q '^left=200' "$work/Default.ini" || fail "Default.ini lacks the window position"

# Second run: " Options " then "Exit" (the menu's last item).
rm -f "$work/Default.ini"
start_app
# On a busy machine the menu may not be open yet when the keys arrive: try again until the
# program ends (a key that reaches the window with the menu closed does nothing).
for _ in 1 2 3 4 5; do
    xdotool mousemove "$((client_x + 20))" "$((y + 9))"
    sleep 0.2
    xdotool click 1
    sleep 1
    xdotool key Up
    sleep 0.2
    xdotool key Return
    for _ in $(seq 1 30); do
        kill -0 "$app_pid" 2>/dev/null || break 2
        sleep 0.1
    done
done
wait_app "Exit"
[ -f "$work/Default.ini" ] || fail "no Default.ini after Exit"
grep -q '^top=200' "$work/Default.ini" || fail "Default.ini after Exit lacks the window position"
echo "PASS: bars at -20 dBFS; Default.ini written on close and on Exit"
