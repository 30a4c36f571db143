"""A small DevTools client for tests: talks to one page target over its own
WebSocket (the browser allows several clients at once), so tests can look
into the page and act on it beside the scanner under test."""
import base64
import json
import os
import socket
import struct
import time
import urllib.parse

from browser_kit import devtools_json, page_targets


def pages(port):
    return page_targets(port)


def open_tab(port, url="about:blank"):
    return devtools_json(port, "/json/new?" + urllib.parse.quote(url, safe=""), "PUT")["id"]


def close_tab(port, target_id):
    devtools_json(port, "/json/close/" + target_id)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(p["id"] == target_id for p in pages(port)):
        time.sleep(0.05)


class PageDriver:
    """Runs CDP commands on one page target."""

    def __init__(self, port, target_id, timeout=10):
        self.port = port
        self.target_id = target_id
        self.timeout = timeout
        url = f"ws://127.0.0.1:{port}/devtools/page/{target_id}"
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        path = urllib.parse.urlparse(url).path
        self.sock.sendall(
            (
                f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
            ).encode()
        )
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("handshake closed")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.decode("latin-1"))
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _lost(self, what):
        """The error for a connection the browser ended, saying where the
        tab went: a closed connection alone cannot tell a tab that was
        closed or replaced from a browser that exited."""
        detached = [e.get("params", {}).get("reason") for e in self.events if e.get("method") == "Inspector.detached"]
        if detached:
            what += f" (detached: {detached[-1]})"
        try:
            listed = [(p["id"], p.get("url", "")) for p in pages(self.port)]
        except OSError as e:
            return ConnectionError(f"{what}: the browser no longer answers on port {self.port} ({e})")
        url = next((u for i, u in listed if i == self.target_id), None)
        if url is None:
            return ConnectionError(f"{what}: tab {self.target_id} is no longer listed; the pages are {listed}")
        return ConnectionError(f"{what}: tab {self.target_id} is still listed at {url!r}")

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise self._lost("socket closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _recv_message(self):
        parts = []
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                (n,) = struct.unpack("!H", self._read(2))
            elif n == 127:
                (n,) = struct.unpack("!Q", self._read(8))
            payload = self._read(n)
            op = b0 & 0x0F
            if op == 0x8:
                raise self._lost("closed by the browser")
            if op in (0x9, 0xA):
                continue
            parts.append(payload)
            if b0 & 0x80:
                return json.loads(b"".join(parts).decode("utf-8", "replace"))

    def send(self, method, params=None, timeout=None):
        self.next_id += 1
        mid = self.next_id
        self._send_text(json.dumps({"id": mid, "method": method, "params": params or {}}))
        self.sock.settimeout(timeout or self.timeout)
        while True:
            msg = self._recv_message()
            if msg.get("id") == mid:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg.get("result", {})
            if "method" in msg:
                self.events.append(msg)

    def fire(self, method, params=None):
        """Sends without reading the reply (for commands that end the page)."""
        self.next_id += 1
        self._send_text(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))

    def eval(self, expression, await_promise=False):
        r = self.send(
            "Runtime.evaluate",
            {"expression": expression, "returnByValue": True, "awaitPromise": await_promise},
        )
        if "exceptionDetails" in r:
            raise RuntimeError(f"page script failed: {r['exceptionDetails']}")
        return r.get("result", {}).get("value")

    def wait_for(self, expression, timeout=10, interval=0.05):
        """Evaluates until the value is truthy; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"page never satisfied: {expression} (last {value!r})")
            time.sleep(interval)

    def wait_event(self, method, timeout=15):
        """Reads until an event with that method has arrived (kept in
        `events`); returns it."""
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e.get("method") == method:
                    return e
            if time.monotonic() > deadline:
                raise AssertionError(f"no {method} event")
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                msg = self._recv_message()
            except socket.timeout:
                continue
            if "method" in msg:
                self.events.append(msg)

    def navigate(self, url, timeout=15):
        self.send("Page.enable")
        self.events.clear()
        self.send("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired", timeout)
