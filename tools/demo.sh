#!/usr/bin/env bash
# The quorvane demo: installs the project's dependencies, builds the R
# package and installs it into build/rlib (no system-wide install), then
# fits a simulated two-regime data set and writes a plot of the fit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/deps.sh
work=$root/build/demo
lib=$root/build/rlib
mkdir -p "$work" "$lib"
rm -f "$work"/quorvane_*.tar.gz

echo "== building the R package quorvane"
(cd "$work" && R CMD build --no-build-vignettes --no-manual "$root") > "$work/build.log" 2>&1 \
  || { cat "$work/build.log"; exit 1; }
echo "== installing it into $lib"
R CMD INSTALL -l "$lib" "$work"/quorvane_*.tar.gz > "$work/install.log" 2>&1 \
  || { cat "$work/install.log"; exit 1; }
echo "   (in R: .libPaths(\"$lib\"); library(quorvane); ?ridge_moe)"
echo "== fitting a two-regime data set"
echo
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/demo.R "$work"
