"""A small DevTools client on the standard library alone: starts a headless
Chromium, speaks the WebSocket framing, sends commands and keeps replies as
the raw message bytes. Used to capture fixture replies and by the benchmark."""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

CHROMIUM = os.environ.get("AN_CHROMIUM", "/usr/bin/chromium")


def browser_flags(extra=()):
    flags = [
        "--headless=new", "--disable-gpu", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run",
        "--no-default-browser-check", "--mute-audio", "--hide-scrollbars",
        "--window-size=1280,800",
    ]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags + list(extra)


class Browser:
    """A headless Chromium of our own, ended by its pid."""

    def __init__(self, extra_flags=()):
        self.profile = tempfile.mkdtemp(prefix="an-chromium-")
        self.proc = subprocess.Popen(
            [CHROMIUM, *browser_flags(extra_flags), "--remote-debugging-port=0",
             f"--user-data-dir={self.profile}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        marker = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while True:
            if os.path.exists(marker):
                lines = open(marker).read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    self.port = int(lines[0])
                    self.ws_path = lines[1]
                    break
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("chromium did not start")
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Cdp:
    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(req.encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("handshake failed")
            buf += chunk
        head, self.rest = buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(head.decode(errors="replace"))
        self.next_id = 0
        self.events = []

    def _read(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("connection closed")
            self.rest += chunk
        out, self.rest = self.rest[:n], self.rest[n:]
        return out

    def recv(self):
        parts = []
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            op = b0 & 0x0F
            if op == 9:  # ping
                self._send(payload, 10)
                continue
            if op in (1, 2, 0):
                parts.append(payload)
                if b0 & 0x80:
                    return b"".join(parts)
            elif op == 8:
                raise RuntimeError("closed by the browser")

    def _send(self, data, op=1):
        head = bytes([0x80 | op])
        n = len(data)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data)) if n < 4096 else \
            (int.from_bytes(data, "big") ^ int.from_bytes((mask * (n // 4 + 1))[:n], "big")).to_bytes(n, "big")
        self.sock.sendall(head + mask + masked)

    def send_raw(self, method, params=None, session=None):
        """The reply message as bytes."""
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self._send(json.dumps(msg).encode())
        while True:
            raw = self.recv()
            if b'"method"' in raw[:64] or (b'"id"' not in raw[:32] and b'"method"' in raw):
                self.events.append(json.loads(raw))
                continue
            head = raw[:40]
            if f'"id":{self.next_id},'.encode() in head or f'"id":{self.next_id}}}'.encode() in head:
                return raw

    def send(self, method, params=None, session=None):
        reply = json.loads(self.send_raw(method, params, session))
        if "error" in reply:
            raise RuntimeError(f"{method} -> {reply['error']}")
        return reply.get("result", {})

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, ev in enumerate(self.events):
                if ev.get("method") == method:
                    return self.events.pop(i)
            if time.monotonic() > deadline:
                raise TimeoutError(method)
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                raw = self.recv()
            finally:
                self.sock.settimeout(60)
            msg = json.loads(raw)
            if "method" in msg:
                self.events.append(msg)

    def open_page(self, url):
        """A new tab at `url`, attached; returns (target id, session id)."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.send("Page.enable", {}, session)
        self.events.clear()
        self.send("Page.navigate", {"url": url}, session)
        self.wait_event("Page.loadEventFired")
        return target, session

    def close(self):
        self.sock.close()
