#!/usr/bin/env bash
# Builds quorvane and runs every test: the C++ and R-host tests under CTest,
# then each further stage in tools/test.d (R package check, sanitizers,
# fuzzing, cross-compiler determinism, valgrind), in name order.
# Exits non-zero on the first failure.  QUORVANE_JOBS (default: every
# processor) bounds the parallel builds and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=${QUORVANE_JOBS:-$(nproc)}

echo "== build and CTest"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
passed=1

for stage in tools/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage" .sh)"
  start=$SECONDS
  bash "$stage"
  echo "== $(basename "$stage" .sh): ok in $((SECONDS - start)) s"
  passed=$((passed + 1))
done
# Every stage stops the script on failure, so reaching here means all passed.
echo "stages: $passed passed, 0 failed"
