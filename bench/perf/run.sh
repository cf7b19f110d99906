#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release, tests off) and runs them:
#   1. the floor's call counts checked against the fit's (small sizes);
#   2. fit against floor at (n, p) = (10^3, 3), (10^5, 3), (10^5, 10),
#      (10^6, 3), medians of 5 repetitions (3 at 10^6);
#   3. wide designs, (n, p) = (2x10^4, 50), (2x10^4, 100), (2x10^4, 200),
#      (5x10^3, 500), pass limit 2: seconds per pass against the pass's
#      multiply-add floor, medians of 3 repetitions;
#   4. peak resident size of one fit at n = 10^6, p = 10, and of one wide
#      fit at n = 2x10^4, p = 200 (pass limit 2), each in its own process.
# Extra arguments go to the fit benchmark, e.g.
#   bench/perf/run.sh --reps 3 --sizes 100000x3
# About three minutes on one core.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j 3 \
      --target quorvane_bench_fit quorvane_bench_calls quorvane_bench_memory \
              quorvane_bench_wide >/dev/null
b=build-bench/bench
echo "== call counts"
"$b/quorvane_bench_calls"
echo
echo "== fit against floor"
"$b/quorvane_bench_fit" "$@"
echo
echo "== wide designs against their multiply-add floor"
"$b/quorvane_bench_wide"
echo
echo "== peak memory"
"$b/quorvane_bench_memory"
"$b/quorvane_bench_memory" 20000 200 2
