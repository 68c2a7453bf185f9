#!/usr/bin/env bash
# End-to-end: a settings file whose sample rate the program does not offer (0). Such a rate
# once reached the streams and ended the program with the " Audio Level Meter Error" box; it
# is now replaced by 48000: a " Sonivel Error" box naming the file's value comes before any
# main window, then the window opens and its streams run at 48000.
#
# Usage: e2e_fatal_start.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set;
# otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init fatal "$@"

printf '[Form]\r\nSampleRate=0\r\n' >"$work/Default.ini"

launch_app

box=""
for _ in $(seq 1 100); do
    box=$(xdotool search --name '^ Sonivel Error$' 2>/dev/null | head -n 1 || true)
    [ -n "$box" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended without its box"
    sleep 0.1
done
[ -n "$box" ] || fail "no box titled ' Sonivel Error'"
if xdotool search --name '^ Audio Level Meter Error$' >/dev/null 2>&1; then
    fail "the fatal box came although the rate was replaced"
fi
if xdotool search --onlyvisible --name '^  Sonivel$' >/dev/null 2>&1; then
    fail "the main window is shown before the rate's box was dismissed"
fi

xdotool windowfocus "$box" 2>/dev/null || true
sleep 0.3
xdotool key --window "$box" Return 2>/dev/null || true
xdotool keyup Return 2>/dev/null || true

# The same program opens its window, and its capture stream runs at the usual rate.
window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name '^  Sonivel$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended after the rate's box"
    sleep 0.1
done
[ -n "$window" ] || fail "no main window after the rate's box"
spec=""
for _ in $(seq 1 50); do
    spec=$(pactl list source-outputs 2>/dev/null | grep -m1 'Sample Specification' || true)
    [ -n "$spec" ] && break
    sleep 0.1
done
grep -q "48000Hz" <<<"$spec" || fail "the capture stream is not at 48000 Hz: '$spec'"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS: a rate of 0 in the file gives its box, then the window at 48000 ($spec)"
