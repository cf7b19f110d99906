# The suite under valgrind memcheck (tools/test.d/60-rvalgrind.sh sets
# QUORVANE_UNDER_VALGRIND).  There every test runs some 30 times slower, so
# a test that repeats, at length, native paths that a cheaper test already
# takes through the routine (slow fits, replicate loops, comparisons of
# plans or of many fits, peers' fits) runs only in the plain run of the
# suite; so does a test that needs processes outside valgrind, or bits
# that valgrind's double-precision long doubles change.

under_valgrind <- function() nzchar(Sys.getenv("QUORVANE_UNDER_VALGRIND"))

# Skips the test under valgrind; `reason` says why it may, naming the
# cheaper tests that keep its native paths under memcheck.
skip_under_valgrind <- function(reason)
    skip_if(under_valgrind(), reason)
