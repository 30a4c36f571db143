#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/*_fuzz.cpp) for libFuzzer with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a while.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 300); no TARGET runs them all, FUZZ_PARALLEL
# (default 1) of them at a time. Each starts from its seed corpus in
# tests/fuzz/corpus/<target> and grows a working corpus of its own in
# build/fuzz/corpus/<target>; crashing inputs go to build/fuzz/findings/.
# A finding worth keeping goes into the seed corpus, which the test suites
# replay. Prints executions and findings per target; exits 1 when any
# target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true

[ "${AN_SKIP_SETUP:-}" = 1 ] || AN_SETUP_FUZZ=1 bash scripts/setup.sh
export CC=${FUZZ_CC:-clang-19} CXX=${FUZZ_CXX:-clang++-19}

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAN_FUZZ=ON \
  -DAN_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

run_one() {
  local name=$1 work=$build/corpus/$1 found=$build/findings/$1 log=$build/logs/$1.log
  mkdir -p "$work" "$found" "$(dirname "$log")"
  # -rss_limit_mb: the readers hold whole replies; 2 GB leaves room under ASan.
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz_$name" "$work" "tests/fuzz/corpus/$name" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$found/" >"$log" 2>&1 || true
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  echo "$name: $runs executions in ${seconds}s, corpus $(ls "$work" | wc -l) inputs," \
    "$(ls "$found" | wc -l) findings (log: $log)"
}

parallel=${FUZZ_PARALLEL:-1}
for name in "${targets[@]}"; do
  run_one "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
wait
for name in "${targets[@]}"; do
  [ -z "$(ls -A "$build/findings/$name" 2>/dev/null)" ] || exit 1
done
