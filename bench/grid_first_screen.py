#!/usr/bin/python3
"""The first screen of a folder of 500 photos as a grid on a phone: the time from the start of the
navigation until every thumbnail that meets the viewport has come and been drawn, in Debian's
Chromium, headless, at 390x844 and device scale 3, over loopback, the browser's cache cleared
before each load. Prints one "<metric> ours <value>" line per figure for run_benchmarks.sh, then a
line for people with the median.

    grid_first_screen.py --server build-bench/bench/porvane_bench_server --photos DIR --work DIR

The folder holds 500 hard links to the photos in DIR (made by the bench's photo maker), named
photo001.jpg to photo500.jpg; the server makes each thumbnail afresh, so links decode as dearly as
distinct files.

A first load, not counted, starts what a browser in use has started already: the renderer's first
process, its fonts and its cache. Measured here, it took 150 to 550 ms longer than the median of
the loads after it, and the second load sometimes 150 to 300 ms longer.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PHOTO_COUNT = 500
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
PHONE_USER_AGENT = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                    "Chrome/124.0 Mobile Safari/537.36")
# As the browser suite starts it: no sandbox (root), no GPU, no background connections.
CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--hide-scrollbars", "--lang=en-US",
]
SERVER_START_S = 30
# A load that has not drawn its first screen by then counts as this long, and the run goes on.
FIRST_SCREEN_LIMIT_S = 60

# Runs in the grid's document before its own script: after each picture that loads, at the next
# frame, looks whether every picture meeting the viewport is complete and decoded to a size, and
# keeps that frame's time since the navigation began, how many pictures it waited for, and the order
# in which the browser fetched the thumbnails until then (the first screen's marked). Only frames
# after a load can change the answer; looking at every frame would keep the renderer drawing frames
# that a phone's browser would not draw, on the processors that the server shares. Looked at from
# here, not from the driver, whose scripts wait for the load event, which lazy pictures near the
# screen hold back.
WATCH_FIRST_SCREEN = """
(function () {
  if (location.search.indexOf('view=grid') < 0) return;
  var pending = false;
  // The tiles run in the page's order from the top: the first picture below the screen ends the
  // look. Measuring every picture would lay out the chunks that the page leaves unrendered off
  // screen, work of 60 to 180 ms that a phone's browser never does, on the server's processors.
  function visible() {
    var shown = [];
    for (var i = 0; i < document.images.length; ++i) {
      var img = document.images[i], r = img.getBoundingClientRect();
      if (r.top >= innerHeight) break;
      if (r.bottom > 0 && r.right > 0 && r.left < innerWidth && r.width > 0) shown.push(img);
    }
    return shown;
  }
  function look(now) {
    pending = false;
    if (window.__firstScreen) return;
    var shown = document.readyState === 'loading' && !document.getElementById('count') ? [] : visible();
    if (shown.length > 0 && shown.every(function (img) { return img.complete && img.naturalWidth > 0; })) {
      var wanted = {};
      shown.forEach(function (img) { wanted[img.src] = true; });
      var order = performance.getEntriesByType('resource').filter(function (e) {
        return e.name.indexOf('?preview=') >= 0 && e.startTime <= now;
      }).map(function (e) { return [e.name in wanted, Math.round(e.startTime), Math.round(e.responseEnd)]; });
      window.__firstScreen = {ms: now, shown: shown.length, order: order};
    }
  }
  function soon() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(look);
    }
  }
  // Loads do not bubble: caught on their way down.
  document.addEventListener('load', soon, true);
  document.addEventListener('DOMContentLoaded', soon);
})();
"""


def make_folder(photos, folder):
    sources = sorted(os.path.join(photos, n) for n in os.listdir(photos) if n.endswith(".jpg"))
    if not sources:
        sys.exit(f"no photos in {photos}")
    os.makedirs(folder, exist_ok=True)
    for i in range(PHOTO_COUNT):
        path = os.path.join(folder, f"photo{i + 1:03d}.jpg")
        if not os.path.exists(path):
            os.link(sources[i % len(sources)], path)


def start_server(binary, folder):
    process = subprocess.Popen([binary, folder, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.monotonic() + SERVER_START_S
    line = ""
    while time.monotonic() < deadline and not line.startswith("port "):
        line = process.stdout.readline()
        if not line and process.poll() is not None:
            break
    if not line.startswith("port "):
        process.kill()
        sys.exit(f"the server did not report its port: {binary}")
    return process, f"http://127.0.0.1:{int(line.split()[1])}"


def first_screen(driver, url):
    """One load with an empty cache: the first screen's time, its pictures and the fetch order."""
    driver.get("about:blank")
    while driver.execute_script("return location.href") != "about:blank":
        time.sleep(0.01)
    driver.execute_cdp_cmd("Network.clearBrowserCache", {})
    driver.get(url)
    deadline = time.monotonic() + FIRST_SCREEN_LIMIT_S
    # The page keeps its own time, so asking seldom loses nothing; each question passes through
    # the driver and three of the browser's processes, on the processors being measured.
    while True:
        result = driver.execute_script("return window.__firstScreen || null")
        if result:
            return result
        if time.monotonic() > deadline:
            return {"ms": FIRST_SCREEN_LIMIT_S * 1000, "shown": -1, "order": []}
        time.sleep(0.25)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the bench's serving driver")
    parser.add_argument("--photos", required=True, help="a folder of photo-like JPEGs to link to")
    parser.add_argument("--work", required=True, help="where the folder of 500 goes")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warm-up", type=int, default=1, help="loads before the counted ones")
    parser.add_argument("--verbose", action="store_true", help="print each run's fetch order")
    args = parser.parse_args()
    folder = os.path.join(args.work, "grid500")
    make_folder(args.photos, folder)
    # The page cache holds the photos for every run alike.
    for name in os.listdir(args.photos):
        with open(os.path.join(args.photos, name), "rb") as file:
            while file.read(1 << 20):
                pass
    server, origin = start_server(args.server, folder)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # The driver returns at once from a navigation; the page itself says when its first screen is drawn.
    options.page_load_strategy = "none"
    for argument in CHROMIUM_ARGS + [f"--user-data-dir={os.path.join(args.work, 'grid-profile')}"]:
        options.add_argument(argument)
    driver = None
    try:
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH_FIRST_SCREEN})
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        driver.execute_cdp_cmd("Emulation.setUserAgentOverride", {"userAgent": PHONE_USER_AGENT})
        url = origin + "/?view=grid"
        for run in range(args.warm_up):
            result = first_screen(driver, url)
            if args.verbose:
                print(f"# warm-up {run + 1}: {result['ms']:.1f} ms", file=sys.stderr)
        times = []
        for run in range(args.runs):
            result = first_screen(driver, url)
            times.append(result["ms"])
            ahead = 0
            for is_wanted, _, _ in result["order"]:
                if is_wanted:
                    break
                ahead += 1
            fetched = len(result["order"])
            print(f"grid_first_screen_ms ours {result['ms']:.1f}")
            print(f"grid_first_screen_fetched ours {fetched}")
            if args.verbose:
                print(f"# run {run + 1}: {result['ms']:.1f} ms, {result['shown']} pictures on screen, "
                      f"{fetched} thumbnails fetched by then, {ahead} of them off screen before the first on it; "
                      f"(on screen, start ms, end ms): {result['order']}", file=sys.stderr)
        print(f"# first screen of {PHOTO_COUNT} photos as a grid on a phone: median {statistics.median(times):.1f} ms "
              f"over {len(times)} loads (each {', '.join(f'{t:.0f}' for t in times)}); target < 1000 ms",
              file=sys.stderr)
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
