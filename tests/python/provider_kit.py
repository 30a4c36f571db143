"""A scripted stand-in for a model provider's HTTPS API, for the tests.

`ProviderServer` listens on 127.0.0.1 only, in plain HTTP or in TLS with a
certificate from a throwaway CA (`ScriptedPki`, made with the `openssl` command).
It records every request it reads (method, path, headers, raw body and the
connection it came on) and answers from a queue of `Reply` objects: a status,
headers and a body, gzip-encoded, delayed, cut short, or a raw byte string
such as a malformed status line. A queue item may also be a function of the
request (`Seen`) that returns the `Reply`, for answers that depend on what
the client sent. With the queue empty it answers 500.

Answer builders give each provider's answer shape: `chat_answer` (chat
completions), `messages_answer` (Anthropic Messages) and `gemini_answer`
(Gemini generateContent). `FakeGcloud` puts a scripted `gcloud` on PATH for the
Vertex AI tests: it logs every run and prints a configurable token.

The client in the module builds its trust store once per process from
SSL_CERT_FILE, so TLS requests are made in a fresh interpreter
(`conftest.run_fresh`) with `pki.env()` in its environment, while the server
runs in the test process.

`chat_answer` builds a chat-completions answer; `responses_answer` with
`output_message`, `output_call` and `output_reasoning` builds a Responses
answer. `compact` is the JSON text the module sends for a value (no white
space, keys in order, non-ASCII raw), so request bodies compare byte for byte.
"""
from __future__ import annotations

import dataclasses
import gzip as gzip_module
import json
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import threading
import time
from typing import Any


@dataclasses.dataclass
class Reply:
    status: int = 200
    body: Any = b""  # bytes, str, or a JSON value (dict/list) sent as JSON
    headers: list = dataclasses.field(default_factory=list)
    gzip: bool = False
    delay: float = 0.0  # seconds before the first byte
    truncate: int | None = None  # send only this many body bytes, then close
    raw: bytes | None = None  # sent as it stands instead of a built answer
    close: bool = False

    def encode(self) -> bytes:
        if self.raw is not None:
            return self.raw
        body = self.body
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        headers = list(self.headers)
        names = {k.lower() for k, _ in headers}
        if isinstance(self.body, (dict, list)) and "content-type" not in names:
            headers.append(("Content-Type", "application/json"))
        if self.gzip:
            body = gzip_module.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        headers.append(("Content-Length", str(len(body))))
        if self.truncate is not None:
            body = body[: self.truncate]
        head = f"HTTP/1.1 {self.status} Scripted\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers)
        return head.encode() + b"\r\n" + body


def json_reply(obj, status=200, **kw) -> Reply:
    return Reply(status=status, body=obj, **kw)


def chat_answer(content="", tool_calls=None, usage=None, **extra) -> dict:
    """A chat-completions answer as the three providers send it."""
    message = {"role": "assistant", "content": content}
    if tool_calls is not None:
        message["tool_calls"] = tool_calls
    answer = {"id": "chatcmpl-1", "object": "chat.completion", "model": "m", "choices": [{"index": 0, "message": message, "finish_reason": "stop"}]}
    if usage is not None:
        answer["usage"] = usage
    answer.update(extra)
    return answer


def compact(value) -> str:
    """The compact JSON text the module writes for `value`."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def responses_answer(*output, usage=None, status="completed", **extra) -> dict:
    """A Responses answer holding the given output items in order."""
    answer = {"id": "resp_1", "object": "response", "status": status, "model": "m", "output": list(output)}
    if usage is not None:
        answer["usage"] = usage
    answer.update(extra)
    return answer


def output_message(text, item_id="msg_1") -> dict:
    return {"type": "message", "id": item_id, "status": "completed", "role": "assistant",
            "content": [{"type": "output_text", "text": text, "annotations": []}]}


def output_call(name, arguments="{}", call_id="call_x", status="completed", is_async=True, **extra) -> dict:
    """A function_call item; arguments given as a dict are sent as JSON text."""
    if not isinstance(arguments, str):
        arguments = json.dumps(arguments)
    item = {"type": "function_call", "id": "fc_" + str(call_id), "call_id": call_id, "name": name,
            "arguments": arguments, "status": status}
    if is_async:
        item["async"] = True
    item.update(extra)
    return item


def output_reasoning(encrypted="gAAAA-sealed", item_id="rs_1") -> dict:
    item = {"type": "reasoning", "id": item_id, "summary": []}
    if encrypted is not None:
        item["encrypted_content"] = encrypted
    return item


def messages_answer(*blocks, usage=None, **extra) -> dict:
    """An Anthropic Messages answer; a str block is a text block."""
    content = [{"type": "text", "text": b} if isinstance(b, str) else b for b in blocks]
    answer = {"id": "msg_1", "type": "message", "role": "assistant", "model": "m", "content": content,
              "stop_reason": "tool_use"}
    if usage is not None:
        answer["usage"] = usage
    answer.update(extra)
    return answer


def tool_use(name, input=None, id="toolu_1") -> dict:
    """A tool_use block; id None leaves the id out."""
    block = {"type": "tool_use"}
    if id is not None:
        block["id"] = id
    block.update(name=name, input={} if input is None else input)
    return block


def gemini_answer(*parts, usage=None, **extra) -> dict:
    """A Gemini generateContent answer; a str part is a text part."""
    parts = [{"text": p} if isinstance(p, str) else p for p in parts]
    answer = {"candidates": [{"content": {"role": "model", "parts": parts}, "finishReason": "STOP"}],
              "modelVersion": "m"}
    if usage is not None:
        answer["usageMetadata"] = usage
    answer.update(extra)
    return answer


def function_call(name, args=None, id=None, signature=None) -> dict:
    """A functionCall part, with the provider's id and a thought signature
    when given."""
    call = {} if id is None else {"id": id}
    call.update(name=name, args={} if args is None else args)
    part = {"functionCall": call}
    if signature is not None:
        part["thoughtSignature"] = signature
    return part


FAKE_GCLOUD = """#!{python}
import json, os, subprocess, sys, time
folder = {folder!r}
config = json.load(open(os.path.join(folder, "config.json")))
with open(os.path.join(folder, "runs.log"), "a") as log:
    log.write(json.dumps({{"args": sys.argv[1:], "stdin": os.readlink("/proc/self/fd/0")}}) + "\\n")
with open(os.path.join(folder, "runs.log")) as log:
    n = sum(1 for _ in log)
if config["grandchild"]:
    # Holds our output pipes open long after we are gone.
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    open(os.path.join(folder, "grandchild.pid"), "w").write(str(child.pid))
time.sleep(config["delay"])
sys.stdout.write(config["out"].replace("{{n}}", str(n)))
sys.stderr.write(config["err"])
sys.exit(config["status"])
"""


class FakeGcloud:
    """A scripted `gcloud` in `folder/bin`. `env()` puts it first on PATH.
    Each run is logged (its arguments and what its standard input is); it
    prints `out` with "{n}" replaced by the run's number (1, 2, ...) and `err`,
    after `delay` seconds, then exits with `status`; `grandchild` leaves a
    process behind that holds the output pipes (its pid in grandchild.pid)."""

    def __init__(self, folder: pathlib.Path):
        self.folder = folder
        (folder / "bin").mkdir(parents=True, exist_ok=True)
        python = sys.executable if len(sys.executable) < 120 else "/usr/bin/env python3"
        script = folder / "bin" / "gcloud"
        script.write_text(FAKE_GCLOUD.format(python=python, folder=str(folder)))
        script.chmod(0o755)
        self.configure()

    def configure(self, out="tok-{n}\n", err="", status=0, delay=0.0, grandchild=False):
        (self.folder / "config.json").write_text(json.dumps(
            {"out": out, "err": err, "status": status, "delay": delay, "grandchild": grandchild}))

    def env(self):
        return {"PATH": f"{self.folder / 'bin'}:{os.environ.get('PATH', '')}"}

    def runs(self):
        log = self.folder / "runs.log"
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


@dataclasses.dataclass
class Seen:
    method: str
    path: str
    headers: list  # (name, value) pairs as received, in order
    body: bytes
    connection: int

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def json(self):
        return json.loads(self.body)


class ProviderServer:
    def __init__(self, tls: ssl.SSLContext | None = None):
        self._tls = tls
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.1)
        self.port = self._sock.getsockname()[1]
        self._lock = threading.Lock()
        self._queue: list[Reply] = []
        self.requests: list[Seen] = []
        self.tls_failures = 0
        self._stop = threading.Event()
        self._conn_ids = 0
        self._conns: list[socket.socket] = []
        self._threads: list[threading.Thread] = []
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    # -- scripting
    @property
    def scheme(self):
        return "https" if self._tls else "http"

    def url(self, path="/v1/chat/completions", host="127.0.0.1"):
        return f"{self.scheme}://{host}:{self.port}{path}"

    def push(self, *replies):
        with self._lock:
            self._queue.extend(replies)

    def pending(self):
        with self._lock:
            return len(self._queue)

    def close(self):
        self._stop.set()
        self._thread.join()
        self._sock.close()
        with self._lock:
            conns = list(self._conns)
        for c in conns:  # wakes the threads parked on kept-alive connections
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self._threads:
            t.join(timeout=2)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- serving
    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except (socket.timeout, OSError):
                continue
            self._conn_ids += 1
            with self._lock:
                self._conns.append(conn)
            t = threading.Thread(target=self._serve, args=(conn, self._conn_ids), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve(self, conn: socket.socket, conn_id: int):
        try:
            conn.settimeout(10)
            if self._tls:
                try:
                    conn = self._tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    with self._lock:
                        self.tls_failures += 1
                    return
            buf = b""
            while not self._stop.is_set():
                while b"\r\n\r\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                method, path, _ = lines[0].split(" ", 2)
                headers = []
                for line in lines[1:]:
                    k, _, v = line.partition(":")
                    headers.append((k, v.strip()))
                length = int(next((v for k, v in headers if k.lower() == "content-length"), "0"))
                while len(buf) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                body, buf = buf[:length], buf[length:]
                with self._lock:
                    seen = Seen(method, path, headers, body, conn_id)
                    self.requests.append(seen)
                    reply = self._queue.pop(0) if self._queue else Reply(status=500, body="no reply queued")
                if callable(reply):
                    try:
                        reply = reply(seen)
                    except Exception as e:  # the test's own fault, shown to the client
                        reply = Reply(status=500, body=f"scripted reply failed: {type(e).__name__}: {e}")
                end = time.monotonic() + reply.delay
                while time.monotonic() < end and not self._stop.is_set():
                    time.sleep(0.02)
                conn.sendall(reply.encode())
                if reply.close or reply.truncate is not None or reply.raw is not None:
                    return
        except OSError:
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass


class ScriptedPki:
    """A throwaway CA and server certificates, made with the openssl command."""

    def __init__(self, folder: pathlib.Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.ca = self._ca("ca")
        self.other_ca = self._ca("other-ca")
        self.good = self._leaf("good", self.ca, "subjectAltName=IP:127.0.0.1,DNS:localhost")
        self.wrong_host = self._leaf("wrong-host", self.ca, "subjectAltName=DNS:wrong.invalid")
        self.untrusted = self._leaf("untrusted", self.other_ca, "subjectAltName=IP:127.0.0.1,DNS:localhost")

    def _run(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.folder)

    def _ca(self, name):
        self._run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN=Scripted {name}",
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return self.folder / f"{name}.pem"

    def _leaf(self, name, ca, san):
        ca_key = ca.with_suffix(".key")
        self._run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}")
        ext = self.folder / f"{name}.ext"
        ext.write_text(f"{san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        self._run("x509", "-req", "-in", f"{name}.csr", "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial",
                  "-out", f"{name}.pem", "-days", "2", "-extfile", str(ext))
        return (self.folder / f"{name}.pem", self.folder / f"{name}.key")

    def server_context(self, leaf) -> ssl.SSLContext:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(str(leaf[0]), str(leaf[1]))
        return ctx

    def env(self):
        """Environment for a fresh interpreter that trusts this CA only (besides
        the built-in roots)."""
        return {"SSL_CERT_FILE": str(self.ca)}


PROVIDER_KEYS = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY", "GROQ_API_KEY", "CEREBRAS_API_KEY",
                 "TOGETHER_API_KEY", "OPENROUTER_API_KEY", "PERPLEXITY_API_KEY"]
