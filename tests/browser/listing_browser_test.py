#!/usr/bin/python3
"""The listing page in a real browser: Debian's Chromium, headless, driven through chromedriver by
Debian's python3-selenium. Serves a fixture folder of 10,000 entries with the command given by
--serve ("{folder}" stands for the folder; the command prints "port <P>" once it listens on
127.0.0.1), then runs a table of checks on phone (390x844, scale 3, touch, mobile user agent) and
desktop (1280x800) viewports, and prints the filter's keystroke-to-paint time.

    listing_browser_test.py --serve "build/bench/porvane_bench_server {folder} 0"
    listing_browser_test.py --serve ... --screenshots docs

With --screenshots it serves a small holiday folder instead and writes the phone and desktop
screenshots of the listing, light and dark, and of its photos as a grid and in the viewer on a
phone, into the given folder.
"""
import argparse
import functools
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback
import unicodedata
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402

# Chromium as root in this closed network: no sandbox, no GPU, and none of the background
# connections that would be refused and slow every start.
CHROMIUM_ARGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--hide-scrollbars", "--window-size=1280,800", "--lang=en-US",
]
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
DESKTOP = {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False}
PHONE_USER_AGENT = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                    "Chrome/124.0 Mobile Safari/537.36")
SCREENSHOT_HOST = "my-laptop.local"
SERVER_START_S = 30
WAIT_S = 10

# Runs in every document before the page's own script: records CSP violations.
RECORD_VIOLATIONS = """
window.__csp = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.__csp.push(e.violatedDirective + ' blocked ' + (e.blockedURI || 'inline') + ' at ' + e.sourceFile + ':' + e.lineNumber);
});
"""


class Server:
    """The serving command over a folder, on 127.0.0.1 and the port it reports."""

    def __init__(self, command, folder):
        argv = [part.replace("{folder}", folder) for part in shlex.split(command)]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + SERVER_START_S
        line = ""
        while time.monotonic() < deadline and not line.startswith("port "):
            line = self.process.stdout.readline()
            if not line and self.process.poll() is not None:
                break
        if not line.startswith("port "):
            self.stop()
            raise RuntimeError(f"the server did not report its port: {argv}")
        self.origin = f"http://127.0.0.1:{int(line.split()[1])}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Browser:
    def __init__(self, profile, extra_args=()):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in CHROMIUM_ARGS + [f"--user-data-dir={profile}", *extra_args]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(30)
        self.cdp("Page.addScriptToEvaluateOnNewDocument", source=RECORD_VIOLATIONS)
        self.desktop_user_agent = self.driver.execute_script("return navigator.userAgent")
        self.violations = []
        self.requested = []

    def cdp(self, command, **params):
        return self.driver.execute_cdp_cmd(command, params)

    def phone(self):
        self.cdp("Emulation.setDeviceMetricsOverride", **PHONE)
        self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        self.cdp("Emulation.setUserAgentOverride", userAgent=PHONE_USER_AGENT)

    def desktop(self):
        self.cdp("Emulation.setDeviceMetricsOverride", **DESKTOP)
        self.cdp("Emulation.setTouchEmulationEnabled", enabled=False)
        self.cdp("Emulation.setUserAgentOverride", userAgent=self.desktop_user_agent)

    def color_scheme(self, scheme):
        self.cdp("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def harvest(self):
        """Collects the current document's CSP violations and the requests made so far."""
        try:
            found = self.js("return window.__csp || []")
        except Exception:  # no document yet
            found = []
        self.violations += [f"{self.driver.current_url}: {v}" for v in found]
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                self.requested.append(message["params"]["request"]["url"])
        for entry in self.driver.get_log("browser"):
            if "Content Security Policy" in entry["message"]:
                self.violations.append(entry["message"])

    def open(self, url, is_script_on=True):
        self.harvest()
        self.driver.get(url)
        if is_script_on:
            self.wait_for_frame()

    def wait_for_frame(self):
        """Returns once the browser has drawn a frame with what the page now shows."""
        self.driver.execute_async_script(
            "var done = arguments[0]; requestAnimationFrame(function () { setTimeout(done, 0); });")

    def rows(self):
        """[name, is_folder, href] of every entry row, in page order."""
        return self.js("""return Array.from(document.querySelectorAll('#rows > .chunk > a'),
            a => [a.querySelector('.n').textContent, a.classList.contains('d'), a.getAttribute('href')]);""")

    def visible_names(self):
        """Names of the rows the filter leaves, once it has reached every row."""
        deadline = time.monotonic() + WAIT_S
        while self.js("return document.getElementById('rows').hasAttribute('aria-busy')"):
            check(time.monotonic() < deadline, "the filter never finished")
            time.sleep(0.02)
        return self.js("""return Array.from(document.querySelectorAll('#rows > .chunk > a'))
            .filter(a => !a.closest('[hidden]')).map(a => a.querySelector('.n').textContent);""")

    def quit(self):
        self.driver.quit()


def natural_compare(a, b):
    """The listing's name order, written from its rule: bytes of the UTF-8 names, ASCII letters
    without case, runs of digits by their value, names equal under these rules by their bytes."""
    x, y = a.encode(), b.encode()
    i = j = 0
    while i < len(x) and j < len(y):
        if chr(x[i]).isdigit() and chr(y[j]).isdigit():
            i_end, j_end = i, j
            while i_end < len(x) and chr(x[i_end]).isdigit():
                i_end += 1
            while j_end < len(y) and chr(y[j_end]).isdigit():
                j_end += 1
            value_a, value_b = int(x[i:i_end]), int(y[j:j_end])
            if value_a != value_b:
                return -1 if value_a < value_b else 1
            i, j = i_end, j_end
            continue
        char_a, char_b = x[i] | 0x20 if 65 <= x[i] <= 90 else x[i], y[j] | 0x20 if 65 <= y[j] <= 90 else y[j]
        if char_a != char_b:
            return -1 if char_a < char_b else 1
        i, j = i + 1, j + 1
    if i < len(x) or j < len(y):
        return 1 if i < len(x) else -1
    return (x > y) - (x < y)


def expected_order(entries, key, order):
    """Entry names as the listing must show them: folders first, then by key, ties by name."""
    def compare(a, b):
        by_name = natural_compare(a, b)
        if key == "name":
            return -by_name if order == "desc" else by_name
        if key == "size" and entries[a][0]:
            return by_name  # a folder's own size means nothing
        index = 1 if key == "size" else 2
        if entries[a][index] != entries[b][index]:
            smaller = entries[a][index] < entries[b][index]
            return (-1 if smaller else 1) * (-1 if order == "desc" else 1)
        return by_name

    folders = sorted((n for n in entries if entries[n][0]), key=functools.cmp_to_key(compare))
    files = sorted((n for n in entries if not entries[n][0]), key=functools.cmp_to_key(compare))
    return folders + files


def fetch(url):
    """(status, headers, body) of a plain GET."""
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def url_of(path, query=""):
    return urllib.parse.quote(path) + (f"?{query}" if query else "")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# ---- The checks. Each takes the context and raises AssertionError on a fault. ----

def check_no_sideways_scroll(ctx):
    b = ctx.browser
    b.phone()
    for path in ["/", url_of("/" + "/".join(fixture.NESTED) + "/"), "/missing.txt"]:
        b.open(ctx.origin + path)
        overflow = b.js("return document.documentElement.scrollWidth - window.innerWidth")
        check(overflow <= 0, f"{path} scrolls sideways by {overflow} px at 390 px")
    b.open(ctx.origin + "/")
    b.js("""Array.from(document.querySelectorAll('#rows .n')).find(n => n.textContent === arguments[0])
            .scrollIntoView({block: 'center'});""", fixture.LONG_NAME)
    b.wait_for_frame()
    rect = b.js("""var n = Array.from(document.querySelectorAll('#rows .n')).find(n => n.textContent === arguments[0]);
        var r = n.getBoundingClientRect();
        return {right: r.right, height: r.height, line: parseFloat(getComputedStyle(n).lineHeight),
                width: window.innerWidth, overflow: document.documentElement.scrollWidth - window.innerWidth};""",
                fixture.LONG_NAME)
    check(rect["right"] <= rect["width"], f"the 200-character name reaches {rect['right']} px of {rect['width']}")
    check(rect["height"] >= 3 * rect["line"], f"the 200-character name is not wrapped: {rect}")
    check(rect["overflow"] <= 0, "the page scrolls sideways next to the long name")


def check_row_height(ctx):
    b = ctx.browser
    b.phone()
    b.open(ctx.origin + "/")
    rows = b.js("""var out = [];
        var list = document.getElementById('rows').getBoundingClientRect();
        document.querySelectorAll('#rows a').forEach(function (a, i) {
          var r = a.getBoundingClientRect();
          if (i >= 40 || r.bottom > window.innerHeight) return;
          var hit = document.elementFromPoint(list.right - 4, r.top + r.height / 2);
          out.push({name: a.textContent.slice(0, 40), height: r.height, width: r.width, li: list.width,
                    hit: hit && hit.closest('a') === a});
        });
        return out;""")
    check(len(rows) >= 8, f"only {len(rows)} rows on the phone's first screen")
    b.open(ctx.origin + url_of("/" + "/".join(fixture.NESTED) + "/"))
    crumbs = b.js("return Array.from(document.querySelectorAll('.crumbs a'), a => a.getBoundingClientRect().height)")
    check(crumbs and min(crumbs) >= 44, f"breadcrumb links are {crumbs} px tall")
    for row in rows:
        check(row["height"] >= 44, f"row {row['name']!r} is {row['height']} px tall")
        check(row["hit"] and row["width"] >= row["li"] - 1, f"row {row['name']!r}: its right end is not the link")


def check_breadcrumbs(ctx):
    b = ctx.browser
    b.desktop()
    path = "/" + "/".join(fixture.NESTED) + "/"
    b.open(ctx.origin + url_of(path))
    crumbs = b.js("""return Array.from(document.querySelectorAll('.crumbs a, .crumbs [aria-current]'),
        e => e.textContent);""")
    check(crumbs == [ctx.served_name, *fixture.NESTED], f"breadcrumbs {crumbs}")
    check(b.driver.title == fixture.NESTED[-1], f"title {b.driver.title!r}")
    # Each link leads to the folder it names; the root is the served folder.
    for level in range(len(fixture.NESTED) - 1, -1, -1):
        b.open(ctx.origin + url_of(path))
        b.driver.find_elements(By.CSS_SELECTOR, ".crumbs a")[level].click()
        b.wait_for_frame()
        expected_path = "/" + "".join(f"{name}/" for name in fixture.NESTED[:level])
        current = b.js("return document.querySelector('.crumbs [aria-current]').textContent")
        check(urllib.parse.unquote(urllib.parse.urlsplit(b.driver.current_url).path) == expected_path,
              f"crumb {crumbs[level]!r} led to {b.driver.current_url}")
        check(current == crumbs[level], f"crumb {crumbs[level]!r} opened a page named {current!r}")


def check_sort_orders(ctx):
    b = ctx.browser
    b.desktop()
    default_orders = {"name": "asc", "size": "desc", "time": "desc"}
    for key in ["name", "size", "time"]:
        for order in ["asc", "desc"]:
            b.open(f"{ctx.origin}/?sort={key}&order={order}")
            names = [row[0] for row in b.rows()]
            expected = expected_order(ctx.entries, key, order)
            if names != expected:
                first = next(i for i in range(len(expected)) if i >= len(names) or names[i] != expected[i])
                shown = names[first] if first < len(names) else None
                raise AssertionError(f"sort={key}&order={order}: row {first} is {shown!r}, expected {expected[first]!r}")
            links = dict(b.js("""return Array.from(document.querySelectorAll('.cols a'),
                a => [a.className, a.getAttribute('href')]);"""))
            for column, other in [("c-n", "name"), ("c-s", "size"), ("c-t", "time")]:
                turned = {"asc": "desc", "desc": "asc"}[order] if other == key else default_orders[other]
                check(links[column] == f"?sort={other}&order={turned}",
                      f"sort={key}&order={order}: heading {other} links to {links[column]}")
    # Malformed or unknown queries give the default order, without an error.
    default = expected_order(ctx.entries, "name", "asc")
    for query in ["sort=bogus", "sort=&order=sideways", "sort=size&sort=%00", "order", "sort=name&order=asc&x=<y>"]:
        status, _, _ = fetch(f"{ctx.origin}/?{query}")
        check(status == 200, f"?{query} answered {status}")
        b.open(f"{ctx.origin}/?{query}")
        check([row[0] for row in b.rows()] == default, f"?{query} is not in the default order")
    # A click on a heading sorts by it.
    b.open(ctx.origin + "/")
    b.driver.find_element(By.CSS_SELECTOR, ".cols .c-s").click()
    b.wait_for_frame()
    check(b.driver.current_url.endswith("/?sort=size&order=desc"), f"Size heading led to {b.driver.current_url}")


def check_order_carried(ctx):
    b = ctx.browser
    b.desktop()
    b.open(f"{ctx.origin}/?sort=size&order=asc")
    folder_link = next(row[2] for row in b.rows() if row[0] == fixture.NESTED[0])
    check(folder_link == url_of(fixture.NESTED[0]) + "/?sort=size&order=asc", f"folder link {folder_link}")
    b.driver.find_element(By.CSS_SELECTOR, f'#rows a[href="{folder_link}"]').click()
    b.wait_for_frame()
    check(b.driver.current_url.endswith("/?sort=size&order=asc"), f"folder opened as {b.driver.current_url}")
    links = b.js("""return [document.querySelector('.crumbs a').getAttribute('href'),
        document.querySelector('#rows .up').getAttribute('href'),
        document.querySelector('.cols [aria-current]').className];""")
    check(links == ["../?sort=size&order=asc", "../?sort=size&order=asc", "c-s"], f"order not kept: {links}")


def check_plain_links(ctx):
    """What a mirroring client follows: one plain relative link per entry, no query in the default
    order, exactly the folder's entries; every other link carries a query: the sort headings and
    the folder as one download."""
    b = ctx.browser
    b.open(ctx.origin + "/")
    hrefs = [row[2] for row in b.rows()]
    expected = sorted(urllib.parse.quote(name, safe="") + ("/" if entry[0] else "")
                      for name, entry in ctx.entries.items())
    check(sorted(hrefs) == expected, "entry links differ from the folder's entries")
    row_links = set(hrefs)
    others = [h for h in b.js("return Array.from(document.querySelectorAll('a[href]'), a => a.getAttribute('href'))")
              if h not in row_links]
    check(all(h.startswith("?sort=") or h in ("?download=zip", "?view=grid") for h in others),
          f"links other than entries, sorting, the view and the download: {others[:5]}")
    download = b.driver.find_element(By.CSS_SELECTOR, 'a[href="?download=zip"]')
    check(download.text == "Download folder (.zip)" and download.is_displayed(), f"download link {download.text!r}")


def check_filter(ctx):
    b = ctx.browser
    b.phone()
    b.open(ctx.origin + "/")
    box = b.driver.find_element(By.ID, "filter")
    check(box.is_displayed(), "no filter box with script")
    names = list(ctx.entries)
    whole_count = b.driver.find_element(By.ID, "count").text
    folders = sum(1 for entry in ctx.entries.values() if entry[0])

    def fold(text):
        return "".join(c for c in unicodedata.normalize("NFD", text) if not unicodedata.category(c).startswith("M")).lower()

    # Case and accents do not matter: "cafe" finds "Café", "ecole" finds "ÉCOLE".
    for typed in ["東京", "école", "cafe", "ECOLE", "unicode", "σημ", "σημειωσεις", "STRAßE", "file 12", "<img", "zzzz"]:
        box.clear()
        box.send_keys(typed)
        b.wait_for_frame()
        expected = sorted(n for n in names if fold(typed) in fold(n))
        shown = sorted(b.visible_names())
        check(shown == expected, f"filter {typed!r} shows {len(shown)} rows {shown[:3]}, expected {len(expected)}")
        note = b.js("return document.getElementById('nomatch').offsetParent !== null")
        check(note == (not expected), f"filter {typed!r}: the no-match note is {'shown' if note else 'hidden'}")
        shown_folders = sum(1 for n in expected if ctx.entries[n][0])
        count = f"{shown_folders:,} of {folders:,} folders, {len(expected) - shown_folders:,} of {len(names) - folders:,} files"
        check(b.driver.find_element(By.ID, "count").text == count,
              f"filter {typed!r}: the footer says {b.driver.find_element(By.ID, 'count').text!r}, not {count!r}")
    box.send_keys(Keys.ESCAPE)
    b.wait_for_frame()
    check(len(b.visible_names()) == len(names), "Escape did not clear the filter")
    check(b.driver.find_element(By.ID, "count").text == whole_count, "the footer does not count every entry again")


def check_grid_filter_runs_on(ctx):
    """The tiles a filter leaves run on as one grid, across the chunks the page comes in: the i-th
    shown tile sits in column i % across, on the line of the tile that began its line."""
    b = ctx.browser
    for setup in (b.phone, b.desktop):
        setup()
        b.open(ctx.origin + "/?view=grid")
        box = b.driver.find_element(By.ID, "filter")
        # First as the page comes, before the filter's script has placed anything.
        for typed in [None, "file 1", "7", "file 33", ""]:
            if typed is not None:
                box.clear()
                box.send_keys(typed or Keys.BACKSPACE)
            deadline = time.monotonic() + WAIT_S
            while b.js("return document.getElementById('rows').hasAttribute('aria-busy')"):
                check(time.monotonic() < deadline, f"filter {typed!r}: the grid stays busy")
                time.sleep(0.02)
            b.wait_for_frame()
            # The first 400 shown, which cross several chunks, once every chunk has its tiles shown.
            tiles = b.js("""return Array.from(document.querySelectorAll('#rows > .chunk:not([hidden]) > a:not([hidden])'))
                .slice(0, 400).map(function (a) { var r = a.getBoundingClientRect(); return [r.left, r.top]; });""")
            check(len(tiles) >= 100, f"filter {typed!r} left only {len(tiles)} tiles")
            lefts = sorted({round(t[0]) for t in tiles})
            across = len(lefts)
            for i, (left, top) in enumerate(tiles):
                line_top = tiles[i - i % across][1]
                check(abs(left - tiles[i % across][0]) < 1 and abs(top - line_top) < 1,
                      f"filter {typed!r}: tile {i} at {left:.0f},{top:.0f}, not in column {i % across} of the line "
                      f"at {line_top:.0f} ({across} across)")
                if i >= across:
                    check(top > tiles[i - across][1] + 44, f"filter {typed!r}: tile {i} overlaps the line above")


def keystroke_latencies(b, url):
    """Milliseconds from each keystroke in the filter box to the next frame drawn, and the time the
    box's first focus takes (it reads and folds every name)."""
    b.open(url)
    prepare_ms = b.js("""var t = performance.now(); document.getElementById('filter').focus();
        return performance.now() - t;""")
    b.js("""window.__latency = [];
        document.getElementById('filter').addEventListener('keydown', function (e) {
          var start = e.timeStamp;
          requestAnimationFrame(function () { setTimeout(function () {
            window.__latency.push(performance.now() - start); }, 0); });
        }, true);""")
    box = b.driver.find_element(By.ID, "filter")
    keys = list("track") + [Keys.BACKSPACE] * 5 + list("file 1") + [Keys.BACKSPACE] * 6
    for count, key in enumerate(keys, 1):
        box.send_keys(key)
        deadline = time.monotonic() + WAIT_S
        while b.js("return window.__latency.length") < count:
            check(time.monotonic() < deadline, "a keystroke drew no frame")
            time.sleep(0.01)
    return b.js("return window.__latency"), prepare_ms


def check_filter_timing(ctx):
    """From keystroke to the next frame drawn, on the phone, over 10,000 rows, and over a folder of
    one entry as the peer that shows what the browser itself takes, then over the 10,000 as tiles;
    the figures are reported, not asserted."""
    b = ctx.browser
    b.phone()
    latency, prepare_ms = keystroke_latencies(b, ctx.origin + "/")
    check(len(b.visible_names()) == len(ctx.entries), "the emptied filter does not show every row")
    peer, _ = keystroke_latencies(b, ctx.origin + url_of("/" + "/".join(fixture.NESTED) + "/"))
    grid, grid_prepare_ms = keystroke_latencies(b, ctx.origin + "/?view=grid")
    check(len(b.visible_names()) == len(ctx.entries), "the emptied filter does not show every tile")
    median, peer_median = statistics.median(latency), statistics.median(peer)
    ctx.figures["filter_ms"] = (median, max(latency), len(latency), prepare_ms)
    print(f"    filter on {len(ctx.entries):,} rows: keystroke to frame median {median:.1f} ms, "
          f"max {max(latency):.1f} ms over {len(latency)} keystrokes (one-row folder: median {peer_median:.1f} ms, "
          f"max {max(peer):.1f} ms; ratio of medians {median / peer_median:.2f}); "
          f"names prepared on focus in {prepare_ms:.1f} ms; as a grid: median {statistics.median(grid):.1f} ms, "
          f"max {max(grid):.1f} ms, prepared in {grid_prepare_ms:.1f} ms")


def check_without_script(ctx):
    b = ctx.browser
    b.desktop()
    b.cdp("Emulation.setScriptExecutionDisabled", value=True)
    try:
        b.open(ctx.named_origin + "/", is_script_on=False)
        check(not b.driver.find_element(By.ID, "filter").is_displayed(), "the filter box shows without script")
        check(len(b.rows()) == len(ctx.entries), "rows missing without script")
        b.driver.find_element(By.CSS_SELECTOR, ".qr summary").click()
        check(b.driver.find_element(By.CSS_SELECTOR, ".qr-box svg").is_displayed(), "no QR code without script")
        b.driver.find_element(By.CSS_SELECTOR, ".qr summary").click()
        b.driver.find_element(By.CSS_SELECTOR, ".cols .c-t").click()
        check(b.driver.current_url.endswith("?sort=time&order=desc"), "sorting needs script")
        # The grid's viewer needs script; without it a tile is a plain link to its file.
        b.open(ctx.pictures_origin + "/?view=grid", is_script_on=False)
        name = fixture.PICTURE_NAMES[0]
        b.driver.find_element(By.CSS_SELECTOR, f'#rows a[href="{url_of(name)}"]').click()
        check(b.driver.current_url == ctx.pictures_origin + "/" + url_of(name), f"the tile led to {b.driver.current_url}")
    finally:
        b.cdp("Emulation.setScriptExecutionDisabled", value=False)


def decode_qr(png, folder):
    path = os.path.join(folder, "qr.png")
    with open(path, "wb") as file:
        file.write(png)
    run = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path],
                         capture_output=True, text=True, timeout=30, check=False)
    return run.stdout.strip()


def check_qr_code(ctx):
    b = ctx.browser
    b.desktop()
    for scheme in ["light", "dark"]:
        b.color_scheme(scheme)
        path = url_of("/" + fixture.NESTED[0] + "/" + fixture.NESTED[1] + "/", "sort=time&order=asc")
        b.open(ctx.named_origin + path)
        b.driver.find_element(By.CSS_SELECTOR, ".qr summary").click()
        b.wait_for_frame()
        codes = b.driver.find_elements(By.CSS_SELECTOR, ".qr-box svg")
        check(len(codes) == 1, f"{len(codes)} QR codes for a page opened by a network name")
        decoded = decode_qr(codes[0].screenshot_as_png, ctx.scratch)
        check(decoded == ctx.named_origin + path, f"{scheme}: QR code reads {decoded!r}, page is {ctx.named_origin + path}")
        # Shown decoded for people ("Été", not "%C3%89t%C3%A9").
        caption = b.driver.find_element(By.CSS_SELECTOR, ".qr-url").text
        check(caption == urllib.parse.unquote(ctx.named_origin + path), f"QR caption {caption!r}")
    b.color_scheme("light")


def network_addresses():
    """The first IPv4 address of each interface that is up and not a loopback, as the window lists
    them."""
    run = subprocess.run(["ip", "-o", "-4", "addr", "show", "up"], capture_output=True, text=True, timeout=30, check=True)
    found = {}
    for line in run.stdout.splitlines():
        fields = line.split()
        address = fields[3].split("/")[0]
        if not address.startswith("127.") and fields[1] not in found:
            found[fields[1]] = address
    return list(found.values())


def check_qr_codes_through_loopback(ctx):
    b = ctx.browser
    port = urllib.parse.urlsplit(ctx.origin).port
    path = url_of("/" + fixture.NESTED[0] + "/")
    expected = [f"http://{address}:{port}{path}" for address in network_addresses()]
    for origin in [ctx.origin, f"http://localhost:{port}"]:
        b.phone()
        b.open(origin + path)
        b.driver.find_element(By.CSS_SELECTOR, ".qr summary").click()
        b.wait_for_frame()
        codes = b.driver.find_elements(By.CSS_SELECTOR, ".qr-box svg")
        captions = [e.text for e in b.driver.find_elements(By.CSS_SELECTOR, ".qr-url")]
        check(captions == [urllib.parse.unquote(url) for url in expected], f"{origin}: captions {captions}, expected {expected}")
        for code, url in zip(codes, expected):
            b.js("arguments[0].scrollIntoView({block: 'center'})", code)
            decoded = decode_qr(code.screenshot_as_png, ctx.scratch)
            check(decoded == url, f"{origin}: a QR code reads {decoded!r}, expected {url}")
        overflow = b.js("return document.documentElement.scrollWidth - window.innerWidth")
        check(overflow <= 0, f"the open QR panel scrolls sideways by {overflow} px")


def check_qr_panel_closes(ctx):
    b = ctx.browser
    for setup in [b.phone, b.desktop]:
        setup()
        b.open(ctx.named_origin + "/")
        summary = b.driver.find_element(By.CSS_SELECTOR, ".qr summary")
        is_open = "return document.querySelector('details.qr').open"
        summary.click()
        check(b.js(is_open), "the QR panel did not open")
        b.driver.find_element(By.CSS_SELECTOR, ".qr-box").click()
        check(b.js(is_open), "a tap inside the QR panel closed it")
        summary.send_keys(Keys.ESCAPE)
        check(not b.js(is_open), "Escape did not close the QR panel")
        check(b.js("return document.activeElement === document.querySelector('.qr summary')"),
              "Escape left the focus elsewhere than on the QR button")
        summary.click()
        check(b.js(is_open), "the QR panel did not open again")
        b.driver.find_element(By.CSS_SELECTOR, ".cols .sort-label, .crumbs").click()
        check(not b.js(is_open), "a tap outside did not close the QR panel")


def check_hostile_names(ctx):
    b = ctx.browser
    b.desktop()

    def assert_text_only(view):
        found = b.js("""return {
            injected: document.querySelectorAll('img, iframe, object, embed, [onerror], [onload]').length,
            scripts: document.scripts.length,
            names: Array.from(document.querySelectorAll('#rows .n, .crumbs *, title, .qr-url'), e => e.textContent)};""")
        check(found["injected"] == 0 and found["scripts"] == 1, f"{view}: markup from a name: {found['injected']}")
        return found["names"]

    for query in ["", "sort=size&order=desc", "sort=time&order=asc"]:
        b.open(ctx.origin + url_of("/", query))
        names = assert_text_only(f"listing ?{query}")
        for hostile in [*fixture.HOSTILE_NAMES, fixture.HOSTILE_FOLDER]:
            check(hostile in names, f"?{query}: {hostile!r} is not shown as text")
    box = b.driver.find_element(By.ID, "filter")
    for hostile in fixture.HOSTILE_NAMES:
        box.clear()
        box.send_keys(hostile[:6])
        b.wait_for_frame()
        check(hostile in b.visible_names(), f"filtered: {hostile!r} is not shown")
        assert_text_only(f"filtered by {hostile[:6]!r}")
    b.open(ctx.named_origin + url_of(f"/{fixture.HOSTILE_FOLDER}/"))
    b.driver.find_element(By.CSS_SELECTOR, ".qr summary").click()
    names = assert_text_only("the hostile folder")
    check(names.count(fixture.HOSTILE_FOLDER) >= 2, "the hostile folder's name is not text in crumbs and title")
    check(b.driver.find_element(By.CSS_SELECTOR, ".qr-url").text == urllib.parse.unquote(b.driver.current_url),
          "QR caption differs")


def check_dark_mode(ctx):
    b = ctx.browser
    b.phone()
    b.open(ctx.origin + "/")
    colours = {}
    for scheme in ["light", "dark"]:
        b.color_scheme(scheme)
        b.wait_for_frame()
        colours[scheme] = b.js("""function lum(c) { var v = c.match(/[\\d.]+/g).slice(0, 3).map(Number);
            return (0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]) / 255; }
            var s = getComputedStyle(document.body), n = getComputedStyle(document.querySelector('#rows .n'));
            return [lum(s.backgroundColor), lum(n.color)];""")
    b.color_scheme("light")
    check(colours["light"][0] > 0.9 and colours["light"][1] < 0.3, f"light scheme: {colours['light']}")
    check(colours["dark"][0] < 0.15 and colours["dark"][1] > 0.7, f"dark scheme: {colours['dark']}")


def check_error_page(ctx):
    b = ctx.browser
    b.phone()
    nested = url_of("/" + fixture.NESTED[0]) + "/"
    for path, code, nearest in [("/missing.txt", 404, None), (nested + "nothing/here/", 404, nested),
                                ("/a%00b", 400, None), ("/" + "a" * 9000, 414, None)]:
        status, headers, _ = fetch(ctx.origin + path)
        check(status == code, f"{path} answered {status}")
        check("charset=utf-8" in headers.get("Content-Type", ""), f"{path}: {headers.get('Content-Type')}")
        check("'nonce-" in headers.get("Content-Security-Policy", ""), f"{path}: no CSP with a nonce")
        b.open(ctx.origin + path)
        page = b.js("""return {heading: document.querySelector('h1').textContent,
            code: document.querySelector('.code').textContent, font: parseFloat(getComputedStyle(document.body).fontSize),
            overflow: document.documentElement.scrollWidth - window.innerWidth,
            home: Array.from(document.querySelectorAll('a.home'), a => a.getAttribute('href'))};""")
        check(page["code"] == str(code) and page["heading"], f"{path}: {page}")
        check(page["font"] >= 16 and page["overflow"] <= 0, f"{path}: not readable on a phone: {page}")
        check(page["home"] == ([nearest] if nearest else []) + ["/"], f"{path}: links {page['home']}")
        tall = b.js("return Math.min.apply(null, Array.from(document.querySelectorAll('a.home'), a => a.getBoundingClientRect().height))")
        check(tall >= 44, f"{path}: a link is {tall} px tall")
    b.driver.find_elements(By.CSS_SELECTOR, "a.home")[-1].click()
    b.wait_for_frame()
    check(b.js("return document.querySelector('.crumbs [aria-current]').textContent") == ctx.served_name,
          "the error page's link does not lead to the served folder")
    b.open(ctx.origin + nested + "nothing/here/")
    b.driver.find_elements(By.CSS_SELECTOR, "a.home")[0].click()
    b.wait_for_frame()
    check(b.js("return document.querySelector('.crumbs [aria-current]').textContent") == fixture.NESTED[0],
          "the error page's first link does not lead to the nearest folder")


def check_folder_gone(ctx):
    """A served folder moved away, then deleted: its listing, a file and its archive each answer
    410 with a page that says so, readable on a phone."""
    folder = os.path.join(ctx.scratch, "Gone soon")
    os.makedirs(os.path.join(folder, "sub"))
    with open(os.path.join(folder, "sub", "a.txt"), "w") as file:
        file.write("A")
    server = Server(ctx.serve, folder)
    b = ctx.browser
    try:
        check(fetch(server.origin + "/sub/a.txt")[0] == 200, "the folder is not served")
        os.rename(folder, folder + " (moved)")
        for step in ["moved away", "deleted"]:
            for path in ["/", "/sub/", "/sub/a.txt", "/?download=zip"]:
                status, headers, body = fetch(server.origin + path)
                check(status == 410, f"{step}: {path} answered {status}")
                check(b"The shared folder is no longer there" in body, f"{step}: {path} does not say why")
            b.phone()
            b.open(server.origin + "/")
            page = b.js("""return {code: document.querySelector('.code').textContent,
                text: document.body.innerText, overflow: document.documentElement.scrollWidth - window.innerWidth};""")
            check(page["code"] == "410" and "no longer there" in page["text"] and page["overflow"] <= 0,
                  f"{step}: {page}")
            shutil.rmtree(folder + " (moved)", ignore_errors=True)
    finally:
        server.stop()


def check_text_charset(ctx):
    b = ctx.browser
    path = url_of("/" + fixture.NON_ASCII_NAMES[0])
    status, headers, _ = fetch(ctx.origin + path)
    check(status == 200 and headers.get("Content-Type") == "text/plain; charset=utf-8",
          f"{path}: {status} {headers.get('Content-Type')}")
    b.open(ctx.origin + path)
    text = b.js("return document.body.innerText").strip()
    check(text == fixture.TEXT_CONTENT.strip(), f"the text file reads {text!r}")


# ---- The grid and its viewer, over a folder of real pictures. ----

def grid_tiles(b):
    """Each tile of a grid page in page order: its name, link, classes, box and picture."""
    return b.js("""return Array.from(document.querySelectorAll('#rows > .chunk > a'), function (a) {
        var r = a.getBoundingClientRect(), img = a.querySelector('img'), n = a.querySelector('.n');
        return {name: n.textContent, href: a.getAttribute('href'), kinds: a.className.split(' '),
                left: r.left, top: r.top, width: r.width, height: r.height,
                name_height: n.getBoundingClientRect().height, line: parseFloat(getComputedStyle(n).lineHeight),
                is_cut: n.scrollHeight > n.clientHeight + 1,
                img: img && {src: img.getAttribute('src'), alt: img.alt, complete: img.complete,
                             natural: [img.naturalWidth, img.naturalHeight],
                             box: [img.getBoundingClientRect().width, img.getBoundingClientRect().height]}};
        });""")


def wait_for_pictures(b):
    """The tiles once every picture in them has loaded or failed."""
    deadline = time.monotonic() + 4 * WAIT_S
    while True:
        tiles = grid_tiles(b)
        if all(t["img"] is None or t["img"]["complete"] for t in tiles):
            return tiles
        check(time.monotonic() < deadline, "the grid's pictures never finished loading")
        time.sleep(0.1)


def media_in_order(ctx):
    return sorted(ctx.media, key=functools.cmp_to_key(natural_compare))


def check_grid_layout(ctx):
    b = ctx.browser
    b.phone()
    b.open(ctx.pictures_origin + "/?view=grid")
    tiles = grid_tiles(b)
    check(len(tiles) == len(ctx.media) + 2, f"{len(tiles)} tiles for {len(ctx.media) + 2} entries")
    width = b.js("return window.innerWidth")
    first = tiles[:4]
    check(abs(first[1]["top"] - first[0]["top"]) < 1 and abs(first[2]["top"] - first[0]["top"]) < 1
          and first[3]["top"] > first[0]["top"] + first[0]["height"] / 2,
          f"not three across at {width} px: {[(t['left'], t['top']) for t in first]}")
    for tile in tiles:
        check(tile["height"] >= 44 and tile["width"] >= 44, f"tile {tile['name']!r} is {tile['width']}x{tile['height']}")
        check(tile["left"] >= 0 and tile["left"] + tile["width"] <= width, f"tile {tile['name']!r} leaves the screen")
        check(tile["name_height"] <= 2 * tile["line"] + 1, f"the name {tile['name']!r} takes more than two lines")
        if tile["img"]:
            # As large as the tile before the picture comes: the page never jumps.
            check(abs(tile["img"]["box"][0] - tile["img"]["box"][1]) < 1 and tile["img"]["box"][0] >= tile["width"] - 1,
                  f"{tile['name']!r}: the picture's box is {tile['img']['box']} in a tile {tile['width']} wide")
            check(tile["img"]["alt"] == tile["name"], f"{tile['name']!r}: alt {tile['img']['alt']!r}")
    check(next(t for t in tiles if t["name"] == fixture.LONG_PICTURE_NAME)["is_cut"], "the long name is not cut short")
    overflow = b.js("return document.documentElement.scrollWidth - window.innerWidth")
    check(overflow <= 0, f"the grid scrolls sideways by {overflow} px")
    # Wider screens have more across.
    b.desktop()
    b.open(ctx.pictures_origin + "/?view=grid")
    tops = [t["top"] for t in grid_tiles(b)]
    check(tops.count(tops[0]) >= 5, f"{tops.count(tops[0])} tiles across on the desktop")
    # The switch leads to the list in the same order and back; the view carries into folders.
    b.phone()
    b.open(ctx.pictures_origin + "/?sort=size&order=asc")
    check(b.js("return document.getElementById('rows').className") == "rows", "the list is not the default")
    b.driver.find_element(By.CSS_SELECTOR, ".views a").click()
    b.wait_for_frame()
    check(b.driver.current_url.endswith("/?sort=size&order=asc&view=grid"), f"the switch led to {b.driver.current_url}")
    b.driver.find_element(By.CSS_SELECTOR, '#rows a.d').click()
    b.wait_for_frame()
    check(b.driver.current_url.endswith("/Album/?sort=size&order=asc&view=grid"), f"a folder tile led to {b.driver.current_url}")
    up = b.js("return [document.querySelector('#rows .up').getAttribute('href'), document.querySelector('.views a').getAttribute('href')]")
    check(up == ["../?sort=size&order=asc&view=grid", "?sort=size&order=asc"], f"links in the grid: {up}")
    switch = b.js("return Array.from(document.querySelectorAll('.views > *'), e => e.getBoundingClientRect().height)")
    check(min(switch) >= 44, f"the switch's halves are {switch} px tall")


def check_thumbnails(ctx):
    b = ctx.browser
    b.phone()
    b.open(ctx.pictures_origin + "/?view=grid")
    tiles = {t["name"]: t for t in wait_for_pictures(b)}
    for name in [*fixture.PICTURE_NAMES, fixture.LONG_PICTURE_NAME, fixture.UPRIGHT_NAME]:
        img = tiles[name]["img"]
        check(img["src"] == url_of(name, "preview=thumbnail"), f"{name}: src {img['src']}")
        check(0 < max(img["natural"]) <= 512, f"{name}: the thumbnail is {img['natural']}")
        status, headers, _ = fetch(ctx.pictures_origin + "/" + img["src"])
        check(status == 200 and headers.get("Content-Type") == "image/jpeg", f"{name}: {status} {headers.get('Content-Type')}")
    width, height = tiles[fixture.UPRIGHT_NAME]["img"]["natural"]
    check(height > width, f"the picture turned by its camera is {width}x{height}, not upright")
    # Whatever cannot be decoded shows its glyph, not a broken picture.
    for name in [fixture.BOMB_NAME, fixture.FAKE_NAME]:
        img = tiles[name]["img"]
        status, headers, _ = fetch(ctx.pictures_origin + "/" + img["src"])
        check(status == 200 and headers.get("Content-Type", "").startswith("image/svg+xml"),
              f"{name}: {status} {headers.get('Content-Type')}")
        check(img["natural"][0] > 0, f"{name} shows as a broken picture")
    check(tiles[fixture.VIDEO_NAME]["img"] is None and "v" in tiles[fixture.VIDEO_NAME]["kinds"], "the video's tile")


VIEWER_STATE = """var box = document.getElementById('viewer'), img = box.querySelector('img'), video = box.querySelector('video');
    var r = box.getBoundingClientRect();
    return {open: box.open, name: box.querySelector('.vname').textContent, position: box.querySelector('.vpos').textContent,
            original: box.querySelector('.vorig').getAttribute('href'), img: img.hidden ? null : img.getAttribute('src'),
            natural: [img.naturalWidth, img.naturalHeight], complete: img.complete,
            video: video.hidden ? null : video.getAttribute('src'), controls: video.controls,
            box: [r.width, r.height], screen: [innerWidth, innerHeight], page: window.__page || 0, state: history.state};"""


def viewer(b, is_loaded=False):
    """The viewer's state; with is_loaded, once its picture is the screen preview (it shows the
    tile's until then) and has come."""
    deadline = time.monotonic() + WAIT_S
    while True:
        state = b.js(VIEWER_STATE)
        if not is_loaded or state["img"] is None or (state["complete"] and state["img"].endswith("?preview=screen")):
            return state
        check(time.monotonic() < deadline, f"the viewer's picture never loaded: {state['img']}")
        time.sleep(0.05)


def swipe(b, from_x, to_x, y):
    for kind, x in [("touchStart", from_x), ("touchMove", (from_x + to_x) / 2), ("touchMove", to_x), ("touchEnd", to_x)]:
        points = [] if kind == "touchEnd" else [{"x": x, "y": y}]
        b.cdp("Input.dispatchTouchEvent", type=kind, touchPoints=points)
    b.wait_for_frame()


def check_viewer(ctx):
    b = ctx.browser
    b.phone()
    b.open(ctx.pictures_origin + "/?view=grid")
    page_url = b.driver.current_url
    b.js("window.__page = 1")
    media = media_in_order(ctx)
    shown = [t["name"] for t in grid_tiles(b) if "m" in t["kinds"]]
    check(shown == media, f"the viewer's tiles {shown}, expected {media}")

    def open_tile(name):
        b.js("""Array.from(document.querySelectorAll('#rows a.m')).find(a => a.querySelector('.n').textContent === arguments[0])
                .scrollIntoView({block: 'center'})""", name)
        b.driver.find_element(By.CSS_SELECTOR, f'#rows a[href="{url_of(name)}"]').click()
        b.wait_for_frame()

    def keys(*pressed):
        ActionChains(b.driver).send_keys(*pressed).perform()
        b.wait_for_frame()

    start = media.index(fixture.PICTURE_NAMES[0])
    open_tile(media[start])
    state = viewer(b, True)
    check(state["open"] and state["name"] == media[start], f"the viewer did not open on {media[start]!r}: {state}")
    check(state["box"] == state["screen"], f"the viewer takes {state['box']} of the screen's {state['screen']}")
    check(state["img"] == url_of(media[start], "preview=screen") and state["original"] == url_of(media[start]),
          f"the viewer shows {state['img']}, the original is {state['original']}")
    check(0 < max(state["natural"]) <= 2048, f"the screen preview is {state['natural']}")
    check(state["position"] == f"{start + 1} / {len(media)}", f"position {state['position']!r}")
    # Arrows step in the listing's order, through the video, and stop at the ends.
    def check_shown(index):
        state = viewer(b, True)
        check(state["name"] == media[index], f"an arrow showed {state['name']!r}, expected {media[index]!r}")
        if media[index] == fixture.VIDEO_NAME:
            check(state["img"] is None and state["video"] == url_of(fixture.VIDEO_NAME) and state["controls"],
                  f"the video in the viewer: {state}")
        else:
            check(state["video"] is None and state["img"] == url_of(media[index], "preview=screen"), f"{media[index]}: {state}")

    for index in range(start + 1, len(media)):
        keys(Keys.ARROW_RIGHT)
        check_shown(index)
    keys(Keys.ARROW_RIGHT)
    check(viewer(b)["name"] == media[-1], "ArrowRight went past the last picture")
    for index in range(len(media) - 2, -1, -1):
        keys(Keys.ARROW_LEFT)
        check_shown(index)
    keys(Keys.ARROW_LEFT)
    check(viewer(b)["name"] == media[0], "ArrowLeft went past the first picture")
    # Swipes: to the left shows the next picture, to the right the one before.
    swipe(b, 330, 60, 420)
    check(viewer(b)["name"] == media[1], f"a swipe to the left showed {viewer(b)['name']!r}")
    swipe(b, 60, 330, 420)
    check(viewer(b)["name"] == media[0], f"a swipe to the right showed {viewer(b)['name']!r}")
    # Escape, the close button and Back each close it, on the same page, and leave no entry behind.
    for way in ["Escape", "close button", "Back"]:
        if way != "Escape":
            open_tile(media[0])
            check(viewer(b)["open"], f"the viewer did not open again before {way}")
        if way == "Escape":
            keys(Keys.ESCAPE)
        elif way == "close button":
            b.driver.find_element(By.CSS_SELECTOR, "#viewer .vclose").click()
        else:
            b.driver.back()
        b.wait_for_frame()
        time.sleep(0.2)  # history.back() is asynchronous
        state = viewer(b)
        check(not state["open"] and state["page"] == 1 and b.driver.current_url == page_url and state["state"] is None,
              f"{way}: open {state['open']}, same page {state['page'] == 1}, at {b.driver.current_url}, state {state['state']}")
    b.driver.back()
    b.wait_for_frame()
    check(b.driver.current_url != page_url, "Back after the viewer closed did not leave the grid")


def check_no_outside_requests(ctx):
    """Every request of the run went to one of the servers the checks started, all on 127.0.0.1."""
    b = ctx.browser
    b.open(ctx.origin + "/")
    b.harvest()
    # The browser's own pages (chrome://) are not the network.
    outside = [url for url in b.requested
               if url.split(":")[0] not in ("chrome", "data", "about")
               and urllib.parse.urlsplit(url).hostname not in ("127.0.0.1", "localhost", SCREENSHOT_HOST)]
    check(not outside, f"requests left the page: {outside[:5]}")
    resources = b.js("return performance.getEntriesByType('resource').map(e => e.name)")
    check(not resources, f"the listing loads resources: {resources[:5]}")


def check_csp(ctx):
    b = ctx.browser
    nonces = set()
    for _ in range(2):
        _, headers, body = fetch(ctx.origin + "/")
        policy = headers.get("Content-Security-Policy", "")
        check(policy.startswith("default-src 'none';"), f"policy {policy!r}")
        nonce = policy.split("'nonce-")[1].split("'")[0]
        check(f'<script nonce="{nonce}">'.encode() in body and f'<style nonce="{nonce}">'.encode() in body,
              "the page's style and script do not carry the answer's nonce")
        nonces.add(nonce)
    check(len(nonces) == 2, "two answers carried the same nonce")
    b.harvest()
    check(not b.violations, f"{len(b.violations)} CSP violations: {b.violations[:3]}")


CHECKS = [
    ("phone: no sideways scroll; a 200-character name wraps", check_no_sideways_scroll),
    ("phone: rows and breadcrumbs at least 44 px tall, the whole row a link", check_row_height),
    ("breadcrumbs lead where they say; the root is the served folder", check_breadcrumbs),
    ("every sort order, its heading links, malformed queries", check_sort_orders),
    ("the chosen order carries over in folder, parent and breadcrumb links", check_order_carried),
    ("entries are plain relative links, as mirroring clients need", check_plain_links),
    ("filter: blind to case and accents, non-ASCII, count, no-match note, Escape", check_filter),
    ("grid: the tiles a filter leaves run on without gaps across chunks", check_grid_filter_runs_on),
    ("filter: keystroke to frame on 10,000 rows and tiles", check_filter_timing),
    ("without script: listing, sorting, QR code and grid tiles work, box absent", check_without_script),
    ("QR code decodes to the page's URL, light and dark; its caption decoded", check_qr_code),
    ("opened through loopback: one QR code per network address", check_qr_codes_through_loopback),
    ("the QR panel closes on Escape and on a tap outside", check_qr_panel_closes),
    ("hostile names stay text: sorted, filtered, breadcrumbs, QR caption", check_hostile_names),
    ("dark mode follows prefers-color-scheme", check_dark_mode),
    ("error pages: status, style, phone, links to the nearest folder and the root", check_error_page),
    ("a served folder moved away or deleted answers 410", check_folder_gone),
    ("text files carry charset=utf-8", check_text_charset),
    ("grid: three across on a phone, square tiles, names cut at two lines; the view kept", check_grid_layout),
    ("grid: thumbnails load, upright by EXIF; a bomb and a text .jpg show a glyph", check_thumbnails),
    ("viewer: opens full screen, steps by arrows and swipes, plays the video, closes by Escape, button, Back",
     check_viewer),
    ("no request leaves the page", check_no_outside_requests),
    ("Content-Security-Policy with a fresh nonce; zero violations", check_csp),
]


class Context:
    def __init__(self, browser, origin, served_name, entries, scratch, serve, pictures_origin, media):
        self.browser = browser
        self.origin = origin
        # The same server by a name as on a local network, which the browser alone resolves to
        # 127.0.0.1: pages opened by it show the single QR code of their own address.
        self.named_origin = origin.replace("127.0.0.1", SCREENSHOT_HOST)
        self.serve = serve
        self.served_name = served_name
        self.entries = entries
        self.scratch = scratch
        self.figures = {}
        # A second server over a folder of real pictures, for the grid and its viewer.
        self.pictures_origin = pictures_origin
        self.media = media


def run_checks(serve, scratch, only):
    folder = os.path.join(scratch, "Große Freigabe")
    entries = fixture.make_large(folder)
    pictures = os.path.join(scratch, "Pictures")
    media = fixture.make_pictures(pictures)
    server = Server(serve, folder)
    pictures_server = Server(serve, pictures)
    browser = Browser(os.path.join(scratch, "profile"), [f"--host-resolver-rules=MAP {SCREENSHOT_HOST} 127.0.0.1"])
    passed = failed = 0
    try:
        ctx = Context(browser, server.origin, os.path.basename(folder), entries, scratch, serve,
                      pictures_server.origin, media)
        for title, function in CHECKS:
            if only and only not in title:
                continue
            started = time.monotonic()
            try:
                function(ctx)
                passed += 1
                print(f"ok    {title} ({time.monotonic() - started:.1f} s)", flush=True)
            except Exception as error:  # every fault is reported, then the next check runs
                failed += 1
                print(f"FAIL  {title}: {str(error).splitlines()[0] if str(error) else type(error).__name__}", flush=True)
                if not isinstance(error, AssertionError):
                    here = [frame for frame in traceback.extract_tb(error.__traceback__) if frame.filename == __file__]
                    print("".join(traceback.format_list(here[-2:])), end="", flush=True)
    finally:
        browser.quit()
        pictures_server.stop()
        server.stop()
    print(f"{passed} passed, {failed} failed")
    return failed == 0


def take_screenshots(serve, scratch, target):
    folder = os.path.join(scratch, "Holiday 2024")
    fixture.make_demo(folder)
    server = Server(serve, folder)
    # Opened by a name as on a local network, so that the QR code shows an address a phone could
    # use; the browser alone resolves it, to the server on 127.0.0.1.
    browser = Browser(os.path.join(scratch, "profile"), [f"--host-resolver-rules=MAP {SCREENSHOT_HOST} 127.0.0.1"])
    origin = server.origin.replace("127.0.0.1", SCREENSHOT_HOST)
    try:
        os.makedirs(target, exist_ok=True)
        for device, setup in [("phone", browser.phone), ("desktop", browser.desktop)]:
            setup()
            for scheme in ["light", "dark"]:
                browser.color_scheme(scheme)
                browser.open(origin + "/")
                if device == "desktop":
                    browser.driver.find_element(By.CSS_SELECTOR, ".qr summary").click()
                    browser.wait_for_frame()
                path = os.path.join(target, f"listing-{device}-{scheme}.png")
                with open(path, "wb") as file:
                    file.write(browser.driver.get_screenshot_as_png())
                print(f"wrote {path}")
        # The grid of the photos and the viewer on a phone; the viewer is black in either scheme.
        browser.phone()
        for scheme in ["light", "dark"]:
            browser.color_scheme(scheme)
            browser.open(origin + "/Photos/?view=grid")
            wait_for_pictures(browser)
            shots = [(f"grid-phone-{scheme}.png", None)]
            if scheme == "dark":
                shots.append(("viewer-phone.png", fixture.DEMO_PHOTOS[4][0]))
            for file_name, opened in shots:
                if opened:
                    browser.driver.find_element(By.CSS_SELECTOR, f'#rows a[href="{url_of(opened)}"]').click()
                    viewer(browser, True)
                path = os.path.join(target, file_name)
                with open(path, "wb") as file:
                    file.write(browser.driver.get_screenshot_as_png())
                print(f"wrote {path}")
    finally:
        browser.quit()
        server.stop()
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--serve", required=True, help='serving command; "{folder}" is the folder to serve')
    parser.add_argument("--screenshots", metavar="FOLDER", help="write screenshots there instead of checking")
    parser.add_argument("--only", metavar="TEXT", help="run only the checks whose title contains TEXT")
    args = parser.parse_args()
    # A stop from outside still closes the browser and the server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    for tool in ["/usr/bin/chromium", "/usr/bin/chromedriver", "zbarimg", "convert"]:
        if not shutil.which(tool):
            print(f"missing {tool}: install the test list of tools/packages.txt", file=sys.stderr)
            return 1
    scratch = tempfile.mkdtemp(prefix="porvane-browser-")
    try:
        if args.screenshots:
            ok = take_screenshots(args.serve, scratch, os.path.abspath(args.screenshots))
        else:
            ok = run_checks(args.serve, scratch, args.only)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
