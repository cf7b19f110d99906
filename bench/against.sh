#!/usr/bin/env bash
# Paired timings of this tree against an earlier revision, in one run:
#   bench/against.sh REV [ROUNDS]
# builds REV's library with this tree's benchmark sources (build-against/),
# then, ROUNDS times (default 5), times every size once with each build,
# alternating which goes first.  Prints per size the medians of seconds per
# pass (wide sizes, pass limit 1) or per fit (narrow sizes, the median of 5
# fits in one process, 3 at n = 10^6), and the median of the rounds' own
# ratios before / after; for the narrow sizes also the part of a fit beyond
# its floor (quorvane_bench_fit: fit minus its dnorm/exp/log calls alone)
# before and after, and the median of the rounds' own ratios after / before.
# With BENCH_CPU=N every timing runs on CPU N (taskset), so that both builds
# of a round share one core: on a shared machine some cores run the same
# code 1.7x slower than others for minutes at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/against.sh REV [ROUNDS]}
rounds=${2:-5}
root=$PWD
old=$root/build-against/src
rm -rf "$old"
mkdir -p "$old"
git archive "$rev" | tar -x -C "$old"
cp bench/*.cpp bench/*.h bench/CMakeLists.txt "$old/bench/"
for t in "$old:$root/build-against/build" "$root:$root/build-bench"; do
  src=${t%%:*} dir=${t#*:}
  cmake -S "$src" -B "$dir" -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j 3 --target quorvane_bench_fit quorvane_bench_wide >/dev/null
done
before=$root/build-against/build/bench after=$root/build-bench/bench

wide="20000x50 20000x100 20000x200 5000x500"
narrow="1000x3 100000x3 100000x10 1000000x3"
# One timing: "s/pass" of the wide benchmark; "fit s" and "floor s" of the
# narrow one (its fits against their dnorm/exp/log calls alone, timed in
# the same process; the floor is the same code in both builds).
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
one() {
  local dir=$1 kind=$2 size=$3
  if [ "$kind" = wide ]; then
    "${pin[@]}" "$dir/quorvane_bench_wide" --fit-only --reps 1 --passes 1 --sizes "$size" |
      awk 'NR == 2 { print $7, 0 }'
  else
    "${pin[@]}" "$dir/quorvane_bench_fit" --sizes "$size" | awk '$1 ~ /^[0-9]+$/ { print $8, $9 }'
  fi
}
out=$(mktemp)
for r in $(seq 1 "$rounds"); do
  for kind in wide narrow; do
    sizes=$wide
    [ "$kind" = narrow ] && sizes=$narrow
    i=0
    for s in $sizes; do
      i=$((i + 1))
      if [ $((r % 2)) -eq 1 ]; then
        b=$(one "$before" $kind $s); a=$(one "$after" $kind $s)
      else
        a=$(one "$after" $kind $s); b=$(one "$before" $kind $s)
      fi
      echo "$kind $i $s $b $a" >> "$out"  # kind i size fit floor (before) fit floor (after)
    done
  done
done
echo "before = $rev ($(git rev-parse --short "$rev")), after = this tree; $rounds rounds,"
echo "medians; wide: seconds per pass (pass limit 1), narrow: seconds per fit (median of 5"
echo "fits in one process, 3 at n = 10^6); speedup = median of the rounds' own before / after."
echo "Narrow fits also: non-floor = fit - floor (each build's fits against the same floor"
echo "code, timed in its own process), and their ratio after / before, median of the rounds."
printf "%-7s %10s %12s %12s %8s %12s %12s %8s\n" kind size before after speedup \
  "nonfl bef" "nonfl aft" ratio
sort -k1,1r -k2,2n "$out" | cut -d' ' -f1,3- | awk '
  function med(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function flush() {
    if (!n) return
    if (k == "narrow")
      printf "%-7s %10s %12.4f %12.4f %8.2f %12.4f %12.4f %8.3f\n", k, s, med(B, n), med(A, n),
             med(R, n), med(FB, n), med(FA, n), med(FR, n)
    else
      printf "%-7s %10s %12.4f %12.4f %8.2f\n", k, s, med(B, n), med(A, n), med(R, n)
    n = 0
  }
  { if ($1 != k || $2 != s) { flush(); k = $1; s = $2 }
    n++; B[n] = $3; A[n] = $5; R[n] = $3 / $5
    FB[n] = $3 - $4; FA[n] = $5 - $6; FR[n] = FB[n] > 0 ? FA[n] / FB[n] : 0 }
  END { flush() }'
cp "$out" "$root/build-against/rounds.txt"  # the raw timings, kept
rm -f "$out"
