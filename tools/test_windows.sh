#!/usr/bin/env bash
# The Windows tests, cross-built with mingw-w64 and run under wine, in every run:
#   1. the non-GUI tests (label core), built against GoogleTest and libarchive compiled for mingw
#      from Debian's sources once into a cache, and run by ctest through wine;
#   2. the program itself, its zip and its installer (tools/build_windows.sh, which builds
#      wxWidgets for mingw into the cache first when it is not there: about 10 minutes on two
#      cores), then a smoke test of the window started from the zip, and the installer's test:
#      silent install into a fresh wine prefix, the program started from its Start-menu entry,
#      silent uninstall.
# The cache lives in $PORVANE_CACHE (default ~/.cache/porvane), outside the repository; it only
# makes later runs faster.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${PORVANE_CACHE:-$HOME/.cache/porvane}
jobs=$(nproc)
export WINEPREFIX=${PORVANE_WINEPREFIX:-$cache/wineprefix}
export PORVANE_WINEPREFIX_GUI=${PORVANE_WINEPREFIX_GUI:-$cache/wineprefix-gui}
export WINEDEBUG=-all

# GoogleTest for mingw, from the sources Debian ships for exactly this kind of use.
build_googletest() {
    local prefix=$cache/gtest-mingw
    if [[ ! -f $prefix/.complete ]]; then
        local work=$cache/gtest-mingw-build
        echo "Building GoogleTest for Windows from Debian's googletest sources into $prefix, once: about a minute" >&2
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

# took <what> <start second>: how long a step of the Windows path took, for the log.
took() {
    echo "Windows: $1 took $((SECONDS - $2)) s"
}

start=$SECONDS
# The mingw-w64 compiler, wine and the tools of the tests are in the test list.
"$root/tools/install_packages.sh" run test
gtest=$(build_googletest)
qrencode=$(nice "$root/tools/build_qrencode_mingw.sh")
libarchive=$(nice "$root/tools/build_libarchive_mingw.sh")

build=$root/build-windows-test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DPORVANE_MINGW_PREFIXES="$gtest;$qrencode;$libarchive" -DPORVANE_WINEPREFIX="$WINEPREFIX" -DCMAKE_BUILD_TYPE=Release \
    -DPORVANE_WERROR=ON -DPORVANE_BUILD_GUI=OFF -DPORVANE_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" -j "$jobs"
start_wine
# A failed test runs once more: on a wine prefix made moments before, a test process once ended
# at start, within 50 ms and without a line of output. A fault of ours fails both runs, and every
# one of these tests also runs natively, under the sanitizers.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L core --repeat until-pass:2
took "the core tests" "$start"

start=$SECONDS
"$root/tools/build_windows.sh"
took "the program, its zip and its installer" "$start"
start=$SECONDS
"$root/tests/windows_smoke.sh" "$root/build-windows"
"$root/tests/windows_install.sh" "$root/build-windows"
took "the smoke and installer tests" "$start"
