#!/usr/bin/env bash
# Smoke test of the Windows program under wine, on a virtual display: the zip unpacks into a
# folder whose name is not ASCII; porvane.exe, started in a served folder, shows its window titled
# "Porvane v<the build's version>"; a start on a port of the system's choice serves the folder to
# curl; the log panel shows the request; closing the window ends the program with exit status 0.
# The same at 144 DPI (150 %, the LogPixels setting), where the window opens about 1.5 times as
# wide and as high as at 96 DPI.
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
# set_dpi <dots per inch>: the display scaling that programs started afterwards see (96 is 100 %).
set_dpi() {
    timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    # The prefix is kept between runs: back to 100 %.
    set_dpi 96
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
set_dpi 96
serve_one_file "$exe" "$served" "$version" windows-smoke-serving
size_96=$window_size
set_dpi 144
serve_one_file "$exe" "$served" "$version" windows-smoke-serving-144dpi
size_144=$window_size
set_dpi 96
# Each side 1.5 times as long, give or take what the fonts round to.
for side in 1 2; do
    length_96=$(cut -dx -f$side <<<"$size_96")
    length_144=$(cut -dx -f$side <<<"$size_144")
    ratio_percent=$((100 * length_144 / length_96))
    ((ratio_percent >= 140 && ratio_percent <= 160)) ||
        fail "the window is $size_96 at 96 DPI and $size_144 at 144 DPI: not about 1.5 times as large"
done
echo "windows smoke test: passed (port $port; window $size_96 at 96 DPI, $size_144 at 144 DPI)"
