#!/usr/bin/env bash
# Paired timings of this tree against an earlier revision, in one run:
#   bench/against.sh REV [ROUNDS]
# builds REV's library with this tree's benchmark sources (build-against/),
# then, ROUNDS times (default 5), times every size once with each build,
# alternating which goes first.  Prints per size the medians of seconds per
# pass (wide sizes, pass limit 1) or per fit (narrow sizes, the median of 5
# fits in one process), and the median
# of the rounds' own ratios before / after.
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
# One timing: "s/pass" of the wide benchmark, "fit s" of the narrow one.
one() {
  local dir=$1 kind=$2 size=$3
  if [ "$kind" = wide ]; then
    "$dir/quorvane_bench_wide" --fit-only --reps 1 --passes 1 --sizes "$size" | awk 'NR == 2 { print $7 }'
  else
    "$dir/quorvane_bench_fit" --fit-only --reps 5 --sizes "$size" | awk '{ print $(NF-4) }'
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
      echo "$kind $i $s $b $a" >> "$out"
    done
  done
done
echo "before = $rev ($(git rev-parse --short "$rev")), after = this tree; $rounds rounds,"
echo "medians; wide: seconds per pass (pass limit 1), narrow: seconds per fit;"
echo "speedup = median of the rounds' own before / after."
printf "%-7s %10s %12s %12s %8s\n" kind size before after speedup
sort -k1,1r -k2,2n "$out" | cut -d' ' -f1,3- | awk '
  function med(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function flush() {
    if (n) printf "%-7s %10s %12.4f %12.4f %8.2f\n", k, s, med(B, n), med(A, n), med(R, n)
    n = 0
  }
  { if ($1 != k || $2 != s) { flush(); k = $1; s = $2 }
    n++; B[n] = $3; A[n] = $4; R[n] = $3 / $4 }
  END { flush() }'
rm -f "$out"
