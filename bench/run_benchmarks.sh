#!/usr/bin/env bash
# Benchmarks of our server against nginx, lighttpd and python3's http.server, all on 127.0.0.1:
# small-file request rates (ab, one request per connection), 1 GiB downloads, the listing of a
# 10,000-file folder, peak memory and the time a stop takes; and ours alone (the peers make no
# archives), folders as one ZIP: four 256 MiB files, and the 10,000-file folder. Servers and measurements are
# interleaved over several rounds; the table shows medians, the ratio ours/best (the better of
# nginx and lighttpd, with times turned so that above 1 is always ours ahead) and the targets. A
# second copy of ours is measured at the small file too: how far two equal servers differ.
# Last, the thumbnails of 24 photos of 12 megapixels fetched from ours, against vipsthumbnail, and
# the first screen of a folder of 500 of them as a grid on a phone in Chromium.
#
#   bench/run_benchmarks.sh            everything
#   bench/run_benchmarks.sh previews   the thumbnails alone
#   bench/run_benchmarks.sh crowds     the small file at 32 and 256 clients alone, against nginx and lighttpd
#   bench/run_benchmarks.sh grid       the grid's first screen alone
#
# PORVANE_BENCH_ROUNDS (default 5), PORVANE_BENCH_WORK (fixture and logs, default
# /tmp/porvane-bench), PORVANE_BENCH_BUILD (build folder under the source root, default build-bench).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${PORVANE_BENCH_ROUNDS:-5}
work=${PORVANE_BENCH_WORK:-/tmp/porvane-bench}
build="$root/${PORVANE_BENCH_BUILD:-build-bench}"
fixture="$work/fixture"
results="$work/results.txt" # one "<metric> <server> <value>" per line
small_requests=20000
growth_counts=(1000 10000 100000)

log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }

install_peers() {
    # The peers are the bench list; python3 and curl are in the test list.
    "$root/tools/install_packages.sh" run test bench >/dev/null
}

build_driver() {
    log "building the driver"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORVANE_BUILD_TESTS=OFF \
        -DPORVANE_BUILD_GUI=OFF -DPORVANE_ONLY_MODULES="http_server;datastore;interface_monitor" >/dev/null
    cmake --build "$build" --target porvane_bench_server -j 2 >/dev/null
}

make_fixture() {
    mkdir -p "$fixture/many"
    [[ $(stat -c %s "$fixture/small.bin" 2>/dev/null || echo 0) == 1024 ]] ||
        head -c 1024 /dev/urandom >"$fixture/small.bin"
    if [[ $(stat -c %s "$fixture/big.bin" 2>/dev/null || echo 0) != 1073741824 ]]; then
        log "making the 1 GiB file"
        head -c 1G /dev/urandom >"$fixture/big.bin"
    fi
    if [[ $(find "$fixture/many" -type f | wc -l) != 10000 ]]; then
        log "making the 10,000-file folder"
        (cd "$fixture/many" && seq -f 'file %05g.txt' 1 10000 | tr '\n' '\0' | xargs -0 touch)
    fi
    # Four files of 256 MiB, for a folder's archive against one download of the same bytes.
    mkdir -p "$fixture/four"
    for part in 1 2 3 4; do
        if [[ $(stat -c %s "$fixture/four/part$part.bin" 2>/dev/null || echo 0) != 268435456 ]]; then
            log "making the 256 MiB file $part"
            head -c 256M /dev/urandom >"$fixture/four/part$part.bin"
        fi
    done
    # Folders of 1,000, 10,000 and 100,000 entries, for how the cost of a listing grows.
    for count in "${growth_counts[@]}"; do
        mkdir -p "$fixture/g$count"
        if [[ $(find "$fixture/g$count" -type f | wc -l) != "$count" ]]; then
            log "making the $count-file folder"
            (cd "$fixture/g$count" && seq -f 'file %06g.txt' 1 "$count" | tr '\n' '\0' | xargs -0 touch)
        fi
    done
    # nginx runs as nobody and must read everything.
    chmod -R a+rX "$work"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_until_serving() {
    local port=$1
    for _ in $(seq 100); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" && return 0
        sleep 0.1
    done
    log "nothing serves on port $port"
    return 1
}

declare -A pid port
order=() # the servers of the round in progress, in the order they are measured

# Ours, or under another name a second copy of it.
start_ours() {
    local name=${1:-ours}
    "$build/bench/porvane_bench_server" "$fixture" 0 >"$work/$name.out" 2>"$work/$name.err" &
    pid[$name]=$!
    for _ in $(seq 100); do
        grep -q '^port ' "$work/$name.out" 2>/dev/null && break
        sleep 0.1
    done
    port[$name]=$(awk '/^port /{print $2}' "$work/$name.out")
    wait_until_serving "${port[$name]}"
}

# A second copy of ours, measured at the small file like a peer: how far two equal servers differ
# in the same run, beside how far ours and the peers do.
start_control() { start_ours control; }

start_python3() {
    port[python3]=$(free_port)
    (cd "$fixture" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "${port[python3]}") \
        >/dev/null 2>"$work/python3.log" &
    pid[python3]=$!
    wait_until_serving "${port[python3]}"
}

start_nginx() {
    port[nginx]=$(free_port)
    local prefix="$work/nginx"
    rm -rf "$prefix"
    mkdir -p "$prefix/logs" "$prefix/temp"
    cat >"$prefix/nginx.conf" <<EOF
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log $prefix/logs/access.log;
    sendfile on;
    keepalive_timeout 0;
    client_body_temp_path $prefix/temp/body;
    proxy_temp_path $prefix/temp/proxy;
    fastcgi_temp_path $prefix/temp/fastcgi;
    uwsgi_temp_path $prefix/temp/uwsgi;
    scgi_temp_path $prefix/temp/scgi;
    server {
        listen 127.0.0.1:${port[nginx]};
        root $fixture;
        autoindex on;
    }
}
EOF
    chown -R nobody:nogroup "$prefix"
    # Unprivileged, in the foreground; setpriv execs, so $! is the master process.
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" -g 'daemon off;' \
        >/dev/null 2>&1 &
    pid[nginx]=$!
    wait_until_serving "${port[nginx]}"
}

start_lighttpd() {
    port[lighttpd]=$(free_port)
    local prefix="$work/lighttpd"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # As nginx above: one request per connection, sendfile, an access log, listings on.
    cat >"$prefix/lighttpd.conf" <<EOF
server.document-root = "$fixture"
server.bind = "127.0.0.1"
server.port = ${port[lighttpd]}
server.pid-file = "$prefix/lighttpd.pid"
server.errorlog = "$prefix/error.log"
server.modules = ("mod_accesslog", "mod_dirlisting")
accesslog.filename = "$prefix/access.log"
server.max-keep-alive-requests = 0
server.max-fds = 16384
server.max-connections = 8192
server.network-backend = "sendfile"
dir-listing.activate = "enable"
mimetype.assign = (".bin" => "application/octet-stream", ".txt" => "text/plain", "" => "application/octet-stream")
EOF
    chown -R nobody:nogroup "$prefix"
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        lighttpd -D -f "$prefix/lighttpd.conf" >/dev/null 2>&1 &
    pid[lighttpd]=$!
    wait_until_serving "${port[lighttpd]}"
}

record() { echo "$1 $2 $3" >>"$results"; }

# Peak resident memory in KiB of a process and its children (nginx's workers).
peak_kib() {
    local total=0
    for p in "$1" $(pgrep -P "$1" || true); do
        total=$((total + $(awk '/^VmHWM:/{print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

stop_server() {
    local name=$1
    record peak_mib "$name" "$(awk -v k="$(peak_kib "${pid[$name]}")" 'BEGIN{printf "%.1f", k/1024}')"
    local start_ns end_ns
    start_ns=$(date +%s%N)
    kill -TERM "${pid[$name]}"
    wait "${pid[$name]}" 2>/dev/null || true
    end_ns=$(date +%s%N)
    record exit_ms "$name" "$(awk -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.1f", d/1e6}')"
    if [[ $name == ours ]]; then
        record stop_ms ours "$(awk '/^stop_ms /{print $2}' "$work/ours.out")"
        record stopped_ms ours "$(awk '/^stopped_status_ms /{print $2}' "$work/ours.out")"
    else
        # A peer's stop is its exit after the signal.
        record stop_ms "$name" "$(awk -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.1f", d/1e6}')"
    fi
}

# ab gives up on the whole run when one request waits longer than -s seconds (a server that drops
# connections from a full backlog makes its clients retry SYNs after 1, 3, 7... s); then the
# requests it completed count as served and the rest as failed.
measure_ab() {
    local name=$1 concurrency=$2 out start_ns end_ns completed
    start_ns=$(date +%s%N)
    rm -f "$work/percentiles.csv"
    # The percentiles from -e, to the microsecond: the summary's whole milliseconds are a third of a
    # 3 ms answer time, too coarse to tell two servers apart.
    out=$(ab -r -q -s 10 -t 60 -n "$small_requests" -c "$concurrency" -e "$work/percentiles.csv" \
        "http://127.0.0.1:${port[$name]}/small.bin" 2>&1) || true
    end_ns=$(date +%s%N)
    if grep -q '^Requests per second:' <<<"$out"; then
        record "rps_c$concurrency" "$name" "$(awk '/^Requests per second:/{print $4}' <<<"$out")"
        record "failed_c$concurrency" "$name" \
            "$(awk -v n="$small_requests" '/^Complete requests:/{c=$3} /^Failed requests:/{f=$3} END{print f + n - c}' <<<"$out")"
        record "p99_c$concurrency" "$name" "$(awk -F, '$1 == "99" {print $2}' "$work/percentiles.csv")"
    else
        completed=$(awk '/^Total of [0-9]+ requests completed/{print $3}' <<<"$out")
        completed=${completed:-0}
        log "ab gave up on $name at -c $concurrency after $completed requests"
        record "rps_c$concurrency" "$name" "$(awk -v c="$completed" -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.2f", c/(d/1e9)}')"
        record "failed_c$concurrency" "$name" $((small_requests - completed))
        record "aborted_c$concurrency" "$name" 1
    fi
}

measure_download() {
    local name=$1 parallel=$2 start_ns end_ns downloads=()
    start_ns=$(date +%s%N)
    for _ in $(seq "$parallel"); do
        curl -sf -o /dev/null "http://127.0.0.1:${port[$name]}/big.bin" &
        downloads+=($!)
    done
    wait "${downloads[@]}"
    end_ns=$(date +%s%N)
    record "download_$parallel" "$name" \
        "$(awk -v b=$((parallel * 1073741824)) -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.0f", b/(d/1e9)/1e6}')"
}

measure_listing() {
    local name=$1 times=() gzip_times=() result
    for _ in 1 2 3 4 5; do
        times+=("$(curl -sf -o /dev/null -w '%{time_total}' "http://127.0.0.1:${port[$name]}/many/")")
        # As a browser asks for it, gzip accepted: the time to the last byte and the bytes that
        # crossed the wire; curl keeps them encoded, so its own unpacking is not counted.
        result=$(curl -sf -H 'Accept-Encoding: gzip' -o /dev/null -w '%{time_total} %{size_download}' \
            "http://127.0.0.1:${port[$name]}/many/")
        gzip_times+=("${result% *}")
    done
    record listing_ms "$name" "$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END{printf "%.1f", a[int((NR+1)/2)]*1000}')"
    record listing_gzip_ms "$name" "$(printf '%s\n' "${gzip_times[@]}" | sort -g | awk '{a[NR]=$1} END{printf "%.1f", a[int((NR+1)/2)]*1000}')"
    record listing_wire_kb "$name" "$(awk -v b="${result#* }" 'BEGIN{printf "%.1f", b/1024}')"
}

# Time to the last byte of a folder's archive, three times each: the four 256 MiB files as a rate,
# the 10,000-file folder as a time.
measure_zip() {
    local name=$1 result
    for _ in 1 2 3; do
        result=$(curl -sf -o /dev/null -w '%{time_total} %{size_download}' "http://127.0.0.1:${port[$name]}/four/?download=zip")
        record zip_four "$name" "$(awk -v t="${result% *}" -v b="${result#* }" 'BEGIN{printf "%.0f", b/t/1e6}')"
        record zip_many_ms "$name" \
            "$(curl -sf -o /dev/null -w '%{time_total}' "http://127.0.0.1:${port[$name]}/many/?download=zip" | awk '{printf "%.1f", $1*1000}')"
    done
}

# The median time of five fetches of each growth folder's listing.
measure_growth() {
    local name=$1 count times
    for count in "${growth_counts[@]}"; do
        times=()
        for _ in 1 2 3 4 5; do
            times+=("$(curl -sf -o /dev/null -w '%{time_total}' "http://127.0.0.1:${port[$name]}/g$count/")")
        done
        record "growth_$count" "$name" "$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END{printf "%.2f", a[int((NR+1)/2)]*1000}')"
    done
}

# Photos for the thumbnails: 24 colour JPEGs of 4000 x 3000 pixels, about 6 MB each (noise, which
# costs a decoder more than a real photo does).
photo_count=24
make_photos() {
    mkdir -p "$fixture/photos"
    local i
    for i in $(seq -w 1 "$photo_count"); do
        [[ -s $fixture/photos/photo$i.jpg ]] && continue
        log "making photo $i of $photo_count"
        /usr/bin/convert -seed "$((10#$i))" -size 4000x3000 xc: +noise Random -quality 70 "$fixture/photos/photo$i.jpg"
    done
    chmod -R a+rX "$fixture/photos"
}

# Thumbnails per second: ours over HTTP, two requests at a time (a browser's grid asks for several
# at once, and the machine has two cores); vipsthumbnail once over the same files, with its own
# threads; and ours again with the tags of the first fetch, as a reloaded grid asks.
measure_previews() {
    local start_ns end_ns out="$work/vips-thumbnails"
    local urls="$work/preview-urls.txt" tags="$work/preview-tags.txt"
    (cd "$fixture/photos" && ls) | sed "s|^|http://127.0.0.1:${port[ours]}/photos/|; s|$|?preview=thumbnail|" >"$urls"
    start_ns=$(date +%s%N)
    xargs -P 2 -n 1 curl -sf -o /dev/null <"$urls"
    end_ns=$(date +%s%N)
    record previews_per_s ours "$(awk -v n="$photo_count" -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.2f", n/(d/1e9)}')"
    rm -rf "$out"
    mkdir -p "$out"
    start_ns=$(date +%s%N)
    vipsthumbnail -s 512 -o "$out/%s.jpg" "$fixture"/photos/*.jpg
    end_ns=$(date +%s%N)
    record previews_per_s vipsthumbnail "$(awk -v n="$photo_count" -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.2f", n/(d/1e9)}')"
    # The grid reloaded: each thumbnail asked again with its tag, answered 304 without a decode.
    while read -r url; do
        curl -sf -D - -o /dev/null "$url" | tr -d '\r' | awk -v u="$url" 'tolower($1) == "etag:" {print u, $2}'
    done <"$urls" >"$tags"
    start_ns=$(date +%s%N)
    while read -r url tag; do
        curl -s -o /dev/null -H "If-None-Match: $tag" "$url"
    done <"$tags"
    end_ns=$(date +%s%N)
    record revalidated_per_s ours "$(awk -v n="$photo_count" -v d=$((end_ns - start_ns)) 'BEGIN{printf "%.2f", n/(d/1e9)}')"
}

print_previews() {
    python3 - "$results" <<'EOF'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) == 3 and parts[0] in ("previews_per_s", "revalidated_per_s", "previews_peak_mib"):
        values.setdefault((parts[0], parts[1]), []).append(float(parts[2]))
ours, vips = values.get(("previews_per_s", "ours"), []), values.get(("previews_per_s", "vipsthumbnail"), [])
if not ours or not vips:
    sys.exit()
ratio = statistics.median(o / v for o, v in zip(ours, vips))
print("\nThumbnails of 24 photos of 12 megapixels, about 6 MB each (512 px box):")
print(f"{'ours over HTTP, 2 at a time (/s)':36} {statistics.median(ours):>9.2f}")
print(f"{'vipsthumbnail -s 512, one run (/s)':36} {statistics.median(vips):>9.2f}")
print(f"{'ours/vipsthumbnail, per round':36} {ratio:>9.2f}  target >= 1.0 {'yes' if ratio >= 1.0 else 'NO'}")
reloaded = values.get(("revalidated_per_s", "ours"))
if reloaded:
    print(f"{'the grid reloaded, 304 each (/s)':36} {statistics.median(reloaded):>9.2f}")
peak = values.get(("previews_peak_mib", "ours"))
if peak:
    print(f"{'our peak memory (MiB)':36} {statistics.median(peak):>9.1f}")
print(f"Medians of {len(ours)} rounds.")
EOF
}

print_table() {
    python3 - "$results" <<'EOF'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) != 3:
        continue
    metric, server, value = parts
    try:
        values.setdefault((metric, server), []).append(float(value))
    except ValueError:
        pass
def median(metric, server):
    found = values.get((metric, server))
    return statistics.median(found) if found else None
def text(v, digits):
    return "-" if v is None else f"{v:.{digits}f}"
def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b
peers = ("nginx", "lighttpd", "python3")
# metric, label, digits, higher is better, target text,
# check(ours' median, ours/best per round, ours/nginx per round)
rows = [
    ("rps_c32", "small file, ab -c 32 (req/s)", 0, True, ">= 1.0x best", lambda o, b, n: b >= 1.0),
    ("p99_c32", "  p99 latency, -c 32 (ms)", 2, False, "<= 1.2x best", lambda o, b, n: b >= 1 / 1.2),
    ("failed_c32", "  failed requests, -c 32", 0, False, "", None),
    ("rps_c256", "small file, ab -c 256 (req/s)", 0, True, ">= 1.0x best", lambda o, b, n: b >= 1.0),
    ("p99_c256", "  p99 latency, -c 256 (ms)", 2, False, "<= 1.2x best", lambda o, b, n: b >= 1 / 1.2),
    ("failed_c256", "  failed requests, -c 256", 0, False, "", None),
    ("download_1", "1 GiB download, single (MB/s)", 0, True, ">= 0.95x nginx", lambda o, b, n: n >= 0.95),
    ("download_4", "1 GiB download, 4 parallel (MB/s)", 0, True, ">= 0.95x nginx", lambda o, b, n: n >= 0.95),
    ("listing_ms", "listing of 10,000 files (ms)", 1, False, "<= nginx's time", lambda o, b, n: n >= 1.0),
    ("listing_gzip_ms", "  gzip accepted (ms)", 1, False, "<= ours without gzip",
     lambda o, b, n: o <= median("listing_ms", "ours")),
    ("listing_wire_kb", "  on the wire, gzip accepted (KiB)", 1, False, "", None),
    ("peak_mib", "peak memory (MiB)", 1, False, "", None),
    ("stop_ms", "stop (ms)", 1, False, "< 50 ms", lambda o, b, n: o < 50),
    ("exit_ms", "  exit after SIGTERM (ms)", 1, False, "", None),
]
def versus(o, peer_values, is_higher_better):
    """Ours over the best of the peers' values; above 1 is ours ahead, for rates and times alike."""
    found = [v for v in peer_values if v is not None]
    best = (max(found) if is_higher_better else min(found)) if found else None
    return ratio(o, best) if is_higher_better else ratio(best, o)
def per_round(metric, is_higher_better, against=("nginx", "lighttpd")):
    """The median of the ratios of ours to the best of `against`, taken within each round: the
    machine's speed drifts between rounds, and a ratio of two servers measured minutes apart carries
    that drift."""
    peer_series = [values.get((metric, s), []) for s in against]
    ratios = []
    for i, o in enumerate(values.get((metric, "ours"), [])):
        r = versus(o, [v[i] for v in peer_series if i < len(v)], is_higher_better)
        if r is not None:
            ratios.append(r)
    return statistics.median(ratios) if ratios else None
header = (f"{'measurement':36} {'ours':>9} {'nginx':>9} {'lighttpd':>9} {'python3':>9} {'ours/best':>9} "
          f"{'per round':>9}  {'target':20} met")
print(header)
print("-" * len(header))
for metric, label, digits, is_higher_better, target, check in rows:
    o, n, l, p = (median(metric, s) for s in ("ours",) + peers)
    round_best = per_round(metric, is_higher_better)
    round_nginx = per_round(metric, is_higher_better, against=("nginx",))
    met = ""
    if check and None not in (o, round_best, round_nginx):
        met = "yes" if check(o, round_best, round_nginx) else "NO"
    print(f"{label:36} {text(o, digits):>9} {text(n, digits):>9} {text(l, digits):>9} {text(p, digits):>9} "
          f"{text(versus(o, [n, l], is_higher_better), 2):>9} {text(round_best, 2):>9}  {target:20} {met}")
def spread(metric, is_higher_better):
    """Ours over its copy within each round (above 1 is ours ahead): their median, lowest, highest."""
    pairs = zip(values.get((metric, "ours"), []), values.get((metric, "control"), []))
    found = (ratio(o, c) if is_higher_better else ratio(c, o) for o, c in pairs)
    ratios = sorted(r for r in found if r is not None)
    return f"{statistics.median(ratios):.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f})" if ratios else "-"
print("ours over a second copy of itself, per round, median (lowest-highest), how far two equal servers "
      f"differ in this run: -c 32 {spread('rps_c32', True)}, p99 {spread('p99_c32', False)}; "
      f"-c 256 {spread('rps_c256', True)}, p99 {spread('p99_c256', False)}")
for metric in ("aborted_c32", "aborted_c256"):
    for server in ("ours", "control") + peers:
        if values.get((metric, server)):
            print(f"{server}: ab gave up at -{metric[8:].replace('c', 'c ')} in {len(values[(metric, server)])} "
                  "round(s) (a request waited over 10 s); its rate counts the requests completed until then.")
print("\nListing growth (ms; ours/nginx is nginx's time over ours, above 1 is ours ahead; x10 is the "
      "time of ten times the entries over the time before):")
print(f"{'entries':>9} {'ours':>9} {'nginx':>9} {'lighttpd':>9} {'ours/nginx':>10} {'ours x10':>9} {'nginx x10':>9}")
previous = {}
for count in (1000, 10000, 100000):
    o, n, l = (median(f"growth_{count}", s) for s in ("ours", "nginx", "lighttpd"))
    growth = {k: ratio(v, previous.get(k)) for k, v in (("ours", o), ("nginx", n))}
    print(f"{count:>9} {text(o, 1):>9} {text(n, 1):>9} {text(l, 1):>9} {text(ratio(n, o), 2):>10} "
          f"{text(growth['ours'], 1):>9} {text(growth['nginx'], 1):>9}")
    previous = {"ours": o, "nginx": n}
single, four = median("download_1", "ours"), median("zip_four", "ours")
many_zip, many_listing = median("zip_many_ms", "ours"), median("listing_ms", "ours")
if four is not None:
    print("\nFolders as one ZIP archive (ours only; the peers make none):")
    versus = ratio(four, single)
    met = "" if versus is None else ("yes" if versus >= 0.8 else "NO")
    print(f"{'four 256 MiB files (MB/s)':36} {text(four, 0):>9}  {text(versus, 2)}x our single download"
          f"  target >= 0.8x {met}")
    # The 10,000 files are empty: their bytes add nothing to the listing's time.
    versus = ratio(many_zip, many_listing)
    met = "" if versus is None else ("yes" if versus <= 2 else "NO")
    print(f"{'10,000 empty files (ms)':36} {text(many_zip, 1):>9}  {text(versus, 2)}x our listing of them"
          f"  target <= 2x {met}")
rounds = len(values.get(("rps_c32", "ours"), []))
print(f"\nMedians of {rounds} interleaved rounds; ours/best compares those medians with the better of nginx "
      "and lighttpd (for times, best/ours; above 1 is ours ahead); per round is the median of that ratio taken "
      "within each round, which the machine's drift between rounds does not move, and what met is judged on "
      "(against nginx alone where the target names nginx). stop: ours is the stop command (until the serving "
      "loop has ended); a peer's is its exit after SIGTERM.")
stopped = median("stopped_ms", "ours")
if stopped is not None:
    print(f"ours: the \"stopped\" status reached the status thread {stopped:.1f} ms after the stop began.")
EOF
}

# The first screen of 500 photos (links to the 24) as a grid on a phone, one load per round with
# the browser's cache emptied; the script starts its own server.
run_grid() {
    make_photos
    log "the grid's first screen, $rounds loads after one to warm the browser"
    /usr/bin/python3 "$root/bench/grid_first_screen.py" --server "$build/bench/porvane_bench_server" \
        --photos "$fixture/photos" --work "$work" --runs "$rounds" >>"$results"
}

print_grid() {
    python3 - "$results" <<'EOF'
import statistics, sys
times = [float(p[2]) for p in (line.split() for line in open(sys.argv[1]))
         if len(p) == 3 and p[0] == "grid_first_screen_ms"]
if not times:
    sys.exit()
median = statistics.median(times)
print("\nThe first screen of 500 photos as a grid, phone 390x844 at scale 3, Chromium, cache emptied:")
print(f"{'navigation to every thumbnail on screen drawn (ms)':52} {median:>9.1f}  target < 1000 {'yes' if median < 1000 else 'NO'}")
print(f"Median of {len(times)} loads, after one not counted that starts the browser's own machinery.")
EOF
}

# The thumbnails alone: a server of its own each round, started fresh so that its peak is theirs.
run_previews() {
    make_photos
    local round
    for round in $(seq "$rounds"); do
        log "thumbnails, round $round of $rounds"
        start_ours
        # From the page cache for both: the first to read the photos must not pay the disk.
        cat "$fixture"/photos/*.jpg >/dev/null
        measure_previews
        record previews_peak_mib ours "$(awk -v k="$(peak_kib "${pid[ours]}")" 'BEGIN{printf "%.1f", k/1024}')"
        kill -TERM "${pid[ours]}"
        wait "${pid[ours]}" 2>/dev/null || true
    done
}

# Round $1: starts the servers named after it and the copy of ours, and measures the small file at
# 32 and 256 clients; then the copy stops. Their order, left in `order` for the rest of the round,
# turns each round, so that none always runs first.
start_round() {
    local round=$1 name
    shift
    log "round $round of $rounds"
    local servers=("$@" control)
    for name in "${servers[@]}"; do "start_$name"; done
    local turn=$(((round - 1) % ${#servers[@]}))
    order=("${servers[@]:$turn}" "${servers[@]:0:$turn}")
    # python3 takes half a minute at each: last, so that it sits between no two servers compared,
    # whose ratios within the round would carry the machine's drift over that time.
    for name in "${order[@]}"; do [[ $name == python3 ]] || measure_ab "$name" 32; done
    for name in "${order[@]}"; do [[ $name == python3 ]] || measure_ab "$name" 256; done
    if [[ " $* " == *" python3 "* ]]; then
        measure_ab python3 32
        measure_ab python3 256
    fi
    # The copy's part ends here.
    kill -TERM "${pid[control]}"
    wait "${pid[control]}" 2>/dev/null || true
    local measured=("${order[@]}")
    order=()
    for name in "${measured[@]}"; do [[ $name == control ]] || order+=("$name"); done
}

main() {
    install_peers
    build_driver
    mkdir -p "$work"
    : >"$results"
    if [[ ${1:-} == previews ]]; then
        # Only the file that tells the server is up.
        mkdir -p "$fixture"
        [[ -s $fixture/small.bin ]] || head -c 1024 /dev/urandom >"$fixture/small.bin"
        run_previews
        print_previews
        return
    fi
    if [[ ${1:-} == grid ]]; then
        mkdir -p "$fixture"
        [[ -s $fixture/small.bin ]] || head -c 1024 /dev/urandom >"$fixture/small.bin"
        run_grid
        print_grid
        return
    fi
    make_fixture
    if [[ ${1:-} == crowds ]]; then
        # The small-file rows alone, against the two peers: more rounds in the time of one.
        for round in $(seq "$rounds"); do
            start_round "$round" ours nginx lighttpd
            for name in "${order[@]}"; do stop_server "$name"; done
        done
        print_table
        return
    fi
    for round in $(seq "$rounds"); do
        start_round "$round" ours nginx lighttpd python3
        # From the page cache for every server: the first to read the file must not pay the disk.
        cat "$fixture/big.bin" >/dev/null
        for name in "${order[@]}"; do measure_download "$name" 1; done
        for name in "${order[@]}"; do measure_download "$name" 4; done
        for name in "${order[@]}"; do measure_listing "$name"; done
        for name in "${order[@]}"; do [[ $name == python3 ]] || measure_growth "$name"; done
        measure_zip ours
        for name in "${order[@]}"; do stop_server "$name"; done
    done
    run_previews
    run_grid
    print_table
    print_previews
    print_grid
}

main "$@"
