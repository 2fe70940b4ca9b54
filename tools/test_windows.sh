#!/usr/bin/env bash
# The Windows tests, cross-built with mingw-w64 and run under wine:
#   1. the non-GUI tests (label core), built against GoogleTest and libarchive compiled for mingw
#      from Debian's sources once into a cache, and run by ctest through wine;
#   2. where the cached wxWidgets for mingw exists, or PORVANE_WINDOWS_GUI=1 asks for it (which
#      builds wxWidgets first, about 20 minutes on two cores), the program itself: the exe and
#      its zip (tools/build_windows.sh), then a smoke test of its window under Xvfb.
# The cache lives in $PORVANE_CACHE (default ~/.cache/porvane), outside the repository.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${PORVANE_CACHE:-$HOME/.cache/porvane}
jobs=$(nproc)
host=x86_64-w64-mingw32
export WINEPREFIX=${PORVANE_WINEPREFIX:-$cache/wineprefix}
export WINEDEBUG=-all

# GoogleTest for mingw, from the sources Debian ships for exactly this kind of use.
build_googletest() {
    local prefix=$cache/gtest-mingw
    if [[ ! -f $prefix/.complete ]]; then
        local work=$cache/gtest-mingw-build
        rm -rf "$work" "$prefix"
        cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
        nice cmake --build "$work" -j "$jobs" >/dev/null
        cmake --install "$work" >/dev/null
        rm -rf "$work"
        touch "$prefix/.complete"
    fi
    echo "$prefix"
}

# A wine prefix of our own, made once; then a wine server that stays up between the tests (each
# test is a wine process of its own) and leaves by itself 10 s after the last one.
start_wine() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
    fi
    timeout 60 wineserver -p10 2>/dev/null || true # 2: one is running already
    # The first process of a new server starts wine's services; do it before ctest's listing of
    # the tests, which has a few seconds only.
    timeout 120 wine cmd /c exit >/dev/null 2>&1 || true
}

"$root/tools/install_packages.sh" cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev \
    googletest wine wine64
gtest=$(build_googletest)
qrencode=$(nice "$root/tools/build_qrencode_mingw.sh")
libarchive=$(nice "$root/tools/build_libarchive_mingw.sh")

build=$root/build-windows-test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DPORVANE_MINGW_PREFIXES="$gtest;$qrencode;$libarchive" -DPORVANE_WINEPREFIX="$WINEPREFIX" -DCMAKE_BUILD_TYPE=Release \
    -DPORVANE_WERROR=ON -DPORVANE_BUILD_GUI=OFF -DPORVANE_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" -j "$jobs"
start_wine
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L core

if [[ -f $cache/wx-mingw/.complete || ${PORVANE_WINDOWS_GUI:-0} == 1 ]]; then
    "$root/tools/build_windows.sh"
    "$root/tests/windows_smoke.sh" "$root/build-windows"
fi
