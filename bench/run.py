"""The scanner benchmark: generates deterministic pages of about 1,000,
10,000 and 50,000 DOM nodes, opens them in a headless Chromium and scans
each one repeatedly with the scan_bench program of a build.

Usage: python3 bench/run.py [BUILD_DIR] (default build/test, as made by
scripts/test.sh)."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
sys.path.insert(0, HERE)
import browser_kit  # noqa: E402
from page_driver import PageDriver  # noqa: E402
from pages import page  # noqa: E402

SIZES = [(1000, 15), (10000, 10), (50000, 5)]  # nodes, scans
TARGETS = {1000: (5, None), 10000: (30, 5.0), 50000: (150, 5.0)}  # scanner ms, share of browser time %

COUNT_NODES = ("document.getElementsByTagName('*').length + "
               "document.evaluate('count(//text())', document, null, 1, null).numberValue")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "test")
    program = os.path.join(build, "scan_bench")
    if not os.path.exists(program):
        sys.exit(f"{program} is missing: run scripts/test.sh first (it builds the benchmark)")
    with tempfile.TemporaryDirectory(prefix="an-bench-") as work:
        browser = browser_kit.start_chromium(profile=os.path.join(work, "profile"),
                                             extra_args=["--window-size=1280,800", "--hide-scrollbars"])
        try:
            for nodes, runs in SIZES:
                path = os.path.join(work, f"page{nodes}.html")
                with open(path, "w") as f:
                    f.write(page(nodes))
                target = browser_kit.devtools_json(browser.port, "/json/new?about:blank", "PUT")["id"]
                with PageDriver(browser.port, target, timeout=60) as driver:
                    driver.navigate("file://" + path, timeout=60)
                    count = int(driver.eval(COUNT_NODES))
                out = subprocess.run([program, str(browser.port), target, str(runs)], capture_output=True, text=True)
                line = out.stdout.strip() or out.stderr.strip()
                ms, share = TARGETS[nodes]
                goal = f"target <= {ms} ms" + (f" and <= {share}% of the browser" if share else "")
                print(f"{count:6d} nodes: {line}   ({goal})", flush=True)
                browser_kit.devtools_json(browser.port, f"/json/close/{target}")
        finally:
            browser.stop()


if __name__ == "__main__":
    main()
