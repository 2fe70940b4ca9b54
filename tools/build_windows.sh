#!/usr/bin/env bash
# Cross-builds the Windows program on Debian: porvane.exe, linked statically (it needs no DLL
# beyond Windows' own), with its icon as a resource and as icon/wu.ico beside it, and the zip
#   build-windows/porvane-<version>-windows-x86_64.zip
# The first run also builds wxWidgets and libarchive for mingw from Debian's source packages into a
# cache outside the repository (tools/build_wx_mingw.sh, about 20 minutes on two cores, and
# tools/build_libarchive_mingw.sh, a few minutes); later runs reuse them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
build=${PORVANE_WINDOWS_BUILD:-$root/build-windows}

missing=()
for package in cmake ninja-build make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

wx_prefix=$(nice "$root/tools/build_wx_mingw.sh")
qrencode_prefix=$(nice "$root/tools/build_qrencode_mingw.sh")
libarchive_prefix=$(nice "$root/tools/build_libarchive_mingw.sh")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DPORVANE_MINGW_PREFIXES="$wx_prefix;$qrencode_prefix;$libarchive_prefix" \
    -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config" \
    -DCMAKE_BUILD_TYPE=Release -DPORVANE_WERROR=ON -DPORVANE_BUILD_TESTS=OFF -DPORVANE_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" -j "$jobs" --target porvane porvane_zip
echo "Built $build/porvane.exe and $(ls "$build"/porvane-*-windows-x86_64.zip)"
