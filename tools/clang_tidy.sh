#!/usr/bin/env bash
# clang-tidy over every source file of a build, with the checks of .clang-tidy, in parallel; fails
# on any finding. Uses the build's compile_commands.json, so the flags are the build's own.
#   tools/clang_tidy.sh <build folder>
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
[[ -f "$build/compile_commands.json" ]] || { echo "no compile_commands.json in $build" >&2; exit 2; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s)
status=0
# Only the project's own files; generated sources, if any ever appear, are the generator's business.
run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "^$root/(src|tests|bench)/" >"$log" 2>&1 || status=$?
files=$(grep -c '^clang-tidy-14 ' "$log" || true)
if ((status != 0)); then
    # The findings, without the per-file command lines and the counts of suppressed warnings.
    sed 's/\x1b\[[0-9;]*m//g' "$log" |
        grep -v -e '^clang-tidy-14 ' -e 'warnings generated' -e '^Suppressed ' -e '^Use -header-filter' >&2 || true
    echo "clang-tidy: findings in $files files" >&2
    exit 1
fi
echo "clang-tidy: $files files clean in $(($(date +%s) - start)) s"
