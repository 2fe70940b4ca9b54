#!/usr/bin/env bash
# The real program started without a display says why in one line on standard error, the
# toolkit's own words, and ends with a failure status; it prints nothing else.
# Usage: window_no_display.sh <porvane executable>
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" >"$work/out.txt" 2>"$work/err.txt") ||
    status=$?
if ((status == 0 || status == 124)); then
    echo "FAIL: status $status without a display"
    exit 1
fi
if [[ -s $work/out.txt ]]; then
    echo "FAIL: wrote to standard output:"
    cat "$work/out.txt"
    exit 1
fi
if [[ $(wc -l <"$work/err.txt") != 1 ]] || ! grep -q '^porvane: cannot open its window: .*DISPLAY' "$work/err.txt"; then
    echo "FAIL: standard error is not one line that says why:"
    cat "$work/err.txt"
    exit 1
fi
echo "status $status: $(cat "$work/err.txt")"
