"""The run command as a user meets it: scripts/run.sh's decision to build or
not, the browser a run launched (ended with the run) or found (left as it
was), what it says about a port it cannot use or a window it cannot show,
the console lines a host captures, and a Ctrl-C after the result line.

Runs of `python -m Corvane.run_agent` are fresh processes against the
scripted provider of `provider_kit`; launches go through the chromium
wrapper of `browser_kit` on PATH, with the profile under a temporary HOME."""
import contextlib
import http.server
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import browser_kit
from agent_kit import answer, note, tool_call
from conftest import load_script
from provider_kit import ProviderServer, Reply, chat_answer

REPO = pathlib.Path(__file__).resolve().parents[2]


# ------------------------------------------------------------ build or not

def test_the_build_decision_follows_the_sources_not_their_times(tmp_path, monkeypatch):
    bs = load_script("build_state")
    root = tmp_path / "tree"
    bundle = tmp_path / "ca.crt"  # the system's trust store, outside the tree
    bundle.write_text("root 1")
    cmake = f'project(x)\nset(AN_BUILTIN_ROOTS "{bundle}" CACHE FILEPATH "roots")\n'
    for rel, text in [("CMakeLists.txt", cmake), ("pyproject.toml", "[project]"),
                      ("src/lib/a.cpp", "int a;"), ("python/Corvane/run_agent.py", "x = 1")]:
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)
    stamp = tmp_path / "venv" / "stamp"
    assert "first build" in bs.build_reason(stamp, bs.fingerprint(root))
    stamp.parent.mkdir()
    stamp.write_text(bs.fingerprint(root) + "\n")

    def edit(change):
        change()
        return bs.build_reason(stamp, bs.fingerprint(root))

    cache = root / "python" / "Corvane" / "__pycache__"
    lib = root / "src" / "lib"
    same = [
        lambda: os.utime(root / "src/lib/a.cpp", (1, 1)),                     # a checkout's new times
        lambda: (cache.mkdir(), (cache / "run_agent.cpython-311.pyc").write_bytes(b"\0")),
        lambda: (root / "tests").mkdir(),                                      # not built from
        lambda: (lib / ".#a.cpp").symlink_to("user@host.4242:1700000000"),   # an editor's lock
        lambda: (lib / "#a.cpp#").write_text("int c;"),                        # its autosave
        lambda: (lib / "a.cpp~").write_text("int a;"),                         # a backup
        lambda: (root / "python/Corvane/.run_agent.py.swp").write_bytes(b"\0"),
        lambda: (lib / "gone.cpp").symlink_to(lib / "nowhere.cpp"),            # a link that leads nowhere
        lambda: os.mkfifo(lib / "pipe.cpp"),                                   # read, it would never end
    ]
    for change in same:
        assert edit(change) is None
    # Files an editor makes and removes again (its write probe, an atomic
    # save's temporary file) may be gone, or no file, between the walk that
    # lists them and the read: they are no sources of the build.
    probe = lib / "4913"
    walk = bs.source_files
    for meanwhile in (probe.unlink, lambda: (probe.unlink(), probe.mkdir())):
        probe.write_text("")
        monkeypatch.setattr(bs, "source_files", lambda r, meanwhile=meanwhile: [walk(r), meanwhile()][0])
        assert edit(lambda: None) is None
        monkeypatch.undo()
    probe.rmdir()
    changed = [
        lambda: (root / "src/lib/a.cpp").write_text("int b;"),
        lambda: (root / "src/lib/b.cpp").write_text(""),
        lambda: (root / "src/lib/b.cpp").unlink(),
        lambda: (root / "src/lib/a.cpp").rename(root / "src/lib/c.cpp"),
        lambda: (root / "CMakeLists.txt").write_text(cmake + "project(y)\n"),
        lambda: (root / "python/Corvane/run_agent.py").write_text("x = 2"),
        lambda: bundle.write_text("root 2"),                                   # the trust store changed
        lambda: bundle.unlink(),
        lambda: bundle.write_text("root 1"),
    ]
    for change in changed:
        assert edit(change) == "Building the agent into .venv (its sources changed since the last build)..."
        stamp.write_text(bs.fingerprint(root))
    # The bundle the real build embeds is the one the fingerprint reads.
    assert bs.outside_inputs(REPO) == ["/etc/ssl/certs/ca-certificates.crt"]


def test_run_sh_starts_the_agent_without_building_when_nothing_changed(tmp_path):
    # A copy of the tree whose .venv interpreter is this one, except that it
    # logs and refuses every pip call: a build shows as that refusal.
    tree = tmp_path / "tree"
    tree.mkdir()
    for name in ("CMakeLists.txt", "pyproject.toml"):
        shutil.copy(REPO / name, tree / name)
    for name in ("src", "python", "scripts"):
        shutil.copytree(REPO / name, tree / name, ignore=shutil.ignore_patterns("__pycache__"))
    pip_log = tmp_path / "pip.log"
    venv_python = tree / ".venv" / "bin" / "python"
    venv_python.parent.mkdir(parents=True)
    venv_python.write_text(f'#!/bin/sh\nif [ "$1 $2" = "-m pip" ]; then echo "$*" >> {pip_log}; exit 99; fi\n'
                           f'exec {sys.executable} "$@"\n')
    venv_python.chmod(0o755)
    env = dict(os.environ, AN_SKIP_SETUP="1", PYTHON=sys.executable)

    def run_sh():
        return subprocess.run(["bash", str(tree / "scripts" / "run.sh"), "--help"], env=env, capture_output=True,
                              text=True, timeout=120)

    def pip_calls():
        return pip_log.read_text().count("\n") if pip_log.exists() else 0

    first = run_sh()
    assert first.returncode == 99 and pip_calls() == 1
    assert first.stdout.splitlines()[0] == "Building the agent into .venv (first build: this takes a few minutes)..."
    # The build succeeded as far as the script can tell: it saves the stamp.
    subprocess.run([sys.executable, str(tree / "scripts" / "build_state.py"), "save", str(tree / ".venv/corvane-build")],
                   check=True)

    again = run_sh()
    assert again.returncode == 0, again.stderr
    assert again.stdout.startswith("usage: run.sh ")
    assert pip_calls() == 1
    os.utime(tree / "src" / "lib" / "console.cpp")  # touched, not changed
    assert run_sh().returncode == 0 and pip_calls() == 1
    (tree / "src" / "lib" / ".#console.cpp").symlink_to("dev@host.4242:1700000000")  # an editor has it open
    assert run_sh().returncode == 0 and pip_calls() == 1

    with open(tree / "src" / "lib" / "console.cpp", "a") as f:
        f.write("// changed\n")
    changed = run_sh()
    assert changed.returncode == 99 and pip_calls() == 2
    assert changed.stdout.splitlines()[0] == ("Building the agent into .venv (its sources changed since the last "
                                              "build)...")


# ------------------------------------------------------------ runs

@pytest.fixture
def server():
    with ProviderServer() as s:
        yield s


def command_env(tmp_path, web_dir, server):
    """The run command's environment: the scripted provider, a HOME of the
    test's own (the default profile lands there), and the chromium wrapper
    first on PATH for the browsers it launches."""
    bin_dir = tmp_path / "bin"
    if not bin_dir.exists():
        browser_kit.write_chromium_wrapper(bin_dir)
    return dict(os.environ, CORVANE_WEB_DIR=str(web_dir), HOME=str(tmp_path / "home"), GROQ_API_KEY="k",
                CORVANE_LLM_API_URL=server.url(), CORVANE_KEY_FILE=str(tmp_path / "none"),
                PATH=f"{bin_dir}:{os.environ['PATH']}")


def start_command(tmp_path, env, *args):
    work = tmp_path / "work"
    work.mkdir(exist_ok=True)
    return subprocess.Popen([sys.executable, "-m", "Corvane.run_agent", *args], env=env, cwd=work,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for(condition, limit=90):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "waited too long"
        time.sleep(0.05)


def done_reply(delay=0.0):
    return Reply(status=200, body=chat_answer("", tool_calls=[tool_call("d", "done", value="Done")]), delay=delay)


def browsers_on(profile):
    """The pids of processes started with this profile (the browser and its helpers)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            cmdline = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"--user-data-dir={profile}".encode() in cmdline and browser_kit._alive(int(entry)):
            found.append(int(entry))
    return found


BUSY = "const s = Date.now(); while (Date.now() - s < 6000) {} 'done'"


@pytest.mark.parametrize("replies, presses, status", [
    ([done_reply(delay=2.0)], 0, 0),
    ([Reply(status=500, body="down", delay=2.0), Reply(status=500, body="down"), Reply(status=500, body="down")], 0, 2),
    ([Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=120.0)], 1, 3),
    ([answer(note(), tool_call("r", "run_script", id=1, value=BUSY))], 2, 130),
], ids=["succeeds", "fails", "stopped by ctrl-c", "abandoned by a second ctrl-c"])
def test_the_browser_a_run_launched_ends_with_the_run(tmp_path, web_dir, server, replies, presses, status):
    server.push(*replies)
    port = browser_kit.free_port()
    profile = tmp_path / "home" / ".corvane" / f"chrome-{port}"
    proc = start_command(tmp_path, command_env(tmp_path, web_dir, server), "look around", "--port", str(port))
    try:
        wait_for(lambda: server.requests or proc.poll() is not None)
        launched = browsers_on(profile)
        assert launched, proc.stderr.read() if proc.poll() is not None else "no browser"
        if presses == 2:
            time.sleep(1.5)  # the script runs by now: only a second press ends the run
        for press in range(presses):
            proc.send_signal(signal.SIGINT)
            if press + 1 < presses:
                # As a person does: the next press once the first was answered.
                while not proc.stdout.readline().startswith("Stopping after the current action"):
                    assert proc.poll() is None, proc.stderr.read()
        out, err = proc.communicate(timeout=120)
        assert proc.returncode == status, err
        assert browsers_on(profile) == []
    finally:
        proc.kill()
        for pid in browsers_on(profile):
            browser_kit.end_process(pid)


# A launched "browser" in a session of its own, with a helper that takes a
# second to end once asked; prints the helper's state once the browsers are
# ended (gone, or a zombie its new parent has yet to reap).
OUTLIVING_HELPER = r"""
import os, subprocess, sys
from Corvane.run_agent import end_launched_browsers
helper = "import os, signal, time; signal.signal(signal.SIGTERM, lambda *a: (time.sleep(1), os._exit(0))); " \
         "print(os.getpid(), flush=True); time.sleep(60)"
browser = subprocess.Popen([sys.executable, "-c", f"import subprocess, sys, time; "
                            f"subprocess.Popen([sys.executable, '-c', {helper!r}]); time.sleep(60)"],
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
helper_pid = int(browser.stdout.readline())
end_launched_browsers()
try:
    print(open(f"/proc/{helper_pid}/stat").read().rsplit(")", 1)[1].split()[0])
except OSError:
    print("gone")
"""


def test_the_run_returns_once_every_process_of_its_browser_has_ended():
    out = subprocess.run([sys.executable, "-c", OUTLIVING_HELPER], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() in ("gone", "Z"), out.stderr


FUTEX = {"x86_64": "202", "aarch64": "98"}.get(os.uname().machine)  # the system call number


def test_each_press_is_counted_when_several_came_before_the_handler_ran():
    """On a busy machine the interpreter may get to run its handler only after
    a second press: that press is a press the user made, and is counted."""
    import ctypes

    from Corvane.run_agent import each_press

    if FUTEX is None:
        pytest.skip("the futex call's number on this machine is not known here")

    libc = ctypes.CDLL(None)
    mutex = ctypes.create_string_buffer(64)  # zeroed: an unlocked plain mutex
    main = threading.get_native_id()
    held = threading.Event()
    presses = []

    def blocked_in_the_kernel():  # where the interpreter runs no handler
        return pathlib.Path(f"/proc/self/task/{main}/syscall").read_text().split()[0] == FUTEX

    def pending():  # taken by no thread yet: a press now would be merged with it
        bits = 0
        for status in ("/proc/self/status", f"/proc/self/task/{main}/status"):
            for line in pathlib.Path(status).read_text().splitlines():
                if line.startswith(("ShdPnd:", "SigPnd:")):
                    bits |= int(line.split()[1], 16)
        return bits & (1 << (signal.SIGINT - 1))

    def press_twice():
        libc.pthread_mutex_lock(mutex)
        held.set()
        wait_for(blocked_in_the_kernel)
        for _ in range(2):
            os.kill(os.getpid(), signal.SIGINT)
            wait_for(lambda: not pending())
        libc.pthread_mutex_unlock(mutex)

    old_fd = signal.set_wakeup_fd(-1)
    old = signal.signal(signal.SIGINT, each_press(lambda: presses.append(1)))
    try:
        presser = threading.Thread(target=press_twice)
        presser.start()
        held.wait()
        libc.pthread_mutex_lock(mutex)  # both presses come while this waits
        libc.pthread_mutex_unlock(mutex)
        presser.join()  # the handler has run by now: once, for both
        assert presses == [1, 1]
    finally:
        signal.signal(signal.SIGINT, old)
        signal.set_wakeup_fd(old_fd)


def test_a_browser_found_on_the_port_is_left_with_its_tabs(tmp_path, web_dir, server, chromium_factory):
    browser = chromium_factory()
    tabs = sorted(p["id"] for p in browser.pages())
    server.push(done_reply())
    proc = start_command(tmp_path, command_env(tmp_path, web_dir, server), "look around", "--port", str(browser.port))
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert browser.proc.poll() is None
    assert sorted(p["id"] for p in browser.pages()) == tabs


LAUNCHING_HOST = r'''
import os
import Corvane.web.agent_native as an

service = an.AgentService("groq", "qwen3.8-27b", api_key="k", headless=True, browser_port=int(os.environ["AN_PORT"]))
del service
'''


def test_a_browser_a_service_launched_outlives_its_host_until_devtools_closes_it(tmp_path, web_dir, server, fresh):
    from websockets.sync.client import connect

    port = browser_kit.free_port()
    profile = tmp_path / "home" / ".corvane" / f"chrome-{port}"
    (tmp_path / "work").mkdir()
    try:
        fresh(LAUNCHING_HOST, env=dict(command_env(tmp_path, web_dir, server), AN_PORT=str(port)),
              cwd=tmp_path / "work")
        assert browsers_on(profile), "the browser ended with its host"
        # As the README tells a host to end it.
        with connect(browser_kit.devtools_json(port, "/json/version")["webSocketDebuggerUrl"]) as ws:
            ws.send(json.dumps({"id": 1, "method": "Browser.close"}))
            with contextlib.suppress(Exception):
                ws.recv(timeout=30)
        wait_for(lambda: browsers_on(profile) == [])
    finally:
        for pid in browsers_on(profile):
            browser_kit.end_process(pid)


class NotDevTools(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def port_holder(kind):
    """A program on a loopback port that is not a browser: a web server that
    answers 404, or a listener that never answers."""
    if kind == "web server":
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NotDevTools)
        thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        thread.start()
        try:
            yield httpd.server_address[1]
        finally:
            httpd.shutdown()
            httpd.server_close()
    else:
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(16)
            yield listener.getsockname()[1]


def test_a_port_held_by_a_web_server_is_refused_at_once_naming_the_switch(tmp_path, web_dir, server):
    with port_holder("web server") as port:
        started = time.monotonic()
        proc = start_command(tmp_path, command_env(tmp_path, web_dir, server), "look around", "--port", str(port))
        out, err = proc.communicate(timeout=120)
        elapsed = time.monotonic() - started
    assert proc.returncode == 1
    assert err == (f"error: port {port} is held by a program that is not a browser's DevTools endpoint; end that "
                   "program, or choose another port with --port\n")
    assert out == ""
    assert elapsed < 25  # not the 30 s wait for an endpoint that will never come
    assert not (tmp_path / "home").exists() and server.requests == []


def test_a_port_held_by_a_silent_program_is_named_while_the_run_waits(tmp_path, web_dir, server):
    with port_holder("silent") as port:
        started = time.monotonic()
        proc = start_command(tmp_path, command_env(tmp_path, web_dir, server), "look around", "--port", str(port))
        try:
            out, err = proc.communicate(timeout=150)
        finally:
            proc.kill()
        elapsed = time.monotonic() - started
    assert out == (f"Something listens on port {port} and gives no DevTools answer; waiting up to 30 s for one "
                   "(or choose another port with --port)\n")
    assert err == (f"error: something listens on port {port} and gave no DevTools answer in 30 s; end that program, "
                   "or choose another port with --port\n")
    assert proc.returncode == 1
    assert elapsed >= 30  # the wait the README names
    assert not (tmp_path / "home").exists() and server.requests == []


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from strings(v)


@pytest.mark.parametrize("show", [True, False], ids=["--show-browser", "headless asked"])
def test_the_model_is_told_the_mode_of_the_browser_found(tmp_path, web_dir, server, chromium_factory, show):
    browser = chromium_factory()  # headless
    server.push(done_reply())
    args = ["look around", "--port", str(browser.port)] + (["--show-browser"] if show else [])
    proc = start_command(tmp_path, command_env(tmp_path, web_dir, server), *args)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    line = (f"The browser found on port {browser.port} runs headless, so --show-browser cannot show it: the run "
            "stays headless (end that browser, or choose another port with --port, to see a window)")
    assert out.splitlines().count(line) == (1 if show else 0)
    told = "\n".join(strings(server.requests[0].json()))
    assert "<browser_mode>\nheadless\n</browser_mode>" in told
    assert "<browser_mode>\nheadful" not in told


def test_a_ctrl_c_after_the_result_line_changes_nothing(tmp_path, web_dir, server, chromium_factory):
    browser = chromium_factory()
    server.push(Reply(status=200, body=chat_answer("", tool_calls=[note()]), delay=120.0))
    proc = start_command(tmp_path, command_env(tmp_path, web_dir, server), "wait for me", "--port", str(browser.port))
    try:
        wait_for(lambda: server.requests or proc.poll() is not None)
        proc.send_signal(signal.SIGINT)  # the first: the run stops and reports
        lines = []
        while not lines or not lines[-1].startswith('{"status"'):
            line = proc.stdout.readline()
            assert line, "no result line"
            lines.append(line)
        # Presses from the moment the result line is out until the process ends.
        deadline = time.monotonic() + 30
        while proc.poll() is None and time.monotonic() < deadline:
            proc.send_signal(signal.SIGINT)
            time.sleep(0.001)
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
    assert proc.returncode == 3, err
    assert json.loads(lines[-1]) == {"status": "incomplete", "message": "Stopped by user"}
    assert out == ""
    assert "Traceback" not in err and "KeyboardInterrupt" not in err, err


# ------------------------------------------------------------ console

CAPTURED_RUN = r'''
import contextlib, io, json, os, threading
import Corvane.web.agent_native as an

captured = io.StringIO()
result = {}

def work():
    service = an.AgentService("groq", "qwen3.8-27b", api_key="k", headless=True,
                              browser_port=int(os.environ["AN_PORT"]))
    result["result"] = service.process_request("look around")

# On a thread of the host's, as the run command does: the lines come both
# with the Python lock held and without it (the browser attach).
with contextlib.redirect_stdout(captured):
    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
print(json.dumps({"captured": captured.getvalue(), **result}))
'''


def test_a_host_that_captures_sys_stdout_gets_the_console_lines(tmp_path, web_dir, server, chromium_factory, fresh):
    browser = chromium_factory()
    server.push(done_reply())
    work = tmp_path / "work"
    work.mkdir()
    proc = fresh(CAPTURED_RUN, env={"CORVANE_WEB_DIR": str(web_dir), "AN_PORT": str(browser.port),
                                    "HOME": str(tmp_path / "home"), "CORVANE_LLM_API_URL": server.url(),
                                    "CORVANE_KEY_FILE": str(tmp_path / "none")}, cwd=work)
    (line,) = proc.stdout.splitlines()  # nothing reached the terminal behind the capture
    report = json.loads(line)
    assert report["result"] == {"status": "success", "message": "Done"}
    captured = report["captured"]
    for text in (f"Attached to Chrome already on port {browser.port}\n", "Step 1: Scanning snapshot.\n",
                 "Task Complete: Done\n"):
        assert text in captured


EXITING_HOST = r'''
import os, sys, threading
import Corvane.web.agent_native as an

port = int(os.environ["AN_PORT"])

def attach_forever():
    while True:
        an.launch_chrome(port=port)  # a console line each time, written without the lock held

threading.Thread(target=attach_forever, daemon=True).start()
import time
time.sleep(0.3)
'''


def test_a_host_may_exit_while_a_thread_of_its_writes_console_lines(chromium, fresh):
    for _ in range(5):
        proc = fresh(EXITING_HOST, env={"AN_PORT": str(chromium.port)}, check=False)
        assert proc.returncode == 0, proc.stderr
        assert "Fatal Python error" not in proc.stderr
        assert f"Attached to Chrome already on port {chromium.port}\n" in proc.stdout


def test_console_lines_a_terminal_cannot_show_are_escaped_not_lost(tmp_path, web_dir, server, chromium_factory):
    browser = chromium_factory()
    server.push(Reply(status=200, body=chat_answer("", tool_calls=[tool_call("d", "done", value="Pr\u00eat \u2713")])))
    env = dict(command_env(tmp_path, web_dir, server), PYTHONIOENCODING="ascii")
    proc = start_command(tmp_path, env, "look around", "--port", str(browser.port))
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert "Task Complete: Pr\\xeat \\u2713\n" in out
    assert json.loads(out.splitlines()[-1]) == {"status": "success", "message": "Pr\u00eat \u2713"}
