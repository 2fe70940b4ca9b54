#!/usr/bin/env bash
# Checks that the release build of the program (tools/dev.sh run) needs nothing beyond the run list
# of tools/packages.txt. It configures that build in a scratch folder with the given CMake options
# and collects what the build would use: the programs, libraries and folders that CMake found (its
# cache), every header that the program's sources include (each compile command, preprocessing
# only) and the libraries of its link line. dpkg -S names the package of each; every one must be of
# the run list, pulled in by it (Depends, recursively) or on every Debian system (Essential or
# Priority required). Takes seconds: nothing is compiled.
#   tools/check_run_packages.sh <cmake options>...
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/porvane-run-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build

fail() {
    echo "check_run_packages: $*" >&2
    exit 1
}

# A package named in two lists would make the run list look enough when it is not.
twice=$("$root/tools/install_packages.sh" --print run test bench | sort | uniq -d | tr '\n' ' ')
[[ -z $twice ]] || fail "named in more than one list of tools/packages.txt: $twice"
mapfile -t run_list < <("$root/tools/install_packages.sh" --print run)
mapfile -t test_list < <("$root/tools/install_packages.sh" --print test)

cmake -S "$root" -B "$build" -G Ninja "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "the release build does not configure"; }
ninja -C "$build" -t commands porvane >"$work/commands"

# What CMake found; the install prefix is a destination, not something found.
grep -v '^CMAKE_INSTALL_PREFIX:' "$build/CMakeCache.txt" |
    sed -n -E 's/^[A-Za-z_][^:]*:(FILEPATH|PATH)=(\/.*)$/\2/p' >"$work/paths"

# The headers: each compile command with its object file swapped for the preprocessor's output
# thrown away, and its dependency file kept.
mkdir "$work/pp"
grep -e ' -c ' "$work/commands" | awk -v pp="$work/pp" '{
    sub(/ -MF [^ ]+/, " -MF " pp "/" NR ".d")
    sub(/ -o [^ ]+ -c /, " -E -o /dev/null ")
    print > (pp "/" NR ".sh") }'
(cd "$build" && printf '%s\n' "$work"/pp/*.sh | xargs -P "$(nproc)" -n 1 sh) 2>"$work/pp.log" ||
    { cat "$work/pp.log" >&2; fail "the program's sources do not preprocess"; }
cat "$work"/pp/*.d | tr ' ' '\n' | grep '^/' >>"$work/paths" || true

# The libraries of the link line, named by path or by -l in the -L folders or the compiler's own.
link=$(grep -e ' -o porvane ' "$work/commands") || fail "no link command for porvane"
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$build/CMakeCache.txt")
read -ra words <<<"$link"
library_dirs=()
for word in "${words[@]}"; do
    [[ $word == -L/* ]] && library_dirs+=("${word#-L}")
done
for word in "${words[@]}"; do
    case $word in
    /*.so | /*.so.* | /*.a) echo "$word" ;;
    -l*)
        name=${word#-l} found=
        for dir in "${library_dirs[@]}"; do
            for file in "$dir/lib$name.so" "$dir/lib$name.a"; do
                [[ -z $found && -e $file ]] && found=$file
            done
        done
        [[ -n $found ]] || found=$("$compiler" -print-file-name="lib$name.so")
        [[ $found == /* ]] || fail "the link line's $word is not found"
        echo "$found"
        ;;
    esac
done >>"$work/paths"

# Our own files are no package's.
sort -u "$work/paths" | grep -v -e "^$root/" -e "^$work/" >"$work/used" || true

# dpkg knows a file by the path its package installed it at: /usr/bin/c++ is an alternative, and
# some packages still name /lib rather than /usr/lib (merged /usr). So a path that dpkg does not
# know is tried as its real path and without its leading /usr.
declare -A owners_of=()
lookup() {
    local line
    while IFS= read -r line; do
        [[ $line == "diversion by "* ]] && continue
        owners_of[${line##*: }]=${line%: *}
    done < <(dpkg-query -S "$@" 2>/dev/null || true)
}
mapfile -t used <"$work/used"
lookup "${used[@]}"
declare -A alias_of=()
for path in "${used[@]}"; do
    [[ -n ${owners_of[$path]:-} ]] && continue
    real=$(readlink -f "$path" || echo "$path")
    for candidate in "$real" "${real#/usr}" "${path#/usr}"; do
        [[ $candidate != "$path" ]] && alias_of[$candidate]=$path
    done
done
((${#alias_of[@]} == 0)) || lookup "${!alias_of[@]}"
for candidate in "${!alias_of[@]}"; do
    path=${alias_of[$candidate]}
    [[ -z ${owners_of[$path]:-} && -n ${owners_of[$candidate]:-} ]] && owners_of[$path]=${owners_of[$candidate]}
done

# What the run list may bring: itself, its dependencies, and what every Debian system has.
mapfile -t base < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Essential}|${Priority}\n' |
    awk -F'|' '$1 ~ /^ii/ && ($3 == "yes" || $4 == "required") { print $2 }')
declare -A allowed=()
while IFS= read -r package; do
    allowed[${package%%:*}]=1
done < <(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${run_list[@]}" "${base[@]}" | grep -v '^ ')
declare -A in_test_list=()
for package in "${test_list[@]}"; do
    in_test_list[$package]=1
done

declare -A used_packages=() offending=()
unowned=()
for path in "${used[@]}"; do
    owners=${owners_of[$path]:-}
    if [[ -z $owners ]]; then
        unowned+=("$path")
        continue
    fi
    ok=false
    IFS=', ' read -ra packages <<<"$owners"
    for package in "${packages[@]}"; do
        package=${package%%:*}
        [[ -n ${allowed[$package]:-} ]] || continue
        ok=true
        # A folder belongs to every package with files in it: it tells nothing of what is used.
        [[ -d $path ]] || used_packages[$package]=1
    done
    if ! $ok; then
        # Reported under the first owner; a file has one owner unless it is a shared folder.
        package=${packages[0]%%:*}
        [[ -n ${offending[$package]:-} ]] || offending[$package]=$path
    fi
done

if ((${#offending[@]} + ${#unowned[@]} > 0)); then
    {
        echo "check_run_packages: the release build uses what the run list of tools/packages.txt does not install:"
        for package in "${!offending[@]}"; do
            where="not pulled in by the run list"
            [[ -n ${in_test_list[$package]:-} ]] && where="of the test list"
            echo "  $package ($where), for example ${offending[$package]}"
        done
        for path in "${unowned[@]}"; do
            echo "  $path (of no Debian package)"
        done
        echo "Name each such package in [run], or keep the release build from using it."
    } >&2
    exit 1
fi
echo "Release build: ${#used[@]} files and folders, all from the run list and what it pulls in:" \
    "$(printf '%s\n' "${!used_packages[@]}" | sort | tr '\n' ' ')"
