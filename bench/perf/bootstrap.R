# The bootstrap's cost: 199 replicates of a fit at n = 10^3 (an intercept
# and one covariate, two regimes), parametric and by case resampling, on
# one core (plan(sequential)) and on BENCH_WORKERS warm multisession
# workers (default 4), with the check that both give identical replicates.
#
#   R CMD INSTALL -l build/rlib .
#   R_LIBS=$PWD/build/rlib Rscript bench/perf/bootstrap.R
#
# Each timing is the median of BENCH_REPS runs (default 3); the workers are
# warmed by one bootstrap before the timed ones.  The figures are the
# seconds on one core and the ratio sequential / multisession.
suppressMessages(library(quorvane))
workers <- as.integer(Sys.getenv("BENCH_WORKERS", "4"))
reps <- as.integer(Sys.getenv("BENCH_REPS", "3"))
R <- 199L
n <- 1000L
set.seed(20261224)
x <- runif(n, 0, 10)
first <- runif(n) < plogis(-3 + 0.6 * x)
d <- data.frame(x = x, y = ifelse(first, 1 + 1.5 * x, 9 - 0.8 * x) +
                    rnorm(n, sd = 0.7))
fit <- ridge_moe(y ~ x, data = d)

timed <- function(sim) {
  secs <- numeric(reps)
  for (i in seq_len(reps)) {
    set.seed(1)
    secs[i] <- system.time(b <- boot_ridge_moe(fit, R = R, sim = sim))[["elapsed"]]
  }
  list(secs = median(secs), b = b)
}
for (sim in c("parametric", "case")) {
  future::plan(future::sequential)
  one <- timed(sim)
  future::plan(future::multisession, workers = workers)
  set.seed(1)
  invisible(boot_ridge_moe(fit, R = R, sim = sim))   # warm the workers
  many <- timed(sim)
  future::plan(future::sequential)
  same <- identical(unclass(one$b)[c("t", "state", "swapped")],
                    unclass(many$b)[c("t", "state", "swapped")])
  cat(sprintf("%-10s R = %d, n = %d: one core %.2f s; %d workers %.2f s; ratio %.2f; identical: %s; states: %s\n",
              sim, R, n, one$secs, workers, many$secs, one$secs / many$secs,
              same, paste(table(one$b$state), names(table(one$b$state)),
                          collapse = ", ")))
}
