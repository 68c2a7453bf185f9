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
stopped_pid=""

# Our sink goes away again and a stopped server runs again whatever happens; the defaults
# stay as use_sink_48000 set them.
faults_cleanup() {
    if [ -n "$stopped_pid" ]; then
        kill -CONT "$stopped_pid" 2>/dev/null || true
    fi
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

# A screenshot loop on a busy machine may take a second per shot: a state first seen in the
# shot taken at $taken arrived after the previous shot ($before, or the start). A bound is
# missed only when even $before lies beyond it; both times are reported.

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

# Takes a screenshot of the meter panel (client x 18..143, y 70..346) and sets bar_l and
# bar_r (the lit rows of each bar column from the zero line up, the top one may carry the
# white marker; "none:COLOUR" when the column's first row is neither lit nor dark green) and
# status_px (yellow pixels of the status text in its band, y 70..85). One conversion per
# screenshot keeps the loop quick on a busy machine.
shot() {
    import -window root -crop "126x277+$((client_x + 18))+$((client_y + 70))" +repage \
        "$work/shot.png" || fail "no screenshot"
    read -r bar_l bar_r status_px < <(convert "$work/shot.png" -depth 8 txt:- | awk '
        NR == 1 { next }
        {
            split($1, at, /[,:]/); x = at[1]; y = at[2]; c = $3
            if (y <= 15 && c == "#FFFF37") s++
            if (x == 52) left[276 - y] = c
            if (x == 96) right[276 - y] = c
        }
        function height(col,   h) {
            h = 0
            while (h < 256 && (col[h] == "#00FF40" || col[h] == "#FFFFFF" || col[h] == "#FF0000")) h++
            if (h == 0 && col[0] != "#003C0F") return "none:" col[0]
            return h
        }
        END { print height(left), height(right), s + 0 }')
}

at_minus_20() {
    [[ "$bar_l" =~ ^[0-9]+$ ]] && [[ "$bar_r" =~ ^[0-9]+$ ]] && [ "$bar_l" -ge 79 ] &&
        [ "$bar_l" -le 81 ] && [ "$bar_r" -ge 79 ] && [ "$bar_r" -le 81 ]
}

no_input() {
    [ "$bar_l" = 0 ] && [ "$bar_r" = 0 ] && [ "$status_px" -gt 40 ]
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
[ -n "$ok" ] || fail "bars at $bar_l/$bar_r, expected 80 (-20 dBFS) before the fault"
[ "$status_px" -eq 0 ] || fail "a status text is shown while metering"
echo "metering -20 dBFS from $input_name"

# ---- the input's sink goes away
# The clock starts when the sink is gone (the unload has returned).
pactl unload-module "$fault_module" || fail "cannot unload the fault sink"
start=$(now_ms)
fault_module=""
lost_ms=""
before=$start
while [ $(($(now_ms) - start)) -lt 3000 ]; do
    # The time is the screenshot's, not the end of its analysis.
    taken=$(now_ms)
    shot
    l=$bar_l
    r=$bar_r
    # Never the generator's -10 dBFS (a bar about 143 pixels high) or any other reading
    # above -20 dBFS.
    for h in "$l" "$r"; do
        if [[ "$h" =~ ^[0-9]+$ ]] && [ "$h" -gt 82 ]; then
            fail "after the unload a bar shows $h pixels: another source is metered"
        fi
    done
    echo "  $((taken - start)) ms: bars $l/$r" >&2
    if [ "$l" = 0 ] && [ "$r" = 0 ] && [ "$status_px" -gt 40 ]; then
        lost_ms=$((taken - start))
        break
    fi
    before=$taken
    sleep 0.05
done
lost_after=$((before - start))
[ -n "$lost_ms" ] || fail "no no-input state after the unload (bars $l/$r, status $status_px px)"
[ "$lost_after" -le 1000 ] || fail "the no-input state took over $lost_after ms (at most 1000)"
stop_input
lost_ms="$lost_after..$lost_ms"
echo "no input shown $lost_ms ms after the unload"
mkdir -p "$build/e2e-artifacts" && cp "$work/shot.png" "$build/e2e-artifacts/e2e_faults-no-input.png" || true
# It stays so while the sink is gone (the reconnect finds no device of the saved identity).
sleep 1.5
shot
[ "$bar_l" = 0 ] && [ "$bar_r" = 0 ] && [ "$status_px" -gt 40 ] ||
    fail "the no-input state did not last (bars $bar_l/$bar_r)"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended after the loss"

# ---- the sink comes back under the same name
# The clock starts when the sink is back and the tone plays into it.
load_fault_sink
play_input
start=$(now_ms)
back_ms=""
before=$start
while [ $(($(now_ms) - start)) -lt 5000 ]; do
    taken=$(now_ms)
    shot
    echo "  $((taken - start)) ms: bars $bar_l/$bar_r, status $status_px px" >&2
    if at_minus_20 && [ "$status_px" -eq 0 ]; then
        back_ms=$((taken - start))
        break
    fi
    before=$taken
    sleep 0.1
done
back_after=$((before - start))
[ -n "$back_ms" ] || fail "no -20 dBFS after the sink came back (bars $bar_l/$bar_r)"
[ "$back_after" -le 3000 ] || fail "the meter resumed after over $back_after ms (at most 3000)"
back_ms="$back_after..$back_ms"
echo "metering again $back_ms ms after the sink came back"

# ---- the server stops answering (SIGSTOP) and goes on (SIGCONT)
server_pid=""
if [ -n "${PULSE_RUNTIME_PATH:-}" ] && [ -f "$PULSE_RUNTIME_PATH/pid" ]; then
    server_pid=$(tr -dc '0-9' <"$PULSE_RUNTIME_PATH/pid")
fi
stop_ms="skipped"
cont_ms="skipped"
if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    start=$(now_ms)
    stopped_pid=$server_pid
    kill -STOP "$server_pid"
    stop_ms=""
    before=$start
    while [ $(($(now_ms) - start)) -lt 4000 ]; do
        taken=$(now_ms)
        shot
        if [ "$bar_l" = 0 ] && [ "$bar_r" = 0 ] &&
            [ "$status_px" -gt 40 ]; then
            stop_ms=$((taken - start))
            break
        fi
        before=$taken
        sleep 0.05
    done
    stop_after=$((before - start))
    kill -CONT "$server_pid"
    stopped_pid=""
    [ -n "$stop_ms" ] || fail "no no-input state while the server was stopped"
    # The window answered all along: it took the screenshots' paints without a freeze.
    start=$(now_ms)
    cont_ms=""
    before=$start
    while [ $(($(now_ms) - start)) -lt 6000 ]; do
        taken=$(now_ms)
        shot
        if at_minus_20 && [ "$status_px" -eq 0 ]; then
            cont_ms=$((taken - start))
            break
        fi
        before=$taken
        sleep 0.1
    done
    cont_after=$((before - start))
    [ -n "$cont_ms" ] || fail "no -20 dBFS after the server went on (bars $bar_l/$bar_r)"
    # The server's answer limit (0.6 s) comes first: up to 1.6 s is the bound here.
    [ "$stop_after" -le 1600 ] || fail "the no-input state took over $stop_after ms after the stop"
    [ "$cont_after" -le 3000 ] || fail "the meter resumed over $cont_after ms after the server went on"
    stop_ms="$stop_after..$stop_ms"
    cont_ms="$cont_after..$cont_ms"
    echo "no input shown $stop_ms ms after the server stopped, metering again $cont_ms ms after it went on"
else
    echo "the server's process is not ours to stop: the stop and go case is skipped"
fi
stop_input

# ---- closing as usual writes the settings, the input named by its identity
"$work/wm_close" "$window" || fail "cannot send the close request"
wait_app "the close request"
[ "$app_status" -eq 0 ] || fail "exit status $app_status after the close"
grep -q "^Device Id=$fault_sink.monitor" "$work/Default.ini" ||
    fail "Default.ini lacks the input's identity: $(cat "$work/Default.ini")"
echo "PASS: unloaded sink: no input in $lost_ms ms, never another source, metering again in $back_ms ms; stopped server: no input in $stop_ms ms, metering again in $cont_ms ms"
