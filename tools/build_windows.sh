#!/usr/bin/env bash
# Cross-builds the Windows program on Debian: porvane.exe, linked statically (it needs no DLL
# beyond Windows' own), with its icon as a resource and as icon/wu.ico beside it, the zip
#   build-windows/porvane-<version>-windows-x86_64.zip
# and the installer, made from the same exe by CPack with Debian's NSIS
#   build-windows/porvane-<version>-setup.exe
# The first run also builds wxWidgets, libqrencode and libarchive for mingw from Debian's source
# packages into a cache outside the repository (tools/build_wx_mingw.sh, 10 to 16 minutes on two
# cores, tools/build_qrencode_mingw.sh and tools/build_libarchive_mingw.sh, a few minutes); later
# runs reuse them. Each long step says what it is and about how long it takes as it starts.
# The built-in addresses are set as for the Linux build: PORVANE_UPDATE_URL and PORVANE_DONATION_URL
# from the environment, or any CMake cache variable as an argument:
#   PORVANE_UPDATE_URL=https://updates.example.org tools/build_windows.sh
#   tools/build_windows.sh -DPORVANE_DONATION_URL=https://example.org/give_a_beer
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
build=${PORVANE_WINDOWS_BUILD:-$root/build-windows}

# The mingw-w64 compiler, make and NSIS are in the test list.
"$root/tools/install_packages.sh" run test

addresses=()
for name in PORVANE_UPDATE_URL PORVANE_DONATION_URL; do
    [[ -n ${!name:-} ]] && addresses+=("-D$name=${!name}")
done

wx_prefix=$(nice "$root/tools/build_wx_mingw.sh")
qrencode_prefix=$(nice "$root/tools/build_qrencode_mingw.sh")
libarchive_prefix=$(nice "$root/tools/build_libarchive_mingw.sh")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DPORVANE_MINGW_PREFIXES="$wx_prefix;$qrencode_prefix;$libarchive_prefix" \
    -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config" \
    -DCMAKE_BUILD_TYPE=Release -DPORVANE_WERROR=ON -DPORVANE_BUILD_TESTS=OFF -DPORVANE_BUILD_BENCH=OFF \
    "${addresses[@]}" "$@" >/dev/null
echo "Windows build: compiling porvane.exe and packing its zip and installer (1 to 3 minutes on two cores)" >&2
nice cmake --build "$build" -j "$jobs" --target porvane porvane_zip porvane_installer
echo "Built $build/porvane.exe, $(ls "$build"/porvane-*-windows-x86_64.zip) and $(ls "$build"/porvane-*-setup.exe)"
