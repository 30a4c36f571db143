"""LLMManager construction from Python: arguments, getters, provider names,
keys from arguments, the environment and the .env file (process-wide, so in
fresh interpreters), and the Vertex AI settings of the host's key file."""
import json
import pathlib

import pytest

import Corvane
from pause_kit import FIRST_MANAGER
from provider_kit import PROVIDER_KEYS, ProviderServer, Reply, chat_answer


def test_defaults_and_getters(an):
    m = an.LLMManager("OpenAI", "gpt-6-astra", "sk-x")
    assert (m.provider, m.get_provider_name(), m.model_short_name, m.get_model_name()) == (
        "openai", "openai", "gpt-6-astra", "gpt-6-astra")
    assert (m.mode, m.speed, m.native_tools, m.cli_agent, m.runtime_api_key) == ("main", "quality", True, False, "sk-x")
    assert (m.last_usage, m.last_call_seconds) == ({}, 0.0)
    assert m.model_info["api_name"] == m.model and isinstance(m.display_name, str) and m.has_vision in (True, False)


@pytest.mark.parametrize(
    "kwargs, check",
    [
        (dict(api_key=12345), lambda m: m.runtime_api_key == "12345"),
        (dict(mode="TEXT"), lambda m: m.native_tools is True and m.mode == "TEXT"),
        (dict(mode="text"), lambda m: m.native_tools is False),
        (dict(speed="Fast"), lambda m: m.speed == "Fast"),
        (dict(mode=None, speed=None), lambda m: (m.mode, m.speed) == ("main", "quality")),
        (dict(model="unknown-model-id"), lambda m: (m.model, m.display_name, m.has_vision) == ("unknown-model-id",) * 2 + (True,)),
    ],
)
def test_arguments(an, kwargs, check):
    kwargs = {"provider": "groq", "model": "qwen3.8-27b", "api_key": "k", **kwargs}
    assert check(an.LLMManager(**kwargs))


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text for you")


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (dict(cli_agent=None), TypeError, "cli_agent"),
        (dict(cli_agent=1), TypeError, "cli_agent"),
        (dict(provider=3), TypeError, "provider"),
        (dict(mode=1), TypeError, "mode"),
        (dict(api_key=Unprintable()), RuntimeError, "no text for you"),
        (dict(provider=" groq"), ValueError, "Unsupported provider:  groq"),
        (dict(provider="Nope", cli_agent=True), ValueError, "Unsupported provider: nope"),
    ],
)
def test_argument_errors(an, kwargs, exc, text):
    kwargs = {"provider": "groq", "model": "m", "api_key": "k", **kwargs}
    with pytest.raises(exc) as info:
        an.LLMManager(**kwargs)
    assert text in str(info.value)
    if exc is ValueError:
        assert str(info.value) == text


@pytest.mark.parametrize("provider, name, variable", [
    ("groq", "Groq", "GROQ_API_KEY"), ("together", "Together", "TOGETHER_API_KEY"),
    ("cerebras", "Cerebras", "CEREBRAS_API_KEY"), ("openrouter", "OpenRouter", "OPENROUTER_API_KEY"),
    ("openai", "OpenAI", "OPENAI_API_KEY"), ("anthropic", "Anthropic", "ANTHROPIC_API_KEY"),
    ("perplexity", "Perplexity", "PERPLEXITY_API_KEY"), ("google", "Google", "GOOGLE_API_KEY"),
])
def test_keys_from_argument_or_environment(an, monkeypatch, provider, name, variable):
    model = "gemini-3.6-flash" if provider == "google" else "m"
    monkeypatch.delenv(variable, raising=False)
    with pytest.raises(ValueError) as info:
        an.LLMManager(provider, model, api_key="")
    assert str(info.value) == f"{name} API key not provided and not found in .env file"
    monkeypatch.setenv(variable, "env-secret")
    m = an.LLMManager(provider, model, api_key="")
    assert m.runtime_api_key == ""  # never the environment's key


def test_vertex_model_names(an):
    # The in-tree host package has no api_key_file: that failure is ignored.
    m = an.LLMManager("google", "gemini-3.6-flash-vertex", cli_agent=True)
    assert m.get_model_name() == "gemini-3.6-flash-vertex"
    assert m.model == "gemini-3.6-flash"  # the catalog's API name, without the suffix


VERTEX = """
import Corvane, json
import Corvane.web.agent_native as an
{setup}
try:
    m = an.LLMManager("google", "gemini-3.6-flash-vertex")
    print(json.dumps(["ok", m.provider]))
except ValueError as e:
    print(json.dumps(["ValueError", str(e)]))
"""


@pytest.mark.parametrize(
    "key_file, env, expect",
    [
        # The host's key file function failing is ignored, and leaves no
        # pending exception behind.
        (None, {}, ["ok", "google"]),
        ("VERTEX_PROJECT_ID=my-proj-1\nVERTEX_LOCATION=us-central1\n", {}, ["ok", "google"]),
        ("VERTEX_LOCATION=\n", {"VERTEX_PROJECT_ID": "p"}, ["ok", "google"]),
        ("VERTEX_LOCATION=evil.example/x?\n", {}, ["ValueError", 'Vertex AI location "evil.example/x?"']),
        ("", {"VERTEX_LOCATION": "attacker.example#"}, ["ValueError", "Vertex AI location"]),
        ("", {"VERTEX_PROJECT_ID": "p@attacker.example:443"}, ["ValueError", "Vertex AI project id"]),
        ("VERTEX_PROJECT_ID=../../x\n", {}, ["ValueError", "Vertex AI project id"]),
    ],
)
def test_vertex_settings(fresh, tmp_path, key_file, env, expect):
    if key_file is None:
        setup = "def boom():\n    raise OSError('no key file here')\nCorvane.api_key_file = boom"
    else:
        path = tmp_path / "keys.env"
        path.write_text(key_file)
        setup = f"Corvane.api_key_file = lambda: {str(path)!r}"
    proc = fresh(VERTEX.format(setup=setup), env=env, drop_env=["VERTEX_PROJECT_ID", "VERTEX_LOCATION", *PROVIDER_KEYS])
    result = json.loads(proc.stdout.strip().splitlines()[-1])
    assert result[0] == expect[0]
    assert result[1].startswith(expect[1]), result


# The variables are set in the process environment, which os.environ (a copy
# taken at start-up) does not show: read them the way native code does.
DOTENV = """
import ctypes, json
import Corvane.web.agent_native as an
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
def env(k):
    v = libc.getenv(k.encode())
    return None if v is None else v.decode()
an.LLMManager("groq", "m")
first = {{k: env(k) for k in {names!r}}}
open({path!r}, "a").write("AN_T_LATE=1\\n")
an.LLMManager("groq", "m")
print(json.dumps([first, env("AN_T_LATE")]))
"""


def test_dotenv_loaded_once_from_the_package_directory_upward(fresh, web_dir):
    env_file = web_dir.parent / ".env"  # one level above the package directory
    (web_dir / ".env").mkdir()  # a directory named .env does not count
    env_file.write_text(
        "# comment\n"
        "GROQ_API_KEY=from-dotenv\n"
        "export AN_T_EXPORTED = \"quoted value\"\n"
        "AN_T_OPEN='only opening\n"
        "AN_T_EQ=a=b=c\n"
        "=no key\n"
        "no equals sign\n"
        "AN_T_SET=from file\n"
        "AN_T_TWICE=first\n"
        "AN_T_TWICE=second\n"
        "   AN_T_SPACED   =   v  \r\n"
        "AN_T_SINGLE='x'\n"
    )
    names = ["GROQ_API_KEY", "AN_T_EXPORTED", "AN_T_OPEN", "AN_T_EQ", "AN_T_SET", "AN_T_TWICE", "AN_T_SPACED", "AN_T_SINGLE"]
    proc = fresh(DOTENV.format(names=names, path=str(env_file)), env={"AN_T_SET": ""}, drop_env=PROVIDER_KEYS)
    values, late = json.loads(proc.stdout.strip().splitlines()[-1])
    assert values == {
        "GROQ_API_KEY": "from-dotenv",
        "AN_T_EXPORTED": "quoted value",
        "AN_T_OPEN": "'only opening",
        "AN_T_EQ": "a=b=c",
        "AN_T_SET": "",  # already set, even empty: never overridden
        "AN_T_TWICE": "first",
        "AN_T_SPACED": "v",
        "AN_T_SINGLE": "x",
    }
    assert late is None  # read once per process


@pytest.mark.parametrize(
    "args, named",
    [
        (([object()], 5), "annotated_screenshot_base64"),  # checked before the messages are converted
        (([{"role": "user", "content": "x"}], b"bytes"), "annotated_screenshot_base64"),
    ],
)
def test_send_request_argument_errors(an, args, named):
    m = an.LLMManager("groq", "m", api_key="k")
    with pytest.raises(TypeError) as info:
        m.send_request(*args)
    assert named in str(info.value)


def test_the_first_manager_reads_the_trust_store_while_other_threads_run(fresh, tmp_path):
    # A trust store twelve times the system's makes the read long enough to
    # tell a thread that kept running from one that waited for all of it.
    system = pathlib.Path("/etc/ssl/certs/ca-certificates.crt").read_text()
    bundle = tmp_path / "roots.pem"
    bundle.write_text(system * 12)
    proc = fresh(FIRST_MANAGER, env={"SSL_CERT_FILE": str(bundle)}, drop_env=["SSL_CERT_DIR"])
    longest, built = json.loads(proc.stdout.strip().splitlines()[-1])
    assert built > 0.2  # the read did take its time
    assert longest < built / 4, (longest, built)


INTERRUPTED = r"""
import os, signal, socket, time
import Corvane.web.agent_native as an
provider = socket.socket()  # takes the request and never answers
provider.bind(("127.0.0.1", 0))
provider.listen(1)
os.environ["CORVANE_LLM_API_URL"] = "http://127.0.0.1:%d/v1/chat/completions" % provider.getsockname()[1]
llm = an.LLMManager("groq", "qwen3.8-27b", api_key="k")
def interrupt(*_):
    raise KeyboardInterrupt("pressed")
signal.signal(signal.SIGALRM, interrupt)
signal.setitimer(signal.ITIMER_REAL, 0.5)
started = time.monotonic()
try:
    llm.send_request([{"role": "user", "content": "hello"}])
except KeyboardInterrupt as e:
    print(repr(e), time.monotonic() - started)
"""


def test_a_signal_handler_that_raises_ends_a_stalled_send_on_the_main_thread(fresh):
    proc = fresh(INTERRUPTED)
    text, seconds = proc.stdout.strip().splitlines()[-1].rsplit(" ", 1)
    assert text == "KeyboardInterrupt('pressed')"
    assert float(seconds) < 5


# A Ctrl-C in the pause between two attempts: the console (fd 1) goes into a
# pipe that the handler reads, and the handler raises once the pause was
# announced. It runs only where the send looks for a stop, so the press lands
# inside the pause whatever the machine's load.
INTERRUPTED_BETWEEN_ATTEMPTS = r"""
import os, signal, sys
import Corvane.web.agent_native as an
report = os.fdopen(os.dup(1), "w")
console, writer = os.pipe()
os.dup2(writer, 1)
os.set_blocking(console, False)
seen = b""
def interrupt(*_):
    global seen
    try:
        seen += os.read(console, 65536)
    except BlockingIOError:
        pass
    if b"Retrying in 1 second" in seen:
        signal.setitimer(signal.ITIMER_REAL, 0)
        raise KeyboardInterrupt("pressed")
signal.signal(signal.SIGALRM, interrupt)
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
llm = an.LLMManager("groq", "qwen3.8-27b", api_key="k")
try:
    print("answered", llm.send_request([{"role": "user", "content": "hello"}]), file=report)
except KeyboardInterrupt as e:
    print(repr(e), file=report)
"""


def test_a_ctrl_c_in_the_pause_between_attempts_ends_the_send_before_the_next_one(fresh):
    with ProviderServer() as server:
        server.push(Reply(status=500, body="overloaded"), Reply(status=200, body=chat_answer("too late")))
        proc = fresh(INTERRUPTED_BETWEEN_ATTEMPTS, env={"CORVANE_LLM_API_URL": server.url()})
        sent = len(server.requests)
    assert proc.stdout.strip().splitlines()[-1] == "KeyboardInterrupt('pressed')"
    assert sent == 1
