#!/usr/bin/env bash
# Unpacks Debian's source package <name> for the release the machine runs into <folder>/src, adding
# a deb-src entry for that release first when apt has none. Used to build libraries for mingw-w64.
#   tools/debian_source.sh <name> <folder>
set -euo pipefail

name=$1
folder=$2
sudo=()
((EUID == 0)) || sudo=(sudo)

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
src_list=/etc/apt/sources.list.d/porvane-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    echo "Adding a deb-src entry for Debian $codename to apt ($src_list), to fetch the source package $name" >&2
    "${sudo[@]}" tee "$src_list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    "${sudo[@]}" apt-get update -qq
fi

rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
# apt checks every file it fetches against the signed index. Where a mirror lacks the small
# Debian part of a package, the upstream tarball it did fetch is the same source without
# Debian's packaging, which is all a library build for mingw needs.
if apt-get source --download-only "$name" >fetch.log 2>&1; then
    dpkg-source -x ./*.dsc src >/dev/null
else
    orig=$(ls ./*.orig.tar.* 2>/dev/null | head -1)
    [[ -n $orig ]] || { cat fetch.log >&2; exit 1; }
    mkdir src
    tar -xf "$orig" -C src --strip-components=1
fi
