"""Captures what one scan asks the browser for, on the benchmark pages, as
the raw reply messages; times the browser's own snapshot and accessibility
commands. Usage: capture.py OUT_DIR [sizes...]"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "tools"))
from cdp_client import Browser, Cdp  # noqa: E402
from pages import page  # noqa: E402

STYLES = ["cursor", "pointer-events", "visibility", "opacity", "border-left-width",
          "border-top-width", "overflow-x", "overflow-y"]


def capture(cdp, session, out_dir, runs=3):
    os.makedirs(out_dir, exist_ok=True)
    cmds = [
        ("Page.getFrameTree", {}),
        ("Page.getLayoutMetrics", {}),
        ("DOMSnapshot.captureSnapshot", {"computedStyles": STYLES, "includePaintOrder": True, "includeDOMRects": False}),
        ("Page.captureScreenshot", {"format": "jpeg", "quality": 75, "captureBeyondViewport": False}),
        ("Accessibility.getFullAXTree", {}),
    ]
    cdp.send("DOM.enable", {}, session)
    cdp.send("Accessibility.enable", {}, session)
    browser_ms = []
    for run in range(runs):
        spent = 0.0
        for method, params in cmds:
            t0 = time.perf_counter()
            raw = cdp.send_raw(method, params, session)
            dt = time.perf_counter() - t0
            if method in ("DOMSnapshot.captureSnapshot", "Accessibility.getFullAXTree"):
                spent += dt
            if run == 0:
                with open(os.path.join(out_dir, method + ".json"), "wb") as f:
                    f.write(raw)
        browser_ms.append(spent * 1000)
    return min(browser_ms)


def main():
    out = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [1000, 10000, 50000]
    browser = Browser()
    try:
        cdp = Cdp(browser.port, browser.ws_path)
        result = {}
        for n in sizes:
            path = os.path.join(out, f"page{n}.html")
            os.makedirs(out, exist_ok=True)
            with open(path, "w") as f:
                f.write(page(n))
            target, session = cdp.open_page("file://" + os.path.abspath(path))
            nodes = cdp.send("Runtime.evaluate", {"expression": "document.getElementsByTagName('*').length + "
                             "document.evaluate('count(//text())', document, null, 1, null).numberValue",
                             "returnByValue": True}, session)["result"]["value"]
            result[n] = {"browser_ms": capture(cdp, session, os.path.join(out, str(n))), "dom_nodes": nodes}
            cdp.send("Target.closeTarget", {"targetId": target})
        with open(os.path.join(out, "browser.json"), "w") as f:
            json.dump(result, f)
        cdp.close()
    finally:
        browser.close()


if __name__ == "__main__":
    main()
