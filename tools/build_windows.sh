#!/usr/bin/env bash
# Cross-builds the Windows program on Debian: porvane.exe, linked statically (it needs no DLL
# beyond Windows' own), with its icon as a resource and as icon/wu.ico beside it, the zip
#   build-windows/porvane-<version>-windows-x86_64.zip
# and the installer, made from the same exe by CPack with Debian's NSIS
#   build-windows/porvane-<version>-setup.exe
# The first run also builds wxWidgets and libarchive for mingw from Debian's source packages into a
# cache outside the repository (tools/build_wx_mingw.sh, about 10 minutes on two cores, and
# tools/build_libarchive_mingw.sh, a few minutes); later runs reuse them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
build=${PORVANE_WINDOWS_BUILD:-$root/build-windows}

# The mingw-w64 compiler, make and NSIS are in the test list.
"$root/tools/install_packages.sh" run test

wx_prefix=$(nice "$root/tools/build_wx_mingw.sh")
qrencode_prefix=$(nice "$root/tools/build_qrencode_mingw.sh")
libarchive_prefix=$(nice "$root/tools/build_libarchive_mingw.sh")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DPORVANE_MINGW_PREFIXES="$wx_prefix;$qrencode_prefix;$libarchive_prefix" \
    -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config" \
    -DCMAKE_BUILD_TYPE=Release -DPORVANE_WERROR=ON -DPORVANE_BUILD_TESTS=OFF -DPORVANE_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" -j "$jobs" --target porvane porvane_zip porvane_installer
echo "Built $build/porvane.exe, $(ls "$build"/porvane-*-windows-x86_64.zip) and $(ls "$build"/porvane-*-setup.exe)"
