"""Editors that only come whole inside an app, each app run from its PyPI
package (scripts/setup_tests.sh puts each into a virtual environment of its own
under build/apps/) on 127.0.0.1, once per test module, in a temporary folder:

- `jupyter_app`: JupyterLab 4 with its notebook cells (CodeMirror 6), the
  app exposed as `window.jupyterapp`, a random token in every URL. Each
  notebook opened starts the python kernel, so a cell that ran shows it.
- `wagtail_app`: the smallest Wagtail site (tests/apps/wagtail_site), whose
  page body is edited with Draftail (Draft.js) in the admin; its database
  is a copy of the migrated one set-up leaves, and the browser is signed in
  through a session cookie set over DevTools.

Both fixtures wait for the server to answer (never a fixed sleep) and end
the server and every process under it at module end.

`ROWS` are rows for editor_table.check_row: each starts from a fresh copy of
its document, is judged by the app's own model (a notebook cell's source,
Draft.js's blocks) and guarded by what the app would show had the typing
done more (a cell run or added, a revision saved)."""
import ctypes
import json
import os
import pathlib
import secrets
import shutil
import signal
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from browser_kit import free_port
from editor_table import TEXTS, TWELVE
from page_driver import PageDriver, pages

ROOT = pathlib.Path(__file__).resolve().parents[2]
APPS = ROOT / "build" / "apps"
WAGTAIL_SITE = ROOT / "tests" / "apps" / "wagtail_site"

# How long an app may take to answer once started: a busy two-core machine
# starts either in seconds; this only bounds a server that never comes up.
START_LIMIT = 180

# Never through a proxy: every request here goes to 127.0.0.1.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def _venv(name):
    """The app's own interpreter folder, or the test fails naming set-up."""
    folder = APPS / name
    if not (folder / ".complete").is_file():
        pytest.fail(f"{name} is not installed under {folder}: run scripts/setup_tests.sh")
    return folder


def _answers(url):
    try:
        with _opener.open(url, timeout=10) as resp:
            return resp.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


def _started_at(pid):
    """The process's start time (its /proc stat field 22), None once gone:
    with its pid it names one process, never a later one given that pid."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def _descendants(pid):
    """Every process under `pid` as (pid, start time), read from /proc (a
    kernel the notebook server starts leads a session of its own, out of
    the server's group)."""
    children = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        children.setdefault(int(fields[1]), []).append((int(stat.parent.name), fields[19]))
    found, todo = [], [pid]
    while todo:
        for child, started in children.get(todo.pop(), []):
            found.append((child, started))
            todo.append(child)
    return found


def _end_with_parent():
    """Run in the server's process before it starts: a test run killed
    outright (no teardown) still ends the server, which ends its kernels."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class App:
    """One app server started here: `base` (its URL), `folder` (its
    temporary folder), `stop()`."""

    def __init__(self, argv, env, folder, port, ready_path):
        self.folder = folder
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.log = folder / "server.log"
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(argv, env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=_end_with_parent)
        self.ready_path = ready_path

    def wait_ready(self):
        deadline = time.monotonic() + START_LIMIT
        while (status := _answers(self.base + self.ready_path)) is None or status >= 500:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                tail = self.log.read_text(errors="replace")[-3000:]
                raise RuntimeError(f"{self.proc.args[0]} never answered on {self.base}:\n{tail}")
            time.sleep(0.1)

    def stop(self):
        """Ends the server's own group and then anything it started
        elsewhere, each by its pid."""
        if self.proc.poll() is None:
            others = _descendants(self.proc.pid)
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=30)
            # The server shuts its kernels down itself; one it left is ended.
            for pid, started in others:
                if _started_at(pid) == started:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass


def _started(make, attempts=3):
    """Starts an app on a free loopback port; a port another process took
    between choosing and binding only costs another try."""
    for attempt in range(attempts):
        app = make(free_port())
        try:
            app.wait_ready()
            return app
        except RuntimeError:
            if attempt == attempts - 1:
                raise


# ---------------------------------------------------------------- JupyterLab

def _notebook(source):
    return {"cells": [{"cell_type": "code", "execution_count": None, "id": "target", "metadata": {},
                       "outputs": [], "source": source}],
            "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
            "nbformat": 4, "nbformat_minor": 5}


class Jupyter:
    def __init__(self, app, token):
        self.app = app
        self.token = token
        self.opened = 0

    def api(self, path, method="GET"):
        req = urllib.request.Request(f"{self.app.base}{path}", method=method,
                                     headers={"Authorization": f"token {self.token}"})
        with _opener.open(req, timeout=30) as resp:
            body = resp.read()
        return json.loads(body) if body else None

    def open_notebook(self, source):
        """A new notebook whose one cell holds `source`; its URL (the
        workspace reset, so the notebook is all the app shows). The
        notebooks opened before are shut down and removed first."""
        for session in self.api("/api/sessions"):
            self.api(f"/api/sessions/{session['id']}", "DELETE")
        # Each row's tree lists the folder: the notebooks of rows before go.
        for old in (self.app.folder / "root").glob("cell-*.ipynb"):
            old.unlink()
        self.opened += 1
        name = f"cell-{self.opened}.ipynb"
        (self.app.folder / "root" / name).write_text(json.dumps(_notebook(source)))
        return f"{self.app.base}/lab/tree/{name}?token={self.token}&reset"


@pytest.fixture(scope="module")
def jupyter_app(tmp_path_factory):
    venv = _venv("jupyterlab")
    folder = tmp_path_factory.mktemp("jupyterlab")
    (folder / "root").mkdir()
    settings = folder / "settings" / "@jupyterlab"
    (settings / "notebook-extension").mkdir(parents=True)
    (settings / "apputils-extension").mkdir(parents=True)
    # A notebook that names its kernel starts it without asking; the news
    # prompt would cover the notebook.
    (settings / "notebook-extension" / "tracker.jupyterlab-settings").write_text('{"autoStartDefaultKernel": true}')
    (settings / "apputils-extension" / "notification.jupyterlab-settings").write_text(
        '{"fetchNews": "false", "checkForUpdates": false}')
    env = {k: v for k, v in os.environ.items() if not k.startswith(("JUPYTER", "PYTHON", "LD_PRELOAD"))}
    env.update(HOME=str(folder), JUPYTER_CONFIG_DIR=str(folder / "config"), JUPYTER_DATA_DIR=str(folder / "data"),
               JUPYTER_RUNTIME_DIR=str(folder / "runtime"), JUPYTERLAB_SETTINGS_DIR=str(folder / "settings"),
               JUPYTERLAB_WORKSPACES_DIR=str(folder / "workspaces"), IPYTHONDIR=str(folder / "ipython"),
               JUPYTER_PLATFORM_DIRS="1")
    token = secrets.token_hex(24)

    def make(port):
        return App([str(venv / "bin" / "jupyter"), "lab", "--no-browser", "--ServerApp.ip=127.0.0.1",
                    f"--ServerApp.port={port}", "--ServerApp.port_retries=0", f"--ServerApp.token={token}",
                    "--ServerApp.allow_root=True", f"--ServerApp.root_dir={folder / 'root'}",
                    "--LabApp.expose_app_in_browser=True"],
                   env, folder, port, f"/api/status?token={token}")

    app = _started(make)
    yield Jupyter(app, token)
    app.stop()


# The notebook the page shows (the workspace is reset: it is the only one).
NOTEBOOK = ("[...jupyterapp.shell.widgets('main')]"
            ".find(w => w.content && w.content.model && w.content.model.sharedModel)")
CELL = f"({NOTEBOOK}).content.widgets[0]"
CODE = "import csv\ntotal = 0.0"
# A function whose blank line keeps its indentation: the editor must neither
# indent the lines again after each break nor drop the spaces.
INDENTED = {"a function with an indented blank line": "def f():\n    x = 1\n    \n    return x"}


def notebook_row(name, source, texts=None):
    row = {
        "name": name,
        "url": lambda request: request.getfixturevalue("jupyter_app").open_notebook(source),
        # Up once the kernel is idle, so that a cell made to run would run.
        "ready": (f"!!(window.jupyterapp && {NOTEBOOK} && {CELL} && {CELL}.editor"
                  f" && ({NOTEBOOK}).sessionContext.session?.kernel?.status === 'idle'"
                  f" && {CELL}.model.sharedModel.getSource() === {json.dumps(source)})"),
        # The prompt "[ ]:" stands just before the cell's editor.
        "target": r'\[ \]:\n *\[(?P<id>\d+)\] <div role="textbox" editable',
        "held": f"{CELL}.model.sharedModel.getSource()",
        "guard": (f"({NOTEBOOK}).content.widgets.length === 1 && {CELL}.model.executionCount === null"
                  f" && {CELL}.model.outputs.length === 0"),
    }
    if texts:
        row["texts"] = texts
    return row


# ---------------------------------------------------------------- Wagtail

class Wagtail:
    def __init__(self, app, session, cookie, pages):
        self.app = app
        self.session = session
        self.cookie = cookie
        self.pages = pages

    def edit_page(self, request, which):
        """The admin's edit page of the `which` note, the browser signed in."""
        port = request.getfixturevalue("chromium").port
        with PageDriver(port, pages(port)[0]["id"]) as page:
            page.send("Network.setCookie", {"name": self.cookie, "value": self.session, "domain": "127.0.0.1",
                                            "path": "/", "httpOnly": True})
        return f"{self.app.base}/admin/pages/{self.pages[which]}/edit/"


@pytest.fixture(scope="module")
def wagtail_app(tmp_path_factory):
    venv = _venv("wagtail")
    template = venv / "template.sqlite3"
    if not template.is_file():
        pytest.fail(f"no migrated Wagtail database at {template}: run scripts/setup_tests.sh")
    folder = tmp_path_factory.mktemp("wagtail")
    shutil.copyfile(template, folder / "site.sqlite3")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "DJANGO", "LD_PRELOAD"))}
    env.update(NOTES_SITE_DIR=str(folder), NOTES_SITE_SECRET=secrets.token_hex(32), PYTHONPATH=str(WAGTAIL_SITE),
               DJANGO_SETTINGS_MODULE="settings", PYTHONDONTWRITEBYTECODE="1")
    admin = str(venv / "bin" / "django-admin")
    # The server reads the database only on requests: it starts while the
    # site is readied beside it.
    def make(port):
        return App([admin, "runserver", f"127.0.0.1:{port}", "--noreload"], env, folder, port, "/admin/login/")

    first = make(free_port())
    prepared = subprocess.run([admin, "prepare_rows"], env=env, cwd=folder, capture_output=True, text=True,
                              timeout=START_LIMIT)
    if prepared.returncode != 0:
        first.stop()
        raise RuntimeError(f"the site was not readied:\n{prepared.stderr[-3000:]}")
    try:
        first.wait_ready()
        app = first
    except RuntimeError:
        app = _started(make)
    ready = json.loads(prepared.stdout.strip().splitlines()[-1])
    yield Wagtail(app, ready["session"], ready["cookie"], ready["pages"])
    app.stop()


BODY = "document.getElementById('id_body')"
# Draft.js's own content: a block per line, a soft break inside a block
# already a "\n" of its text.
BLOCKS = f"{BODY}.draftailEditor.getEditorState().getCurrentContent().getBlocksAsArray().map(b => b.getText())"
# The paragraphs notes/management/commands/prepare_rows.py gives the other note.
HOLDING = "Old first paragraph.\nOld second paragraph."


def draftail_row(name, which, holds):
    row = {
        "name": name,
        "url": lambda request: request.getfixturevalue("wagtail_app").edit_page(request, which),
        "ready": f"!!({BODY} && {BODY}.draftailEditor) && {BLOCKS}.join('\\n') === {json.dumps(holds)}",
        # The field's editor follows its panel's heading and link.
        "target": r'<h2 role="heading">Body</h2>\n.*\n *\[(?P<id>\d+)\] <div role="textbox" editable',
        "held": f"{BLOCKS}.join('\\n')",
        "apart": f"{BLOCKS}.join('\\n\\n')",
        # Nothing saved: the page (its id from the edit page's path) has no
        # revision yet, and the browser is still on its edit page.
        "guard": ("(async () => { const id = location.pathname.match(/^\\/admin\\/pages\\/(\\d+)\\/edit\\/$/);"
                  " if (!id) return location.href;"
                  " const meta = (await (await fetch('/admin/api/main/pages/' + id[1] + '/')).json()).meta;"
                  " return meta.latest_revision_created_at === null && !meta.status.has_unpublished_changes"
                  " || meta; })()"),
    }
    # The empty editor also gets twelve lines with an empty one among them.
    if not holds:
        row["texts"] = {**TEXTS, "twelve lines": TWELVE}
    return row


ROWS = [
    notebook_row("notebook cell, empty", ""),
    notebook_row("notebook cell, holding code", CODE),
    notebook_row("notebook cell, empty, typed indented code", "", INDENTED),
    draftail_row("Draftail, empty", "empty", ""),
    draftail_row("Draftail, holding text", "holding", HOLDING),
]
