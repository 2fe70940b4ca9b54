#!/usr/bin/env bash
# The desktop menu's launcher: which folder it starts the program in. A stand-in program beside a
# copy of the launcher reports its working directory; a stand-in xdg-user-dir on PATH plays the
# user's configuration.
#   usage: desktop_launcher_test.sh <launcher>
set -euo pipefail

launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/tools"
cp "$launcher" "$work/bin/porvane-launch"
cat >"$work/bin/porvane" <<'PROGRAM'
#!/bin/sh
pwd -P
PROGRAM
chmod +x "$work/bin/porvane"

# check <name> <what xdg-user-dir prints, or "missing" for no such command> <folder expected>
#       <folders to make...>; folders relative to $work.
failures=0
check() {
    local name=$1 answer=$2 expected=$3
    shift 3
    rm -rf "$work/home" "$work/tools/xdg-user-dir"
    mkdir -p "$work/home"
    for made in "$@"; do
        mkdir -p "$work/$made"
    done
    if [[ $answer != missing ]]; then
        printf '#!/bin/sh\n[ "$1" = PUBLICSHARE ] && printf "%%s\\n" "%s"\n' "${answer//\$work/$work}" >"$work/tools/xdg-user-dir"
        chmod +x "$work/tools/xdg-user-dir"
    fi
    local got
    got=$(cd / && HOME="$work/home" PATH="$work/tools:/usr/bin:/bin" "$work/bin/porvane-launch")
    local want
    want=$(cd "$work/$expected" && pwd -P)
    if [[ "$got" == "$want" ]]; then
        echo "ok: $name"
    else
        echo "FAIL: $name: started in '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

check "Public folder" '$work/home/Public' home/Public home/Public
check "Public folder with blanks" '$work/home/Public Files' "home/Public Files" "home/Public Files"
check "Public folder elsewhere" '$work/shared' shared shared
check "Public set to the home folder" '$work/home' home
check "Public folder missing" '$work/home/Public' home
check "nothing configured" '' home
check "no xdg-user-dir" missing home

((failures == 0)) || exit 1
