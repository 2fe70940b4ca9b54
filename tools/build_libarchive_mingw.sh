#!/usr/bin/env bash
# Builds libarchive statically for Windows (mingw-w64) from Debian's own source package, once, into
# a cache folder outside the repo that later runs reuse. Prints the install prefix.
# Only what the streaming ZIP writer needs is built: the library itself with zlib (for its CRC-32,
# libz-mingw-w64-dev); no programs, tests, crypto, XML, iconv or other compressors.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${PORVANE_CACHE:-$HOME/.cache/porvane}
prefix=$cache/libarchive-mingw
stamp=$prefix/.complete
if [[ -f $stamp ]]; then
    echo "$prefix"
    exit 0
fi

work=$cache/libarchive-mingw-src
echo "Building libarchive for Windows from Debian's source package into $prefix, once: 1 to 3 minutes on two cores" >&2
rm -rf "$work" "$prefix"
"$root/tools/debian_source.sh" libarchive "$work"

host=x86_64-w64-mingw32
sysroot=/usr/$host
# A plain cross build rather than the project's toolchain file, whose wine emulator would run
# libarchive's one run-time check; the answer (zlib without the WINAPI calling convention) is given.
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH="$sysroot" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT= \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF \
    -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_CNG=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_ICONV=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF \
    >"$work/configure.log" 2>&1 || { tail -30 "$work/configure.log" >&2; exit 1; }
# The static library only; upstream's build would also make the DLL from the same sources.
cmake --build "$work/build" --target archive_static -j "$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log" >&2; exit 1; }

mkdir -p "$prefix/include" "$prefix/lib"
cp "$work/src/libarchive/archive.h" "$work/src/libarchive/archive_entry.h" "$prefix/include/"
cp "$work/build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$work/src/COPYING" "$prefix/COPYING"
touch "$stamp"
rm -rf "$work"
echo "$prefix"
