"""Runs the web agent on one task from the command line.

    python -m Corvane.run_agent "find the cheapest flight to Lisbon" [options]

The API key comes from the provider's environment variable (GROQ_API_KEY,
OPENAI_API_KEY, ...) or from a .env file above the package. The browser runs
headless unless --show-browser is given; it is launched on the DevTools port
when nothing listens there yet, and then ended when the run ends, however it
ends. A browser found on the port is used as it runs and left running. The
first Ctrl-C asks the agent to stop after what it is doing; the second
abandons the run; once the result line is out, a press does nothing.

With --history FILE the history is saved to FILE after every finished step
and at the end, each time whole (a new file, flushed to the disk, put in the
old one's place), so a run that is killed, or a machine that loses power,
loses at most the step it was in and the next run resumes from the steps
before it. FILE, when it exists, must be a regular file (not a link, a FIFO,
a device or a folder).

The result is printed as JSON on the last line; the exit status is 0 for
"success", 3 for "incomplete", 2 for "error" and 1 when the agent could not
start (a history file that cannot be resumed from or written included) or the
history could not be written.
"""
from __future__ import annotations

import argparse
import array
import contextlib
import errno
import http.client
import json
import operator
import os
import re
import signal
import socket
import stat
import sys
import tempfile
import threading
import time

# A model of each provider's catalog, so that a key alone is enough.
DEFAULT_MODELS = {
    "groq": "qwen3.8-27b",
    "together": "inkling",
    "cerebras": "qwen-3.8-27b",
    "openai": "gpt-6-astra",
    "anthropic": "claude-sonnet-5",
    "google": "gemini-3.6-flash",
    "openrouter": "claude-sonnet-5",
    "perplexity": "claude-sonnet-5",
}

KEY_VARIABLES = {
    "groq": "GROQ_API_KEY",
    "together": "TOGETHER_API_KEY",
    "cerebras": "CEREBRAS_API_KEY",
    "openai": "OPENAI_API_KEY",
    "anthropic": "ANTHROPIC_API_KEY",
    "google": "GOOGLE_API_KEY",
    "openrouter": "OPENROUTER_API_KEY",
    "perplexity": "PERPLEXITY_API_KEY",
}

EXIT_STATUS = {"success": 0, "incomplete": 3, "error": 2}


def parse_args(argv):
    p = argparse.ArgumentParser(prog="run.sh", description="Run the web agent on one task.")
    p.add_argument("task", help="what the agent should do, in plain language")
    p.add_argument("--provider", default="groq", choices=sorted(DEFAULT_MODELS), help="model provider (default: groq)")
    p.add_argument("--model", help="model id (default: the provider's catalog model)")
    p.add_argument("--speed", choices=["quality", "fast"], default="quality")
    p.add_argument("--show-browser", action="store_true", help="show the browser window instead of running headless")
    p.add_argument("--port", type=int, default=None, help="DevTools port of the browser (default: 9222)")
    p.add_argument("--profile", default=None, help="browser profile directory (default: one per port under ~/.corvane)")
    p.add_argument("--session-id", default=None, help="name of this session's scratchpad folder")
    p.add_argument("--save-conversation", action="store_true",
                   help="write the conversation log into ./conversation and ./raw_reasoning")
    p.add_argument("--history", default=None, metavar="FILE",
                   help="JSON history to resume from; the run's history is written back to it")
    return p.parse_args(argv)


class HistoryError(Exception):
    """A history file that cannot be resumed from; the text names the file and the fault."""


NOT_REGULAR = ((stat.S_ISLNK, "a link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
               (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def not_regular(mode):
    """None for a regular file, else what the entry is, as a refusal names it."""
    if stat.S_ISREG(mode):
        return None
    return next((name for test, name in NOT_REGULAR if test(mode)), "not a file")


def read_history(path):
    """The history to resume from: None when there is no file yet, else its object, checked."""
    if not path:
        return None
    try:
        kind = not_regular(os.lstat(path).st_mode)
    except (FileNotFoundError, NotADirectoryError):  # no file there: the write check says what stands in the way
        return None
    except OSError as e:
        raise HistoryError(f"{path}: cannot be read: {e.strerror or e}") from None
    # Only a regular file in the path's place: the save puts its file there,
    # never through a link, and a FIFO or a device would hold the start (or
    # never end) before anything runs. Opened without blocking and without
    # following a link put there since the look.
    if kind is None:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as e:
            if e.errno != errno.ELOOP:
                raise HistoryError(f"{path}: cannot be read: {e.strerror or e}") from None
            kind = "a link"
    if kind is not None:
        raise HistoryError(f"{path}: is {kind}, not a regular file")
    try:
        with open(fd, "rb") as f:
            kind = not_regular(os.fstat(f.fileno()).st_mode)
            if kind is None:
                raw = f.read()
    except OSError as e:
        raise HistoryError(f"{path}: cannot be read: {e.strerror or e}") from None
    if kind is not None:
        raise HistoryError(f"{path}: is {kind}, not a regular file")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise HistoryError(f"{path}: is not UTF-8 text") from None
    if not text.strip():
        raise HistoryError(f"{path}: is empty; a history file holds a JSON object") from None
    try:
        data = json.loads(text)
    except ValueError as e:
        raise HistoryError(f"{path}: is not valid JSON ({e})") from None
    except RecursionError:
        raise HistoryError(f"{path}: is nested too deeply to be read") from None
    if not isinstance(data, dict):
        raise HistoryError(f"{path}: holds a JSON {json_type(data)}; a history file holds a JSON object")
    task = data.get("task")
    if task is not None and not isinstance(task, str):
        raise HistoryError(f"{path}: \"task\" is a JSON {json_type(task)}, not a string")
    for field, allowed, wanted in (("assistant_messages", (str,), "strings"),
                                   ("tool_responses", (str, type(None)), "strings or nulls")):
        value = data.get(field)
        if value is None:
            continue
        if not isinstance(value, list):
            raise HistoryError(f"{path}: \"{field}\" is a JSON {json_type(value)}, not a list of {wanted}")
        for i, item in enumerate(value):
            if not isinstance(item, allowed):
                raise HistoryError(f"{path}: \"{field}\" item {i} is a JSON {json_type(item)}, not one of {wanted}")
    return data


def json_type(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "list"
    return "object"


class WriteAbandoned(Exception):
    """The history write was given up at the user's second Ctrl-C; the old file stands."""


class HistoryFile:
    """The history file of a run: written whole after every finished step and
    at the end, next to its place and then put there, so that a failure, an
    abandonment or a kill leaves the old file or the new one and never a part.

    The file is the JSON object the reader takes (`read_history`), laid out as
    `json.dump(..., indent=1)` lays it out. A long history is not encoded
    again at every step: the file remembers where each item of the two lists
    it last wrote ends, and a save copies what it has in common with that
    file (every step but the newest, as a rule) from that file inside the
    kernel, and encodes only the items that are new or were replaced.

    The new file is flushed to the disk before it takes the old one's place,
    and the folder after, so that a power cut leaves the old file or the new
    one whole. With the flushes a 300-step history is saved in about 10 ms,
    nearly all of it the disk's flush, a small part of a step that waits
    seconds for the model; a 50 MB one in some 200 ms on a loaded machine,
    most of it the file system writing the new file out, as it did before
    the flushes (bench/history_save.py).
    """

    _HEAD = '{{\n "task": {},\n "assistant_messages": ['
    _MIDDLE = ',\n "tool_responses": ['
    _TAIL = "\n}"
    _CHUNK = 1 << 20  # bytes gathered before a write, and between looks at an abandonment

    def __init__(self, path, task):
        self.path = path
        self.directory, self.name = os.path.split(os.path.abspath(path))
        # JSON escapes keep every text the run had, lone surrogates included.
        self._encode = json.JSONEncoder(ensure_ascii=True).encode
        self._head = self._HEAD.format(self._encode(task))
        self._written = None  # what the file in place holds, when this object wrote it

    def check_writable(self):
        """Refuses, with a HistoryError that says why, a history file that could
        not be written where it goes; removes what an earlier run that was
        killed while saving left beside it."""
        where = self.directory
        if not os.path.isdir(where):
            what = f"{where} is not a folder" if os.path.exists(where) else f"the folder {where} does not exist"
            raise HistoryError(f"{self.path}: cannot be written: {what}")
        self._remove_leftovers()
        try:
            fd, probe = tempfile.mkstemp(prefix=self.name + ".", suffix=".tmp", dir=where)
        except OSError as e:
            raise HistoryError(f"{self.path}: cannot be written in {where}: {e.strerror or e}") from None
        os.close(fd)
        os.unlink(probe)

    def _remove_leftovers(self):
        # Named as tempfile.mkstemp names ours; only plain files, never a link.
        ours = re.compile(re.escape(self.name) + r"\.[a-z0-9_]{8}\.tmp")
        try:
            names = os.listdir(self.directory)
        except OSError:
            return
        for name in names:
            if not ours.fullmatch(name):
                continue
            leftover = os.path.join(self.directory, name)
            try:
                if stat.S_ISREG(os.lstat(leftover).st_mode):
                    os.unlink(leftover)
            except OSError:
                pass

    def save(self, assistant_messages, tool_responses, abandoned=lambda: False):
        """Writes the two lists (any iterables of texts and Nones) as the file."""
        lists = (list(assistant_messages), list(tool_responses))
        old = self._written if self._in_place() else None
        common = [0, 0]
        if old:
            common = [_common_prefix(new, before) for new, before in zip(lists, old["lists"])]
            if all(k == len(new) == len(before) for k, new, before in zip(common, lists, old["lists"])):
                return  # nothing changed since the last save
        fd, tmp = tempfile.mkstemp(prefix=self.name + ".", suffix=".tmp", dir=self.directory)
        try:
            with _Output(fd, abandoned) as out, (open(self.path, "rb", buffering=0) if old else contextlib.nullcontext()) as src:
                if old and os.fstat(src.fileno()).st_ino != old["ino"]:
                    raise OSError("the history file was replaced during the save")
                ends = []
                out.text(self._head)
                for i, (items, k) in enumerate(zip(lists, common)):
                    if i:
                        out.text(self._MIDDLE)
                    start = out.position
                    list_ends = old["ends"][i][:k] if old else array.array("q")
                    if k:
                        out.copy(src.fileno(), old["starts"][i], list_ends[-1])
                    for n in range(k, len(items)):
                        out.text(("\n  " if n == 0 else ",\n  ") + self._encode(items[n]))
                        list_ends.append(out.position - start)
                    out.text("\n ]" if items else "]")
                    ends.append((start, list_ends))
                out.text(self._TAIL)
                out.flush()
                # On the disk before it takes the old file's place: after a
                # power cut the name holds the old file or the whole new one,
                # never one the file system had not written out yet.
                os.fsync(fd)
                done = os.fstat(fd)
            if abandoned():
                raise WriteAbandoned
            os.replace(tmp, self.path)
            _sync_folder(self.directory)
        except BaseException:
            self._written = None
            try:
                os.unlink(tmp)
            except OSError:
                pass
            raise
        self._written = {"lists": lists, "starts": [s for s, _ in ends], "ends": [e for _, e in ends],
                         "ino": done.st_ino, "dev": done.st_dev, "size": done.st_size,
                         "mtime": done.st_mtime_ns}

    def _in_place(self):
        """Whether the file in place is still the one this object wrote last."""
        w = self._written
        if not w:
            return False
        try:
            st = os.stat(self.path)
        except OSError:
            return False
        return (st.st_ino, st.st_dev, st.st_size, st.st_mtime_ns) == (w["ino"], w["dev"], w["size"], w["mtime"])


def _sync_folder(directory):
    """Puts a rename in the folder on the disk, so that it is not undone by a
    power cut."""
    fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    except OSError as e:
        # Some file systems cannot sync a folder; their renames are as safe as they get.
        if e.errno not in (errno.EINVAL, errno.ENOTSUP, errno.EBADF):
            raise
    finally:
        os.close(fd)


def _common_prefix(items, before):
    """How many items at the start of both lists are the very same objects."""
    n = min(len(items), len(before))
    if n and items[n - 1] is before[n - 1] and items[0] is before[0]:
        # The usual case, steps added at the end: one pass at C speed.
        if all(map(operator.is_, items[:n], before[:n])):
            return n
    k = 0
    while k < n and items[k] is before[k]:
        k += 1
    return k


class _Output:
    """The temporary file being written: texts gathered into large writes,
    ranges of the old file copied by the kernel, and the byte position."""

    def __init__(self, fd, abandoned):
        self.fd = fd
        self.abandoned = abandoned
        self.position = 0  # bytes written so far, pending ones included
        self._pending = []
        self._pending_size = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)
        return False

    def text(self, text):
        self._pending.append(text)
        self._pending_size += len(text)
        self.position += len(text)  # ASCII: one byte a character
        if self._pending_size >= HistoryFile._CHUNK:
            self.flush()

    def flush(self):
        if self.abandoned():
            raise WriteAbandoned
        data = "".join(self._pending).encode("ascii")
        self._pending, self._pending_size = [], 0
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def copy(self, src, offset, count):
        self.flush()
        self.position += count
        while count > 0:
            step = min(count, 64 * HistoryFile._CHUNK)
            try:
                n = os.copy_file_range(src, self.fd, step, offset)
            except (AttributeError, OSError):
                # No copy in the kernel here: through our own buffer.
                data = os.pread(src, min(step, HistoryFile._CHUNK), offset)
                n = len(data)
                view = memoryview(data)
                while view:
                    view = view[os.write(self.fd, view):]
            if n == 0:
                raise OSError("the history file is shorter than it was written")
            offset += n
            count -= n
            if self.abandoned():
                raise WriteAbandoned


@contextlib.contextmanager
def saving_after_each_step(history):
    """The service built inside saves `history` after every finished step.

    Between two steps the service calls its host's compression controller
    with the run's own lists (`apply_pending`, before every step); the service
    is built with a controller of that class which also saves them there. The
    class is read once, when the service is built."""
    if history is None:
        yield
        return
    from Corvane.memory_compression import controller

    base = controller.CompressionController
    controller.CompressionController = _saving_controller(base, history)
    try:
        yield
    finally:
        controller.CompressionController = base


def _saving_controller(base, history):
    class SavingController(base):
        _steps_begun = 0
        _failed = False

        def reset(self):
            self._steps_begun = 0
            return super().reset()

        def apply_pending(self, assistant_messages, tool_responses, *rest):
            result = super().apply_pending(assistant_messages, tool_responses, *rest)
            # Before the first step nothing has finished: the file stays as the
            # run found it.
            if self._steps_begun:
                try:
                    history.save(assistant_messages, tool_responses)
                except Exception as e:  # the run goes on; the save at its end tries again
                    if not self._failed:
                        self._failed = True
                        print(f"warning: {history.path}: the history could not be saved after a step: {e}",
                              file=sys.stderr, flush=True)
            self._steps_begun += 1
            return result

    return SavingController


def port_holder(port, answer_limit=3.0):
    """What listens on the DevTools port: None (nothing), "devtools" (a
    browser's DevTools endpoint), "other" (a program that answers, but not as
    one) or "silent" (one that has not answered within `answer_limit`)."""
    try:
        probe = socket.create_connection(("127.0.0.1", port), timeout=0.25)
    except (OSError, OverflowError):  # nothing there, or no port at all (the service says so)
        return None
    probe.close()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=answer_limit)
    try:
        conn.request("GET", "/json/version")
        answer = conn.getresponse()
        body = answer.read(64 * 1024)
    except TimeoutError:
        return "silent"
    except (OSError, http.client.HTTPException):
        return "other"  # refused the request, closed, or answered in another protocol
    finally:
        conn.close()
    try:
        version = json.loads(body)
    except ValueError:
        return "other"
    if answer.status == 200 and isinstance(version, dict) and version.get("webSocketDebuggerUrl"):
        return "devtools"
    return "other"


# How long a port whose holder does not answer is waited for: a browser that
# is still starting (another run's, say) answers within it.
SILENT_PORT_WAIT = 30.0


def check_port(port, wait=SILENT_PORT_WAIT):
    """Says what is known of a port held by something else than a browser, at
    once for a program that answers otherwise and after `wait` seconds for one
    that does not answer; False when the run cannot use it."""
    started = time.monotonic()
    holder = port_holder(port)
    if holder == "silent":
        print(f"Something listens on port {port} and gives no DevTools answer; waiting up to {wait:g} s for one "
              "(or choose another port with --port)", flush=True)
        # One request at a time, each waiting for the rest of the time: the
        # holder's queue of connections is not filled by the wait.
        while holder == "silent" and (left := started + wait - time.monotonic()) > 0:
            holder = port_holder(port, answer_limit=left)
        if holder == "silent":
            print(f"error: something listens on port {port} and gave no DevTools answer in {wait:g} s; "
                  "end that program, or choose another port with --port", file=sys.stderr)
            return False
    if holder == "other":
        print(f"error: port {port} is held by a program that is not a browser's DevTools endpoint; "
              "end that program, or choose another port with --port", file=sys.stderr)
        return False
    return True


def _processes():
    """(pid, state, parent pid, process group) of every process now running."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 2:
            yield int(entry), fields[0], int(fields[1]), int(fields[2])


def launched_browsers():
    """The browsers this process launched: the agent starts nothing else that
    outlives a call, so they are its children that still run."""
    me = os.getpid()
    return [pid for pid, _, parent, _ in _processes() if parent == me]


def _groups_running(groups):
    """Those of the process groups in which a process still runs (one that
    has ended and only waits for its parent to reap it does not)."""
    return {group for _, state, _, group in _processes() if group in groups and state not in (b"Z", b"X")}


def end_launched_browsers(grace=10.0):
    """Ends the browsers this run launched, with their process groups (each
    runs in a session of its own, so its pid is its group's id): SIGTERM lets
    one close its profile cleanly, SIGKILL follows after `grace`. Returns once
    every process of those groups has ended, not only the browsers' own: a
    helper outlives its browser by a moment, and holds the profile until it
    ends. The browsers are our children, so their group ids stay theirs until
    we reap them here, and while a process of the group lives."""
    pids = launched_browsers()
    if not pids:
        return
    groups = set(pids)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in groups:
            try:
                os.killpg(pid, sig)
            except OSError:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
        deadline = time.monotonic() + grace
        while True:
            for pid in list(pids):
                try:
                    done, _ = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    done = pid
                if done == pid:
                    pids.remove(pid)
            groups = set(pids) | _groups_running(groups)
            if not groups or time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        if not groups:
            return


def result_line(result):
    """The result as one JSON line; with escapes when the text cannot be written as it is."""
    line = json.dumps(result, ensure_ascii=False)
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    try:
        line.encode(encoding)
    except (UnicodeEncodeError, LookupError):
        line = json.dumps(result, ensure_ascii=True)
    return line


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    from Corvane.web import agent_native

    stop = threading.Event()
    history = None
    try:
        prior = read_history(args.history)
        if args.history:
            # Checked before anything is started: a run whose history could not
            # be kept would be work lost.
            history = HistoryFile(args.history, str(prior.get("task") or args.task) if prior else args.task)
            history.check_writable()
    except HistoryError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    port = args.port if args.port is not None else agent_native.CHROME_PORT
    if not check_port(port):
        return 1
    try:
        return run(args, agent_native, stop, prior, history, port)
    finally:
        # After the result line a press changes nothing: the interpreter's
        # own shutdown must not be cut by one either.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        end_launched_browsers()


def run(args, agent_native, stop, prior, history, port):
    """Builds the service, runs the task and reports it; the exit status."""
    try:
        with saving_after_each_step(history):
            service = agent_native.AgentService(
                args.provider,
                args.model or DEFAULT_MODELS[args.provider],
                save_conversation=args.save_conversation,
                stop_event=stop,
                prior_history=prior,
                speed=args.speed,
                headless=not args.show_browser,
                browser_port=args.port,
                session_id=args.session_id,
                browser_profile=args.profile,
            )
    except Exception as e:  # the agent could not start: say why, plainly
        print(f"error: {e}", file=sys.stderr)
        if "API key" in str(e):
            print(f"Set {KEY_VARIABLES[args.provider]} in the environment or in a .env file.", file=sys.stderr)
        return 1
    if args.show_browser and service.headless:
        print(f"The browser found on port {port} runs headless, so --show-browser cannot show it: the run stays "
              "headless (end that browser, or choose another port with --port, to see a window)", flush=True)

    outcome = {}
    run_over = False
    pressed_again = threading.Event()

    def work():
        try:
            outcome["result"] = service.process_request(args.task)
        except BaseException as e:  # reported by the main thread
            outcome["error"] = e

    def on_press():
        if run_over:
            # Once the run is over only the history write and the result line
            # are left: the write looks at a second press between its pieces,
            # so no exception can cut it anywhere, and nothing is printed.
            if stop.is_set():
                pressed_again.set()
            else:
                stop.set()
        elif not stop.is_set():
            stop.set()
            print("\nStopping after the current action (Ctrl-C again to abandon the run)...", flush=True)
        else:
            raise KeyboardInterrupt

    worker = threading.Thread(target=work, name="agent", daemon=True)
    signal.signal(signal.SIGINT, each_press(on_press))
    try:
        worker.start()
        while worker.is_alive():
            worker.join(0.2)
        run_over = True  # inside the try: a press just before it still abandons cleanly
    except KeyboardInterrupt:
        abandon()
    return finish(args, service, history, outcome, pressed_again.is_set)


def each_press(on_press):
    """A SIGINT handler that calls `on_press` once for every press that
    reached the process. The interpreter runs a handler once for all the
    presses that came before it got to run it (a busy machine), but writes a
    byte for each into its wakeup fd: the presses are counted there. (Two
    that come while the first is still undelivered are one to the kernel,
    and counted as one.) Installed from the main thread."""
    reader, writer = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(writer, warn_on_full_buffer=False)
    counts = {"received": 0, "handled": 0}

    def handler(signum, frame):
        while True:
            try:
                data = os.read(reader, 512)
            except BlockingIOError:
                break
            counts["received"] += data.count(signal.SIGINT)
            if not data:
                break
        # A call is a press at least, even if its byte is not read yet (it
        # then counts for this one when it comes).
        presses = max(counts["received"] - counts["handled"], 1)
        counts["handled"] += presses
        for _ in range(presses):
            on_press()

    return handler


def abandon():
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    print("\nAbandoned.", file=sys.stderr, flush=True)
    sys.stdout.flush()
    end_launched_browsers()
    os._exit(130)


def finish(args, service, history, outcome, abandoned):
    """Reports the run, writing its history first; the exit status."""
    if "error" in outcome:
        e = outcome["error"]
        print(f"error: {type(e).__name__}: {e}", file=sys.stderr)
        return 2
    result = outcome["result"]
    status = EXIT_STATUS.get(result.get("status"), 2)
    if history:
        try:
            history.save(service.assistant_messages, service.tool_responses, abandoned)
        except WriteAbandoned:
            abandon()
        except Exception as e:
            print(f"error: {args.history}: the history could not be written: {e}", file=sys.stderr)
            status = 1
    print(result_line(result), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
