#!/usr/bin/env bash
# CPU time of the running program over 30 s of live metering at 48000 frames per second
# with the generator off, as a fraction of one core. Starts an Xvfb and a private
# PulseAudio of its own (the meter's input is the monitor of a 48000 null sink) unless
# $DISPLAY and $PULSE_SERVER already answer.
#
# Usage: bench/cpu_idle_metering.sh [BUILD_FOLDER] [SECONDS]   (defaults: build, 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-30}
# shellcheck source=../scripts/test-services.sh
source "$root/scripts/test-services.sh"

work=$(mktemp -d /tmp/sonivel-cpu.XXXXXX)
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    stop_test_services
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb >/dev/null
fi
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
    start_private_pulse >/dev/null
fi
pactl set-default-sink sonivel_48000
pactl set-default-source sonivel_48000.monitor

cp "$build/sonivel" "$work/sonivel"
(cd "$work" && exec ./sonivel) >"$work/sonivel.log" 2>&1 &
app_pid=$!

cpu_ticks() {
    # utime + stime of the process, in clock ticks (fields 14 and 15 of /proc/PID/stat).
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$app_pid/stat"
}

# Let start-up finish, then measure the steady state.
sleep 3
kill -0 "$app_pid" 2>/dev/null || { cat "$work/sonivel.log" >&2; echo "sonivel ended" >&2; exit 1; }
pactl list short source-outputs | grep -q . || echo "warning: no capture stream seen" >&2
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
end_ticks=$(cpu_ticks)
end_ns=$(date +%s%N)
hz=$(getconf CLK_TCK)
awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v ns=$((end_ns - start_ns)) 'BEGIN {
    wall = ns / 1e9; cpu = t / hz;
    printf "sonivel CPU time over %.1f s of metering at 48000: %.2f s, %.2f %% of one core\n", wall, cpu, 100 * cpu / wall
}'
