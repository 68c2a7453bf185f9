#!/usr/bin/env bash
# End-to-end: the settings file in a real "," locale (de_DE.UTF-8, made with localedef into
# the test's own folder and reached through LOCPATH), under X with a private PulseAudio.
#  - The program in German reads a file whose level has a "." and whose calibration has the
#    "," of an older version: the tone plays at -10.1 dB with -0.4 dB calibration (peak
#    32767 * 10^(-10.5/20) = 9782), so both were read.
#  - Exit writes the numbers with "." whatever the locale.
#  - The program in the C locale, and sonivel-cli, read that file to the same tone.
#
# Usage: e2e_locale.sh BUILD_FOLDER. Uses $DISPLAY and $PULSE_SERVER when set
# (scripts/test sets them); otherwise starts an Xvfb and a private PulseAudio of its own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init locale "$@"
use_sink_48000
build_tone_stats

# The German locale, in a folder of our own.
mkdir -p "$work/locale"
localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" >"$work/localedef.log" 2>&1 ||
    [ -f "$work/locale/de_DE.UTF-8/LC_NUMERIC" ] || fail "localedef: $(cat "$work/localedef.log")"
separator=$(LOCPATH="$work/locale" LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)
[ "$separator" = "," ] || fail "the made locale's decimal point is '$separator', not ','"

# The program runs in the locale of $program_locale (the tools around it stay in theirs).
program_locale=de_DE.UTF-8
launch_app() {
    for _ in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    (cd "$work" && LOCPATH="$work/locale" LC_ALL="$program_locale" exec ./sonivel) \
        >"$work/sonivel.log" 2>&1 &
    app_pid=$!
}

within() {
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'
}

# 32767 * 10^((-10.1 - 0.4) / 20), rounded.
want_peak=9782
check_tone() {
    local name=$1
    record_tone "$name" || fail "$name: recording too short"
    echo "$name: peaks $peak_l $peak_r, frequencies $freq_l $freq_r Hz"
    within "$peak_l" $((want_peak - 1)) $((want_peak + 1)) ||
        fail "$name: left peak $peak_l, expected $want_peak (-10.1 dB level, -0.4 dB calibration)"
    within "$peak_r" $((want_peak - 1)) $((want_peak + 1)) ||
        fail "$name: right peak $peak_r, expected $want_peak"
    within "$freq_l" 999 1001 || fail "$name: frequency $freq_l Hz, expected 1000"
}

# Plays the tone with the window's "on" button, measures it, then ends with Exit.
play_and_exit() {
    local name=$1
    start_app
    click 320 416 43 22 # "on"
    sleep 0.5
    check_tone "$name"
    options_item 7 # Exit
    wait_app "Exit"
    [ "$app_status" -eq 0 ] || fail "$name: exit status $app_status"
}

# A file in both notations: the level with ".", the generator calibration with the "," an
# older version wrote in a German locale, the meter calibrations with either.
printf '[Generator]\r\nsave=1\r\nOPcal=-0,4\r\nOPlevel=-10.1\r\n[Meter]\r\nIPcalL=0.5\r\nIPcalR=-1,25\r\n[Freq]\r\nindex=0\r\nno=1\r\n0=1000\r\n' \
    >"$work/Default.ini"

play_and_exit german
for line in 'OPlevel=  -10.1' 'OPcal=-0.4' 'IPcalL=0.5' 'IPcalR=-1.25'; do
    grep -q "^$line"$'\r'"\$" "$work/Default.ini" ||
        fail "Default.ini written in German lacks '$line': $(tr -d '\r' <"$work/Default.ini")"
done
if grep -q '[0-9],[0-9]' "$work/Default.ini"; then
    fail "a ',' number in Default.ini: $(tr -d '\r' <"$work/Default.ini")"
fi
echo "Default.ini written in German holds every number with '.'"

# The same file in the C locale: the same tone.
program_locale=C
play_and_exit c-locale

# sonivel-cli, in the C locale, plays the file's level and calibration.
(LC_ALL=C "$build/sonivel-cli" tone --settings "$work/Default.ini" --seconds 6 \
    >"$work/cli.log" 2>&1) &
play_pid=$!
sleep 0.5
check_tone cli
kill "$play_pid" 2>/dev/null || true
wait "$play_pid" 2>/dev/null || true
play_pid=""

echo "PASS: numbers are written with '.', read in either notation, in German and in C"
