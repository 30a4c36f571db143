#!/usr/bin/env bash
# Sets up the machine, installs the package into .venv of this tree, and
# imports the native module. Arguments are passed on to Python.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

[ "${AN_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh
[ -x .venv/bin/python ] || "$PY" -m venv .venv
.venv/bin/python -m pip install -q --disable-pip-version-check -C build-dir=build/run .
if [ $# -eq 0 ]; then
  exec .venv/bin/python -c 'import Corvane.web.agent_native as an; print("agent_native ready:", ", ".join(an.__all__))'
fi
exec .venv/bin/python "$@"
