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
# line first, and rebuilds only what the change touches.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
stamp=.venv/corvane-build

# A stamp without the interpreter it was built for counts for nothing.
[ -x .venv/bin/python ] || rm -f "$stamp"
if ! "$PY" scripts/build_state.py check "$stamp"; then
  [ "${AN_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh
  [ -x .venv/bin/python ] || "$PY" -m venv .venv
  # The build tools live in .venv, so that the build tree in build/run
  # stays valid from one build to the next (an isolated build would set
  # them up in a new place each time and start over).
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
