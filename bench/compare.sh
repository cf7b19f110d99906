#!/usr/bin/env bash
# Fit times of two or more builds of the fit benchmark, timed in turn:
#
#   bench/compare.sh ROUNDS SIZES OLD NEW [OLD2 NEW2 ...]
#   bench/compare.sh 15 100000x3,100000x10 build-old build-bench
#
# OLD, NEW: build directories configured with -DQUORVANE_BUILD_BENCH=ON
# (each holds bench/quorvane_bench_fit, built).  Every round runs one
# repetition of every build in the order given, so a machine whose speed
# drifts slows all of them alike.  For each size and pair OLD NEW it prints
# the median fit seconds of both and the median (and range) of the rounds'
# own NEW/OLD ratios.
set -euo pipefail
[ $# -ge 4 ] && [ $(( ($# - 2) % 2 )) -eq 0 ] || {
  echo "usage: bench/compare.sh ROUNDS SIZES OLD NEW [OLD2 NEW2 ...]" >&2
  exit 2
}
rounds=$1 sizes=$2
shift 2
times=$(mktemp)
trap 'rm -f "$times"' EXIT
for r in $(seq "$rounds"); do
  for b in "$@"; do
    "$b/bench/quorvane_bench_fit" --reps 1 --sizes "$sizes" |
      awk -v r="$r" -v b="$b" '$1 ~ /^[0-9]+$/ && NF >= 10 { print $1 "x" $2, b, r, $8 }' >> "$times"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%12s  %-24s %-24s %9s %9s %7s  %s\n' size old new "old s" "new s" paired range
for size in ${sizes//,/ }; do
  args=("$@")
  for ((i = 0; i < ${#args[@]}; i += 2)); do
    old=${args[i]} new=${args[i + 1]}
    t_old=$(awk -v s="$size" -v b="$old" '$1 == s && $2 == b { print $4 }' "$times" | median)
    t_new=$(awk -v s="$size" -v b="$new" '$1 == s && $2 == b { print $4 }' "$times" | median)
    ratios=$(awk -v s="$size" -v o="$old" -v n="$new" '
      $1 == s && $2 == o { to[$3] = $4 } $1 == s && $2 == n { tn[$3] = $4 }
      END { for (r in to) if (r in tn) print tn[r] / to[r] }' "$times")
    paired=$(median <<< "$ratios")
    range=$(sort -g <<< "$ratios" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }')
    printf '%12s  %-24s %-24s %9.4f %9.4f %7.3f  %s\n' "$size" "$old" "$new" "$t_old" "$t_new" "$paired" "$range"
  done
done
