"""The wait before a scan on pages that start nothing: a plain click on a
quiet page, `input` into a plain text box and `input` into a search box
that asks no server (the wait covers a search it might start after the
typing: that cover is the whole difference), a click on a page whose
WebSocket ticks every 100 ms on its own (the click sends nothing on it), and
a click that posts and writes the answer at once on a page whose event stream
ticks every 100 ms on its own (the stream cannot tell an answer from a tick:
it is waited on for the time an answer is waited for), and a click that starts
a dozen writes in turn on a WebSocket whose server answers each at once and
sends nothing else (its answers are no pace of its own), each followed by a
scan. Each line gives the median and the slowest of the
action's settle step and of the scan after it (the scan's own settle wait in
brackets), in milliseconds.

Usage: python3 bench/settle_wait.py [PYROOT] [ROUNDS] (default build/pyroot,
as made by scripts/test.sh, and 30 rounds)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.join(HERE, "..", "tests", "python")
sys.path.insert(0, KIT)
import browser_kit  # noqa: E402

PAGE = """<!DOCTYPE html><html><body>
<button id="b" onclick="window.clicks = (window.clicks || 0) + 1">Count me</button>
<input aria-label="Plain box" style="width:300px">
<input type="search" aria-label="Search box" style="width:300px">
<p>A quiet page: nothing here asks the network for anything.</p></body></html>"""

TICKING = """<!DOCTYPE html><html><body>
<button id="b" onclick="window.clicks = (window.clicks || 0) + 1">Count me</button><p id="price"></p>
<script>new WebSocket('WS').onmessage = function (e) { price.textContent = e.data; };</script></body></html>"""

FEED = """<!DOCTYPE html><html><body>
<button onclick="fetch('/bench/save', {method: 'POST', body: 'x'}).then(function (r) { return r.text(); })
  .then(function (t) { out.textContent = t; })">Save it</button><p id="out"></p><p id="feed"></p>
<script>window.ticks = 0;
new EventSource('/bench/feed').onmessage = function (e) { ticks++; feed.textContent = e.data; };</script>
</body></html>"""

EXCHANGE = """<!DOCTYPE html><html><body>
<button onclick="send(1)">Run it</button><p id="out"></p>
<script>var s = new WebSocket('WS'), n = 0;
function send(k) { n = k; s.send('step ' + k); }
s.onmessage = function (e) {
  out.textContent = e.data;
  if (e.data === 'step ' + n + ' 1/1' && n < 12) setTimeout(function () { send(n + 1); }, 50);
};</script></body></html>"""

RUNNER = r"""
import json, sys, time
sys.path.insert(0, sys.argv[3])
import Corvane.web.agent_native as an
from page_driver import PageDriver, pages
port, url, rounds, ticking, feed, exchange = (int(sys.argv[1]), sys.argv[2], int(sys.argv[4]), sys.argv[5],
                                              sys.argv[6], sys.argv[7])
s = an.BrowserScanner(port=port)
s.start()
s.set_cursor(False)
page = PageDriver(port, pages(port)[0]["id"])
page.navigate(url)
s.scan_elements()
def named(name):
    return next(int(k) for k, v in s.get_elements_mapping().items() if v.get("name") == name)
out = {"click": [], "input": [], "search": [], "ticker": [], "feed": [], "turns": []}
def timed(tool, action):
    t0 = time.perf_counter()
    an._route_action_debug(s, action)
    t1 = time.perf_counter()
    summary = s.scan_elements()
    t2 = time.perf_counter()
    settle = int(summary.split(" ms settle")[0].rsplit(" ", 1)[1])
    out[tool].append([(t1 - t0) * 1000, (t2 - t1) * 1000, settle])
for k in range(rounds):
    for tool, action in (("click", {"type": "click", "id": named("Count me")}),
                         ("input", {"type": "input", "id": named("Plain box"), "value": f"word {k}"}),
                         ("search", {"type": "input", "id": named("Search box"), "value": f"word {k}"})):
        timed(tool, action)
page.navigate(ticking)
s.scan_elements()
for k in range(rounds):
    timed("ticker", {"type": "click", "id": named("Count me")})
page.navigate(feed)
page.wait_for("ticks >= 2")  # busy before the first click too
s.scan_elements()
for k in range(rounds):
    timed("feed", {"type": "click", "id": named("Save it")})
page.navigate(exchange)
page.wait_for("s.readyState === 1")
s.scan_elements()
for k in range(rounds):
    timed("turns", {"type": "click", "id": named("Run it")})
    page.wait_for("out.textContent === 'step 12 1/1'")
page.close()
s.stop()
print(json.dumps(out))
"""


def line(tool, runs):
    def stat(i):
        values = sorted(r[i] for r in runs)
        return values[len(values) // 2], values[-1]
    (am, ax), (sm, sx), (wm, wx) = stat(0), stat(1), stat(2)
    return (f"{tool:6s}: action {am:6.1f} ms (slowest {ax:6.1f});  scan {sm:6.1f} ms (slowest {sx:6.1f}) "
            f"[settle {wm:.0f} ms, slowest {wx:.0f}]")


def main():
    pyroot = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "pyroot")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    server = browser_kit.PageServer()
    url = server.add("/bench/quiet.html", PAGE)
    ticking = server.add("/bench/ticking.html", TICKING.replace("WS", server.add_socket("/bench/tick", tick=0.1)))
    server.add("/bench/save", "saved", content_type="text/plain")
    server.add_stream("/bench/feed", tick=0.1)
    feed = server.add("/bench/feed.html", FEED)
    exchange = server.add("/bench/exchange.html", EXCHANGE.replace("WS", server.add_socket("/bench/answers")))
    with tempfile.TemporaryDirectory(prefix="an-bench-") as work:
        browser = browser_kit.start_chromium(profile=os.path.join(work, "profile"), timeout=120)
        try:
            # The debug entry writes its scratchpad beside the assets: a copy.
            web = os.path.join(work, "Corvane", "web")
            shutil.copytree(os.path.join(pyroot, "Corvane"), os.path.join(work, "Corvane"),
                            ignore=shutil.ignore_patterns("*.so", "__pycache__"))
            env = dict(os.environ, PYTHONPATH=os.path.abspath(pyroot), CORVANE_WEB_DIR=web)
            out = subprocess.run([sys.executable, "-c", RUNNER, str(browser.port), url, KIT, str(rounds), ticking, feed,
                                  exchange],
                                 capture_output=True, text=True, env=env, timeout=600)
            if out.returncode != 0:
                sys.exit(out.stderr)
            runs = json.loads(out.stdout.strip().splitlines()[-1])
            for tool in ("click", "input", "search", "ticker", "feed", "turns"):
                print(line(tool, runs[tool]), flush=True)
        finally:
            browser.stop()
            server.close()


if __name__ == "__main__":
    main()
