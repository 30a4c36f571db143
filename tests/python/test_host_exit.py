"""A host process that ends while the module works on one of its daemon
threads: the process ends with the host's own exit status, every time.

Each run is a fresh interpreter whose daemon thread is stalled in a model
request (the scripted provider holds its answer back); once the request has
reached the provider the test tells the host to exit, by falling off the end
of its script or by sys.exit with a status of its own. Its teardown lets
the Python lock go for a while (a __del__ that waits), longer than a stop
look's interval: a thread that asks for the lock then is ended by the
interpreter."""
import os
import subprocess
import sys
import textwrap
import time

import pytest

from provider_kit import ProviderServer, Reply, chat_answer

RUNS = 20

HOST = textwrap.dedent(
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
