"""The cost of one click before the button goes down: on a page of about
10,000 DOM nodes with a button on top, a fresh interpreter binds a scanner
(cursor off), scans once and clicks the button repeatedly through
`_route_action_debug` (the settle wait after each click included). Run it
once per build to compare two builds; a second line clicks a button whose
centre a small panel covers, so that the click looks for a part nothing
covers. The page's own cost of asking what stands at a point is printed
too: one point (the centre), and the 36 of a covered centre.

Usage: python3 bench/click_cost.py [PYROOT] (default build/pyroot, as made by
scripts/test.sh)."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
sys.path.insert(0, HERE)
import browser_kit  # noqa: E402
from page_driver import PageDriver  # noqa: E402
from pages import page  # noqa: E402

CLICKS = 40

BUTTON = ('<button id="go" style="position:fixed;left:40px;top:40px;width:160px;height:40px;z-index:5">'
          'Show stock</button>{}')
COVER = '<div style="position:fixed;left:100px;top:20px;width:200px;height:150px;z-index:6;background:#eee">x</div>'

# Microseconds per click that the page spends asking what stands at points
# of the button (after a style change, as after an action).
HIT_TIMING = """(() => {
  const b = document.getElementById('go'), r = b.getBoundingClientRect(), rounds = 200;
  let t = 0;
  for (let k = 0; k < rounds; k++) {
    b.style.outlineWidth = (k % 2) + 'px';
    const start = performance.now();
    for (let i = 0; i < POINTS; i++) document.elementFromPoint(r.left + (i % 7 + 0.5) * r.width / 7, r.top + r.height / 2);
    t += performance.now() - start;
  }
  return t / rounds;
})()"""

CLICKER = r"""
import json, statistics, sys, time
sys.path.insert(0, sys.argv[3])
import Corvane.web.agent_native as an
from page_driver import PageDriver, pages
port, url = int(sys.argv[1]), sys.argv[2]
s = an.BrowserScanner(port=port)
s.start()
s.set_cursor(False)
p = PageDriver(port, pages(port)[0]["id"])
p.navigate(url)
s.scan_elements()
n = next(int(k) for k, v in s.get_elements_mapping().items() if v.get("tag") == "button")
took = []
for _ in range(int(sys.argv[4])):
    start = time.perf_counter()
    r = an._route_action_debug(s, {"type": "click", "id": n})
    took.append((time.perf_counter() - start) * 1000)
    assert r["status"] == "success", r
print(json.dumps([statistics.median(took), min(took)]))
p.close()
s.stop()
"""


def main():
    pyroot = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "pyroot"))
    server = browser_kit.PageServer()
    with browser_kit.running_chromium() as browser:
        for name, extra in (("button in view", ""), ("centre covered", COVER)):
            body = page(10000).replace("<body>", "<body>" + BUTTON.format(extra), 1)
            url = server.add(f"/click-{len(extra)}.html", body)
            env = dict(os.environ, PYTHONPATH=pyroot)
            out = subprocess.run([sys.executable, "-c", CLICKER, str(browser.port), url,
                                  os.path.join(HERE, "..", "tests", "python"), str(CLICKS)],
                                 capture_output=True, text=True, env=env, check=True)
            median, best = json.loads(out.stdout)
            print(f"{name}: click median {median:.1f} ms, best {best:.1f} ms over {CLICKS} clicks")
        with PageDriver(browser.port, browser.pages()[0]["id"]) as p:
            p.navigate(url)
            for points in (1, 36):
                ms = p.eval(HIT_TIMING.replace("POINTS", str(points)))
                print(f"asking the page what stands at {points} point(s): {ms * 1000:.1f} us")
    server.close()


if __name__ == "__main__":
    main()
