#!/usr/bin/env bash
# Builds libqrencode statically for Windows (mingw-w64) from Debian's own source package, once, into
# a cache folder outside the repo that later runs reuse (a few seconds). Prints the install prefix.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${PORVANE_CACHE:-$HOME/.cache/porvane}
prefix=$cache/qrencode-mingw
if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
fi

work=$cache/qrencode-mingw-src
echo "Building libqrencode for Windows from Debian's source package into $prefix, once: under a minute" >&2
"$root/tools/debian_source.sh" qrencode "$work"
# Only the library: no command-line tool (it would want libpng), no tests. Threads through
# winpthreads, which the -posix toolchain links in anyway, so that encoding is thread-safe.
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON >"$work/configure.log" 2>&1 ||
    { tail -30 "$work/configure.log" >&2; exit 1; }
nice cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >/dev/null
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
