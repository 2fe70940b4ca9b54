#!/usr/bin/env bash
# End-to-end test of the real program under the virtual display, inside a network namespace that
# this test makes (loopback plus a veth pair holding 10.203.0.2/24), so that no traffic leaves it:
# the window lists the namespace's own IPv4 address after Start, a request to that URL is served and
# logged, choosing the URL starts the browser launcher, and closing the window while a download is
# under way ends the process with status 0 within about a second.
#   usage: window_e2e.sh <porvane executable> <driver library>
set -euo pipefail

porvane=$1
driver=$2
skip=77

if [[ "${PORVANE_E2E_IN_NAMESPACE:-}" != 1 ]]; then
    if [[ -z "${DISPLAY:-}" ]]; then
        echo "SKIP: no display; run under xvfb-run"
        exit $skip
    fi
    if ! unshare -n true 2>/dev/null; then
        echo "SKIP: cannot make a network namespace here (needs root or user namespaces)"
        exit $skip
    fi
    PORVANE_E2E_IN_NAMESPACE=1 exec unshare -n "$BASH" "$0" "$@"
fi

# Inside the namespace: nothing here reaches the machine's real network.
address=10.203.0.2
ip link set lo up
if ! ip link add porvane0 type veth peer name porvane1 2>/dev/null; then
    echo "SKIP: cannot make a veth pair inside the namespace"
    exit $skip
fi
ip addr add "$address/24" dev porvane0
ip link set porvane1 up
ip link set porvane0 up

work=$(mktemp -d)
program_pid=
curl_pid=
cleanup() {
    [[ -n "$curl_pid" ]] && kill "$curl_pid" 2>/dev/null
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    if [[ -s "$work/stderr.txt" ]]; then
        echo "--- the program's standard error:"
        tail -n 20 "$work/stderr.txt"
    fi
    exit 1
}

served="$work/served"
mkdir -p "$served" "$work/bin" "$work/data/applications" "$work/config"
echo "hello from the end-to-end test" >"$served/hello.txt"
truncate -s 1G "$served/big.bin"
# A fake browser that records what it is asked to open, registered both ways the toolkit may look:
# as the desktop's handler of http URLs, and as the launcher on PATH that it falls back to.
cat >"$work/bin/xdg-open" <<'LAUNCHER'
#!/bin/sh
printf '%s\n' "$*" >"$PORVANE_OPENED"
LAUNCHER
chmod +x "$work/bin/xdg-open"
cat >"$work/data/applications/porvane-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$work/bin/xdg-open %u
MimeType=x-scheme-handler/http;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/http=porvane-test-browser.desktop\n' >"$work/config/mimeapps.list"

cd "$served"
coproc PROGRAM {
    PATH="$work/bin:$PATH" PORVANE_OPENED="$work/opened.txt" \
        XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
        NO_AT_BRIDGE=1 LD_PRELOAD="$driver" exec "$porvane" 2>"$work/stderr.txt"
}
# shellcheck disable=SC2153 # PROGRAM_PID is set by coproc
program_pid=$PROGRAM_PID
exec {to_program}>&"${PROGRAM[1]}" {from_program}<&"${PROGRAM[0]}"

# ask <command>: prints the driver's answer lines without their "e2e " prefix. Other output of
# the program (the update check's failure line: there is no network here) is passed over.
ask() {
    echo "$1" >&"$to_program"
    local line
    while IFS= read -r -t 10 line <&"$from_program"; do
        [[ "$line" == "e2e "* ]] || continue
        line=${line#e2e }
        case "$line" in
        log\ *) echo "$line" ;;
        *)
            echo "$line"
            return 0
            ;;
        esac
    done
    fail "no answer to '$1'"
}

# until_answer <command> <regex> <seconds>: asks again until the answer matches.
until_answer() {
    local deadline=$((SECONDS + $3)) reply
    while ((SECONDS <= deadline)); do
        reply=$(ask "$1")
        if [[ "$reply" =~ $2 ]]; then
            echo "$reply"
            return 0
        fi
        sleep 0.1
    done
    fail "'$1' answered '$reply', expected /$2/"
}

until_answer urls '^urls hidden$' 20 >/dev/null
echo "the window is up"

# Start on a port of the system's choice. A start made before the first adapter list arrived lists
# localhost; stop and start again until the namespace's address shows.
ask "port 0" >/dev/null
for _ in 1 2 3 4 5; do
    [[ "$(ask 'press Start')" == ok ]] || fail "Start could not be pressed"
    urls=$(until_answer urls '^urls http' 10)
    [[ "$urls" != *localhost* ]] && break
    ask "press Stop" >/dev/null
    until_answer urls '^urls hidden$' 10 >/dev/null
    sleep 0.5
done
[[ "$urls" =~ ^urls\ (http://10\.203\.0\.2:[0-9]+)$ ]] || fail "the drop-down lists '$urls', expected this machine's address alone"
url=${BASH_REMATCH[1]}
echo "listed: $url"

body=$(curl -s --max-time 5 "$url/hello.txt") || fail "no answer from $url"
[[ "$body" == "hello from the end-to-end test" ]] || fail "served '$body'"
log_pattern="^log 10\.203\.0\.2 - - \[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4} [0-9:]{8}\] \"GET /hello\.txt HTTP/1\.1\" 200 -$"
deadline=$((SECONDS + 10))
until ask log | grep -qE "$log_pattern"; do
    ((SECONDS <= deadline)) || fail "the request was not logged"
    sleep 0.1
done
echo "served and logged"

[[ "$(ask 'choose 0')" == ok ]] || fail "could not choose the URL"
deadline=$((SECONDS + 10))
until [[ -s "$work/opened.txt" ]]; do
    ((SECONDS <= deadline)) || fail "choosing the URL started no browser"
    sleep 0.1
done
grep -qF "$url" "$work/opened.txt" || fail "the browser was asked for '$(cat "$work/opened.txt")'"
echo "the browser launcher got the URL"

# Close while a slow download is under way.
curl -s --max-time 60 --limit-rate 256K -o "$work/partial.bin" "$url/big.bin" &
curl_pid=$!
deadline=$((SECONDS + 10))
until [[ -s "$work/partial.bin" ]]; do
    ((SECONDS <= deadline)) || fail "the download did not begin"
    sleep 0.1
done
started=$(date +%s%N)
[[ "$(ask close)" == "closed hidden" ]] || fail "the window was still shown after the close"
status=0
wait "$program_pid" || status=$?
program_pid=
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
((status == 0)) || fail "the program ended with status $status"
((elapsed_ms < 3000)) || fail "the program took ${elapsed_ms} ms to end"
echo "closed while serving: status 0 after ${elapsed_ms} ms"
echo "PASS"
