#!/usr/bin/env bash
# Builds the fuzzers with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each on
# its seed corpus of the repository: the request fuzzer, then the picture preview fuzzer. Fails when
# either finds a crash, a leak, an input slower than its time-out or a broken invariant.
#   tools/fuzz.sh [seconds] [picture_seconds]
#       seconds          how long to fuzz requests; 60 when not given
#       picture_seconds  how long to fuzz pictures, after that; 30 when not given, 0 to skip
# PORVANE_FUZZ_BUILD names the build folder (default build-fuzz, under the source root).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
picture_seconds=${2:-30}
build="$root/${PORVANE_FUZZ_BUILD:-build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPORVANE_SANITIZE=address -DPORVANE_BUILD_FUZZERS=ON -DPORVANE_ONLY_MODULES="http_server;datastore" \
    -DPORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target http_fuzz picture_fuzz -j "$(nproc)"

mkdir -p "$build/fuzz-corpus" "$build/picture-corpus" "$build/fuzz-artifacts"
# New inputs go to the build's own corpus; the seeds in the repository are only read.
"$build/tests/http_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -dict="$root/tests/fuzz/http.dict" -artifact_prefix="$build/fuzz-artifacts/" -print_final_stats=1 \
    "$build/fuzz-corpus" "$root/tests/fuzz/corpus"

if ((picture_seconds > 0)); then
    # Each input is decoded twice with at most 2 s each (the fuzzer's limit): 10 s is a hang. The
    # memory limit is far above what the decode limits allow, so a decode past them fails the run.
    "$build/tests/picture_fuzz" -max_total_time="$picture_seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=16384 -dict="$root/tests/fuzz/picture.dict" -artifact_prefix="$build/fuzz-artifacts/picture-" \
        -print_final_stats=1 "$build/picture-corpus" "$root/tests/fuzz/picture_corpus"
fi
