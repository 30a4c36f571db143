#!/usr/bin/env bash
# Sets up the machine, installs the package into .venv of this tree, and runs
# the agent:
#   bash scripts/run.sh "task" [--provider groq] [--model ...] [--show-browser] ...
# (python -m Corvane.run_agent --help lists the options). Without arguments
# it only checks that the native module imports; a .py file as the first
# argument runs that script with the package.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

[ "${AN_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh
[ -x .venv/bin/python ] || "$PY" -m venv .venv
.venv/bin/python -m pip install -q --disable-pip-version-check -C build-dir=build/run .
if [ $# -eq 0 ]; then
  exec .venv/bin/python -c 'import Corvane.web.agent_native as an; print("agent_native ready:", ", ".join(an.__all__))'
fi
if [[ "$1" == *.py && -f "$1" ]]; then
  exec .venv/bin/python "$@"
fi
exec .venv/bin/python -m Corvane.run_agent "$@"
