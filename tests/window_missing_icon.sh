#!/usr/bin/env bash
# The real program starts and shows its window when its icon file cannot be found: the toolkit's
# complaint goes to standard error instead of a dialog that would block start-up.
# Usage: window_missing_icon.sh <porvane executable>; needs a display (DISPLAY set).
set -euo pipefail

program=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=

# A copy with no icon beside it or in a share folder, started in a folder without one either.
mkdir -p "$work/bin" "$work/served"
cp "$program" "$work/bin/porvane"

# Its own network namespace keeps the update check off the real network.
if ! unshare -n true 2>/dev/null; then
    echo "SKIP: cannot create a network namespace here"
    exit 77
fi
(cd "$work/served" && exec unshare -n "$work/bin/porvane" >"$work/out.txt" 2>"$work/err.txt") &
pid=$!

for _ in $(seq 1 100); do
    if xdotool search --name '^Porvane v0\.1\.3$' >/dev/null 2>&1; then
        echo "window shown without its icon"
        grep -q 'wu.ico\|IsOpened' "$work/err.txt" || echo "(the toolkit said nothing on standard error)"
        exit 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended"; cat "$work/err.txt"; exit 1; }
    sleep 0.1
done
echo "FAIL: no window within 10 s"
cat "$work/err.txt"
exit 1
