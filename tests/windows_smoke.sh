#!/usr/bin/env bash
# Smoke test of the Windows program under wine, on a virtual display: the zip unpacks into a
# folder whose name is not ASCII; porvane.exe, started in a served folder, shows its window titled
# "Porvane v0.1.3"; a start on a port of the system's choice serves the folder to curl; the log
# panel shows the request; closing the window ends the program. Screenshots of the window go to
# <build>/windows-smoke-*.png.
#   tests/windows_smoke.sh <build folder holding porvane.exe and the zip>
set -euo pipefail

if [[ ${PORVANE_SMOKE_ON_DISPLAY:-0} != 1 ]]; then
    PORVANE_SMOKE_ON_DISPLAY=1 exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
# A prefix of its own: the window test needs fonts and a desktop, the core tests nothing of that.
export WINEPREFIX=${PORVANE_WINEPREFIX_GUI:-$HOME/.cache/porvane/wineprefix-gui}
export WINEDEBUG=-all
work=$(mktemp -d)
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "windows smoke test: $*" >&2
    exit 1
}

screenshot() {
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/windows-smoke-$1.png"
}

# The window is driven from a small Win32 program in the same wine desktop. Wine writes its
# console output with CR LF.
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode -o "$work/driver.exe" "$here/windows_smoke_driver.cpp"
drive() {
    timeout 120 wine "$work/driver.exe" "$@" 2>&1 | tr -d '\r' || true
}

mkdir -p "$(dirname "$WINEPREFIX")"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    timeout 300 wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
fi
timeout 60 wineserver -p10 2>/dev/null || true # 2: one is running already
# Every program of this prefix runs in one virtual desktop of 1024x768, which draws title bars
# (there is no window manager) and lets the driver find the program's window.
timeout 60 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
timeout 60 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1

installed="$work/Progr$(printf '\xc3\xa4')mme"
mkdir -p "$installed"
zip=$(ls "$build"/porvane-*-windows-x86_64.zip)
(cd "$installed" && unzip -q "$zip")
exe=$(ls "$installed"/Porvane-*/porvane.exe)
[[ -f $(dirname "$exe")/icon/wu.ico && -f $(dirname "$exe")/LICENSE.txt ]] || fail "the zip lacks the icon or the licence"

served="$work/served"
mkdir -p "$served"
echo "hello from the Windows build" >"$served/hello.txt"
(cd "$served" && exec timeout 180 wine "$exe") &
program_pid=$!

started=$(drive start)
echo "$started"
grep -q '^title: Porvane v0.1.3' <<<"$started" || fail "no window titled \"Porvane v0.1.3\""
port=$(sed -n 's/^port: \([0-9]*\)/\1/p' <<<"$started")
[[ -n $port && $port != 0 ]] || fail "serving did not start"

body=$(curl -s --max-time 10 "http://127.0.0.1:$port/hello.txt") || fail "curl got no answer"
[[ $body == "hello from the Windows build" ]] || fail "curl got: $body"
log=$(drive log)
grep -q '"GET /hello.txt HTTP/1.1" 200 -' <<<"$log" || fail "the log panel lacks the request: $log"
screenshot serving

drive close >/dev/null
for _ in $(seq 1 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after its window closed"
program_pid=
echo "windows smoke test: passed (port $port)"
