#!/usr/bin/env bash
# Unpacks Debian's source package of the release the machine runs, with Debian's patches applied:
#   tools/apt_source.sh <package> <folder>     (the sources land in <folder>/src)
# Adds a deb-src entry first when the machine has none. The scripts that build libraries for mingw
# use it, so that Windows gets the same library versions and fixes as Debian.
set -euo pipefail

package=$1
folder=$2

sudo=()
((EUID == 0)) || sudo=(sudo)

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
src_list=/etc/apt/sources.list.d/porvane-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    "${sudo[@]}" tee "$src_list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    "${sudo[@]}" apt-get update -qq
fi

mkdir -p "$folder"
cd "$folder"
apt-get source --download-only "$package" >/dev/null
# dpkg-source's note on the signature it cannot check (no keyring of Debian's uploaders here) goes
# to a log: apt has checked the files against the signed release already.
dpkg-source -x ./*.dsc src >unpack.log 2>&1 || { cat unpack.log >&2; exit 1; }
