#!/usr/bin/env bash
# Installs the Debian packages that quorvane's builds, tests and demo need,
# when any is missing.  Runs apt-get update at most once.
set -euo pipefail
# R and the package's Suggests (testthat runs the suite; flexmix is the
# peer its tests and bench/perf/peers.R compare with; future, future.apply and
# progressr the many-fits paths, future.batchtools and batchtools with
# Slurm's controller, node daemon and client (slurm-wlm) the stage that
# runs them on a one-node cluster; generics its methods' generics; knitr,
# rmarkdown and pandoc build the vignettes; mixtools and MASS hold data
# sets of the table that bench/calibration/defaults_table.R makes for the help of the
# default penalty); devscripts gives R CMD check
# checkbashisms, qpdf its size check of the built vignettes, file its check
# for executables.  The C++ side: CMake, g++ and clang (the sanitizer and
# fuzzer runtimes with llvm-symbolizer for their reports), GoogleTest,
# make; valgrind for the R suite under memcheck.
pkgs=(r-base-dev r-cran-testthat r-cran-flexmix r-cran-mixtools r-cran-mass
      r-cran-future r-cran-future.apply r-cran-progressr r-cran-generics
      r-cran-future.batchtools r-cran-batchtools
      slurmctld slurmd slurm-client
      r-cran-knitr r-cran-rmarkdown pandoc devscripts qpdf file
      cmake g++ clang libclang-rt-dev llvm libgtest-dev make valgrind)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
