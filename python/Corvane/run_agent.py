"""Runs the web agent on one task from the command line.

    python -m Corvane.run_agent "find the cheapest flight to Lisbon" [options]

The API key comes from the provider's environment variable (GROQ_API_KEY,
OPENAI_API_KEY, ...) or from a .env file above the package. The browser runs
headless unless --show-browser is given; it is launched on the DevTools port
when nothing listens there yet, and then ended when the run ends, however it
ends. A browser found on the port is used as it runs and left running. The
first Ctrl-C asks the agent to stop after what it is doing; the second
abandons the run; once the result line is out, a press does nothing.

The result is printed as JSON on the last line; the exit status is 0 for
"success", 3 for "incomplete", 2 for "error" and 1 when the agent could not
start (a history file that cannot be resumed from included) or the history
could not be written.
"""
from __future__ import annotations

import argparse
import http.client
import json
import os
import signal
import socket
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


def read_history(path):
    """The history to resume from: None when there is no file yet, else its object, checked."""
    if not path or not os.path.exists(path):
        return None
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise HistoryError(f"{path}: cannot be read: {e.strerror or e}") from None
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


def write_history(path, service, task, abandoned=lambda: False):
    """Writes the history next to its place, then puts it there: a failure or an
    abandonment leaves the old file and no other."""
    data = {
        "task": task,
        "assistant_messages": list(service.assistant_messages),
        "tool_responses": list(service.tool_responses),
    }
    # JSON escapes keep every text the run had, lone surrogates included.
    encoder = json.JSONEncoder(ensure_ascii=True, indent=1)
    directory, name = os.path.split(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=name + ".", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="ascii") as f:
            # Written as it is encoded, so a large history is never held twice
            # and a second Ctrl-C is answered within a moment, not at the end.
            for n, chunk in enumerate(encoder.iterencode(data)):
                if n % 4096 == 0 and abandoned():
                    raise WriteAbandoned
                f.write(chunk)
        if abandoned():
            raise WriteAbandoned
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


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


def check_port(port):
    """Says at once what is known of a port held by something else than a
    browser; False when the run cannot use it."""
    holder = port_holder(port)
    if holder == "other":
        print(f"error: port {port} is held by a program that is not a browser's DevTools endpoint; "
              "end that program, or choose another port with --port", file=sys.stderr)
        return False
    if holder == "silent":
        print(f"Port {port} is held by a program that does not answer as a browser's DevTools endpoint; "
              "waiting for it (choose another port with --port)", flush=True)
    return True


def launched_browsers():
    """The browsers this process launched: the agent starts nothing else that
    outlives a call, so they are its children that still run."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == me:
            found.append(int(entry))
    return found


def end_launched_browsers(grace=10.0):
    """Ends the browsers this run launched, with their process groups (each
    runs in a session of its own): SIGTERM lets one close its profile
    cleanly, SIGKILL follows after `grace`. They are our children, so their
    group ids stay theirs until we reap them here."""
    pids = launched_browsers()
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.killpg(pid, sig)
            except OSError:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
        deadline = time.monotonic() + grace
        while pids and time.monotonic() < deadline:
            for pid in list(pids):
                try:
                    done, _ = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    done = pid
                if done == pid:
                    pids.remove(pid)
            if pids:
                time.sleep(0.05)
        if not pids:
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
    try:
        prior = read_history(args.history)
    except HistoryError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    port = args.port if args.port is not None else agent_native.CHROME_PORT
    if not check_port(port):
        return 1
    try:
        return run(args, agent_native, stop, prior, port)
    finally:
        # After the result line a press changes nothing: the interpreter's
        # own shutdown must not be cut by one either.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        end_launched_browsers()


def run(args, agent_native, stop, prior, port):
    """Builds the service, runs the task and reports it; the exit status."""
    try:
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

    def on_interrupt(signum, frame):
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
    signal.signal(signal.SIGINT, on_interrupt)
    try:
        worker.start()
        while worker.is_alive():
            worker.join(0.2)
        run_over = True  # inside the try: a press just before it still abandons cleanly
    except KeyboardInterrupt:
        abandon()
    return finish(args, service, prior, outcome, pressed_again.is_set)


def abandon():
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    print("\nAbandoned.", file=sys.stderr, flush=True)
    sys.stdout.flush()
    end_launched_browsers()
    os._exit(130)


def finish(args, service, prior, outcome, abandoned):
    """Reports the run, writing its history first; the exit status."""
    if "error" in outcome:
        e = outcome["error"]
        print(f"error: {type(e).__name__}: {e}", file=sys.stderr)
        return 2
    result = outcome["result"]
    status = EXIT_STATUS.get(result.get("status"), 2)
    if args.history:
        try:
            write_history(args.history, service, str(prior.get("task") or args.task) if prior else args.task,
                          abandoned)
        except WriteAbandoned:
            abandon()
        except Exception as e:
            print(f"error: {args.history}: the history could not be written: {e}", file=sys.stderr)
            status = 1
    print(result_line(result), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
