# shellcheck shell=bash disable=SC2154 # $work and $build are the caller's
# Shared by the window tests of the Windows program under wine (windows_smoke.sh,
# windows_install.sh); sourced, not run. The caller sets WINEPREFIX, runs on a virtual display, and
# defines fail() and the folders $work (scratch) and $build (where screenshots go).

export WINEDEBUG=-all
# No menu entries or .desktop files for the host from the shortcuts that installers make, and no
# offer to fetch wine's .NET and HTML engines, which the program does not use.
export WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree,mshtml='

# Makes the prefix once, starts a wine server that leaves by itself 10 s after its last program,
# and puts every program of the prefix into one virtual desktop of 1024x768, which draws title
# bars (there is no window manager) and lets the driver find the program's window.
prepare_wine_desktop() {
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        timeout 300 wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
    fi
    timeout 60 wineserver -p10 2>/dev/null || true # 2: one is running already
    timeout 60 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    timeout 60 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
}

# wine_output <program> <arguments...>: what a wine program wrote on its standard output, without
# the CR of its line ends; what wine and the program say on standard error goes to the test's log,
# never into a value. Taken through files, not pipes: the wine processes that a program starts on
# its way (the desktop, services) inherit its output, and a pipe would stay open for as long as
# they live.
wine_output() {
    local output=$work/wine-output.txt errors=$work/wine-errors.txt
    timeout 120 wine "$@" >"$output" 2>"$errors" || true
    cat "$errors" >&2
    tr -d '\r' <"$output"
}

# The window is driven from a small Win32 program in the same wine desktop.
build_driver() {
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode -o "$work/driver.exe" \
        "$(dirname "${BASH_SOURCE[0]}")/windows_smoke_driver.cpp" -lversion
}
drive() {
    wine_output "$work/driver.exe" "$@"
}

screenshot() {
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/$1.png"
}

# version_from <file name> <prefix> <suffix>: the version that a built file's name carries.
version_from() {
    local name=${1##*/}
    name=${name#"$2"}
    echo "${name%"$3"}"
}

# Waits up to 20 s for the program to end after its window was closed; returns its exit status.
wait_for_exit() {
    local pid=$1
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window closed"
    local status=0
    wait "$pid" || status=$?
    return "$status"
}

# serve_one_file <program> <folder> <version> <screenshot name>: starts the program in the folder,
# finds its window titled with the version, starts serving on a port of the system's choice, fetches
# a file of the folder with curl, finds the request in the log panel, takes a screenshot, closes the
# window and checks that the program ended with exit status 0. Sets $port and $window_size (the
# window's outer size as it opened, WxH); the caller's clean-up kills $program_pid when a step fails.
serve_one_file() {
    local program=$1 folder=$2 version=$3 shot=$4
    local text="hello from $shot"
    echo "$text" >"$folder/hello.txt"
    (cd "$folder" && exec timeout 180 wine "$program") &
    program_pid=$!

    local started
    started=$(drive start)
    echo "$started"
    grep -qx "title: Porvane v$version" <<<"$started" || fail "no window titled \"Porvane v$version\""
    port=$(sed -n 's/^port: \([0-9]*\)/\1/p' <<<"$started")
    window_size=$(sed -n 's/^size: \([0-9]*x[0-9]*\)$/\1/p' <<<"$started")
    [[ -n $port && $port != 0 ]] || fail "serving did not start"

    local body log
    body=$(curl -sS --max-time 10 "http://127.0.0.1:$port/hello.txt") ||
        fail "curl got no answer; the log panel: $(drive log)"
    [[ $body == "$text" ]] || fail "curl got: $body"
    log=$(drive log)
    grep -q '"GET /hello.txt HTTP/1.1" 200 -' <<<"$log" || fail "the log panel lacks the request: $log"
    screenshot "$shot"

    drive close >/dev/null
    wait_for_exit "$program_pid" || fail "the program ended with exit status $?"
    program_pid=
    rm "$folder/hello.txt"
}
