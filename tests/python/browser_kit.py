"""Test kit for everything that needs a real browser or real pages.

- `free_port()`: a loopback TCP port nobody listens on right now.
- `CLOSED_NETWORK_FLAGS`: the switches that keep Chromium off the network
  (no background requests, component updates, sync or first-run pages).
- `start_chromium(...)`: Debian's chromium, headless, on a port (by default
  one it chooses itself), with a profile directory; returns a `Browser` that
  is ended by its own pid.
- `write_chromium_wrapper(dir)`: a `chromium` script (and `google-chrome`
  beside it) for the front of PATH that adds the closed-network flags, so
  that code which starts the browser by itself starts it safely here.
- Both start the browser without LD_PRELOAD: the sanitizer pass preloads
  its runtime into Python, and the browser is no part of what it checks.
- `PageServer`: a local HTTP server for fixture pages on 127.0.0.1, with
  answers whose body follows their head later, WebSocket endpoints that
  answer what the page sends or tick on their own, and event streams that
  bring a job's result some time after the job was posted.
- `devtools_json(port, path, method)`: one DevTools HTTP request.
- `POPUP_PAGES`: pages for a `PageServer` where /opener opens /popup, whose
  form posts to /saved, which answers its opener and closes the popup (or
  the popup closes itself at once with "Close now").

The fixtures in conftest.py build on these (`chromium`, `page_server`,
`chromium_factory`).
"""
import base64
import contextlib
import hashlib
import http.server
import json
import mimetypes
import os
import pathlib
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.parse
import urllib.request

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"

CLOSED_NETWORK_FLAGS = [
    "--headless=new",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-default-apps",
    "--disable-features=Translate,MediaRouter,OptimizationHints",
    "--metrics-recording-only",
    "--password-store=basic",
    "--use-mock-keychain",
]
if os.geteuid() == 0:
    CLOSED_NETWORK_FLAGS.append("--no-sandbox")

# Never through a proxy: every request of the kit goes to 127.0.0.1.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def free_port():
    """A loopback port that nothing listens on (bound once, then released)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def devtools_json(port, path, method="GET", timeout=5):
    """The parsed answer of a DevTools HTTP endpoint (text when not JSON)."""
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method)
    with _opener.open(req, timeout=timeout) as resp:
        body = resp.read().decode("utf-8", "replace")
    try:
        return json.loads(body)
    except ValueError:
        return body


def page_targets(port):
    """The `page` entries of /json/list."""
    return [t for t in devtools_json(port, "/json/list") if t.get("type") == "page"]


def wait_devtools(port, timeout=30, need_page=True):
    """Waits until the browser on `port` answers (and lists a page)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            version = devtools_json(port, "/json/version", timeout=2)
            if version.get("webSocketDebuggerUrl") and (not need_page or page_targets(port)):
                return version
        except (OSError, ValueError, AttributeError):
            pass
        time.sleep(0.05)
    raise TimeoutError(f"no DevTools answer on port {port} within {timeout} s")


def end_process(pid, proc=None, timeout=10):
    """Ends one process by its pid: SIGTERM, then SIGKILL, and reaps it when
    it is a child of ours."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if proc is not None:
                if proc.poll() is not None:
                    return
            else:
                try:
                    done, _ = os.waitpid(pid, os.WNOHANG)
                    if done == pid:
                        return
                except ChildProcessError:
                    # Not our child: gone once kill finds nothing (or a zombie).
                    if not _alive(pid):
                        return
            time.sleep(0.05)
    if proc is not None:
        proc.wait(timeout=timeout)


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except (OSError, IndexError):
        return True


class Browser:
    """A running chromium: `port`, `profile`, `pid`; `stop()` ends it."""

    def __init__(self, proc, port, profile):
        self.proc = proc
        self.port = port
        self.profile = pathlib.Path(profile)
        self.pid = proc.pid

    def stop(self):
        end_process(self.pid, self.proc)

    def pages(self):
        return page_targets(self.port)


def _active_port(profile, timeout):
    """The DevTools port a browser started on port 0 chose, from the file it
    writes into its profile."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            first = (pathlib.Path(profile) / "DevToolsActivePort").read_text().split("\n", 1)[0]
            if first.isdigit() and 0 < int(first) < 65536:
                return int(first)
        except OSError:
            pass
        time.sleep(0.05)
    raise TimeoutError(f"no DevTools port in {profile} within {timeout} s")


def start_chromium(port=None, profile=None, extra_args=(), timeout=30):
    """Starts headless chromium with the closed-network flags and waits until
    its DevTools endpoint lists a page. Without a port the browser chooses a
    free one itself: a port chosen here may be taken by another process
    before the browser binds it, and that browser never answers."""
    if profile is None:
        import tempfile

        profile = tempfile.mkdtemp(prefix="an-chromium-")
    # A killed browser's file would name its old port.
    (pathlib.Path(profile) / "DevToolsActivePort").unlink(missing_ok=True)
    args = [CHROMIUM, f"--remote-debugging-port={port or 0}", f"--user-data-dir={profile}",
            *CLOSED_NETWORK_FLAGS, *extra_args, "about:blank"]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, close_fds=True, env=env)
    browser = Browser(proc, port, profile)
    try:
        if not port:
            browser.port = _active_port(profile, timeout)
        wait_devtools(browser.port, timeout)
    except BaseException:
        browser.stop()
        raise
    return browser


def write_chromium_wrapper(directory):
    """Writes an executable `chromium` into `directory` that runs the real one
    with the closed-network flags in front of its own arguments."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    wrapper = directory / "chromium"
    flags = " ".join(f"'{f}'" for f in CLOSED_NETWORK_FLAGS)
    wrapper.write_text(f'#!/bin/sh\nunset LD_PRELOAD\nexec {CHROMIUM} {flags} "$@"\n')
    wrapper.chmod(0o755)
    # The launcher tries google-chrome before chromium: on a machine that has
    # it installed, the name must lead to the wrapper too.
    (directory / "google-chrome").symlink_to(wrapper)
    return wrapper


def lock_pid(profile):
    """The pid in a profile's SingletonLock, or None."""
    try:
        target = os.readlink(pathlib.Path(profile) / "SingletonLock")
    except OSError:
        return None
    tail = target.rsplit("-", 1)[-1]
    return int(tail) if tail.isdigit() else None


class PageServer:
    """Serves fixture pages on 127.0.0.1. `add(path, body, content_type=...)`
    registers a page and returns its URL (`delay` seconds before the answer,
    `body_delay` seconds between its head and its body, extra `headers` such
    as a Location for a redirect status); `url(path)` builds one. Requests
    are recorded in `requests` (method, path).

    `add_socket(path, answer_delay=..., frames=..., tick=...)` makes `path` a
    WebSocket endpoint: every text the page sends is answered `answer_delay`
    seconds later in `frames` frames ("<text> 1/3" ...), and with `tick` it
    also sends "tick <n>" that often on its own. `add_stream(path, job,
    delay)` makes `path` an event stream and `job` a URL that answers at once
    and, `delay` seconds later, sends "done <body>" on every open stream;
    `add_stream(path, tick=...)` makes one that sends "tick <n>" that often.
    `add_folder(prefix, folder)` serves the files under `folder` at
    `prefix/...` (a library's own files, for pages that load them)."""

    def __init__(self):
        self.pages = {}
        self.sockets = {}
        self.jobs = {}
        self.ticking = {}
        self.streams = []
        self.folders = {}
        self.requests = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _serve(self):
                server.requests.append((self.command, self.path))
                path = self.path.split("?", 1)[0]
                if path in server.sockets and self.headers.get("Upgrade", "").lower() == "websocket":
                    server._socket(self, *server.sockets[path])
                    return
                if path in server.jobs:
                    server._job(self, *server.jobs[path])
                    return
                if path in server.ticking or any(path == stream for stream, _ in server.jobs.values()):
                    server._stream(self, server.ticking.get(path))
                    return
                page = server.pages.get(path) or server._folder_file(path)
                if page is None:
                    self.send_error(404)
                    return
                body, ctype, status, delay, headers, body_delay = page
                # A posted form is read whole before the answer, as a real
                # server does, so the browser never sees its upload cut.
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if delay:
                    time.sleep(delay)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if body_delay:
                    self.wfile.flush()
                    time.sleep(body_delay)
                if self.command != "HEAD":
                    self.wfile.write(body)

            do_GET = do_POST = do_HEAD = _serve

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def add(self, path, body, content_type="text/html; charset=utf-8", status=200, delay=0.0, headers=None,
            body_delay=0.0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.pages[path] = (body, content_type, status, delay, dict(headers or {}), body_delay)
        return self.url(path)

    def add_folder(self, prefix, folder):
        self.folders[prefix.rstrip("/") + "/"] = pathlib.Path(folder).resolve()
        return self.url(prefix.rstrip("/") + "/")

    def _folder_file(self, path):
        for prefix, folder in self.folders.items():
            if not path.startswith(prefix):
                continue
            # Only files under the folder, whatever the path spells; a link
            # the folder holds is its own (a packaged library links its
            # files from the package's other folders).
            file = pathlib.Path(os.path.normpath(folder / urllib.parse.unquote(path[len(prefix):])))
            if file.is_relative_to(folder) and file.is_file():
                ctype = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
                if ctype.startswith("text/") or ctype.endswith("javascript"):
                    ctype += "; charset=utf-8"
                return file.read_bytes(), ctype, 200, 0.0, {}, 0.0
        return None

    def add_socket(self, path, answer_delay=0.0, frames=1, tick=None):
        self.sockets[path] = (answer_delay, frames, tick)
        return self.url(path).replace("http:", "ws:", 1)

    def add_stream(self, path, job=None, delay=0.0, tick=None):
        if job:
            self.jobs[job] = (path, delay)
        if tick:
            self.ticking[path] = tick
        return self.url(path)

    def _socket(self, handler, answer_delay, frames, tick):
        # The handshake by hand: the accept key is the client's key with the
        # protocol's fixed suffix, hashed.
        key = handler.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        handler.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        handler.wfile.flush()
        closed = threading.Event()
        write_lock = threading.Lock()

        def send(text):
            data = text.encode()
            head = struct.pack("!BB", 0x81, len(data)) if len(data) < 126 else struct.pack("!BBH", 0x81, 126, len(data))
            with write_lock:
                try:
                    handler.wfile.write(head + data)
                    handler.wfile.flush()
                except OSError:
                    closed.set()

        def ticks():
            n = 0
            while not closed.wait(tick):
                n += 1
                send(f"tick {n}")

        def answer(text):
            if not closed.wait(answer_delay):
                for k in range(frames):
                    send(f"{text} {k + 1}/{frames}")

        if tick:
            threading.Thread(target=ticks, daemon=True).start()
        rfile = handler.rfile
        try:
            while not closed.is_set():
                head = rfile.read(2)
                if len(head) < 2:
                    break
                n = head[1] & 0x7F
                if n == 126:
                    (n,) = struct.unpack("!H", rfile.read(2))
                elif n == 127:
                    (n,) = struct.unpack("!Q", rfile.read(8))
                mask = rfile.read(4)
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(rfile.read(n)))
                if head[0] & 0x0F == 0x8:
                    break
                if head[0] & 0x0F == 0x1:
                    threading.Thread(target=answer, args=(data.decode("utf-8", "replace"),), daemon=True).start()
        except OSError:
            pass
        closed.set()
        handler.close_connection = True

    def _stream(self, handler, tick=None):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        handler.wfile.write(b": open\n\n")
        handler.wfile.flush()
        queue = []
        wake = threading.Condition()
        with self._lock:
            self.streams.append((queue, wake))
        ticks = 0
        try:
            while True:
                with wake:
                    wake.wait_for(lambda: queue, timeout=tick or 1)
                    items, queue[:] = list(queue), []
                if tick and not items:
                    ticks += 1
                    items = [f"tick {ticks}"]
                for item in items:
                    handler.wfile.write(f"data: {item}\n\n".encode())
                handler.wfile.write(b"" if items else b": still here\n\n")
                handler.wfile.flush()
        except OSError:
            pass
        finally:
            with self._lock:
                self.streams.remove((queue, wake))
        handler.close_connection = True

    def _job(self, handler, stream, delay):
        body = handler.rfile.read(int(handler.headers.get("Content-Length") or 0)).decode("utf-8", "replace")
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", "2")
        handler.end_headers()
        handler.wfile.write(b"{}")

        def later():
            time.sleep(delay)
            with self._lock:
                streams = list(self.streams)
            for queue, wake in streams:
                with wake:
                    queue.append(f"done {body}")
                    wake.notify_all()

        threading.Thread(target=later, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@contextlib.contextmanager
def running_chromium(**kw):
    """`start_chromium` as a context manager."""
    browser = start_chromium(**kw)
    try:
        yield browser
    finally:
        browser.stop()


POPUP_PAGES = {
    # An "add another" link beside a field: the popup's answer fills the
    # field in the opener, then the popup closes itself.
    "/opener": "<!DOCTYPE html><title>Opener</title><p id=picked>none</p>"
               "<button onclick=\"window.open('/popup', 'add', 'popup,width=400,height=300')\">Add another</button>"
               "<script>function done(name) { document.getElementById('picked').textContent = name; }</script>",
    "/popup": "<!DOCTYPE html><title>Popup</title><form method=post action=/saved>"
              "<input name=n aria-label=Name value=fresh><button type=submit>Save</button></form>"
              "<button onclick='window.close()'>Close now</button>",
    "/saved": "<!DOCTYPE html><title>Saved</title><script>opener.done('fresh'); window.close();</script>",
}
