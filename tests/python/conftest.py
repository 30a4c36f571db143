"""Shared fixtures: the installed module, a temporary package directory, and
fresh interpreters for checks on process-wide state."""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import Corvane.web.agent_native as native

PACKAGE_WEB_DIR = pathlib.Path(native.__file__).resolve().parent
PACKAGE_ROOT = PACKAGE_WEB_DIR.parent  # the installed Corvane/ folder


@pytest.fixture(scope="session")
def an():
    """The installed extension module."""
    return native


@pytest.fixture
def web_dir(tmp_path, monkeypatch):
    """A copy of the installed assets under a temporary Corvane/ folder, with
    CORVANE_WEB_DIR pointing at its web/ directory. Process-wide state is
    resolved once per process, so checks that depend on it belong in
    `run_fresh` with this fixture's path in the environment."""
    root = tmp_path / "Corvane"
    shutil.copytree(PACKAGE_ROOT, root, ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    web = root / "web"
    monkeypatch.setenv("CORVANE_WEB_DIR", str(web))
    return web


def run_fresh(code, env=None, drop_env=(), timeout=120, check=True, cwd=None):
    """Runs `code` in a new Python interpreter and returns the completed
    process (stdout and stderr as text). `env` entries are added to a copy of
    this process's environment; names in `drop_env` are removed."""
    full_env = dict(os.environ)
    for name in drop_env:
        full_env.pop(name, None)
    if env:
        full_env.update({k: str(v) for k, v in env.items()})
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=full_env,
        capture_output=True,
        text=True,
        timeout=timeout,
        cwd=cwd,
    )
    if check and proc.returncode != 0:
        raise AssertionError(
            f"fresh interpreter failed ({proc.returncode}):\n--- stdout\n{proc.stdout}\n--- stderr\n{proc.stderr}"
        )
    return proc


def load_script(name):
    """A script of scripts/ (`name` without .py) loaded as a module, for
    tests of its functions."""
    import importlib.util

    path = pathlib.Path(__file__).resolve().parents[2] / "scripts" / f"{name}.py"
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def fresh():
    """`run_fresh` as a fixture."""
    return run_fresh


# ---------------------------------------------------------------- browsers

import browser_kit  # noqa: E402  (tests/python is on sys.path through this conftest)
from page_driver import close_tab  # noqa: E402


@pytest.fixture(scope="session")
def chromium(tmp_path_factory):
    """One headless chromium for the session (closed-network flags, its own
    temporary profile), ended by its pid at the end. `.port`, `.pid`,
    `.profile`, `.pages()`. Tests that close its last tab or kill it must use
    `chromium_factory` instead."""
    browser = browser_kit.start_chromium(profile=tmp_path_factory.mktemp("chromium-profile"))
    yield browser
    browser.stop()


@pytest.fixture(autouse=True)
def _close_tabs_the_test_opened(request):
    """Closes the tabs a test left open in the shared browser. A scanner that
    finds no blank tab opens one, so every test would otherwise leave a tab
    behind: by the end of the run the browser carried about a hundred pages,
    some of them apps still polling a server that had stopped, and on a
    two-core machine a navigation failed with ERR_INSUFFICIENT_RESOURCES."""
    if "chromium" not in request.fixturenames:
        yield
        return
    browser = request.getfixturevalue("chromium")
    before = {p["id"] for p in browser.pages()}
    yield
    try:
        left = [p["id"] for p in browser.pages() if p["id"] not in before]
    except OSError:
        return
    for target in left:
        try:
            close_tab(browser.port, target)
        except OSError:
            pass


@pytest.fixture
def chromium_factory(tmp_path):
    """Starts browsers of the test's own (`start(**kw)` takes the arguments of
    `browser_kit.start_chromium`); all are ended by their pids afterwards."""
    started = []

    def start(**kw):
        kw.setdefault("profile", tmp_path / f"profile-{len(started)}")
        browser = browser_kit.start_chromium(**kw)
        started.append(browser)
        return browser

    yield start
    for browser in started:
        browser.stop()


@pytest.fixture(scope="session")
def page_server():
    """A local HTTP server for fixture pages: `page_server.add(path, html)`
    returns the page's URL."""
    server = browser_kit.PageServer()
    yield server
    server.close()
