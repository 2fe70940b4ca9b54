#!/usr/bin/env bash
# Builds wxWidgets 3.2 statically for Windows (mingw-w64) from Debian's own source package, once,
# into a cache folder outside the repo that later runs reuse. Prints the install prefix.
# The cache is rebuilt when it was made with other options than the ones below.
set -euo pipefail

cache=${PORVANE_CACHE:-$HOME/.cache/porvane}
prefix=$cache/wx-mingw
stamp=$prefix/.complete
host=x86_64-w64-mingw32

# Debian's source drops the bundled expat, png, jpeg and tiff; the program needs none of them (the
# icon holds BMP frames only). Everything else that the program does not use is left out too, which
# halves the build: the libraries that it does not link, and those parts of base and core that
# nothing it uses reaches (the window uses frames, sizers, buttons, text boxes, a choice, a folder
# picker, menus, message boxes, a timer, icons and the generic About box, with its collapsible
# panes and links). Precompiled headers save about as much again.
options=(
    "--host=$host" --disable-shared --enable-monolithic=no --enable-unicode --enable-pch --disable-tests
    --without-expat --without-libpng --without-libjpeg --without-libtiff --with-zlib=sys --without-opengl
    --without-libcurl
    # Libraries.
    --disable-html --disable-xrc --disable-aui --disable-propgrid --disable-ribbon --disable-stc
    --disable-richtext --disable-webview --disable-mediactrl --disable-debugreport
    # Base and networking.
    --disable-sockets --disable-ipc --disable-url --disable-protocol --disable-fs_inet
    --disable-webrequest --disable-dialupman --disable-fswatcher --disable-secretstore --disable-sound
    # Core: architectures, controls and dialogs that the window never shows.
    --disable-docview --disable-help --disable-mshtmlhelp --disable-htmlhelp --disable-mdi
    --disable-mdidoc --disable-postscript --disable-printarch --disable-svg --disable-graphics-d2d
    --disable-accessibility --disable-uiactionsim --disable-joystick --disable-dragimage
    --disable-metafile --disable-taskbaricon --disable-taskbarbutton --disable-notifmsg
    --disable-actindicator --disable-addremovectrl --disable-animatectrl --disable-bannerwindow
    --disable-bmpcombobox --disable-calendar --disable-datepick --disable-timepick
    --disable-commandlinkbutton --disable-dataviewctrl --disable-treelist --disable-grid
    --disable-editablebox --disable-filectrl --disable-infobar --disable-odcombobox
    --disable-prefseditor --disable-rearrangectrl --disable-richmsgdlg --disable-richtooltip
    --disable-sash --disable-searchctrl --disable-splitter --disable-tipwindow --disable-tipdlg
    --disable-choicebook --disable-listbook --disable-toolbook --disable-treebook
    --disable-fontpicker --disable-colourpicker --disable-creddlg --disable-finddlg
    --disable-numberdlg --disable-textdlg --disable-choicedlg --disable-progressdlg
    --disable-busyinfo --disable-splash --disable-wizarddlg
)
key="wxwidgets3.2 ${options[*]}"

if [[ -f $stamp && $(<"$stamp") == "$key" ]]; then
    echo "$prefix"
    exit 0
fi

work=$cache/wx-mingw-src
echo "Building wxWidgets 3.2 for Windows from Debian's source package into $prefix, once:" \
    "10 to 16 minutes on two cores, without output until it is done" >&2
rm -rf "$prefix"
"$(dirname "${BASH_SOURCE[0]}")/debian_source.sh" wxwidgets3.2 "$work"

mkdir -p "$work/build"
cd "$work/build"
CC=$host-gcc-posix CXX=$host-g++-posix ../src/configure --prefix="$prefix" "${options[@]}" >configure.log 2>&1 ||
    { tail -30 configure.log >&2; exit 1; }
make -j"$(nproc)" >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
make install >install.log 2>&1
echo "$key" >"$stamp"
rm -rf "$work"
echo "$prefix"
