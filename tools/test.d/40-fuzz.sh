#!/usr/bin/env bash
# Fuzzes Ridge_MOE_EM for a bounded time (QUORVANE_FUZZ_SECONDS, default 90)
# from the committed seed corpus, with libFuzzer, ASan and UBSan (clang,
# build-fuzz).  A crash, a failed check of the target, a leak, a sanitizer
# report or an input running past 5 seconds fails the stage; the input that
# did it is left in build-fuzz/artifacts/ and printed in the log.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QUORVANE_JOBS:-$(nproc)}
seconds=${QUORVANE_FUZZ_SECONDS:-90}
corpus=tests/trust/fuzz/corpus

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVANE_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target quorvane_fuzz

# New inputs go to a scratch corpus; the committed seeds are only read.
work=build-fuzz/corpus
rm -rf "$work" build-fuzz/artifacts
mkdir -p "$work" build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1

echo "-- fuzzing for $seconds s from $(ls "$corpus" | wc -l) seeds"
status=0
build-fuzz/tests/trust/quorvane_fuzz \
  -max_total_time="$seconds" -timeout=5 -max_len=2048 -rss_limit_mb=2048 \
  -detect_leaks=1 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
  "$work" "$corpus" > build-fuzz/fuzz.log 2>&1 || status=$?
grep -E '^(Done|stat::)' build-fuzz/fuzz.log || true
if [ "$status" -ne 0 ] || [ -n "$(ls -A build-fuzz/artifacts)" ]; then
  tail -n 80 build-fuzz/fuzz.log
  for a in build-fuzz/artifacts/*; do
    [ -e "$a" ] || continue
    echo "-- $a:"; od -An -tx1 -v "$a" | head -n 40
  done
  echo "fuzzing failed (status $status)"
  exit 1
fi
