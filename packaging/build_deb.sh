#!/usr/bin/env bash
# Builds the Debian package in build-deb/: a Release build of the program wrapped by CPack into
# porvane_<version>_<arch>.deb. Needs the run and test lists of tools/packages.txt (dpkg-dev and file
# for the dependencies that CPack reads from the program; tools/dev.sh test installs both).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-deb"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPORVANE_BUILD_TESTS=OFF -DPORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target package
ls "$build"/porvane_*.deb
