#!/usr/bin/env bash
# Installs the package into .venv of this tree (setting up the machine
# first) when its sources changed since the last install, and runs the agent:
#   bash scripts/run.sh "task" [--provider groq] [--model ...] [--show-browser] ...
# (python -m Corvane.run_agent --help lists the options). Without arguments
# it only checks that the native module imports; a .py file as the first
# argument runs that script with the package.
#
# A run whose sources are those of the last install starts the agent at
# once (scripts/build_state.py decides); one that must build says so in one
# line first. The build keeps its tree in build/run and its build tools in
# .venv, so a change rebuilds only what it touches.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
stamp=.venv/corvane-build

if [ ! -x .venv/bin/python ] || ! .venv/bin/python scripts/build_state.py check "$stamp"; then
  if [ ! -x .venv/bin/python ]; then
    echo "Building the agent into .venv (first run: this takes a few minutes)..."
  fi
  [ "${AN_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh
  if [ ! -x .venv/bin/python ]; then
    "$PY" -m venv .venv
    .venv/bin/python scripts/build_state.py check "$stamp" >/dev/null || true
  fi
  .venv/bin/python -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10"
  .venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation -C build-dir=build/run .
  .venv/bin/python scripts/build_state.py save "$stamp"
fi
if [ $# -eq 0 ]; then
  exec .venv/bin/python -c 'import Corvane.web.agent_native as an; print("agent_native ready:", ", ".join(an.__all__))'
fi
if [[ "$1" == *.py && -f "$1" ]]; then
  exec .venv/bin/python "$@"
fi
exec .venv/bin/python -m Corvane.run_agent "$@"
