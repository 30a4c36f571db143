#!/usr/bin/env bash
# Sets up the machine with the test material (scripts/setup_tests.sh),
# builds the package with the unit tests, and runs both suites: GoogleTest through CTest, then pytest against this tree's build.
# Extra arguments go to pytest (e.g. -k name, -x).
#
# AN_SKIP_SETUP=1 skips the machine set-up, AN_SKIP_CTEST=1 the GoogleTest
# suite; AN_BUILD_ONLY=1 stops after the build, AN_SKIP_BUILD=1 tests the
# build that is already there (.ci/run builds the sanitizer pass while the
# first suites run).
#
# --sanitize (first argument) runs both suites on a build of their own with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan): any report
# fails the run. Under Python the sanitizer runtime and libstdc++ are
# preloaded (the runtime must come first, and C++ exceptions need the
# latter), Python allocates with malloc so that its objects are checked
# too, browsers are started without the preload (tests/python/browser_kit.py),
# and only leaks with a frame of this tree count (scripts/sanitizer_logs.py).
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}

sanitize=0
if [ "${1:-}" = --sanitize ]; then
  sanitize=1
  shift
fi

[ "${AN_SKIP_SETUP:-}" = 1 ] || bash scripts/setup_tests.sh

# An include that runs against the layer order fails the run before any build.
"$PY" scripts/check_layers.py

build=build/test
pyroot=$PWD/build/pyroot
defines=(-C cmake.define.AN_BUILD_TESTS=ON)
if [ $sanitize = 1 ]; then
  build=build/asan
  pyroot=$PWD/build/pyroot-asan
  defines+=(-C cmake.define.AN_SANITIZE=address,undefined)
fi
# Installed into a folder of this tree's own, so that the tests import this
# build and nothing else installed on the machine.
if [ "${AN_SKIP_BUILD:-}" != 1 ]; then
  "$PY" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
    --upgrade --target "$pyroot" \
    -C build-dir="$build" "${defines[@]}" -C cmake.build-type=RelWithDebInfo .
fi
[ "${AN_BUILD_ONLY:-}" != 1 ] || exit 0

status=0
if [ $sanitize = 0 ]; then
  if [ "${AN_SKIP_CTEST:-}" != 1 ]; then
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
  fi
  PYTHONPATH="$pyroot${PYTHONPATH:+:$PYTHONPATH}" \
    "$PY" -m pytest -q -p no:cacheprovider tests/python "$@" || status=1
  exit $status
fi

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "${AN_SKIP_CTEST:-}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
fi

logs=$PWD/$build/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
# The interpreter itself, not a launcher script in front of it.
pybin=$("$PY" -c 'import sys; print(sys.executable)')
cxx=${CXX:-g++}
preload="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libstdc++.so.6)"
# Leaks are reported at exit without changing the exit status (exitcode=0);
# errors abort. Every process writes its reports into the log folder.
LD_PRELOAD="$preload" PYTHONMALLOC=malloc AN_SANITIZER_PASS=1 \
  ASAN_OPTIONS=detect_leaks=1:exitcode=0:abort_on_error=1:log_path=$logs/asan \
  UBSAN_OPTIONS=$UBSAN_OPTIONS:log_path=$logs/ubsan \
  PYTHONPATH="$pyroot${PYTHONPATH:+:$PYTHONPATH}" \
  "$pybin" -m pytest -q -p no:cacheprovider tests/python "$@" || status=1
"$PY" scripts/sanitizer_logs.py "$logs" "$PWD" || status=1
exit $status
