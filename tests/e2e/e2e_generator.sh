#!/usr/bin/env bash
# End-to-end: the real program under X with a private PulseAudio. Clicking "on" must play
# the default tone on the default sink (1000 Hz at -10 dB: peak 10362 on both channels);
# pressing "+" in the 10 dB column must raise it to full scale (peak 32767). The tone is
# recorded from the sink's monitor and measured by tone_stats (peaks, frequency from rising
# zero crossings).
#
# Usage: e2e_generator.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set
# (scripts/test sets them); otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/test-services.sh
source "$root/scripts/test-services.sh"

work=$(mktemp -d /tmp/sonivel-e2e-generator.XXXXXX)
app_pid=""
rec_pid=""
cleanup() {
    for pid in "$rec_pid" "$app_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    stop_test_services
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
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

cp "$build/sonivel" "$work/sonivel"
cc -O1 -o "$work/tone_stats" "$here/tone_stats.c" || fail "cannot build the tone analyser"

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

# Activation moves the window to its saved position (200, 200 without a settings file);
# wait until it stands still there before clicking.
xdotool windowfocus "$window" 2>/dev/null || true
position=""
for _ in $(seq 1 50); do
    info=$(xwininfo -id "$window")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    height=$(awk '/^  Height/ {print $2}' <<<"$info")
    position="$x,$y"
    [ "$position" = "200,200" ] && break
    sleep 0.1
done
[ "$position" = "200,200" ] || fail "window at $position after activation, expected 200,200"
# The client area is the bottom 477 rows; the menu bar lies above it.
client_x=$x
client_y=$((y + height - 477))

# Clicks the middle of a control given by its client rectangle.
click() {
    local left=$1 top=$2 width=$3 height=$4
    xdotool mousemove --sync $((client_x + left + width / 2)) $((client_y + top + height / 2))
    xdotool click 1
}

# Records the sink's monitor for a second and sets peak_l, peak_r, freq_l and freq_r from
# its last second but 0.2 s (the start is left out: the recording's own start-up).
measure() {
    local name=$1
    parec --device="$sink.monitor" --rate=48000 --channels=2 --format=s16le --raw \
        >"$work/$name.raw" 2>/dev/null &
    rec_pid=$!
    # Until 1.2 s of audio has arrived (a busy machine starts the recorder late), 10 s at most.
    local want=$(((48000 + 9600) * 4)) size=0
    for _ in $(seq 1 100); do
        sleep 0.1
        size=$(stat -c %s "$work/$name.raw" 2>/dev/null || echo 0)
        [ "$size" -ge "$want" ] && break
    done
    kill "$rec_pid" 2>/dev/null || true
    wait "$rec_pid" 2>/dev/null || true
    rec_pid=""
    "$work/tone_stats" "$work/$name.raw" 48000 9600 >"$work/$name.stats" ||
        fail "$name: recording too short"
    read -r peak_l peak_r freq_l freq_r <"$work/$name.stats"
}

# Off at start: silence.
measure off
echo "off: peaks $peak_l $peak_r"
[ "$peak_l" -eq 0 ] && [ "$peak_r" -eq 0 ] || fail "sound before 'on': peaks $peak_l $peak_r"

# within VALUE LOW HIGH: true when LOW <= VALUE <= HIGH (VALUE may have a fraction).
within() {
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'
}

check_tone() {
    local name=$1 want_peak=$2
    measure "$name"
    echo "$name: peaks $peak_l $peak_r, frequencies $freq_l $freq_r Hz"
    # The server converts nothing at this format and volume; one step is allowed.
    within "$peak_l" $((want_peak - 1)) $((want_peak + 1)) || fail "$name: left peak $peak_l, expected $want_peak"
    within "$peak_r" $((want_peak - 1)) $((want_peak + 1)) || fail "$name: right peak $peak_r, expected $want_peak"
    within "$freq_l" 999 1001 || fail "$name: left frequency $freq_l Hz, expected 1000"
    within "$freq_r" 999 1001 || fail "$name: right frequency $freq_r Hz, expected 1000"
}

click 320 416 43 22 # "on"
sleep 0.5
check_tone on 10362

click 270 275 24 16 # "+" of the 10 dB column: -10 dB becomes 0 dB
sleep 0.5
check_tone full 32767

click 240 416 43 22 # "off"
sleep 0.5
measure stopped
echo "stopped: peaks $peak_l $peak_r"
[ "$peak_l" -eq 0 ] && [ "$peak_r" -eq 0 ] || fail "sound after 'off': peaks $peak_l $peak_r"

kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS: 'on' plays 1000 Hz at -10 dB, '+10' raises it to full scale, 'off' stops it"
