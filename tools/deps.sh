#!/usr/bin/env bash
# Installs the Debian packages that quorvane's builds, tests and demo need,
# when any is missing.  Runs apt-get update at most once.
set -euo pipefail
pkgs=(r-base-dev r-cran-testthat r-cran-flexmix r-cran-mixtools
      r-cran-future r-cran-future.apply r-cran-progressr
      r-cran-knitr r-cran-rmarkdown pandoc devscripts
      cmake g++ clang libclang-rt-dev llvm libgtest-dev libbenchmark-dev
      valgrind make pkg-config file qpdf)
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
