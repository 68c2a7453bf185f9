#!/usr/bin/env bash
# End-to-end: a capture stream that cannot be opened at start-up. With a settings file whose
# sample rate no device can take, the program shows " Audio Level Meter Error" with the
# soundcard text before any main window, ends with exit status 0 once the box is
# dismissed, and leaves Default.ini exactly as it was.
#
# Usage: e2e_fatal_start.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set;
# otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init fatal "$@"

printf '[Form]\r\nSampleRate=0\r\nleft=17\r\n' >"$work/Default.ini"
cp "$work/Default.ini" "$work/Default.ini.before"

launch_app

box=""
for _ in $(seq 1 100); do
    box=$(xdotool search --name '^ Audio Level Meter Error$' 2>/dev/null | head -n 1 || true)
    [ -n "$box" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended without its error box"
    sleep 0.1
done
[ -n "$box" ] || fail "no box titled ' Audio Level Meter Error'"
if xdotool search --onlyvisible --name '^  Sonivel$' >/dev/null 2>&1; then
    fail "the main window is shown although the streams could not be opened"
fi

xdotool windowfocus "$box" 2>/dev/null || true
sleep 0.3
xdotool key --window "$box" Return 2>/dev/null || true
# The box's window is gone before the key's release reaches it; release the key at the
# server so it does not stay down (and repeat into the next program's windows).
xdotool keyup Return 2>/dev/null || true

wait_app "its error box"
[ "$app_status" -eq 0 ] || fail "exit status $app_status, expected 0"
cmp -s "$work/Default.ini" "$work/Default.ini.before" || fail "Default.ini was changed"
echo "PASS: fatal start-up error shown, exit status 0, Default.ini untouched"
