"""The shared HTTPS client as the providers use it: TLS trust from
SSL_CERT_FILE (in fresh interpreters: the client and its trust store are built
once per process), redirects, proxies, kept-alive connections and broken
answers from the scripted server."""
import json
import os
import subprocess
import sys

import pytest

from provider_kit import ProviderServer, Reply, ScriptedPki, chat_answer, json_reply

SYSTEM_USER = [{"role": "system", "content": "s"}, {"role": "user", "content": "u"}]


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return ScriptedPki(tmp_path_factory.mktemp("pki"))


# A send from a fresh interpreter, whose client builds its trust store from
# the environment given; the test process runs the servers.
FRESH_SEND = """
import json
import Corvane.web.agent_native as an
m = an.LLMManager("groq", "m", api_key="sk-secret-777", mode="text")
try:
    result = ["ok", m.send_request([{"role": "user", "content": "a"}, {"role": "user", "content": "b"}])]
except Exception as e:
    result = ["error", str(e)]
print(json.dumps(result))
"""


def fresh_sends(cases, env):
    """Runs one fresh send per (name, url), all at once (the failing ones
    spend their retry pauses side by side)."""
    procs = {}
    for name, url in cases.items():
        full_env = dict(os.environ, **env, CORVANE_LLM_API_URL=url)
        procs[name] = subprocess.Popen([sys.executable, "-c", FRESH_SEND], env=full_env, text=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = {}
    for name, p in procs.items():
        stdout, stderr = p.communicate(timeout=120)
        assert p.returncode == 0, stderr
        out[name] = json.loads(stdout.strip().splitlines()[-1])
    return out


def test_tls_trust_table(pki):
    servers = {
        "trusted": ProviderServer(tls=pki.server_context(pki.good)),
        "untrusted": ProviderServer(tls=pki.server_context(pki.untrusted)),
        "wrong_host": ProviderServer(tls=pki.server_context(pki.wrong_host)),
    }
    try:
        servers["trusted"].push(json_reply(chat_answer("over tls")))
        results = fresh_sends({n: s.url() for n, s in servers.items()}, pki.env())
        assert results["trusted"] == ["ok", "over tls"]
        assert servers["trusted"].requests[0].header("Authorization") == "Bearer sk-secret-777"
        for name in ("untrusted", "wrong_host"):
            kind, text = results[name]
            assert kind == "error"
            assert text.startswith(f"Groq API request failed: {servers[name].url()}: Connection Failed"), text
            assert "sk-secret" not in text
            assert servers[name].requests == []  # nothing was sent in the clear or to the wrong peer
        assert "certificate" in results["untrusted"][1]
        assert "127.0.0.1" in results["wrong_host"][1] or "name" in results["wrong_host"][1]
    finally:
        for s in servers.values():
            s.close()


def test_missing_cert_file_keeps_only_builtin_roots(pki, tmp_path):
    # SSL_CERT_FILE set (to a missing file) replaces the system bundle: the
    # scripted CA is not trusted, and neither would the system roots be.
    with ProviderServer(tls=pki.server_context(pki.good)) as s:
        results = fresh_sends({"missing": s.url()}, {"SSL_CERT_FILE": str(tmp_path / "none.pem")})
        assert results["missing"][0] == "error" and "Connection Failed" in results["missing"][1]
    # SSL_CERT_DIR alone, with the CA among other files, is enough.
    d = tmp_path / "certs"
    d.mkdir()
    (d / "junk.txt").write_text("not a certificate")
    (d / "ca.pem").write_bytes(pki.ca.read_bytes())
    with ProviderServer(tls=pki.server_context(pki.good)) as s:
        s.push(json_reply(chat_answer("dir ok")))
        results = fresh_sends({"dir": s.url()}, {"SSL_CERT_DIR": f"{tmp_path / 'nowhere'}:{d}"})
        assert results["dir"] == ["ok", "dir ok"]


def test_https_never_redirects_to_plain_http(pki):
    with ProviderServer() as plain, ProviderServer(tls=pki.server_context(pki.good)) as tls:
        tls.push(*[Reply(status=307, headers=[("Location", plain.url())])] * 3)
        results = fresh_sends({"downgrade": tls.url()}, pki.env())
        kind, text = results["downgrade"]
        assert kind == "error" and "redirect refused" in text, text
        assert plain.requests == []


@pytest.fixture
def endpoint(monkeypatch):
    def point(url):
        monkeypatch.setenv("CORVANE_LLM_API_URL", url)
    return point


def test_cross_origin_redirect_drops_credentials(an, endpoint):
    with ProviderServer() as a, ProviderServer() as b:
        a.push(Reply(status=308, headers=[("Location", b.url("/moved"))]))
        b.push(json_reply(chat_answer("moved ok")))
        endpoint(a.url())
        reply = an.LLMManager("groq", "m", api_key="sk-cross").send_request(SYSTEM_USER)
        assert reply["text"] == "moved ok"
        assert a.requests[0].header("Authorization") == "Bearer sk-cross"
        moved = b.requests[0]
        assert (moved.method, moved.path) == ("POST", "/moved")
        assert moved.header("Authorization") is None
        assert moved.header("Content-Type") == "application/json"
        assert moved.json()["model"] == "m"


def test_proxy_variables_ignored_and_connections_reused(an, endpoint, monkeypatch):
    with ProviderServer() as s, ProviderServer() as proxy:
        for v in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            monkeypatch.setenv(v, proxy.url(""))
        endpoint(s.url())
        s.push(json_reply(chat_answer("one")), json_reply(chat_answer("two")))
        assert an.LLMManager("groq", "m", api_key="k").send_request(SYSTEM_USER)["text"] == "one"
        assert an.LLMManager("cerebras", "m", api_key="k").send_request(SYSTEM_USER)["text"] == "two"
        assert proxy.requests == []
        # Two managers, one kept-alive connection.
        assert [r.connection for r in s.requests] == [s.requests[0].connection] * 2


def test_broken_answers_are_retried(an, endpoint, capfd):
    with ProviderServer() as s:
        endpoint(s.url())
        s.push(Reply(status=200, body=b'{"choices":[]}' * 10, truncate=30),
               Reply(raw=b"HTTQ/1.1 banana\r\n\r\n"),
               json_reply(chat_answer("third time")))
        assert an.LLMManager("groq", "m", api_key="k").send_request(SYSTEM_USER)["text"] == "third time"
        out = capfd.readouterr().out.splitlines()
        assert out[0].startswith(f"⚠️ m request failed (attempt 1/3): Groq API request failed: {s.url()}: Network Error")
        assert out[2].startswith(f"⚠️ m request failed (attempt 2/3): Groq API request failed: {s.url()}: Bad Status")


@pytest.mark.parametrize(
    "url, kind",
    [("http://user:pa55word@127.0.0.1:1/x", "Connection Failed")],
)
def test_bad_endpoints(an, endpoint, capfd, url, kind):
    endpoint(url)
    with pytest.raises(Exception) as info:
        an.LLMManager("together", "m", api_key="k", mode="text").send_request(SYSTEM_USER)
    assert f": {kind}" in str(info.value)
    assert "pa55word" not in str(info.value) and "user:" not in str(info.value)
    assert "pa55word" not in capfd.readouterr().out


def test_bad_key_header_is_never_sent(an, endpoint, capfd):
    with ProviderServer() as s:
        endpoint(s.url())
        m = an.LLMManager("groq", "m", api_key="sk-bad\r\nX-Injected: yes", mode="text")
        with pytest.raises(Exception) as info:
            m.send_request(SYSTEM_USER)
        text = str(info.value)
        assert text == f'Groq API request failed: {s.url()}: Bad Header: invalid value for header "Authorization"'
        assert s.requests == []
        assert "sk-bad" not in capfd.readouterr().out
