#!/usr/bin/env bash
# The library and every C++ test under AddressSanitizer + UBSan (clang,
# build-asan), then the concurrency test under ThreadSanitizer (build-tsan).
# Any sanitizer report ends its process with a failure.
#
# Tests that load build-asan/quorvane.so into a host program (R) run with
# the sanitizer runtime preloaded, as such a host must; the instrumented test
# executables carry the runtime themselves and run without it.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QUORVANE_JOBS:-$(nproc)}

# A failed storage request returns a null pointer, as the C library's does:
# the library's answer to it is under test, not the sanitizer's report.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "-- ASan + UBSan: configure and build (build-asan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVANE_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"

# A test labelled host runs a host process (Rscript) that loads
# quorvane.so; every other test runs an instrumented program of build-asan
# (or, labelled build, a CMake script that loads nothing).
echo "-- ASan + UBSan: the tests of instrumented programs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --no-tests=error -LE '^host$'

runtime=$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)
echo "-- ASan + UBSan: host tests, runtime preloaded"
# The host itself is not instrumented and keeps its storage to the end,
# so leak checking is for the test executables above only.
LD_PRELOAD="$runtime" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -L '^host$'

echo "-- TSan: concurrency test (build-tsan)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DQUORVANE_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target trust_concurrency
ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^threads$'
