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
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init generator "$@"
use_sink_48000
build_tone_stats
start_app

# Records the sink's monitor and sets peak_l, peak_r, freq_l and freq_r from its last second.
measure() {
    record_tone "$1" || fail "$1: recording too short"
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
