#!/usr/bin/env bash
# The R-host tests once under valgrind memcheck: the testthat suite of the
# package that 20-rpkg.sh built and R CMD check installed
# (build/rpkg/quorvane.Rcheck), with R itself run by valgrind (forked
# workers included).  Fails on a test failure, or on any memcheck error or
# definite leak whose stack passes through quorvane.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
lib=$root/build/rpkg/quorvane.Rcheck
if [ ! -f "$lib/quorvane/libs/quorvane.so" ]; then
  echo "rvalgrind: no package installed in $lib; run tools/test.d/20-rpkg.sh first" >&2
  exit 1
fi
work=$root/build/rvalgrind
rm -rf "$work"
mkdir -p "$work/logs"
cd "$work"
if [ -f "$root/build/quorvane.so" ]; then
  export QUORVANE_CMAKE_LIB=$root/build/quorvane.so
fi

cat > suite.R <<'RSCRIPT'
library(testthat)
library(quorvane)
res <- as.data.frame(test_dir(".", package = "quorvane", load_package = "installed",
                              reporter = "summary", stop_on_failure = TRUE))
cat(sprintf("under valgrind: %d passed, %d failed, %d skipped\n",
            sum(res$passed), sum(res$failed), sum(res$skipped)))
# The stage has a budget (README.md): the slowest tests are the ones to
# look at when it grows, for skip_under_valgrind() where cheaper tests
# already take their paths through the routine.
slow <- head(res[order(-res$real), ], 10L)
cat(sprintf("%.0f s in tests; the slowest:\n", sum(res$real)),
    sprintf("%7.1f s  %s: %s\n", slow$real, slow$file, slow$test), sep = "")
RSCRIPT

# Tests that compare this process with worker processes outside valgrind
# read this (valgrind runs R's long-double sums at double precision).
export QUORVANE_UNDER_VALGRIND=1
vg="valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite"
vg="$vg --errors-for-leak-kinds=definite --num-callers=40"
vg="$vg --log-file=$work/logs/vg.%p.log"
cd "$root/tests/testthat"
# The suite is sourced whole: forked workers share R's input stream, and a
# script read line by line can be re-read from a moved offset when one
# exits.
R_LIBS="$lib" R -d "$vg" --vanilla --no-echo -e "source('$work/suite.R')"

# Each record of a log is a block of lines between blank "==pid==" lines;
# a record is ours when a frame lies in a quorvane library or names one of
# its functions.
bad=0
other=0
for log in "$work"/logs/vg.*.log; do
  ours=$(awk '
    /^==[0-9]+== $/ { if (rec != "" && rec ~ /(quorvane[^ ]*\.so|Ridge_MOE_EM|quorvane::)/ &&
                          rec ~ /(Invalid|uninitialised|Mismatched|overlap|definitely lost|Syscall param|free\(\))/)
                        print rec; rec = ""; next }
    { rec = rec $0 "\n" }' "$log")
  if [ -n "$ours" ]; then
    echo "rvalgrind: errors in quorvane ($log):" >&2
    echo "$ours" >&2
    bad=1
  fi
  n=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
  other=$((other + ${n:-0}))
done
nlogs=$(ls "$work"/logs/vg.*.log | wc -l)
echo "rvalgrind: $nlogs processes checked, $other memcheck errors and definite leaks in all"
if [ "$bad" -ne 0 ]; then
  exit 1
fi
if [ "$other" -ne 0 ]; then
  echo "rvalgrind: none of them passes through quorvane (see $work/logs)"
fi
echo "rvalgrind: no memcheck error and no definite leak from quorvane"
