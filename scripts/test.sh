#!/usr/bin/env bash
# Sets up the machine, builds the package with the unit tests, and runs both
# suites: GoogleTest through CTest, then pytest against this tree's build.
# Extra arguments go to pytest (e.g. -k name, -x).
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

[ "${AN_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh

build=build/test
pyroot=$PWD/build/pyroot
# Installed into a folder of this tree's own, so that the tests import this
# build and nothing else installed on the machine.
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
  --upgrade --target "$pyroot" \
  -C build-dir="$build" -C cmake.define.AN_BUILD_TESTS=ON -C cmake.build-type=RelWithDebInfo .

status=0
if [ "${AN_SKIP_CTEST:-}" != 1 ]; then
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
fi
PYTHONPATH="$pyroot${PYTHONPATH:+:$PYTHONPATH}" \
  "$PY" -m pytest -q -p no:cacheprovider tests/python "$@" || status=1
exit $status
