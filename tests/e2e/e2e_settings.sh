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
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init settings "$@"
use_sink_48000
build_tone_stats

# The file to load: another rate, a step time and a one-entry list of 2000 Hz.
printf '[Form]\r\nSampleRate=96000\r\n[Generator]\r\nsave=1\r\nStep Time=777\r\nOPcal=0\r\n[Freq]\r\nindex=0\r\nno=1\r\n0=2000\r\n' \
    >"$work/other.cfg"

start_app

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
record_tone tone || fail "recording too short: $(wc -c <"$work/tone.raw") bytes"
echo "after Load: peaks $peak_l $peak_r, frequencies $freq_l $freq_r Hz"
awk -v f="$freq_l" 'BEGIN { exit !(f >= 1999 && f <= 2001) }' || fail "tone at $freq_l Hz, expected 2000"
[ "$peak_l" -gt 10000 ] || fail "tone peak $peak_l after Load: the tone did not restart"

# --- Exit writes what was loaded.
options_item 7
wait_app "Exit"
[ "$app_status" -eq 0 ] || fail "exit status $app_status"
grep -q '^SampleRate=96000' "$work/Default.ini" || fail "Default.ini lacks the loaded rate"
grep -q '^Step Time=777' "$work/Default.ini" || fail "Default.ini lacks the loaded step time"
echo "PASS: Save and Load through the file dialogs; Load re-opens at the file's rate"
