#!/usr/bin/env bash
# End-to-end: the real program where no window can be opened although a display is named.
#  - DISPLAY names an X display nobody answers on (a stale ssh or sudo session);
#  - only WAYLAND_DISPLAY is set, and Qt's Wayland plug-in is missing or finds no compositor.
# Each ends with status 1 and one line on stderr naming the display, never Qt's abort (134).
#
# Usage: e2e_no_window.sh BUILD_FOLDER.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -x "$1/sonivel" ]; then
    echo "usage: $(basename "$0") BUILD_FOLDER" >&2
    exit 2
fi
program=$(cd "$1" && pwd)/sonivel
work=$(mktemp -d /tmp/sonivel-e2e-no-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/sonivel"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# An X display number with no server and no socket.
n=55
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
done

# expect NAME PIECE ENV...: runs the program with only the given environment.
expect() {
    local name=$1 piece=$2 status=0
    shift 2
    set +e
    (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" "$@" timeout 20 ./sonivel) \
        >"$work/out" 2>"$work/err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$name: status $status, expected 1; stderr: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line on stderr: $(cat "$work/err")"
    grep -qF "$piece" "$work/err" || fail "$name: '$(cat "$work/err")' does not name $piece"
    grep -q "Reinstalling" "$work/err" && fail "$name: Qt's own advice came through"
    [ ! -e "$work/Default.ini" ] || fail "$name: settings written although no window opened"
    echo "$name: $(cat "$work/err")"
}

expect "unreachable X display" "X display \":$n\"" DISPLAY=":$n"
expect "Wayland session" "Wayland display \"wayland-$n\"" WAYLAND_DISPLAY="wayland-$n" \
    XDG_RUNTIME_DIR="$work" XDG_SESSION_TYPE=wayland
expect "Wayland asked for" "qt6-wayland" WAYLAND_DISPLAY="wayland-$n" XDG_RUNTIME_DIR="$work" \
    QT_QPA_PLATFORM=wayland
echo "PASS: no reachable display ends with one line naming it and status 1"
