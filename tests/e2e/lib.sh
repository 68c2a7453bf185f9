# shellcheck shell=bash disable=SC2034 # globals set here are read by the sourcing script
# Shared pieces of the end-to-end scripts (sourced, not run: ctest runs only e2e_*.sh).
#
#   e2e_init NAME BUILD_FOLDER  strict mode, $build, $here, $root, a work folder $work, the
#                               clean-up on exit, Xvfb and a private PulseAudio when the
#                               caller has none, and a copy of the program in $work (so that
#                               Default.ini is written there)
#   fail TEXT                   prints "FAIL: TEXT", keeps screenshots, shows the log, exits 1
#   use_sink_48000              the 48000 null sink as default sink, its monitor as source
#   build_tone_stats            compiles tone_stats.c into $work
#   launch_app                  starts the program in $work; sets app_pid
#   start_app                   launch_app, then waits for the "  Sonivel" window at its
#                               activation position; sets window, x, y, width, height,
#                               client_x, client_y
#   wait_app WHAT               waits for the program to end; sets app_status
#   click LEFT TOP WIDTH HEIGHT clicks the middle of a control given by its client rectangle
#   options_menu KEY...         opens the " Options " menu and sends the keys to it
#   options_item N              chooses item N of the " Options " menu
#   record_tone NAME            records the sink's monitor; sets peak_l peak_r freq_l freq_r
#
# Background processes kept in app_pid, rec_pid and play_pid are ended on exit.

e2e_init() {
    set -euo pipefail
    if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "usage: $(basename "$0") BUILD_FOLDER" >&2
        exit 2
    fi
    e2e_name=$(basename "$0" .sh)
    # No key left down by an earlier program's test (it would repeat into our windows).
    if [ -n "${DISPLAY:-}" ]; then
        xdotool keyup Return Escape Up Down 2>/dev/null || true
    fi
    build=$(cd "$2" && pwd)
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    root=$(cd "$here/../.." && pwd)
    # shellcheck source=../../scripts/test-services.sh
    source "$root/scripts/test-services.sh"

    work=$(mktemp -d "/tmp/sonivel-e2e-$1.XXXXXX")
    app_pid=""
    rec_pid=""
    play_pid=""
    trap e2e_cleanup EXIT

    if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
        start_xvfb
    fi
    if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
        start_private_pulse
    fi

    [ -x "$build/sonivel" ] || fail "no program at $build/sonivel"
    cp "$build/sonivel" "$work/sonivel"
}

e2e_cleanup() {
    local pid
    for pid in "$rec_pid" "$play_pid" "$app_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    stop_test_services
    rm -rf "$work"
}

# The screen as it is at the failure goes to e2e-artifacts/NAME.png; a screenshot the script
# took for its own checks ($work/shot.png) to e2e-artifacts/NAME-shot.png.
fail() {
    echo "FAIL: $*" >&2
    local artifacts="$build/e2e-artifacts"
    mkdir -p "$artifacts" || true
    if [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/$e2e_name.png" 2>/dev/null; then
        echo "screenshot: $artifacts/$e2e_name.png" >&2
    fi
    if [ -f "$work/shot.png" ] && cp "$work/shot.png" "$artifacts/$e2e_name-shot.png"; then
        echo "analysed screenshot: $artifacts/$e2e_name-shot.png" >&2
    fi
    if [ -f "$work/sonivel.log" ]; then
        cat "$work/sonivel.log" >&2
    fi
    exit 1
}

use_sink_48000() {
    sink=sonivel_48000
    pactl set-default-sink "$sink"
    pactl set-default-source "$sink.monitor"
}

build_tone_stats() {
    cc -O1 -o "$work/tone_stats" "$here/tone_stats.c" || fail "cannot build the tone analyser"
}

launch_app() {
    # An X server that resets after its last client has left answers again first.
    for _ in $(seq 1 50); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    (cd "$work" && exec ./sonivel) >"$work/sonivel.log" 2>&1 &
    app_pid=$!
}

start_app() {
    launch_app
    window=""
    for _ in $(seq 1 100); do
        window=$(xdotool search --name '^  Sonivel$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended at start-up"
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window titled '  Sonivel'"

    # Focus makes it the active window: FormActivate moves it to the saved position, which
    # without a settings file is 200, 200. Wait until it stands still there.
    xdotool windowfocus "$window" 2>/dev/null || true
    local position="" info
    for _ in $(seq 1 50); do
        info=$(xwininfo -id "$window")
        x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
        y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
        width=$(awk '/^  Width/ {print $2}' <<<"$info")
        height=$(awk '/^  Height/ {print $2}' <<<"$info")
        position="$x,$y"
        [ "$position" = "200,200" ] && break
        sleep 0.1
    done
    [ "$position" = "200,200" ] || fail "window at $position after activation, expected 200,200"
    # The client area is the bottom 477 rows; the menu bar lies above it.
    [ "$height" -gt 477 ] || fail "window height $height leaves no room for the menu bar"
    client_x=$x
    client_y=$((y + height - 477))
}

# Waits up to 10 s for the program to end and sets app_status to its exit status.
wait_app() {
    local status=""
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
    [ -n "$status" ] || fail "the program did not end after $1"
    app_status=$status
}

click() {
    local left=$1 top=$2 width=$3 height=$4
    xdotool mousemove --sync $((client_x + left + width / 2)) $((client_y + top + height / 2))
    xdotool click 1
}

# True while a menu popup of the program is shown (an override-redirect window of its own).
menu_shown() {
    local id
    for id in $(xdotool search --onlyvisible --classname '^sonivel$' 2>/dev/null); do
        [ "$id" = "$window" ] && continue
        xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes' && return 0
    done
    return 1
}

# Opens the " Options " menu with a click on its title and sends the keys once its popup is
# shown. A busy machine may be slow to open the popup or may lose keys that come too early:
# the click is repeated only while no popup is shown, and a popup still open after the keys
# is closed and opened again, five times at most. Whatever the keys should have done is left
# to the caller to check.
options_menu() {
    local attempt key
    for attempt in 1 2 3 4 5; do
        if ! menu_shown; then
            # No --sync: it would wait forever when the pointer is already there.
            xdotool mousemove $((x + 24)) $((y + (height - 477) / 2))
            sleep 0.2
            xdotool click 1
            for _ in $(seq 1 30); do
                menu_shown && break
                sleep 0.1
            done
            if ! menu_shown; then
                # A click that came too early can leave the menu bar in a state where the
                # next one does nothing: reset it with Escape and a pointer move away.
                echo "the menu did not open (attempt $attempt): trying again" >&2
                xdotool key Escape
                xdotool mousemove $((x + 200)) $((y + (height - 477) / 2))
                sleep 0.3
                continue
            fi
        fi
        sleep 0.3
        for key in "$@"; do
            xdotool key "$key"
            sleep 0.05
        done
        for _ in $(seq 1 30); do
            menu_shown || return 0
            sleep 0.1
        done
        echo "the menu is still open after its keys (attempt $attempt): opening it again" >&2
        xdotool key Escape
        for _ in $(seq 1 20); do
            menu_shown || break
            sleep 0.1
        done
    done
    echo "the ' Options ' menu did not take its keys" >&2
}

# Chooses item N (counted from 1, separators skipped) of the " Options " menu: Set-up 1,
# Clear Freq List 2, Standard Freq List 3, Load Settings 4, Save Settings 5, Log Read-outs 6,
# Exit 7.
options_item() {
    local -a keys=()
    for _ in $(seq 1 "$1"); do
        keys+=(Down)
    done
    options_menu "${keys[@]}" Return
}

# Records the sink's monitor until 1.2 s of sound has arrived (a busy machine may start the
# recorder late; 10 s at most) into $work/NAME.raw and sets peak_l, peak_r, freq_l and freq_r
# from its last second (the first 0.2 s, the recorder's own start-up, are left out). Fails
# (status 1, for the caller's own message) when the recording is too short to measure.
record_tone() {
    local name=$1
    parec --device="$sink.monitor" --rate=48000 --channels=2 --format=s16le --raw \
        >"$work/$name.raw" 2>/dev/null &
    rec_pid=$!
    local want=$(((48000 + 9600) * 4)) size=0
    for _ in $(seq 1 100); do
        sleep 0.1
        size=$(stat -c %s "$work/$name.raw" 2>/dev/null || echo 0)
        [ "$size" -ge "$want" ] && break
    done
    kill "$rec_pid" 2>/dev/null || true
    wait "$rec_pid" 2>/dev/null || true
    rec_pid=""
    "$work/tone_stats" "$work/$name.raw" 48000 9600 >"$work/$name.stats" || return 1
    read -r peak_l peak_r freq_l freq_r <"$work/$name.stats" || return 1
}
