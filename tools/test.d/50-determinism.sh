#!/usr/bin/env bash
# The same case table (the worked example, 400 seeded random fits and the
# non-finite cases: tests/cpp/harness.cpp) built by g++ and clang++ at
# several optimisation levels, -march=native included, must print the
# same bits in every build.  This is what shows that no build contracts a
# multiply-add or reorders a sum: each build only adds its optimisation
# flags to the tree's own -ffp-contract=off -fno-fast-math.  Every build
# runs the table twice, the second time on the library's portable kernels
# (--portable), so the portable and the AVX2 kernels are compared too.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${QUORVANE_JOBS:-$(nproc)}

# name compiler flags; the first is the reference.
builds=(
  "gcc-O2          g++     -O2"
  "clang-O3-native clang++ -O3 -march=native"
  "gcc-O0          g++     -O0"
  "gcc-O3-native   g++     -O3 -march=native"
  "clang-O1        clang++ -O1"
)

ref=""
for b in "${builds[@]}"; do
  read -r name cxx flags <<< "$b"
  dir=build-det-$name
  echo "-- $name: $cxx $flags"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS_RELEASE="$flags" > /dev/null
  cmake --build "$dir" -j "$jobs" --target trust_case_table > /dev/null
  "$dir/tests/trust/trust_case_table" "$dir/case_table.txt"
  "$dir/tests/trust/trust_case_table" --portable "$dir/case_table-portable.txt"
  if [ -z "$ref" ]; then
    ref=$dir/case_table.txt
    echo "   $(wc -l < "$ref") cases"
  fi
  for t in "$dir/case_table.txt" "$dir/case_table-portable.txt"; do
    if ! cmp -s "$ref" "$t"; then
      echo "$t differs from $ref; first differing cases:"
      diff "$ref" "$t" | head -n 20
      exit 1
    fi
  done
done
echo "-- every build gives the same bits"
