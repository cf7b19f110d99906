# The level and the power of mixture_test(), the parametric-bootstrap
# likelihood-ratio test of one line against two experts.
#
#   R_LIBS=$PWD/build/rlib Rscript bench/calibration/mixture_test_level.R [sets] [B] [n...]
#
# For each n (default 200 and 1000): `sets` (default 200) data sets from
# one line, y = 2 + 0.5 x + e, and as many from two regimes, the lines
# y = 1 + 0.5 x and y = 3.5 + 0.2 x with the gate plogis(-2 + 0.4 x) for
# the first (x uniform on (0, 10), e normal with sd 1 in both).  Every data
# set is fitted by ridge_moe(y ~ x) with its defaults and tested with B
# null replicates (default 59, for which (1 + k) / (B + 1) <= 0.05 holds
# exactly when k <= 2, so the test's nominal level is exactly 5%).  The
# level is the share of one-line data sets with p <= 0.05, reported with
# its Monte Carlo error sqrt(0.05 * 0.95 / sets); the power the share of
# two-regime data sets with p <= 0.05.  BENCH_WORKERS (default 3) sets the
# multisession workers the replicates run on; BENCH_SEED (default 1000) the
# seed base, so that further data sets can be added by another run;
# BENCH_ONLY = "level" or "power" runs only one of the two.
suppressMessages(library(quorvane))
args <- commandArgs(TRUE)
sets <- if (length(args) >= 1L) as.integer(args[1L]) else 200L
B <- if (length(args) >= 2L) as.integer(args[2L]) else 59L
sizes <- if (length(args) >= 3L) as.integer(args[-(1:2)]) else c(200L, 1000L)
workers <- as.integer(Sys.getenv("BENCH_WORKERS", "3"))
seed_base <- as.integer(Sys.getenv("BENCH_SEED", "1000"))
only <- Sys.getenv("BENCH_ONLY", "")
if (workers > 1L) future::plan(future::multisession, workers = workers)

one_line <- function(n) {
  x <- runif(n, 0, 10)
  data.frame(x = x, y = 2 + 0.5 * x + rnorm(n))
}
two_regimes <- function(n) {
  x <- runif(n, 0, 10)
  first <- runif(n) < plogis(-2 + 0.4 * x)
  data.frame(x = x, y = ifelse(first, 1 + 0.5 * x, 3.5 + 0.2 * x) + rnorm(n))
}

run <- function(n, make, label) {
  set.seed(seed_base + n + (label == "power"))
  t0 <- proc.time()[["elapsed"]]
  p <- vapply(seq_len(sets), function(i) {
    d <- make(n)
    fit <- suppressWarnings(ridge_moe(y ~ x, data = d))
    suppressWarnings(mixture_test(fit, R = B))$p.value
  }, numeric(1L))
  share <- mean(p <= 0.05)
  cat(sprintf("n = %5d  %-5s  %3d data sets x %d replicates: %.3f (MC s.e. %.3f)  [%.0f s]\n",
              n, label, sets, B, share, sqrt(share * (1 - share) / sets),
              proc.time()[["elapsed"]] - t0))
  p
}
cat(sprintf("nominal level 0.05; the level's target is at most 0.05 + %.3f\n",
            sqrt(0.05 * 0.95 / sets)))
for (n in sizes) {
  if (only != "power") run(n, one_line, "level")
  if (only != "level") run(n, two_regimes, "power")
}
