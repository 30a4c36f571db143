"""Runs the web agent on one task from the command line.

    python -m Corvane.run_agent "find the cheapest flight to Lisbon" [options]

The API key comes from the provider's environment variable (GROQ_API_KEY,
OPENAI_API_KEY, ...) or from a .env file above the package. The browser runs
headless unless --show-browser is given; it is launched on the DevTools port
when nothing listens there yet, and stays open afterwards. The first Ctrl-C
asks the agent to stop after what it is doing; the second abandons the run.

The result is printed as JSON on the last line; the exit status is 0 for
"success", 3 for "incomplete", 2 for "error" and 1 when the agent could not
start.
"""
from __future__ import annotations

import argparse
import json
import os
import signal
import sys
import threading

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


def read_history(path):
    if not path or not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ValueError(f"{path}: a history file holds a JSON object")
    return data


def write_history(path, service, task):
    data = {
        "task": task,
        "assistant_messages": list(service.assistant_messages),
        "tool_responses": list(service.tool_responses),
    }
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=1)
    os.replace(tmp, path)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    from Corvane.web import agent_native

    stop = threading.Event()
    prior = read_history(args.history)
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

    outcome = {}

    def work():
        try:
            outcome["result"] = service.process_request(args.task)
        except BaseException as e:  # reported by the main thread
            outcome["error"] = e

    def on_interrupt(signum, frame):
        if not stop.is_set():
            stop.set()
            print("\nStopping after the current action (Ctrl-C again to abandon the run)...", flush=True)
        else:
            raise KeyboardInterrupt

    worker = threading.Thread(target=work, name="agent", daemon=True)
    previous = signal.signal(signal.SIGINT, on_interrupt)
    try:
        worker.start()
        while worker.is_alive():
            worker.join(0.2)
    except KeyboardInterrupt:
        print("\nAbandoned.", file=sys.stderr, flush=True)
        sys.stdout.flush()
        os._exit(130)
    finally:
        signal.signal(signal.SIGINT, previous)

    if "error" in outcome:
        e = outcome["error"]
        print(f"error: {type(e).__name__}: {e}", file=sys.stderr)
        return 2
    result = outcome["result"]
    if args.history:
        write_history(args.history, service, str(prior.get("task") or args.task) if prior else args.task)
    print(json.dumps(result, ensure_ascii=False), flush=True)
    return EXIT_STATUS.get(result.get("status"), 2)


if __name__ == "__main__":
    sys.exit(main())
