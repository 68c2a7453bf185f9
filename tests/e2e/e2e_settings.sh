#!/usr/bin/env bash
# End-to-end: Save Settings and Load Settings through Qt's file dialogs in the real program,
# under X with a private PulseAudio, driven by keyboard and mouse as a user would.
#  - Save: the dialog offers "config" in the program's folder; Enter saves config.cfg
#    (the extension added by the dialog). Saving again asks before replacing it; Escape
#    answers Cancel and leaves the file as it was.
#  - Load: with the tone on, a name typed without extension loads "other.cfg", a file at
#    96000 with a 2000 Hz list entry: both streams run at 96000 at once, the tone plays on
#    at 2000 Hz, and Exit writes the loaded values into Default.ini.
#
# Usage: e2e_settings.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set
# (scripts/test sets them); otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/test-services.sh
source "$root/scripts/test-services.sh"

work=$(mktemp -d /tmp/sonivel-e2e-settings.XXXXXX)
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
    mkdir -p "$build/e2e-artifacts"
    import -window root "$build/e2e-artifacts/e2e_settings.png" 2>/dev/null &&
        echo "screenshot: $build/e2e-artifacts/e2e_settings.png" >&2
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
# The file to load: another rate, a step time and a one-entry list of 2000 Hz.
printf '[Form]\r\nSampleRate=96000\r\n[Generator]\r\nsave=1\r\nStep Time=777\r\nOPcal=0\r\n[Freq]\r\nindex=0\r\nno=1\r\n0=2000\r\n' \
    >"$work/other.cfg"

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

# Activation moves the window to 200, 200 (no settings file); wait until it is there.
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
client_x=$x
client_y=$((y + height - 477))

# Waits for a visible window with exactly this title and prints its id.
wait_window() {
    local title=$1 id=""
    for _ in $(seq 1 50); do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || fail "no window titled '$title'"
    echo "$id"
}

# Waits until no visible window has this title.
wait_gone() {
    local title=$1
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window '$title' is still shown"
}

# Waits until the file holds a line matching the pattern.
wait_line() {
    local file=$1 pattern=$2
    for _ in $(seq 1 50); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$file has no line '$pattern' (found: $(ls "$work"))"
}

# Chooses item N (counted from 1, separators skipped) of the " Options " menu: Set-up 1,
# Clear Freq List 2, Standard Freq List 3, Load Settings 4, Save Settings 5, Exit 6.
options_item() {
    local n=$1
    xdotool mousemove $((x + 24)) $((y + (height - 477) / 2))
    sleep 0.1
    xdotool click 1
    sleep 0.4
    for _ in $(seq 1 "$n"); do
        xdotool key Down
    done
    xdotool key Return
}

# Clicks the middle of a control given by its client rectangle.
click() {
    local left=$1 top=$2 width=$3 height=$4
    xdotool mousemove --sync $((client_x + left + width / 2)) $((client_y + top + height / 2))
    xdotool click 1
}

# --- Save: the offered name, accepted with Enter.
options_item 5
dialog=$(wait_window "Save As")
xdotool windowfocus "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key Return
wait_gone "Save As"
# The writer updates the file entry by entry; the list's one entry (1000 Hz) comes last.
wait_line "$work/config.cfg" '^0=1000'
grep -q '^SampleRate=48000' "$work/config.cfg" || fail "config.cfg lacks the rate"
grep -q '^left=200' "$work/config.cfg" || fail "config.cfg lacks the window position"
saved=$(md5sum <"$work/config.cfg")
echo "saved config.cfg"

# --- Save again: the replace question, answered with Cancel.
options_item 5
dialog=$(wait_window "Save As")
xdotool windowfocus "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key Return
question=$(wait_window "Confirm")
xdotool windowfocus "$question" 2>/dev/null || true
sleep 0.3
xdotool key Escape
wait_gone "Confirm"
[ "$(md5sum <"$work/config.cfg")" = "$saved" ] || fail "config.cfg changed although Cancel was answered"
echo "replace question answered with Cancel"

# --- Load with the tone on: "other" typed, the extension added.
click 320 416 43 22 # "on"
sleep 0.3
options_item 4
dialog=$(wait_window "Open")
xdotool windowfocus "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 other
xdotool key Return
wait_gone "Open"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended during Load"

# Both streams now run at the file's rate.
rates=""
for _ in $(seq 1 30); do
    rates="$(pactl list short sink-inputs)"$'\n'"$(pactl list short source-outputs)"
    [ "$(grep -c '96000Hz' <<<"$rates")" -ge 2 ] && break
    sleep 0.1
done
[ "$(grep -c '96000Hz' <<<"$rates")" -ge 2 ] || fail "streams not at 96000 after Load: $rates"
echo "both streams at 96000 Hz"

# The tone plays on at the loaded frequency.
parec --device="$sink.monitor" --rate=48000 --channels=2 --format=s16le --raw \
    >"$work/tone.raw" 2>/dev/null &
rec_pid=$!
# A second and a fifth of sound (the recorder may be slow to start on a busy machine).
for _ in $(seq 1 100); do
    [ "$(stat -c %s "$work/tone.raw")" -ge $((48000 * 4 * 6 / 5)) ] && break
    sleep 0.1
done
kill "$rec_pid" 2>/dev/null || true
wait "$rec_pid" 2>/dev/null || true
rec_pid=""
"$work/tone_stats" "$work/tone.raw" 48000 9600 >"$work/tone.stats" ||
    fail "recording too short: $(wc -c <"$work/tone.raw") bytes"
read -r peak_l peak_r freq_l freq_r <"$work/tone.stats"
echo "after Load: peaks $peak_l $peak_r, frequencies $freq_l $freq_r Hz"
awk -v f="$freq_l" 'BEGIN { exit !(f >= 1999 && f <= 2001) }' || fail "tone at $freq_l Hz, expected 2000"
[ "$peak_l" -gt 10000 ] || fail "tone peak $peak_l after Load: the tone did not restart"

# --- Exit writes what was loaded.
options_item 6
status=""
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
[ -n "$status" ] || fail "the program did not end after Exit"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q '^SampleRate=96000' "$work/Default.ini" || fail "Default.ini lacks the loaded rate"
grep -q '^Step Time=777' "$work/Default.ini" || fail "Default.ini lacks the loaded step time"
echo "PASS: Save and Load through the file dialogs; Load re-opens at the file's rate"
