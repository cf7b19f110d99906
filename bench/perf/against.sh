#!/usr/bin/env bash
# This tree against an earlier revision, paired, in one run:
#   BENCH_CPU=N bench/perf/against.sh REV [ROUNDS]
# builds REV's quorvane.so (build-against/, from scratch: git archive gives
# its files REV's commit time, older than objects built from another
# revision) and this tree's (build-bench/), then runs quorvane_bench_paired
# on both in one process, ROUNDS rounds (default 7) of 3 calls each: wide
# sizes seconds per pass, narrow sizes the part of a fit beyond its floor
# (see bench/perf/paired_fit.cpp and bench/README.md).  Extra arguments after
# ROUNDS go to quorvane_bench_paired (e.g. --wide none --sizes 100000x3).
# `bench/perf/against.sh HEAD` compares the tree with itself and shows how far
# the ratios scatter.  With BENCH_CPU=N the run stays on CPU N (taskset):
# on a shared machine some cores run the same code 1.7x slower than others
# for minutes at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
rev=${1:?usage: bench/perf/against.sh REV [ROUNDS] [quorvane_bench_paired options]}
rounds=${2:-7}
shift $(( $# >= 2 ? 2 : 1 ))
root=$PWD
old=$root/build-against/src
rm -rf "$root/build-against"
mkdir -p "$old"
git archive "$rev" | tar -x -C "$old"
cmake -S "$old" -B build-against/build -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_BUILD_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-against/build -j 3 --target quorvane >/dev/null
cmake -S . -B build-bench -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j 3 --target quorvane quorvane_bench_paired >/dev/null
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
echo "before = $rev ($(git rev-parse --short "$rev")), after = this tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ', modified'))${BENCH_CPU:+, CPU $BENCH_CPU}"
"${pin[@]}" "$root/build-bench/bench/quorvane_bench_paired" \
  "$root/build-against/build/quorvane.so" "$root/build-bench/quorvane.so" --rounds "$rounds" "$@"
