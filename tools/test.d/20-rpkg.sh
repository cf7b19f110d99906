#!/usr/bin/env bash
# The R package, built once: R CMD build, then R CMD check --as-cran
# --no-manual on the tarball in build/rpkg, offline (any ERROR or WARNING
# fails the stage).  The check installs the package into
# build/rpkg/quorvane.Rcheck and runs the testthat suite there, once; where
# the CMake build's build/quorvane.so exists, the suite also compares the
# two libraries bit for bit.  60-rvalgrind.sh runs the suite again on that
# same installation, under valgrind.  That the package compiles the same
# sources as the CMake build is CTest's build.package_sources_in_sync.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$root/build/rpkg

# R CMD check reaches for no network: no clock check, the CRAN incoming
# checks only where they need no network, no CRAN look-ups (its
# dependency-cycle check reads the index of an empty local repository
# instead of CRAN's), and Suggests that are missing are skipped rather than
# fetched.  checkbashisms (devscripts) checks the shell scripts.
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_SYSTEM_CLOCK_=false
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export R_LIBS_USER=/nonexistent
if [ -f "$root/build/quorvane.so" ]; then
  export QUORVANE_CMAKE_LIB=$root/build/quorvane.so
else
  echo "rpkg: no build/quorvane.so: the cross-check with the CMake build is skipped"
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"
mkdir -p repo/src/contrib
: > repo/src/contrib/PACKAGES
echo "options(repos = c(CRAN = \"file://$work/repo\"))" > Rprofile
export R_PROFILE_USER=$work/Rprofile
echo "-- R CMD build"
# With the vignettes built (knitr, rmarkdown and pandoc from tools/deps.sh),
# so that the check finds their output in inst/doc.
R CMD build --no-manual "$root" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls quorvane_*.tar.gz)
echo "-- R CMD check --as-cran --no-manual $tarball"
status=0
R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1 || status=$?
grep -E '^\* (checking|DONE)|^(Status|NOTE|WARNING|ERROR)|\.\.\. (NOTE|WARNING|ERROR)' check.log || true
if [ "$status" -ne 0 ] || grep -qE '\.\.\. (WARNING|ERROR)|^Status:.*(WARNING|ERROR)' check.log; then
  echo "rpkg: R CMD check failed; full log:" >&2
  cat check.log >&2
  for f in quorvane.Rcheck/00install.out quorvane.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "---- $f" >&2; cat "$f" >&2; }
  done
  exit 1
fi
# The NOTEs, in full, so that the log says why each one is there.
awk '/\.\.\. NOTE$/ {show = 1; print; next} /^\* / {show = 0} show' check.log

# The suite's own summary, from the check's run of tests/testthat.R.
grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' \
  quorvane.Rcheck/tests/testthat.Rout | tail -n 1
