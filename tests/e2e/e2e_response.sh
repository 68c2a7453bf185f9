#!/usr/bin/env bash
# End-to-end: " Measure " -> "Measure Response..." in the real program under X with a
# private PulseAudio, the output sink's monitor as the input (a perfect device under test).
#  - The set-up dialog offers the generator's level (-10 dB); the standard list is chosen
#    with its key and the run started with Enter.
#  - The results window "Frequency Response" appears; "Export CSV..." writes the table:
#    18 points, every RMS level within 0.1 dB of -10 dB on both channels.
#  - Afterwards the generator is as before the run: off, so the sink is silent.
#  - A screenshot of the results window is kept in e2e-artifacts/e2e_response-shot.png.
#
# Usage: e2e_response.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set
# (scripts/test sets them); otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init response "$@"
use_sink_48000
build_tone_stats
start_app

# Waits for a visible window with exactly this title and prints its id.
wait_window() {
    local title=$1 tries=${2:-50} id=""
    for _ in $(seq 1 "$tries"); do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || fail "no window titled '$title'"
    echo "$id"
}

wait_gone() {
    local title=$1
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window '$title' is still shown"
}

# " Measure " is the menu right of " Options ": its first item is "Measure Response...".
options_menu Right Return
dialog=$(wait_window "Measure Response")
xdotool windowfocus "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key alt+s
sleep 0.1
xdotool key Return
echo "run started"

# 18 points, each the round trip, a steadiness window and the dwell: a few seconds.
results=$(wait_window "Frequency Response" 400)
sleep 0.5
import -window root "$work/shot.png" || fail "no screenshot"
mkdir -p "$build/e2e-artifacts"
cp "$work/shot.png" "$build/e2e-artifacts/$e2e_name-shot.png"
echo "screenshot: $build/e2e-artifacts/$e2e_name-shot.png"

# "Export CSV..." lies at the results window's bottom left.
info=$(xwininfo -id "$results")
rx=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
ry=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
rh=$(awk '/^  Height/ {print $2}' <<<"$info")
xdotool mousemove --sync $((rx + 50)) $((ry + rh - 22))
xdotool click 1
save=$(wait_window "Save As")
xdotool windowfocus "$save" 2>/dev/null || true
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 "$work/response.csv"
xdotool key Return
wait_gone "Save As"
for _ in $(seq 1 50); do
    [ -s "$work/response.csv" ] && break
    sleep 0.1
done
[ -s "$work/response.csv" ] || fail "no CSV written (found: $(ls "$work"))"

# The nine "#" lines that say where it came from (the devices the window used), the header,
# then 18 lines: nominal, played, peaks, difference, RMS left, RMS right, overs.
grep -q "^# input: Monitor of " "$work/response.csv" ||
    fail "the CSV does not name its input: $(head -3 "$work/response.csv")"
grep -q "^# program: Sonivel " "$work/response.csv" || fail "the CSV does not name the program"
table=$(grep -v '^#' "$work/response.csv" | tr -d '\r')
lines=$(tail -n +2 <<<"$table" | grep -c .)
[ "$lines" -eq 18 ] || fail "$lines points in the CSV, expected 18"
bad=$(tail -n +2 <<<"$table" | awk -F, '
    function abs(v) { return v < 0 ? -v : v }
    abs($6 + 10) > 0.1 || abs($7 + 10) > 0.1 { print $1 " Hz: " $6 " / " $7 " dB" }')
if [ -n "$bad" ]; then
    cp "$work/response.csv" "$build/e2e-artifacts/$e2e_name.csv" || true
    fail "points off by more than 0.1 dB: $bad (the whole table: $build/e2e-artifacts/$e2e_name.csv)"
fi
worst=$(tail -n +2 <<<"$table" | awk -F, '
    function abs(v) { return v < 0 ? -v : v }
    { for (i = 6; i <= 7; i++) if (abs($i + 10) > w) w = abs($i + 10) } END { printf "%.2f", w }')
echo "18 points, RMS within $worst dB of -10 dB"

# The generator was off before the run: it is off again.
record_tone after || fail "after: recording too short"
[ "$peak_l" -eq 0 ] && [ "$peak_r" -eq 0 ] || fail "sound after the run: peaks $peak_l $peak_r"

kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS: the standard list measured within 0.1 dB RMS, CSV written, generator off again"
