"""A host process that ends while the module works on one of its daemon
threads: the process ends with the host's own exit status, every time.

Each run is a fresh interpreter whose daemon thread is stalled somewhere in
the module; once it is there the host exits, by falling off the end of its
script or by sys.exit with a status of its own. Its teardown lets the
Python lock go for a while (a __del__ that waits), longer than a stop look's
interval: a thread that asks for the lock then is ended by the interpreter,
where the module asks for it (a model request whose provider holds its
answer back) or inside the host's own code that the module called (a
callback or a stop event's `is_set` that waits in slices).

Every such call into host code goes through the calls of
src/lib/py/host_code.hpp, which note the thread's end for the frames above;
the last test fails on one made anywhere else."""
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time

import pytest

from provider_kit import ProviderServer, Reply, chat_answer

RUNS = 20

# Every host's start: its teardown lets the Python lock go for a while.
TEARDOWN = textwrap.dedent(
    r'''
    import gc, os, sys, threading, time
    import Corvane.web.agent_native as an

    class Connection:
        def __del__(self, sleep=time.sleep):  # bound now: the module may be gone by then
            sleep(0.3)  # lets the Python lock go at teardown, as closing a real connection does

    # Left to the collection at teardown, which runs after the interpreter
    # began to finalize (the globals of __main__ outlive a daemon thread).
    gc.disable()
    connection = Connection()
    connection.me = connection
    del connection
    '''
)

HOST = TEARDOWN + textwrap.dedent(
    r'''
    if os.environ["AN_HOST_CASE"] == "send_request":
        llm = an.LLMManager("groq", "qwen3.8-27b", api_key="k")
        work = lambda: llm.send_request([{"role": "user", "content": "hello"}])
    else:
        service = an.AgentService(provider="groq", model="qwen3.8-27b", api_key="k", headless=True,
                                  browser_port=int(os.environ["AN_BROWSER_PORT"]), stop_event=threading.Event())
        work = lambda: service.process_request("wait for me")
    threading.Thread(target=work, daemon=True).start()
    sys.stdin.readline()  # the test says when the request is in flight
    if os.environ["AN_EXIT"] != "end":
        sys.exit(int(os.environ["AN_EXIT"]))
    '''
)


@pytest.fixture
def server():
    with ProviderServer() as s:
        yield s


def exit_statuses(tmp_path, web_dir, server, case, exit_with, env=()):
    """The exit status of each of RUNS hosts told to exit with `exit_with`
    while their request stalls, with the stderr of the first bad one."""
    statuses, first_bad = [], None
    work = tmp_path / "work"  # not beside the package copy, which has no native module
    work.mkdir(exist_ok=True)
    for _ in range(RUNS):
        server.push(Reply(status=200, body=chat_answer("late"), delay=60.0))
        seen = len(server.requests)
        env_of_run = dict(os.environ, AN_HOST_CASE=case, AN_EXIT=exit_with,
                          CORVANE_WEB_DIR=str(web_dir), CORVANE_LLM_API_URL=server.url(),
                          HOME=str(tmp_path / "home"), CORVANE_KEY_FILE=str(tmp_path / "no-keys.env"), **dict(env))
        proc = subprocess.Popen([sys.executable, "-c", HOST], env=env_of_run, cwd=work, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 30
        while len(server.requests) == seen and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.02)
        time.sleep(0.15)  # the request's stop look runs at least once before the exit
        _, err = proc.communicate("go\n", timeout=60)
        statuses.append(proc.returncode)
        if proc.returncode != (0 if exit_with == "end" else int(exit_with)) and first_bad is None:
            first_bad = err
    return statuses, first_bad


@pytest.mark.parametrize("exit_with", ["end", "7"], ids=["falls off the end", "sys.exit(7)"])
def test_a_host_exits_with_its_own_status_while_send_request_stalls_on_a_daemon_thread(tmp_path, web_dir, server,
                                                                                       exit_with):
    statuses, err = exit_statuses(tmp_path, web_dir, server, "send_request", exit_with)
    expected = 0 if exit_with == "end" else 7
    assert statuses == [expected] * RUNS, err


@pytest.mark.parametrize("exit_with", ["end", "7"], ids=["falls off the end", "sys.exit(7)"])
def test_a_host_exits_with_its_own_status_while_a_run_stalls_on_a_daemon_thread(tmp_path, web_dir, server, chromium,
                                                                                exit_with):
    statuses, err = exit_statuses(tmp_path, web_dir, server, "process_request", exit_with,
                                  env={"AN_BROWSER_PORT": str(chromium.port)})
    expected = 0 if exit_with == "end" else 7
    assert statuses == [expected] * RUNS, err


# The host's code that a run on a daemon thread calls, by case: the thread
# stays inside it, asking for the lock every few milliseconds, until the
# interpreter ends it there.
IN_HOST_CODE = TEARDOWN + textwrap.dedent(
    r'''
    case = os.environ["AN_HOST_CASE"]
    inside = threading.Event()

    def stay(sleep=time.sleep):
        inside.set()
        while True:
            sleep(0.005)

    def tool_callback(event, payload):
        if event == case:
            stay()

    def frontend_callback(image):
        if case == "frontend_callback":
            stay()

    class StopEvent:
        def is_set(self):
            if case == "is_set":
                stay()
            return False

    service = an.AgentService(provider="groq", model="qwen3.8-27b", api_key="k", headless=True,
                              browser_port=int(os.environ["AN_BROWSER_PORT"]), stop_event=StopEvent(),
                              tool_callback=tool_callback, frontend_callback=frontend_callback)
    threading.Thread(target=lambda: service.process_request("wait for me"), daemon=True).start()
    if not inside.wait(60):
        sys.exit(f"the run never reached {case}")
    if os.environ["AN_EXIT"] != "end":
        sys.exit(int(os.environ["AN_EXIT"]))
    '''
)

HOST_CODE_RUNS = 10


def test_a_host_exits_with_its_own_status_while_its_daemon_thread_is_in_host_code(tmp_path, web_dir, chromium):
    # (the host code the thread is in, how the host exits): the status it exits with
    table = {
        (case, exit_with): 0 if exit_with == "end" else 7
        for case in ("run_start", "turn", "frontend_callback", "is_set")
        for exit_with in ("end", "7")
    }
    work = tmp_path / "work"  # not beside the package copy, which has no native module
    work.mkdir()

    def run(case, exit_with):
        env = dict(os.environ, AN_HOST_CASE=case, AN_EXIT=exit_with, AN_BROWSER_PORT=str(chromium.port),
                   CORVANE_WEB_DIR=str(web_dir), HOME=str(tmp_path / "home"),
                   CORVANE_KEY_FILE=str(tmp_path / "no-keys.env"),
                   CORVANE_LLM_API_URL="http://127.0.0.1:9/v1/chat/completions")  # never reached
        proc = subprocess.run([sys.executable, "-c", IN_HOST_CODE], env=env, cwd=work, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        return proc.returncode, proc.stderr

    # Fresh interpreters a few at a time: each waits mostly on its browser.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        runs = {key: [pool.submit(run, *key) for _ in range(HOST_CODE_RUNS)] for key in table}
        outcomes = {key: [f.result() for f in futures] for key, futures in runs.items()}
    statuses = {key: [status for status, _ in results] for key, results in outcomes.items()}
    first_bad = {key: next(f"exit {status}: {err[-2000:]}" for status, err in results if status != table[key])
                 for key, results in outcomes.items() if any(status != table[key] for status, _ in results)}
    assert statuses == {key: [status] * HOST_CODE_RUNS for key, status in table.items()}, first_bad


# The CPython calls through which the host's Python may run.
HOST_CODE_CALL = re.compile(r"\b(PyObject_(Call\w*|Vectorcall\w*|IsTrue|Str|Repr|GetIter)|PyIter_Next|PyNumber_Index)\b")


def test_every_call_into_host_code_goes_through_the_calls_that_note_an_ending_thread():
    src = pathlib.Path(__file__).resolve().parents[2] / "src"
    home = src / "lib" / "py" / "host_code.cpp"
    elsewhere = [f"{path.relative_to(src.parent)}:{n}: {line.strip()}"
                 for path in sorted(src.rglob("*")) if path.suffix in {".cpp", ".hpp", ".h"} and path != home
                 for n, line in enumerate(path.read_text().splitlines(), 1) if HOST_CODE_CALL.search(line)]
    assert elsewhere == []
    assert HOST_CODE_CALL.search(home.read_text())
