#!/usr/bin/env bash
# One entry for people and CI: installs the missing Debian packages of its lists in
# tools/packages.txt, builds, and then
#   tools/dev.sh run    (list run) starts the program, built for release without tests, benchmarks
#                       or fuzzers; a second run rebuilds only what changed
#   tools/dev.sh test   (lists run and test) runs every test: the format check, that the release
#                       build finds nothing from the test list, the normal build, clang-tidy over
#                       it, its tests (GUI tests under Xvfb), then the non-GUI tests under
#                       AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer, the Windows
#                       build, its installer and their tests under wine, then the request fuzzer for
#                       a minute and the picture preview fuzzer for half a minute
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# The program alone, as people run it.
release_options=(-DCMAKE_BUILD_TYPE=Release -DPORVANE_BUILD_TESTS=OFF -DPORVANE_BUILD_BENCH=OFF)

usage() {
    echo "usage: $0 run|test" >&2
    exit 2
}

# build <dir> <cmake options...>
build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$root/$dir" -j "$jobs"
}

run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" "$@"
}

(($# == 1)) || usage
case "$1" in
run)
    "$root/tools/install_packages.sh" run
    build build "${release_options[@]}"
    # The program reads no command line.
    exec "$root/build/porvane"
    ;;
test)
    "$root/tools/install_packages.sh" run test
    "$root/tools/check_format.sh"
    "$root/tools/check_run_packages.sh" "${release_options[@]}"
    build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORVANE_WERROR=ON
    # The checks of .clang-tidy on every source of that build.
    "$root/tools/clang_tidy.sh" "$root/build-test"
    # One virtual display for the whole run; GUI tests open real windows on it.
    xvfb-run -a -s '-screen 0 1600x1200x24' \
        ctest --test-dir "$root/build-test" --output-on-failure -j "$jobs"
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DPORVANE_WERROR=ON -DPORVANE_SANITIZE=address -DPORVANE_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan -L core
    build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORVANE_WERROR=ON -DPORVANE_SANITIZE=thread -DPORVANE_BUILD_BENCH=OFF
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L core
    # The Windows build, cross-compiled with mingw-w64: its non-GUI tests under wine, then the
    # program, its zip and its installer, with tests of the window and of install and uninstall
    # under wine (the first run builds wxWidgets for mingw into ~/.cache/porvane).
    "$root/tools/test_windows.sh"
    # The request fuzzer for about a minute and the picture fuzzer for half a minute, each on its
    # seed corpus: a crash, a leak, a hang or a broken invariant fails.
    "$root/tools/fuzz.sh" 60 30
    ;;
*)
    usage
    ;;
esac
