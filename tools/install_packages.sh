#!/usr/bin/env bash
# Installs the missing packages of the named lists of tools/packages.txt (run, test, bench),
# through sudo when not root; touches apt only when one is missing.
#   tools/install_packages.sh <list>...
#   tools/install_packages.sh --print <list>...   prints the lists' packages, one a line
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
print=false
if [[ ${1:-} == --print ]]; then
    print=true
    shift
fi
(($# > 0)) || {
    echo "usage: $0 [--print] <list>..." >&2
    exit 2
}

packages=()
for list in "$@"; do
    grep -Fqx "[$list]" "$root/tools/packages.txt" || {
        echo "$0: tools/packages.txt has no list [$list]" >&2
        exit 2
    }
    mapfile -t -O "${#packages[@]}" packages < <(awk -v list="[$list]" '
        /^\[.*\]$/ { inside = ($0 == list); next }
        inside && !/^#/ && NF { print $1 }' "$root/tools/packages.txt")
done
if $print; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0
echo "Installing: ${missing[*]}"
sudo=()
((EUID == 0)) || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
