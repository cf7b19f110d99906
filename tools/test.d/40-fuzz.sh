#!/usr/bin/env bash
# Fuzzes Ridge_MOE_EM with libFuzzer and ASan (clang, build-fuzz): a fixed
# number of executions (QUORVANE_FUZZ_RUNS, default 10^6) shared by
# QUORVANE_JOBS parallel jobs (default: every processor), each bounded by
# QUORVANE_FUZZ_SECONDS (default 200) of fuzzing, from the committed seed
# corpus and the corpus of earlier runs (build-fuzz/corpus, kept).  Both
# kernel sets are fuzzed (a bit of each input picks them).  Then every
# input of both corpora runs again under ASan + UBSan (the replay program of
# build-asan, built by 30-sanitize.sh; built here when missing).
#
# A crash, a failed check of the target, a leak, a sanitizer report or an
# input running past 5 seconds fails the stage; the input that did it is
# left in build-fuzz/artifacts/ and printed in the log.  Reaching the time
# bound before the executions is reported, not failed (a slow machine).
#
# Before a release, a longer run on the same corpus, e.g. an hour on 8
# cores:
#   QUORVANE_JOBS=8 QUORVANE_FUZZ_RUNS=200000000 QUORVANE_FUZZ_SECONDS=3600 \
#     bash tools/test.d/40-fuzz.sh
# and, to shrink the kept corpus to the inputs that add coverage:
#   build-fuzz/tests/trust/quorvane_fuzz -merge=1 build-fuzz/corpus.min build-fuzz/corpus
#   rm -rf build-fuzz/corpus && mv build-fuzz/corpus.min build-fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QUORVANE_JOBS:-$(nproc)}
runs=${QUORVANE_FUZZ_RUNS:-1000000}
seconds=${QUORVANE_FUZZ_SECONDS:-200}
root=$PWD
seeds=$root/tests/trust/fuzz/corpus

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVANE_FUZZ=ON > /dev/null
cmake --build build-fuzz -j "$jobs" --target quorvane_fuzz > /dev/null

# New inputs go to the kept corpus; the committed seeds are only read.
work=$root/build-fuzz/corpus
logs=$root/build-fuzz/jobs
rm -rf "$logs" build-fuzz/artifacts
mkdir -p "$work" "$logs" build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1

per_job=$(( (runs + jobs - 1) / jobs ))
echo "-- fuzzing: $jobs jobs x $per_job executions (at most $seconds s), from" \
     "$(ls "$seeds" | wc -l) seeds and $(ls "$work" | wc -l) kept inputs"
start=$SECONDS
status=0
# Each job writes its log to fuzz-<job>.log in the working directory.
(cd "$logs" && "$root/build-fuzz/tests/trust/quorvane_fuzz" \
  -jobs="$jobs" -workers="$jobs" -runs="$per_job" -max_total_time="$seconds" \
  -timeout=5 -max_len=2048 -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
  -artifact_prefix="$root/build-fuzz/artifacts/" "$work" "$seeds" > parent.log 2>&1) || status=$?
wall=$((SECONDS - start))
failed=0
[ "$status" -eq 0 ] || failed=1
[ -z "$(ls -A build-fuzz/artifacts)" ] || failed=1
if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |quorvane fuzz:' "$logs"/*.log; then
  failed=1
fi
total=$(cat "$logs"/fuzz-*.log 2>/dev/null |
        awk '/^stat::number_of_executed_units:/ { s += $2 } END { print s + 0 }')
echo "-- $total executions in $wall s ($((total / (wall > 0 ? wall : 1))) a second," \
     "$(ls "$work" | wc -l) inputs kept)"
grep -hE '^#[0-9]+.*(pulse|DONE)' "$logs"/fuzz-*.log | tail -n "$jobs" || true
if [ "$failed" -ne 0 ]; then
  for l in "$logs"/*.log; do echo "---- $l"; tail -n 60 "$l"; done
  for a in build-fuzz/artifacts/*; do
    [ -e "$a" ] || continue
    echo "-- $a:"; od -An -tx1 -v "$a" | head -n 40
  done
  echo "fuzzing failed (status $status)"
  exit 1
fi
if [ "$total" -lt "$runs" ]; then
  echo "-- note: the time bound came first ($total of $runs executions)"
fi

# The kept inputs under ASan + UBSan, one process.
echo "-- the seeds and kept inputs under ASan + UBSan (build-asan)"
if [ ! -f build-asan/CMakeCache.txt ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
        -DQUORVANE_SANITIZE=address,undefined > /dev/null
fi
cmake --build build-asan -j "$jobs" --target trust_fuzz_replay > /dev/null
ASAN_OPTIONS=$ASAN_OPTIONS:detect_stack_use_after_return=1 \
  build-asan/tests/trust/trust_fuzz_replay "$seeds" "$work"
