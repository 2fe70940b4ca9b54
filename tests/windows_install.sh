#!/usr/bin/env bash
# Test of the Windows installer under wine, in a fresh wine prefix of its own, on a virtual display:
#   - setup.exe asks for no administrator rights and carries its version information;
#   - a silent install (/S) puts the program that the build made (the zip's) into the user's
#     programs folder, a Start-menu shortcut "Porvane" whose start folder is the Public folder, and
#     an "Apps & features" entry under HKCU with name, version, publisher, icon, size and uninstall
#     commands;
#   - the program started as the shortcut starts it (its target, in its start folder) shows its
#     window, serves the start folder to curl, and ends with exit status 0 when its window closes;
#   - while that program runs, a silent install and the quiet uninstall exit with status 2 and
#     change nothing; the interactive installer, driven by keys, asks to close it, goes on after
#     Retry once it is closed, and its Finish page's "Run Porvane", ticked, starts the program as
#     the shortcut does;
#   - the quiet uninstall command has removed the program, its shortcut and its entry when it
#     returns, and soon after every file, folder and registry value of ours and nothing else;
#   - a silent install into a folder named with /D= (blanks, not ASCII) goes there, and its
#     uninstall leaves a file that the user put into that folder.
# Screenshots of the installed program serving, of the installer's question while the program runs
# and of its Finish page go to <build>/windows-install-*.png.
#   tests/windows_install.sh <build folder holding porvane.exe and porvane-<version>-setup.exe>
set -euo pipefail

if [[ ${PORVANE_INSTALL_ON_DISPLAY:-0} != 1 ]]; then
    PORVANE_INSTALL_ON_DISPLAY=1 exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
# Wine reads the names that are not ASCII in the test's arguments and files by the locale's encoding.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    timeout 60 wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "windows install test: $*" >&2
    # What the display showed then, for the log's reader.
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$build/windows-install-failure.png" || true
    exit 1
}

# shellcheck source=tests/windows_smoke_common.sh
. "$here/windows_smoke_common.sh"

setup=$(ls "$build"/porvane-*-setup.exe)
version=$(version_from "$setup" porvane- -setup.exe)
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Porvane'
publisher="The Porvane developers"

# reg_value <key> <name>: the value's data (a number as 0x...), empty when it is missing. Read
# through an export, which is UTF-16, rather than through reg query, whose output is in the console's
# code page and loses names that are not ASCII.
reg_value() {
    local file=$work/value.reg errors=$work/reg-errors.txt
    rm -f "$file"
    # A wine server still busy with a program that just ended can refuse a call: a few tries, but
    # none more once reg has said that the key is missing. It says so on its standard output.
    for try in 1 2 3 4 5; do
        timeout 60 wine reg export "$1" "Z:${file//\//\\}" /y >"$errors" 2>&1 && [[ -s $file ]] && break
        grep -q 'Unable to find the specified registry key' "$errors" && return 0
        ((try == 5)) || sleep "$try"
    done
    # Empty then, as for a missing value, but the log says why: the reader must not take it for one.
    [[ -s $file ]] || { echo "reg export $1 failed 5 times: $(tr -d '\r' <"$errors")" >&2 && return 0; }
    iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' |
        sed -n -e "s/^\"$2\"=dword:/0x/p" -e "s/^\"$2\"=\"\(.*\)\"$/\1/p" | sed 's/\\\(.\)/\1/g'
}

# lnk_field <shortcut> <field>: a field as lnkinfo prints it.
lnk_field() {
    lnkinfo "$1" | sed -n "s/^[[:space:]]*$2[[:space:]]*: //p"
}

unix_path() {
    wine_output winepath.exe -u "$1"
}

# The value of a Windows environment variable.
windows_variable() {
    wine_output cmd /c "echo %$1%"
}

# Every file and folder of the prefix's drive C, for comparing before and after.
files_of_drive_c() {
    (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort)
}

# The wine server writes the registry to the prefix's *.reg files when it leaves; waiting for it also
# waits for the uninstaller, which runs on as a copy of itself after the command returns.
settle() {
    timeout 120 wineserver -w || fail "wine did not settle"
}

# check_left_behind <snapshot> <expected extra lines...>: after an uninstall, drive C holds what it
# held before the install plus the allowed leftovers and the given paths, and the registry names
# nothing of ours.
check_left_behind() {
    local before=$1
    shift
    settle
    local added
    added=$(LC_ALL=C comm -13 "$before" <(files_of_drive_c))
    while IFS= read -r path; do
        [[ -z $path ]] && continue
        # A here-string, not a pipe: grep -q leaves early, and printf's broken pipe would fail it.
        grep -qxF -- "$path" <<<"$(printf '%s\n' "$@")" && continue
        fail "the uninstall left $path"
    done <<<"$added"
    for expected in "$@"; do
        grep -qxF -- "$expected" <<<"$added" || fail "the uninstall removed $expected, which is not ours"
    done
    local removed
    removed=$(LC_ALL=C comm -23 "$before" <(files_of_drive_c))
    [[ -z $removed ]] || fail "the uninstall removed what was there before: $removed"
    if grep -il -e porvane -e uninstall.exe "$WINEPREFIX"/*.reg; then
        fail "the registry still names the program after the uninstall"
    fi
}

# quiet_uninstall: runs the quiet uninstall command of the "Apps & features" entry as a tool for
# administrators would, the quoted uninstaller, then its arguments; returns its exit status.
quiet_uninstall() {
    local command
    command=$(reg_value "$uninstall_key" QuietUninstallString)
    [[ $command =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "no quiet uninstall command: $command"
    local uninstaller=${BASH_REMATCH[1]} arguments
    read -ra arguments <<<"${BASH_REMATCH[2]}"
    timeout 120 wine "$uninstaller" "${arguments[@]}"
}

# uninstall_quietly <folder>: the quiet uninstall, which must succeed and, by the time it returns,
# have removed the program, its shortcut and its entry (only the uninstaller itself goes later).
uninstall_quietly() {
    quiet_uninstall || fail "the uninstall failed with status $?"
    for file in porvane.exe 'icon\wu.ico' LICENSE.txt; do
        [[ ! -e $(unix_path "$1\\$file") ]] || fail "the quiet uninstall returned before it removed $file"
    done
    [[ ! -e $shortcut ]] || fail "the quiet uninstall returned before it removed the shortcut"
    [[ -z $(reg_value "$uninstall_key" DisplayName) ]] || fail "the quiet uninstall returned before it removed the entry"
}

# The installer's window takes keys from the display, as a user's typing.
press() {
    local desktop
    desktop=$(xdotool search --name 'Wine desktop' | head -1)
    [[ -n $desktop ]] || fail "no wine desktop on the display"
    xdotool windowfocus "$desktop" key "$1"
}

# installer_shows <text>: waits for the installer's page or question that shows the text, brought
# to the front; prints what the driver saw.
installer_shows() {
    local seen
    seen=$(drive wait "$1")
    [[ -n $seen ]] || fail "the installer never showed \"$1\""
    echo "$seen"
}

build_driver
prepare_wine_desktop

# The installer runs from a path without blanks: /D= takes the rest of the command line unquoted,
# so the test hands cmd the command line exactly as an administrator types it.
cp "$setup" "$work/setup.exe"
setup_windows=$(wine_output winepath.exe -w "$work/setup.exe")

# The installer itself.
grep -aq 'requestedExecutionLevel level="asInvoker"' "$setup" || fail "the installer asks for administrator rights"
setup_info=$(drive version "$setup_windows")
for line in "file version: $version.0" "ProductName: Porvane" "ProductVersion: $version" \
    "CompanyName: $publisher" "LegalCopyright: $(grep -m1 '^Copyright ' "$here/../LICENSE")"; do
    grep -qxF "$line" <<<"$setup_info" || fail "the installer's version information lacks \"$line\": $setup_info"
done
grep -qxF "FileDescription: Porvane $version installer" <<<"$setup_info" || fail "the installer does not say what it is: $setup_info"

settle
before=$work/before.txt
files_of_drive_c >"$before"

# 1. The default install.
day_before=$(date +%Y%m%d)
timeout 120 wine "$setup_windows" /S || fail "the silent install failed with status $?"
day_after=$(date +%Y%m%d)
local_appdata=$(windows_variable LOCALAPPDATA)
folder="$local_appdata\\Programs\\Porvane"
for file in porvane.exe 'icon\wu.ico' LICENSE.txt uninstall.exe; do
    [[ -f $(unix_path "$folder\\$file") ]] || fail "the install lacks $folder\\$file"
done

cmp -s "$build/porvane.exe" "$(unix_path "$folder\\porvane.exe")" || fail "the installed program is not the one built"

program_info=$(drive version "$folder\\porvane.exe")
for line in "file version: $version.0" "ProductName: Porvane" "FileVersion: $version" \
    "CompanyName: $publisher"; do
    grep -qxF "$line" <<<"$program_info" || fail "porvane.exe's version information lacks \"$line\": $program_info"
done
grep -q '^FileDescription: .' <<<"$program_info" || fail "porvane.exe has no description"
grep -aq '>PerMonitorV2' "$build/porvane.exe" || fail "porvane.exe's manifest does not ask for per-monitor DPI awareness"
uninstaller_info=$(drive version "$folder\\uninstall.exe")
for line in "file version: $version.0" "ProductName: Porvane" "FileDescription: Porvane $version uninstaller"; do
    grep -qxF "$line" <<<"$uninstaller_info" || fail "uninstall.exe's version information lacks \"$line\": $uninstaller_info"
done

[[ $(reg_value "$uninstall_key" DisplayName) == Porvane ]] || fail "the entry's name is wrong"
[[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] || fail "the entry's version is wrong"
[[ $(reg_value "$uninstall_key" Publisher) == "$publisher" ]] || fail "the entry's publisher is wrong"
[[ $(reg_value "$uninstall_key" DisplayIcon) == "$folder\\porvane.exe,0" ]] || fail "the entry's icon is wrong"
[[ $(reg_value "$uninstall_key" UninstallString) == "\"$folder\\uninstall.exe\" _?=$folder" ]] ||
    fail "the entry's uninstall command is wrong"
[[ $(reg_value "$uninstall_key" QuietUninstallString) == "\"$folder\\uninstall.exe\" /S _?=$folder" ]] ||
    fail "the entry's quiet uninstall command is wrong"
[[ $(reg_value "$uninstall_key" URLInfoAbout) =~ ^https?://[^/]+.*/updates/porvane$ ]] || fail "the entry has no link to the program's page"
install_date=$(reg_value "$uninstall_key" InstallDate)
[[ $install_date == "$day_before" || $install_date == "$day_after" ]] || fail "the entry's install date is $install_date, not today"
size_kib=$(($(reg_value "$uninstall_key" EstimatedSize)))
exe_kib=$(($(stat -c %s "$(unix_path "$folder\\porvane.exe")") / 1024))
((size_kib >= exe_kib && size_kib < 2 * exe_kib)) || fail "the entry's size, $size_kib KiB, is not the program's ($exe_kib KiB)"
timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Porvane' >/dev/null 2>&1 &&
    fail "the install wrote to HKLM"

appdata=$(windows_variable APPDATA)
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Porvane.lnk")
[[ -f $shortcut ]] || fail "no Start-menu shortcut Porvane"
target=$(lnk_field "$shortcut" 'Local path')
start_folder=$(lnk_field "$shortcut" 'Working directory')
public=$(windows_variable PUBLIC)
[[ $target == "$folder\\porvane.exe" ]] || fail "the shortcut points at $target"
[[ $start_folder == "$public" ]] || fail "the shortcut starts in $start_folder, not in the Public folder $public"
[[ $(lnk_field "$shortcut" 'Icon location') == "$folder\\porvane.exe" ]] || fail "the shortcut lacks the program's icon"

# The program as the shortcut starts it.
serve_one_file "$target" "$(unix_path "$start_folder")" "$version" windows-install-serving

# While it runs again: nothing may be replaced or removed. A changed licence file shows whether an
# install went ahead.
(cd "$(unix_path "$start_folder")" && exec timeout 300 wine "$target") &
program_pid=$!
drive wait "Porvane v$version" >/dev/null
licence=$(unix_path "$folder\\LICENSE.txt")
echo "changed" >>"$licence"
status=0
timeout 120 wine "$setup_windows" /S || status=$?
((status == 2)) || fail "a silent install over the running program exited with status $status, not 2"
status=0
quiet_uninstall || status=$?
((status == 2)) || fail "a quiet uninstall of the running program exited with status $status, not 2"
kill -0 "$program_pid" 2>/dev/null || fail "the running program ended"
[[ $(tail -1 "$licence") == changed ]] || fail "the silent install over the running program replaced files"
[[ -f $shortcut && $(reg_value "$uninstall_key" DisplayName) == Porvane ]] ||
    fail "the uninstall of the running program removed its shortcut or entry"

# The interactive installer, by keys: it asks to close the program and goes on after Retry; its
# Finish page starts the program again, in the Public folder.
(exec timeout 300 wine "$setup_windows") &
setup_pid=$!
installer_shows "Welcome to Porvane $version Setup" >/dev/null
press Return
installer_shows "License Agreement" >/dev/null
press Return
installer_shows "Choose Install Location" >/dev/null
press Return
installer_shows "Porvane is running. Close it" >/dev/null
sleep 1 # drawn
screenshot windows-install-running-prompt
drive close >/dev/null
wait_for_exit "$program_pid" || fail "the program ended with exit status $?"
program_pid=
# The question again in front: the closed window handed the focus elsewhere.
installer_shows "Porvane is running. Close it" >/dev/null
press Return
finish=$(installer_shows "Completing Porvane $version Setup")
grep -qxF "check box: Run Porvane: ticked" <<<"$finish" || fail "the Finish page does not offer Run Porvane, ticked: $finish"
screenshot windows-install-finish
[[ $(tail -1 "$licence") != changed ]] || fail "the install after Retry did not replace the files"
echo "hello from the Public folder" >"$(unix_path "$public")/hello.txt"
press Return
wait "$setup_pid" || fail "the interactive install ended with status $?"
started=$(drive start)
port=$(sed -n 's/^port: \([0-9]*\)/\1/p' <<<"$started")
[[ -n $port && $port != 0 ]] || fail "the program that the Finish page started did not serve: $started"
body=$(curl -sS --max-time 10 "http://127.0.0.1:$port/hello.txt") || fail "curl got no answer from the program started at Finish"
[[ $body == "hello from the Public folder" ]] || fail "the program started at Finish does not serve the Public folder: $body"
drive close >/dev/null
settle
rm "$(unix_path "$public")/hello.txt"

uninstall_quietly "$folder"
check_left_behind "$before"

# 2. An install into a folder of the administrator's choice, where the user then keeps a file.
chosen_name="P$(printf '\xc3\xb6')rvane portable"
chosen="C:\\Tools\\$chosen_name"
timeout 120 wine cmd /c "$setup_windows /S /D=$chosen" || fail "the silent install into $chosen failed"
[[ -f $(unix_path "$chosen\\porvane.exe") ]] || fail "the install did not go into $chosen"
[[ $(reg_value "$uninstall_key" InstallLocation) == "$chosen" ]] || fail "the entry does not name $chosen"
[[ $(lnk_field "$shortcut" 'Local path') == "$chosen\\porvane.exe" ]] || fail "the shortcut does not point into $chosen"
echo "the user's own" >"$(unix_path "$chosen\\notes.txt")"
uninstall_quietly "$chosen"
check_left_behind "$before" ./Tools "./Tools/$chosen_name" "./Tools/$chosen_name/notes.txt"

echo "windows install test: passed (port $port)"
