#!/usr/bin/env bash
# Install test: `cmake --install` into a temporary DESTDIR (prefix /usr), then checks the
# installed tree (with the plot program sonivel-cli draws its pictures with, and that the
# installed sonivel-cli finds it), the desktop entry, the AppStream metainfo, the manual page and the icons,
# and starts the installed program from the read-only prefix as an unprivileged user under
# Xvfb, closes it, and checks where its settings went.
#
# Usage: install_test.sh BUILD_FOLDER. Uses $DISPLAY when set; otherwise starts an Xvfb.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $(basename "$0") BUILD_FOLDER" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/test-services.sh
source "$root/scripts/test-services.sh"

work=$(mktemp -d /tmp/sonivel-install.XXXXXX)
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    stop_test_services
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/sonivel.log" ] && cat "$work/sonivel.log" >&2
    exit 1
}

dest="$work/root"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
}
prefix="$dest/usr"

# The installed tree.
for file in \
    bin/sonivel \
    bin/sonivel-cli \
    libexec/sonivel/sonivel-plot \
    share/applications/sonivel.desktop \
    share/icons/hicolor/scalable/apps/sonivel.svg \
    share/icons/hicolor/48x48/apps/sonivel.png \
    share/metainfo/io.github.sonivel.Sonivel.metainfo.xml \
    share/sonivel/help/index.html \
    share/man/man1/sonivel.1.gz \
    share/man/man1/sonivel-cli.1.gz \
    share/doc/sonivel/copyright \
    share/bash-completion/completions/sonivel-cli; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/sonivel" ] || fail "bin/sonivel is not executable"
[ -x "$prefix/bin/sonivel-cli" ] || fail "bin/sonivel-cli is not executable"
[ -x "$prefix/libexec/sonivel/sonivel-plot" ] || fail "libexec/sonivel/sonivel-plot is not executable"
extra=$(find "$prefix/libexec" -mindepth 1 ! -name sonivel ! -name sonivel-plot)
[ -z "$extra" ] || fail "more than the plot program in libexec: $extra"
# Nothing of the build (tests, benchmarks, tools) beside the programs.
extra=$(find "$prefix/bin" -mindepth 1 ! -name sonivel ! -name sonivel-cli)
[ -z "$extra" ] || fail "more than the programs in bin: $extra"
# The command line links no Qt library and runs without a display.
! ldd "$prefix/bin/sonivel-cli" | grep -q "libQt" || fail "sonivel-cli links Qt"

# The desktop entry: valid, and the keys a menu shows.
desktop="$prefix/share/applications/sonivel.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
for line in "Name=Sonivel" "GenericName=Audio Level Meter and Tone Generator" "Exec=sonivel" \
    "Icon=sonivel" "Type=Application"; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
grep -qE '^Categories=AudioVideo;Audio;.+;$' "$desktop" || fail "desktop entry categories"

# The AppStream metainfo, where the validator is installed.
if command -v appstreamcli >/dev/null; then
    # AppStream 0.16 reports the width and height of every screenshot image as "not a positive
    # integer", whatever they are (also without them): those two tags are let pass here, and
    # the sizes are checked against the picture below. Any other warning or error fails.
    if ! appstreamcli validate --no-net "$prefix/share/metainfo/io.github.sonivel.Sonivel.metainfo.xml" \
        >"$work/appstream.log" 2>&1; then
        ! grep -E '^[EW]:' "$work/appstream.log" | grep -qvE 'screenshot-invalid-(width|height)' ||
            { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
    fi
    grep -q '<release version="1.25"' "$prefix/share/metainfo/io.github.sonivel.Sonivel.metainfo.xml" ||
        fail "metainfo release is not the program's version"
else
    echo "appstreamcli not installed: metainfo not validated"
fi

# The manual page renders, names the program and its version, without troff warnings.
man_text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/sonivel.1.gz" 2>"$work/man.err") || fail "man -l failed"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "the manual page has warnings"; }
grep -qE "sonivel +- +audio +level +meter" <<<"$man_text" || fail "manual page NAME line"
grep -q -- "--settings" <<<"$man_text" || fail "manual page lacks --settings"
grep -q "Sonivel 1.25" <<<"$man_text" || fail "manual page lacks the version"
cli_text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/sonivel-cli.1.gz" 2>"$work/man-cli.err") ||
    fail "man -l sonivel-cli failed"
[ ! -s "$work/man-cli.err" ] || { cat "$work/man-cli.err" >&2; fail "the sonivel-cli manual page has warnings"; }
grep -qE "sonivel-cli +- +Sonivel" <<<"$cli_text" || fail "sonivel-cli manual page NAME line"
grep -q -- "--tolerance" <<<"$cli_text" || fail "sonivel-cli manual page lacks --tolerance"
grep -q "Sonivel 1.25" <<<"$cli_text" || fail "sonivel-cli manual page lacks the version"
# Its examples name devices as a user's system lists them, not the test suite's sinks.
! grep -q "Sonivel_Null" <<<"$cli_text" || fail "sonivel-cli manual page names a test sink"
grep -q -- '--output "Built-in Audio Analog Stereo"' <<<"$cli_text" ||
    fail "sonivel-cli manual page example lacks a user's device name"

# The bash completion, sourced in a fresh bash as bash-completion loads it, completes the
# commands, each command's own options and an option's choices from the installed program.
complete_words() {
    env -i PATH="$prefix/bin:/usr/bin:/bin" bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _sonivel_cli sonivel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
        _ "$prefix/share/bash-completion/completions/sonivel-cli" "$@"
}
check_completion() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@") || fail "the completion failed on: $*"
    [ "$got" = "$want" ] || fail "completing '$*' gave '$got', not '$want'"
}
check_completion "analyse check devices meter response tone " sonivel-cli ""
check_completion "meter " sonivel-cli me
check_completion "--interval " sonivel-cli meter --int
check_completion "--freq " sonivel-cli --rate 48000 tone --f
check_completion "--freqs " sonivel-cli response --fr
check_completion "csv json text " sonivel-cli meter --format ""
check_completion "standard " sonivel-cli response --freqs st
check_completion "192000 44100 48000 96000 " sonivel-cli --rate ""
check_completion "--tolerance " sonivel-cli response --tol
check_completion "" sonivel-cli meter --tol

# The icons: a 48 x 48 PNG and an SVG of the same drawing.
png_size=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/48x48/apps/sonivel.png") || fail "identify"
[ "$png_size" = "48x48" ] || fail "PNG icon is $png_size"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/sonivel.svg" || fail "SVG icon is no SVG"
grep -qi 'viewBox="0 0 48 48"' "$prefix/share/icons/hicolor/scalable/apps/sonivel.svg" || fail "SVG view box"

# The licence text beside the copyright file the package needs.
grep -q "^License: GPL-3+" "$prefix/share/doc/sonivel/copyright" || fail "copyright licence"

# Started from the read-only prefix by an unprivileged user (nobody, when we are root).
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u nobody -- "$@"
    else
        "$@"
    fi
}
user=$( [ "$(id -u)" -eq 0 ] && echo nobody || id -un)
chmod 755 "$work"
chmod -R a-w "$dest"
home="$work/home"
mkdir -p "$home"
[ "$(id -u)" -eq 0 ] && chown nobody "$home"
out=$(as_user "$prefix/bin/sonivel" --version) || fail "--version as $user"
[ "$out" = "Sonivel 1.25" ] || fail "--version says '$out'"
out=$(as_user "$prefix/bin/sonivel-cli" --version) || fail "sonivel-cli --version as $user"
[ "$out" = "sonivel-cli 1.25" ] || fail "sonivel-cli --version says '$out'"
# No display, no sound server: the loopback pair is listed all the same.
out=$(as_user env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/sonivel-cli" devices --audio loopback) ||
    fail "sonivel-cli devices as $user"
grep -q "Loopback" <<<"$out" || fail "sonivel-cli devices lists no loopback pair: $out"
# The response's pictures through the installed plot program, found from the installed
# sonivel-cli: no display, the user's own folder.
pictures="$home/pictures"
mkdir -p "$pictures"
[ "$(id -u)" -eq 0 ] && chown nobody "$pictures"
as_user env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/sonivel-cli" response --audio loopback \
    --settings "$home/none.ini" --freqs 100,1000,10000 --dwell 50 --csv "$pictures/r.csv" \
    --png "$pictures/r.png" --svg "$pictures/r.svg" >"$work/response.out" 2>"$work/response.err" ||
    { cat "$work/response.err" >&2; fail "sonivel-cli response with pictures as $user"; }
[ ! -s "$work/response.err" ] || { cat "$work/response.err" >&2; fail "sonivel-cli response said something"; }
png_size=$(identify -format '%wx%h' "$pictures/r.png") || fail "identify the response PNG"
[ "$png_size" = "800x500" ] || fail "the response PNG is $png_size"
grep -q 'viewBox="0 0 800 500"' "$pictures/r.svg" || fail "the response SVG's view box"
# The same picture from the saved CSV by the plot program itself.
as_user env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/libexec/sonivel/sonivel-plot" \
    "$pictures/r.csv" "$pictures/again.png" || fail "sonivel-plot on the CSV"
cmp -s "$pictures/r.png" "$pictures/again.png" || fail "sonivel-plot's picture differs from sonivel-cli's"
# Without the plot program the table and the CSV are still written, and one line says why.
cp "$prefix/bin/sonivel-cli" "$work/lonely-cli"
chmod 755 "$work/lonely-cli"
status=0
as_user env -i HOME="$home" PATH=/usr/bin:/bin "$work/lonely-cli" response --audio loopback \
    --settings "$home/none.ini" --freqs 1000 --dwell 50 --csv "$pictures/l.csv" \
    --png "$pictures/l.png" >"$work/lonely.out" 2>"$work/lonely.err" || status=$?
[ "$status" -eq 3 ] || fail "sonivel-cli without the plot program ended with $status"
[ "$(wc -l <"$work/lonely.err")" -eq 1 ] || { cat "$work/lonely.err" >&2; fail "not one line about the plot program"; }
grep -q "the plot program sonivel-plot is not installed" "$work/lonely.err" || fail "$(cat "$work/lonely.err")"
[ -s "$pictures/l.csv" ] && [ ! -e "$pictures/l.png" ] || fail "without the plot program: CSV and no PNG"

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb
fi
cc -O1 -o "$work/wm_close" "$root/tests/e2e/wm_close.c" -lX11 || fail "cannot build the close helper"

# Starts the installed program as the test user (from the folder $run_in, with the given
# options) on the built-in Loopback device only (no sound server of the test user is
# needed), waits for its window, closes it as the close box does, and waits for its end. No
# error box ("Unable to write to ...") may appear on the way.
run_in="$home"
runner=as_user
run_and_close() {
    "$runner" env -i -C "$run_in" HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
        SONIVEL_AUDIO=loopback PULSE_SERVER="unix:$work/no-such-server" \
        "$prefix/bin/sonivel" "$@" >"$work/sonivel.log" 2>&1 &
    app_pid=$!
    local window="" box=""
    for _ in $(seq 1 100); do
        window=$(xdotool search --name '^  Sonivel$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$app_pid" 2>/dev/null || fail "the installed program ended at start-up"
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window titled '  Sonivel' from the installed program"
    if [ -n "${shot:-}" ]; then
        # The picture of the real window the AppStream metainfo shows, once it has settled.
        sleep 1.5
        import -window "$window" "$shot" || fail "cannot take the window's screenshot"
    fi
    "$work/wm_close" "$window" || fail "cannot send the close request"
    for _ in $(seq 1 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        box=$(xdotool search --onlyvisible --name '^Sonivel Meter Generator$' 2>/dev/null | head -n 1 || true)
        [ -z "$box" ] || fail "an error box appeared on closing ($*)"
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after its close request ($*)"
    wait "$app_pid" || fail "the program ended with status $? ($*)"
    app_pid=""
}

# The installed help page is there for the window's Help command.
[ -r "$prefix/share/sonivel/help/index.html" ] || fail "help page not readable"

# Read-only beside the program: the settings go to the user's configuration folder, made
# private to the user, and nothing lands beside the program.
run_and_close
config="$home/.config/sonivel"
[ -f "$config/Default.ini" ] || fail "no settings in ~/.config/sonivel/Default.ini"
grep -q "^\[Form\]" "$config/Default.ini" || fail "settings file without [Form]"
grep -q "^SampleRate=48000" "$config/Default.ini" || fail "the default rate was not written"
mode=$(stat -c %a "$config")
[ "$mode" = "700" ] || fail "$config has mode $mode, not 700"
[ ! -e "$prefix/bin/Default.ini" ] || fail "a settings file appeared in the read-only prefix"

# --settings FILE (relative to the folder the program starts in): that file is read at
# start and written on close; the user's Default.ini is left as it was.
bench="$home/bench"
mkdir -p "$bench"
printf '[Form]\r\nSampleRate=44100\r\n' >"$bench/bench1.ini"
[ "$(id -u)" -eq 0 ] && chown -R nobody "$bench"
cp "$config/Default.ini" "$work/default-before.ini"
run_in="$bench"
run_and_close --settings bench1.ini
grep -q "^\[Form\]" "$bench/bench1.ini" || fail "--settings file not written"
grep -q "^SampleRate=44100" "$bench/bench1.ini" || fail "--settings file was not read at start"
cmp -s "$config/Default.ini" "$work/default-before.ini" || fail "--settings changed Default.ini"

# The metainfo's screenshot is the installed program's real window: taken here (kept beside
# the build as sonivel-screenshot.png) and compared with packaging/screenshots/sonivel.png,
# which the metainfo names. A changed window shows as a difference: copy the new picture over
# the old one when the change is meant.
run_in="$home"
shot="$work/screenshot.png"
run_and_close
shot=""
cp "$work/screenshot.png" "$build/sonivel-screenshot.png"
metainfo="$prefix/share/metainfo/io.github.sonivel.Sonivel.metainfo.xml"
grep -q '<url type="homepage">https://' "$metainfo" || fail "metainfo lacks its homepage <url>"
grep -q '<image[^>]*>https://.*/packaging/screenshots/sonivel.png</image>' "$metainfo" ||
    fail "metainfo lacks the screenshot"
kept="$root/packaging/screenshots/sonivel.png"
[ "$(identify -format '%wx%h' "$work/screenshot.png")" = "$(identify -format '%wx%h' "$kept")" ] ||
    fail "the window's screenshot is $(identify -format '%wx%h' "$work/screenshot.png"), the kept one $(identify -format '%wx%h' "$kept")"
grep -q "width=\"$(identify -format '%w' "$kept")\" height=\"$(identify -format '%h' "$kept")\"" "$metainfo" ||
    fail "the metainfo's screenshot size is not the picture's"
differing=$(compare -metric AE -fuzz 10% "$work/screenshot.png" "$kept" null: 2>&1 || true)
[ "${differing%% *}" -le 200 ] 2>/dev/null ||
    fail "the window differs from packaging/screenshots/sonivel.png in $differing pixels (see $build/sonivel-screenshot.png)"

# Root can write into the installed folder, yet an installed copy never writes beside
# itself: root's settings go to root's own ~/.config/sonivel/ (here a HOME of the test's).
if [ "$(id -u)" -eq 0 ]; then
    as_root() { "$@"; }
    home="$work/root-home"
    mkdir -p "$home"
    run_in="$home"
    runner=as_root
    run_and_close
    [ -f "$home/.config/sonivel/Default.ini" ] || fail "root's settings are not in root's ~/.config/sonivel/"
    [ ! -e "$prefix/bin/Default.ini" ] || fail "root wrote Default.ini beside the installed program"
    echo "      root's settings went to its own ~/.config/sonivel/Default.ini, none beside the program"
fi

echo "PASS: installed tree valid; the installed program ran as $user from the read-only prefix;"
echo "      sonivel-cli drew its pictures with the installed libexec/sonivel/sonivel-plot;"
echo "      settings written to ~/.config/sonivel/Default.ini (mode 700) and to a --settings file"
