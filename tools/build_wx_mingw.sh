#!/usr/bin/env bash
# Builds wxWidgets 3.2 statically for Windows (mingw-w64) from Debian's own source package, once,
# into a cache folder outside the repo that later runs reuse. Prints the install prefix.
set -euo pipefail

cache=${PORVANE_CACHE:-$HOME/.cache/porvane}
prefix=$cache/wx-mingw
stamp=$prefix/.complete
if [[ -f $stamp ]]; then
    echo "$prefix"
    exit 0
fi

work=$cache/wx-mingw-src
rm -rf "$work"
"$(dirname "${BASH_SOURCE[0]}")/apt_source.sh" wxwidgets3.2 "$work"

host=x86_64-w64-mingw32
mkdir -p "$work/build"
cd "$work/build"
# Debian's source drops the bundled expat, png, jpeg and tiff; the program needs none of them
# (the icon holds BMP frames only). Everything the program does not use is left out.
CC=$host-gcc-posix CXX=$host-g++-posix ../src/configure --host=$host --prefix="$prefix" \
    --disable-shared --enable-monolithic=no --enable-unicode \
    --without-expat --without-libpng --without-libjpeg --without-libtiff --with-zlib=sys \
    --disable-svg --disable-webview --disable-mediactrl --disable-stc --disable-xrc --disable-ribbon \
    --disable-propgrid --disable-aui --disable-richtext --disable-html --disable-webrequest \
    --without-opengl --disable-tests >configure.log 2>&1 ||
    { tail -30 configure.log >&2; exit 1; }
make -j"$(nproc)" >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
make install >install.log 2>&1
touch "$stamp"
rm -rf "$work"
echo "$prefix"
