#!/usr/bin/env bash
# Takes the screenshots of the running window for the README and for review: the window idle
# (screenshot-idle.png), serving a folder (screenshot.png, the README's), serving with its URL
# drop-down open (screenshot-serving.png), and the About box (screenshot-about.png). Not a test; run it by hand:
#   tests/take_screenshots.sh <porvane executable> <driver library> <output folder>
# It starts its own virtual display and network namespace (root), with one veth address for the list,
# and needs ImageMagick (import, convert), xwininfo and xdotool besides what the tests need.
set -euo pipefail

if [[ "${PORVANE_SHOTS_INSIDE:-}" != 1 ]]; then
    PORVANE_SHOTS_INSIDE=1 exec xvfb-run -a -s '-screen 0 1280x900x24' unshare -n "$BASH" "$0" "$@"
fi

here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
porvane=$(realpath "$1")
driver=$(realpath "$2")
out=$(realpath "$3")
mkdir -p "$out"

ip link set lo up
ip link add porvane0 type veth peer name porvane1
ip addr add 10.203.0.2/24 dev porvane0
ip link set porvane1 up
ip link set porvane0 up

work=$(mktemp -d)
trap 'kill "$program_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/Shared files"
cd "$work/Shared files"
echo "hello" >notes.txt
coproc PROGRAM { NO_AT_BRIDGE=1 LD_PRELOAD="$driver" exec "$porvane" 2>/dev/null; }
# shellcheck disable=SC2153 # PROGRAM_PID is set by coproc
program_pid=$PROGRAM_PID
exec {to_program}>&"${PROGRAM[1]}" {from_program}<&"${PROGRAM[0]}"

ask() {
    echo "$1" >&"$to_program"
    local line
    while IFS= read -r -t 10 line <&"$from_program"; do
        [[ "$line" == "e2e "* ]] || continue
        [[ "$line" == "e2e log "* ]] && continue
        echo "${line#e2e }"
        return 0
    done
    echo "no answer to '$1'" >&2
    exit 1
}

until [[ "$(ask urls)" == "urls hidden" ]]; do sleep 0.2; done
sleep 1

# The window's place on the screen, for cropping: "<width>x<height>+<x>+<y>".
geometry() {
    xwininfo -name "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}'
}
# The title carries the version, which only the project's CMakeLists.txt states.
version=$(sed -n 's/^project(porvane VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
main_window="Porvane v$version"

import -window root "$work/root.png"
convert "$work/root.png" -crop "$(geometry "$main_window")" +repage "$out/screenshot-idle.png"

ask "port 0" >/dev/null
ask "press Start" >/dev/null
until [[ "$(ask urls)" == "urls http"* ]]; do sleep 0.2; done
curl -s -o /dev/null "$(ask urls | awk '{print $2}')/notes.txt"
curl -s -o /dev/null "$(ask urls | awk '{print $2}')/missing.txt"
sleep 0.5
import -window root "$work/root.png"
convert "$work/root.png" -crop "$(geometry "$main_window")" +repage "$out/screenshot.png"
ask popup >/dev/null
sleep 1
import -window root "$work/root.png"
convert "$work/root.png" -crop "$(geometry "$main_window")" +repage "$out/screenshot-serving.png"
xdotool key Escape
sleep 0.5

ask "menu Help About" >/dev/null
sleep 1.5
import -window root "$work/root.png"
convert "$work/root.png" -crop "$(geometry "About Porvane")" +repage "$out/screenshot-about.png"
echo "screenshots in $out"
