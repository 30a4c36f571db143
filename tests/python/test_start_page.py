"""The start page goes only into a blank tab. A form posted to a server that
answers with a redirect to a page sent with a cross-origin opener policy
moves the tab into a new renderer; while that page commits, the DevTools
target list shows the tab's url as "" with the old page still in the tab.
Scans that land in that moment must leave the page alone."""
import http.server
import threading
import time

import pytest

import browser_kit
from page_driver import PageDriver, pages

OPTIONS = "".join(f"<option value={i}>permission {i}</option>" for i in range(3000))


def form_page(heading):
    return f"""<!DOCTYPE html><html><head><title>{heading}</title></head><body>
<h1>{heading}</h1>
<form method="post" action="/save"><input name="name" value="editors">
<select name="perms" multiple size="8">{OPTIONS}</select>
<button>Save</button></form></body></html>""".encode()


class AppServer:
    """/form and /saved are pages of the form; a POST to /save is answered
    with 303 to /saved?n=<count>. Every answer carries the opener policy."""

    def __init__(self):
        self.saves = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _head(self, status, body=b"", location=None):
                self.send_response(status)
                self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                if location:
                    self.send_header("Location", location)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/form":
                    self._head(200, form_page("Groups"))
                elif path == "/saved":
                    self._head(200, form_page(f"Saved {query.partition('=')[2]}"))
                else:
                    self._head(404)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                server.saves += 1
                self._head(303, location=f"/saved?n={server.saves}")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ListWatch:
    """Polls the target list and notes whether the tab was ever listed with
    an empty url."""

    def __init__(self, port, target_id):
        self.seen_empty = 0
        self._stop = threading.Event()

        def poll():
            while not self._stop.is_set():
                try:
                    entry = next((p for p in pages(port) if p["id"] == target_id), None)
                except OSError:
                    continue
                if entry is not None and entry.get("url") == "":
                    self.seen_empty += 1

        self._thread = threading.Thread(target=poll, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()


def wait_loaded(page, n, timeout=15):
    """Until the page of the n-th save has loaded; a check that lands while a
    document is being replaced fails and is tried again."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if page.eval(f"location.search === '?n={n}' && document.readyState === 'complete'"):
                return
        except RuntimeError:
            pass
        time.sleep(0.02)
    raise AssertionError(f"the page of save {n} never loaded")


@pytest.fixture
def app():
    server = AppServer()
    yield server
    server.close()


def test_scans_while_a_posted_form_commits_never_show_the_start_page(an, chromium_factory, app):
    chrome = chromium_factory(extra_args=("--window-size=1280,800",)).port
    # The test drives the browser's own blank tab, chosen before the scanner
    # starts: the scanner adopts that tab, and opens, closes or replaces none.
    tab = pages(chrome)[0]["id"]
    scanner = an.BrowserScanner(port=chrome)
    scanner.start()
    assert [p["id"] for p in pages(chrome)] == [tab]
    with PageDriver(chrome, tab, timeout=30) as page:
        page.navigate(app.url + "/form")
        watch = ListWatch(chrome, tab)
        try:
            for n in range(1, 31):
                page.fire("Runtime.evaluate", {"expression": "document.forms[0].submit()"})
                scanner.scan_elements()
                assert "Ready when you are" not in scanner.get_scan_data()[0], f"round {n}"
                wait_loaded(page, n)
                assert page.eval("document.title") == f"Saved {n}", f"round {n}"
                scanner.scan_elements()
                assert f"Saved {n}" in scanner.get_scan_data()[0], f"round {n}"
        finally:
            watch.stop()
            scanner.stop()
    # The fixture does open the moment the start page used to fall into.
    assert watch.seen_empty > 0


@pytest.mark.parametrize("blank", ["about:blank", "chrome://new-tab-page/"])
def test_every_listed_blank_page_gets_the_start_page(an, chromium_factory, blank):
    # The browser's own new-tab page refuses markup written by a script; it
    # is painted all the same, and never left emptied.
    chrome = chromium_factory().port
    tab = pages(chrome)[0]["id"]
    # The browser's own new-tab page is a large app of its own: on a loaded
    # machine it takes far longer to load than a plain page.
    with PageDriver(chrome, tab, timeout=60) as page:
        page.send("Page.navigate", {"url": blank})
        page.wait_for(f"location.href == {blank!r} && document.readyState == 'complete'", timeout=60)
        scanner = an.BrowserScanner(port=chrome)
        scanner.start()
        try:
            scanner.scan_elements()
            assert "Ready when you are" in scanner.get_scan_data()[0]
            assert page.eval("location.href") == blank
            assert page.eval("document.querySelector('h1') && document.querySelector('h1').textContent") == "Corvane"
            assert [p["id"] for p in pages(chrome)] == [tab]
        finally:
            scanner.stop()
