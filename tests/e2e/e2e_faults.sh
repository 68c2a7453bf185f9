#!/usr/bin/env bash
# End-to-end: a lost input device under the real program with a private PulseAudio. The
# program meters a -20 dBFS 1 kHz sine played into a sink of its own ("Sonivel_Faults")
# while its generator plays -10 dBFS into the default sink, whose monitor is the server's
# default source. The sink's module is unloaded: within a second the screenshot shows the
# no-input state (dark bars, the status text above the scale) and never the generator's
# -10 dBFS that a moved stream would bring. The module is loaded again with the same
# arguments: within three seconds the bars show -20 dBFS again. The window then closes
# normally and Default.ini names the input by its identity.
#
# Usage: e2e_faults.sh BUILD_FOLDER. Shares the private PulseAudio with the other tests: it
# only adds and removes a sink of its own, and leaves the default sink and source as they
# were.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init faults "$@"
use_sink_48000

fault_sink=sonivel_faults
fault_args="sink_name=$fault_sink rate=48000 format=s16le channels=2 sink_properties=device.description=Sonivel_Faults"
fault_module=""

# Our sink goes away again whatever happens; the defaults stay as use_sink_48000 set them.
faults_cleanup() {
    if [ -n "$fault_module" ]; then
        pactl unload-module "$fault_module" 2>/dev/null || true
    fi
    e2e_cleanup
}
trap faults_cleanup EXIT

load_fault_sink() {
    fault_module=$(pactl load-module module-null-sink $fault_args) ||
        fail "cannot load the fault sink"
}

now_ms() { date +%s%3N; }

cc -O1 -o "$work/wm_close" "$here/wm_close.c" -lX11 || fail "cannot build the close helper"
sox -D -n -r 48000 -c 2 -b 16 "$work/sine.wav" synth 30 sine 1000 vol 0.1 ||
    fail "cannot make the test tone"

load_fault_sink
input_name=$(pactl list sources | awk -v want="Name: $fault_sink.monitor" '
    $0 ~ want { found = 1 } found && /Description:/ { sub(/^[ \t]*Description: /, ""); print; exit }')
[ -n "$input_name" ] || fail "no description for $fault_sink.monitor"
printf '[Input]\r\nDevice Name=%s\r\nDevice Id=%s\r\n[Generator]\r\nDevice Name=Sonivel_Null_48000\r\nDevice Id=sonivel_48000\r\n[Form]\r\nSampleRate=48000\r\n' \
    "$input_name" "$fault_sink.monitor" >"$work/Default.ini"

start_app
[ "$width" = 381 ] || fail "window width $width, expected 381"
click 320 416 43 22 # generator "on": -10 dBFS into the default sink

play_input() {
    paplay --device="$fault_sink" "$work/sine.wav" &
    play_pid=$!
}
stop_input() {
    if [ -n "$play_pid" ]; then
        kill "$play_pid" 2>/dev/null || true
        wait "$play_pid" 2>/dev/null || true
        play_pid=""
    fi
}

# The bar height of a column (client x of its left edge) in $work/shot.png: the lit rows
# from the zero line up (the top one may carry the white marker).
bar_height() {
    local left=$1
    local -a rows
    mapfile -t rows < <(convert "$work/shot.png" -crop "1x256+$((client_x + left + 10))+$((client_y + 91))" \
        +repage -depth 8 txt:- | awk 'NR > 1 { print $3 }' | tac)
    local h=0
    while [ $h -lt 256 ] && { [ "${rows[$h]}" = "#00FF40" ] || [ "${rows[$h]}" = "#FFFFFF" ] ||
        [ "${rows[$h]}" = "#FF0000" ]; }; do
        h=$((h + 1))
    done
    # A dark first row is a dark bar (0); anything else but lit colours is no bar drawn.
    if [ $h -eq 0 ] && [ "${rows[0]}" != "#003C0F" ]; then
        echo "none:${rows[0]}"
        return
    fi
    echo "$h"
}

# Yellow pixels of the status text in the band above the scale (client 18..143, 70..85).
status_pixels() {
    convert "$work/shot.png" -crop "126x16+$((client_x + 18))+$((client_y + 70))" +repage \
        -depth 8 txt:- | awk 'NR > 1 && $3 == "#FFFF37"' | wc -l
}

shot() { import -window root "$work/shot.png" || fail "no screenshot"; }

at_minus_20() {
    local l r
    l=$(bar_height 60)
    r=$(bar_height 104)
    [[ "$l" =~ ^[0-9]+$ ]] && [[ "$r" =~ ^[0-9]+$ ]] && [ "$l" -ge 79 ] && [ "$l" -le 81 ] &&
        [ "$r" -ge 79 ] && [ "$r" -le 81 ]
}

play_input
ok=""
for _ in $(seq 1 50); do
    sleep 0.1
    shot
    if at_minus_20; then
        ok=1
        break
    fi
done
[ -n "$ok" ] || fail "bars at $(bar_height 60)/$(bar_height 104), expected 80 (-20 dBFS) before the fault"
[ "$(status_pixels)" -eq 0 ] || fail "a status text is shown while metering"
echo "metering -20 dBFS from $input_name"

# ---- the input's sink goes away
start=$(now_ms)
pactl unload-module "$fault_module" || fail "cannot unload the fault sink"
fault_module=""
stop_input
lost_ms=""
while [ $(($(now_ms) - start)) -lt 3000 ]; do
    # The time is the screenshot's, not the end of its analysis.
    taken=$(now_ms)
    shot
    l=$(bar_height 60)
    r=$(bar_height 104)
    # Never the generator's -10 dBFS (a bar about 143 pixels high) or any other reading
    # above -20 dBFS.
    for h in "$l" "$r"; do
        if [[ "$h" =~ ^[0-9]+$ ]] && [ "$h" -gt 82 ]; then
            fail "after the unload a bar shows $h pixels: another source is metered"
        fi
    done
    echo "  $((taken - start)) ms: bars $l/$r" >&2
    if [ "$l" = 0 ] && [ "$r" = 0 ] && [ "$(status_pixels)" -gt 40 ]; then
        lost_ms=$((taken - start))
        break
    fi
    sleep 0.05
done
[ -n "$lost_ms" ] || fail "no no-input state after the unload (bars $l/$r, status $(status_pixels) px)"
[ "$lost_ms" -le 1000 ] || fail "the no-input state took $lost_ms ms (at most 1000)"
echo "no input shown $lost_ms ms after the unload"
mkdir -p "$build/e2e-artifacts" && cp "$work/shot.png" "$build/e2e-artifacts/e2e_faults-no-input.png" || true
# It stays so while the sink is gone (the reconnect finds no device of the saved identity).
sleep 1.5
shot
[ "$(bar_height 60)" = 0 ] && [ "$(bar_height 104)" = 0 ] && [ "$(status_pixels)" -gt 40 ] ||
    fail "the no-input state did not last (bars $(bar_height 60)/$(bar_height 104))"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended after the loss"

# ---- the sink comes back under the same name
start=$(now_ms)
load_fault_sink
play_input
back_ms=""
while [ $(($(now_ms) - start)) -lt 5000 ]; do
    taken=$(now_ms)
    shot
    if at_minus_20 && [ "$(status_pixels)" -eq 0 ]; then
        back_ms=$((taken - start))
        break
    fi
    sleep 0.1
done
[ -n "$back_ms" ] || fail "no -20 dBFS after the sink came back (bars $(bar_height 60)/$(bar_height 104))"
[ "$back_ms" -le 3000 ] || fail "the meter resumed after $back_ms ms (at most 3000)"
echo "metering again $back_ms ms after the sink came back"
stop_input

# ---- closing as usual writes the settings, the input named by its identity
"$work/wm_close" "$window" || fail "cannot send the close request"
wait_app "the close request"
[ "$app_status" -eq 0 ] || fail "exit status $app_status after the close"
grep -q "^Device Id=$fault_sink.monitor" "$work/Default.ini" ||
    fail "Default.ini lacks the input's identity: $(cat "$work/Default.ini")"
echo "PASS: loss shown in $lost_ms ms, never another source; metering again in $back_ms ms"
