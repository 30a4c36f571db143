#!/usr/bin/env bash
# Sets up the machine, builds the package with the unit tests, and runs both
# suites: GoogleTest through CTest, then pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

bash scripts/setup.sh

build=build/test
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation \
  -C build-dir="$build" -C cmake.define.AN_BUILD_TESTS=ON -C cmake.build-type=RelWithDebInfo .

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
# Run from the tests folder so that the installed package, not the source
# tree, is what gets imported.
"$PY" -m pytest -q -p no:cacheprovider -c pyproject.toml --rootdir=. tests/python "$@" || status=1
exit $status
