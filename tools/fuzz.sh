#!/usr/bin/env bash
# Builds the request fuzzer with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# it on the seed corpus of the repository; fails when it finds a crash or a broken invariant.
#   tools/fuzz.sh [seconds]    how long to fuzz; 60 when not given
# PORVANE_FUZZ_BUILD names the build folder (default build-fuzz, under the source root).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build="$root/${PORVANE_FUZZ_BUILD:-build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPORVANE_SANITIZE=address -DPORVANE_BUILD_FUZZERS=ON -DPORVANE_ONLY_MODULES="http_server;datastore" \
    -DPORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target http_fuzz -j "$(nproc)"

mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
# New inputs go to the build's own corpus; the seeds in the repository are only read.
"$build/tests/http_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -dict="$root/tests/fuzz/http.dict" -artifact_prefix="$build/fuzz-artifacts/" -print_final_stats=1 \
    "$build/fuzz-corpus" "$root/tests/fuzz/corpus"
