#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release, tests off) and runs them:
#   1. the floor's call counts checked against the fit's (small sizes);
#   2. fit against floor at (n, p) = (10^3, 3), (10^5, 3), (10^5, 10),
#      (10^6, 3), medians of 5 repetitions (3 at 10^6);
#   3. peak resident size of one fit at n = 10^6, p = 10, in its own process.
# Extra arguments go to the fit benchmark, e.g.
#   bench/run.sh --reps 3 --sizes 100000x3
# About a minute on one core.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" \
      --target quorvane_bench_fit quorvane_bench_calls quorvane_bench_memory >/dev/null
b=build-bench/bench
echo "== call counts"
"$b/quorvane_bench_calls"
echo
echo "== fit against floor"
"$b/quorvane_bench_fit" "$@"
echo
echo "== peak memory"
"$b/quorvane_bench_memory"
