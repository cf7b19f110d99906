#!/usr/bin/env bash
# Paired timings of this tree against an earlier revision, in one run:
#   bench/against.sh REV [ROUNDS]
# builds REV's library with this tree's benchmark sources (build-against/).
# Wide sizes: ROUNDS times (default 5), each size once with each build's
# quorvane_bench_wide, alternating which goes first; prints the medians of
# seconds per pass (pass limit 1) and of the rounds' own ratios before /
# after.  Narrow sizes: the part of a fit beyond its floor (fit minus its
# dnorm/exp/log calls alone), both builds' quorvane.so in one process
# (quorvane_bench_paired, ROUNDS rounds of 3 calls each): the floor is a
# small difference of two large timings at p = 3, and timed in separate
# processes the fits moved by up to 30%.  `bench/against.sh HEAD` compares
# the tree with itself and shows how far the ratios scatter.
# With BENCH_CPU=N every timing runs on CPU N (taskset), so that both builds
# of a round share one core: on a shared machine some cores run the same
# code 1.7x slower than others for minutes at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/against.sh REV [ROUNDS]}
rounds=${2:-5}
root=$PWD
old=$root/build-against/src
# git archive gives the files REV's commit time, older than objects built
# from another revision, so the build directory goes too.
rm -rf "$root/build-against"
mkdir -p "$old"
git archive "$rev" | tar -x -C "$old"
cp bench/*.cpp bench/*.h bench/CMakeLists.txt "$old/bench/"
for t in "$old:$root/build-against/build" "$root:$root/build-bench"; do
  src=${t%%:*} dir=${t#*:}
  cmake -S "$src" -B "$dir" -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j 3 --target quorvane quorvane_bench_wide >/dev/null
done
cmake --build "$root/build-bench" -j 3 --target quorvane_bench_paired >/dev/null
before=$root/build-against/build/bench after=$root/build-bench/bench

wide="20000x50 20000x100 20000x200 5000x500"
narrow="1000x3,100000x3,100000x10,1000000x3"
# One timing: "s/pass" of the wide benchmark.
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
one() {
  "${pin[@]}" "$1/quorvane_bench_wide" --fit-only --reps 1 --passes 1 --sizes "$2" |
    awk 'NR == 2 { print $7 }'
}
out=$(mktemp)
for r in $(seq 1 "$rounds"); do
  i=0
  for s in $wide; do
    i=$((i + 1))
    if [ $((r % 2)) -eq 1 ]; then
      b=$(one "$before" $s); a=$(one "$after" $s)
    else
      a=$(one "$after" $s); b=$(one "$before" $s)
    fi
    echo "$i $s $b $a" >> "$out"  # i size before after
  done
done
echo "before = $rev ($(git rev-parse --short "$rev")), after = this tree."
echo "Wide: $rounds rounds, seconds per pass (pass limit 1), medians; speedup = median of"
echo "the rounds' own before / after."
printf "%10s %12s %12s %8s\n" size before after speedup
sort -k1,1n "$out" | cut -d' ' -f2- | awk '
  function med(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function flush() {
    if (n) printf "%10s %12.4f %12.4f %8.2f\n", s, med(B, n), med(A, n), med(R, n)
    n = 0
  }
  { if ($1 != s) { flush(); s = $1 }
    n++; B[n] = $2; A[n] = $3; R[n] = $2 / $3 }
  END { flush() }'
cp "$out" "$root/build-against/rounds.txt"  # the raw wide timings, kept
rm -f "$out"
echo
echo "Narrow: the part of a fit beyond its floor, both builds in one process, $rounds rounds"
echo "of 3 calls (fastest of each kept); ratio = median of the rounds' own after / before,"
echo "fastest = the same from the fastest timings of the run."
"${pin[@]}" "$root/build-bench/bench/quorvane_bench_paired" \
  "$root/build-against/build/quorvane.so" "$root/build-bench/quorvane.so" \
  --rounds "$rounds" --sizes "$narrow"
