"""The browser module functions against real chromium."""
import json
import os
import time

import pytest

import browser_kit


@pytest.mark.parametrize(
    "url, blank",
    [
        (None, True),
        ("", True),
        ("  about:blank\t", True),
        ("ABOUT:BLANK", False),
        ("chrome://new-tab-page", True),
        ("chrome://new-tab-page/", True),
        ("chrome://newtab/", True),
        ("chrome://newtab", False),
        ("edge://newtab/", True),
        ("https://example.test/", False),
        (42, False),
    ],
)
def test_is_blank_page(an, url, blank):
    assert an.is_blank_page(url) is blank


def test_is_blank_page_defaults_and_str(an):
    class Blank:
        def __str__(self):
            return " about:blank "

    assert an.is_blank_page() is True
    assert an.is_blank_page(url=Blank()) is True


@pytest.mark.parametrize(
    "content, expected",
    [
        ("<html>\n  <body>\tlogo\u3000page </body>\r\n</html>\n", "<html> <body> logo page </body> </html>"),
        (b"<p>\xff</p>", ""),
        (None, ""),
    ],
)
def test_blank_html(fresh, tmp_path, content, expected):
    web = tmp_path / "Corvane" / "web"
    web.mkdir(parents=True)
    logo = tmp_path / "Corvane" / "logo" / "logo.html"
    logo.parent.mkdir()
    if isinstance(content, str):
        logo.write_text(content, encoding="utf-8")
    elif content is not None:
        logo.write_bytes(content)
    # A trailing separator on the package directory names the same parent.
    out = fresh(
        "import json, Corvane.web.agent_native as an; print(json.dumps(an.blank_html()))",
        env={"CORVANE_WEB_DIR": f"{web}/"},
    )
    assert json.loads(out.stdout) == expected


def test_attach_to_a_running_browser(an, chromium, capfd):
    assert an.launch_chrome(port=chromium.port, headless=True, profile_dir="/nonexistent/unused") is False
    assert capfd.readouterr().out == f"Attached to Chrome already on port {chromium.port}\n"
    assert not os.path.exists("/nonexistent/unused")


def test_ensure_tab_both_ways(an, chromium_factory):
    browser = chromium_factory()
    assert an.ensure_tab(browser.port) is False  # about:blank is listed
    extra = browser_kit.devtools_json(browser.port, "/json/new?about%3Ablank", "PUT")
    for page in browser.pages():
        if page["id"] != extra["id"]:
            browser_kit.devtools_json(browser.port, f"/json/close/{page['id']}")
    browser_kit.devtools_json(browser.port, f"/json/close/{extra['id']}")
    deadline = time.monotonic() + 10
    while browser.pages() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert browser.pages() == []
    assert an.ensure_tab(port=browser.port) is True
    assert [p["url"] for p in browser.pages()] == ["about:blank"]


def test_ensure_tab_without_a_browser(an):
    port = browser_kit.free_port()
    with pytest.raises(an.ScannerError, match=rf"^could not open a tab on port {port}: PUT /json/new\?about%3Ablank: "):
        an.ensure_tab(port)


def test_launch_through_path_then_lock_and_attach(an, tmp_path, monkeypatch, capfd):
    wrapper_dir = tmp_path / "bin"
    browser_kit.write_chromium_wrapper(wrapper_dir)
    monkeypatch.setenv("PATH", f"{wrapper_dir}:{os.environ.get('PATH', '')}")
    profile = tmp_path / "home" / "profile"
    port = browser_kit.free_port()
    pid = None
    try:
        assert an.launch_chrome(port, True, str(profile)) is True
        pid = browser_kit.lock_pid(profile)
        assert pid is not None
        assert capfd.readouterr().out == (
            f"Created browser profile at {profile}\nChrome launched on port {port} (headless)\n"
        )
        assert (profile.stat().st_mode & 0o777) == 0o700
        assert browser_kit.page_targets(port)
        # Its own session: a Ctrl-C in our terminal does not reach it.
        assert os.getsid(pid) != os.getsid(0)

        # The same profile on another port: refused while the browser lives.
        other = browser_kit.free_port()
        with pytest.raises(an.ScannerError) as err:
            an.launch_chrome(port=other, headless=True, profile_dir=str(profile))
        assert str(err.value) == (
            f"another Chrome is already using the profile at {profile} \u2014 close it, "
            "or run with a different browser profile"
        )
        # The same port: attached, nothing started.
        assert an.launch_chrome(port=port, profile_dir=str(profile)) is False
        assert capfd.readouterr().out == f"Attached to Chrome already on port {port}\n"
    finally:
        if pid:
            browser_kit.end_process(pid)

    # Gone: the next launch starts it again, and says nothing about a new profile.
    assert an.launch_chrome(port, True, str(profile)) is True
    pid = browser_kit.lock_pid(profile)
    try:
        assert capfd.readouterr().out == f"Chrome launched on port {port} (headless)\n"
    finally:
        browser_kit.end_process(pid)


def test_branding_of_local_state(an, tmp_path, monkeypatch):
    browser_kit.write_chromium_wrapper(tmp_path / "bin")
    monkeypatch.setenv("PATH", f"{tmp_path / 'bin'}:{os.environ.get('PATH', '')}")
    profile = tmp_path / "profile"
    profile.mkdir()
    state = profile / "Local State"
    state.write_text(json.dumps({"keep": [1, 2], "profile": {"info_cache": {"Default": {"name": "Person 1"}}}}))
    port = browser_kit.free_port()
    assert an.launch_chrome(port=port, headless=True, profile_dir=str(profile)) is True
    pid = browser_kit.lock_pid(profile)
    try:
        entry = json.loads(state.read_text())["profile"]["info_cache"]["Default"]
        assert entry["name"] == "Corvane"
        assert entry["is_using_default_name"] is False
        assert entry["avatar_icon"] == "chrome://theme/IDR_PROFILE_AVATAR_31"
    finally:
        browser_kit.end_process(pid)


def test_no_browser_found(an, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    (tmp_path / "chromium").write_text("#!/bin/sh\n")  # not executable: not taken
    with pytest.raises(an.ScannerError, match="^Chrome not found \u2014 install Google Chrome to use web mode$"):
        an.launch_chrome(browser_kit.free_port(), True, str(tmp_path / "p"))


def test_launch_argument_types(an, tmp_path, monkeypatch):
    with pytest.raises(TypeError):
        an.launch_chrome(port="9222")
    # A NUL would cut the path short: another directory than the one named.
    (tmp_path / "bin").mkdir()
    monkeypatch.setenv("PATH", str(tmp_path / "bin"))  # no browser to start either way
    with pytest.raises(ValueError, match="^embedded null byte$"):
        an.launch_chrome(browser_kit.free_port(), True, f"{tmp_path}/p\0/../q")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]
    with pytest.raises(TypeError):
        an.ensure_tab()
    with pytest.raises(OverflowError):
        an.ensure_tab(70000)


def test_signal_handler_ends_the_readiness_wait(fresh):
    # Something holds the port but never speaks DevTools: the 30 s wait is cut
    # short by the exception the signal handler raises, at the first check after
    # the request in flight gives up (5 s).
    out = fresh(
        """
        import signal, socket, time
        import Corvane.web.agent_native as an

        class Stop(Exception):
            pass

        def handler(signum, frame):
            raise Stop("stopped by the alarm")

        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(16)
        port = holder.getsockname()[1]
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        t0 = time.monotonic()
        try:
            an.launch_chrome(port)
        except Stop as e:
            print(type(e).__name__, e, time.monotonic() - t0 < 12)
        """
    )
    assert out.stdout.strip() == "Stop stopped by the alarm True"
