#!/usr/bin/env bash
# The Debian package end to end: cpack builds it from a build folder, dpkg-deb unpacks it into a
# temporary folder (nothing is installed on the system), the unpacked files are checked, and the
# unpacked program is started from another folder, in a network namespace and under an X server of
# its own: its window must carry the icon from the unpacked share/porvane, serve a folder once Start
# is pressed, and exit 0 through File > Exit.
#
# usage: package_test.sh <build folder> <version>
set -euo pipefail

build_dir=$(cd "$1" && pwd)
script=$(realpath "${BASH_SOURCE[0]}")
readonly app_id=example.porvane.Porvane
readonly version=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits up to <seconds> for a command to succeed; for things that other processes bring about.
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    while ((tries-- > 0)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Sets port to the TCP port on which the program (app_pid) listens; fails while there is none.
listening_port() {
    port=$(ss -Htlnp | grep -F "pid=$app_pid," | awk '{print $4}' | sed 's/.*://' | head -n1)
    [[ -n "$port" ]]
}

app_has_exited() {
    ! kill -0 "$app_pid" 2>/dev/null
}

# Runs inside the private network namespace: only a loopback interface, so the program's own
# network traffic (the update check included) cannot leave the machine.
run_unpacked_program() {
    local work=$1 root=$2
    ip link set lo up

    local served="$work/served"
    mkdir -p "$served"
    echo "served from the unpacked package" >"$served/hello.txt"

    # A display of our own, so that key strokes cannot reach other tests' windows or theirs ours.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    app_pid=""
    trap 'kill ${app_pid:-} ${xvfb_pid:-} 2>/dev/null || true' EXIT
    wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY

    # From the served folder: neither it nor the program's own folder holds an icon/ folder, so
    # the icon can only come from the unpacked share/porvane.
    (cd "$served" && exec "$root/usr/bin/porvane") >"$work/stdout" 2>"$work/stderr" &
    app_pid=$!
    local window
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Porvane v${version//./\\.}\$" 2>/dev/null | head -n1) ||
        true
    [[ -n "$window" ]] || fail "the window did not appear; the program wrote: $(cat "$work/stderr")"

    # The icon frames that the window handed to the desktop.
    local frames
    frames=$(xprop -len 100000000 -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ' || true)
    [[ "$frames" == *"Icon (16 x 16)"*"Icon (256 x 256)"* ]] || fail "the window has no icon from wu.ico: '$frames'"
    if grep -qiE "wu\.ico|can't open" "$work/stderr"; then
        fail "the program reported a problem with its icon: $(cat "$work/stderr")"
    fi

    # Port 0, then Enter (which acts as Start): the focus starts on the folder picker, and Tab
    # moves it to the port box.
    xdotool windowfocus --sync "$window" 2>>"$work/xdotool.log"
    xdotool key --delay 50 Tab ctrl+a 0 Return 2>>"$work/xdotool.log"
    port=""
    wait_for 10 listening_port || fail "the program did not start serving"
    [[ "$port" != 8000 ]] || fail "the key strokes did not reach the port box (it serves on the default port)"

    local body
    body=$(curl -sS --max-time 5 "http://127.0.0.1:$port/hello.txt") || fail "fetching from port $port failed"
    [[ "$body" == "served from the unpacked package" ]] || fail "unexpected body: '$body'"

    # File > Exit while serving: the process must end by itself, with status 0.
    xdotool key --delay 100 F10 Down Return 2>>"$work/xdotool.log"
    wait_for 10 app_has_exited || fail "the program did not exit after File > Exit"
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    ((status == 0)) || fail "the program exited with status $status; it wrote: $(cat "$work/stderr")"
    echo "served on port $port, icon frames: $frames"
}

if [[ "${3:-}" == "--inside-namespace" ]]; then
    run_unpacked_program "$4" "$5"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package, built from the build folder as a packager would.
(cd "$build_dir" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
deb="$work/cpack/porvane_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no $deb; cpack made: $(ls "$work/cpack")"

# Control fields; the dependencies come from the linked libraries.
[[ "$(dpkg-deb -f "$deb" Package)" == porvane ]] || fail "wrong package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "wrong version"
[[ "$(dpkg-deb -f "$deb" Section)" == net ]] || fail "wrong section"
[[ -n "$(dpkg-deb -f "$deb" Maintainer)" ]] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* && "$depends" == *libwx* ]] || fail "dependencies not read from the libraries: '$depends'"

# The unpacked layout.
root="$work/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"
for file in usr/bin/porvane usr/share/porvane/icon/wu.ico \
    "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
    usr/share/icons/hicolor/scalable/apps/porvane.svg \
    usr/share/doc/porvane/README.md usr/share/doc/porvane/LICENSE usr/share/doc/porvane/copyright \
    usr/share/doc/porvane/changelog.gz usr/share/man/man1/porvane.1.gz; do
    [[ -f "$root/$file" ]] || fail "missing $file"
done
[[ -x "$root/usr/bin/porvane" ]] || fail "usr/bin/porvane is not executable"
for size in 16 32 48 64 128 256; do
    png="$share/icons/hicolor/${size}x${size}/apps/porvane.png"
    [[ "$(file -b "$png")" == "PNG image data, $size x $size,"* ]] || fail "$png is not a $size px PNG"
done
[[ "$(file -b "$share/porvane/icon/wu.ico")" == "MS Windows icon resource - 7 icons"* ]] || fail "wu.ico is not a 7-frame icon"

# The menu entry names what the package holds, and both metadata files pass their validators.
desktop="$share/applications/$app_id.desktop"
grep -qx "Exec=porvane" "$desktop" || fail "Exec= does not name the installed program"
grep -qx "Icon=porvane" "$desktop" || fail "Icon= does not name the installed icons"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli rejects the metadata: $(cat "$work/appstream.log")"

# The program itself, in a network namespace of its own (a user namespace lets a non-root user
# make one too).
unshare --net --map-root-user true || fail "this machine does not allow a network namespace (unshare)"
unshare --net --map-root-user "$script" "$build_dir" "$version" --inside-namespace "$work" "$root"
echo "package test passed: $(basename "$deb")"
