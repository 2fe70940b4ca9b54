#!/usr/bin/env bash
# Smoke test of the Windows program under wine, on a virtual display: the zip unpacks into a
# folder whose name is not ASCII; porvane.exe, started in a served folder, shows its window titled
# "Porvane v<the build's version>"; a start on a port of the system's choice serves the folder to
# curl; the log panel shows the request; closing the window ends the program with exit status 0.
# Screenshots of the window go to <build>/windows-smoke-*.png.
#   tests/windows_smoke.sh <build folder holding porvane.exe and the zip>
set -euo pipefail

if [[ ${PORVANE_SMOKE_ON_DISPLAY:-0} != 1 ]]; then
    PORVANE_SMOKE_ON_DISPLAY=1 exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
# A prefix of its own: the window test needs fonts and a desktop, the core tests nothing of that.
export WINEPREFIX=${PORVANE_WINEPREFIX_GUI:-$HOME/.cache/porvane/wineprefix-gui}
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

# shellcheck source=tests/windows_smoke_common.sh
. "$here/windows_smoke_common.sh"
build_driver
prepare_wine_desktop

installed="$work/Progr$(printf '\xc3\xa4')mme"
mkdir -p "$installed"
zip=$(ls "$build"/porvane-*-windows-x86_64.zip)
version=$(version_from "$zip" porvane- -windows-x86_64.zip)
(cd "$installed" && unzip -q "$zip")
exe=$(ls "$installed"/Porvane-*/porvane.exe)
[[ -f $(dirname "$exe")/icon/wu.ico && -f $(dirname "$exe")/LICENSE.txt ]] || fail "the zip lacks the icon or the licence"

served="$work/served"
mkdir -p "$served"
serve_one_file "$exe" "$served" "$version" windows-smoke-serving
echo "windows smoke test: passed (port $port)"
