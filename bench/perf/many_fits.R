# Many fits: several starts against flexmix's stepFlexmix(), the
# throughput of a multisession plan against a sequential one, and a
# 10-fold cross-validation over 20 penalties; n = 10^5, p = 3 (an
# intercept column and two normal covariates), the data of bench/perf/peers.R.
#
# Run from the repository root after installing quorvane, e.g.
#
#   R CMD INSTALL -l build/rlib .
#   R_LIBS=$PWD/build/rlib Rscript bench/perf/many_fits.R
#
# (an absolute R_LIBS, so that worker processes find the package too).
# BENCH_WORKERS sets the number of worker processes (default: 8, or the
# cores available to this process when fewer).  About 8 minutes on 8 cores,
# most of it the sequential cross-validation and flexmix.
#
# 1. ridge_moe(nstart = 8) and stepFlexmix(nrep = 8), both sequential, both
#    with their defaults otherwise (quorvane: its screened default start
#    plus 7 random ones, tol 1e-12 for the full runs and start_tol 1e-6
#    for the random starts' short runs, lambda 1; flexmix: two linear
#    experts with a common sd, FLXMRglmfix(varFix = TRUE), a multinomial
#    gate on the same covariates, its default control).  The ratio of
#    their times is the figure; a second timing runs every start in full.
# 2. The same ridge_moe(nstart = 8) calls on plan(sequential) and on
#    plan(multisession) with warm workers (one call made before the timed
#    one, so that the workers have started and loaded quorvane): the ratio
#    of their times is the throughput gain, printed with the core count.
# 3. cv_ridge_moe() with 10 folds and the default grid of 20 penalties
#    (201 fits and the full-data fit), sequential and on the workers.

suppressMessages({
  library(quorvane)
  have_future <- requireNamespace("future.apply", quietly = TRUE)
  have_flexmix <- requireNamespace("flexmix", quietly = TRUE)
})

n <- 1e5
set.seed(20240601)
x <- cbind(1, matrix(rnorm(2 * n), n, 2, dimnames = list(NULL, c("x1", "x2"))))
first <- runif(n) < plogis(0.3 + drop(x %*% c(0, 1.5, -1)))
beta <- cbind(c(1, 2, -1), c(-1, -1.5, 1.5))
y <- drop(ifelse(first, x %*% beta[, 1], x %*% beta[, 2])) + 0.5 * rnorm(n)
d <- data.frame(y = y, x1 = x[, 2], x2 = x[, 3])

seconds <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

cores <- if (requireNamespace("parallelly", quietly = TRUE))
  parallelly::availableCores() else parallel::detectCores()
workers <- as.integer(Sys.getenv("BENCH_WORKERS", min(8L, cores)))
cat(sprintf("n = %d, p = 3; %d cores available, %d workers\n\n",
            as.integer(n), as.integer(cores), workers))

## 1. several starts against stepFlexmix
if (have_future) future::plan(future::sequential)
set.seed(1)
t_q <- seconds(fq <- ridge_moe(y ~ x1 + x2, data = d, nstart = 8))
cat(sprintf("ridge_moe(nstart = 8), sequential: %8.2f s  (best start %d, objective %.2f)\n",
            t_q, which(fq$starts$chosen), fq$objective))
# The default control runs the default start to a squared parameter
# change of 1e-12 and the random ones short, to 1e-6; flexmix's own
# default is a relative log-likelihood change of 1e-6.  The second timing
# runs every start in full, as before the short runs.
set.seed(1)
t_q8 <- seconds(fq8 <- ridge_moe(y ~ x1 + x2, data = d, nstart = 8,
                                 control = list(start_tol = 1e-12)))
cat(sprintf("the same, every start in full:     %8.2f s  (objective %.2f)\n",
            t_q8, fq8$objective))
if (have_flexmix) {
  set.seed(1)
  t_f <- seconds(ff <- flexmix::stepFlexmix(
    y ~ x1 + x2, data = d, k = 2, nrep = 8, verbose = FALSE,
    model = flexmix::FLXMRglmfix(varFix = TRUE),
    concomitant = flexmix::FLXPmultinom(~ x1 + x2)))
  cat(sprintf("stepFlexmix(nrep = 8):            %8.2f s  (log-likelihood %.2f)\n",
              t_f, ff@logLik))
  cat(sprintf("ratio flexmix / quorvane:         %8.1f (%.1f every start in full)\n\n",
              t_f / t_q, t_f / t_q8))
} else cat("flexmix is not installed: no comparison\n\n")

if (!have_future) {
  cat("future.apply is not installed: the parallel figures are skipped\n")
} else {
  ## 2. multisession throughput
  future::plan(future::multisession, workers = workers)
  set.seed(1)
  invisible(ridge_moe(y ~ x1 + x2, data = d, nstart = workers))  # warm-up
  set.seed(1)
  t_p <- seconds(fp <- ridge_moe(y ~ x1 + x2, data = d, nstart = 8))
  cat(sprintf("ridge_moe(nstart = 8), %d workers:  %8.2f s  identical: %s\n",
              workers, t_p, identical(coef(fp), coef(fq))))
  cat(sprintf("throughput multisession / sequential: %.2f on %d workers (%d cores)\n",
              t_q / t_p, workers, as.integer(cores)))
  # The default call's critical path is the default start's full run; with
  # every start in full the eight jobs are alike, which measures the
  # engine's throughput itself.
  set.seed(1)
  t_p8 <- seconds(fp8 <- ridge_moe(y ~ x1 + x2, data = d, nstart = 8,
                                   control = list(start_tol = 1e-12)))
  cat(sprintf("every start in full, %d workers:     %8.2f s  identical: %s\n",
              workers, t_p8, identical(coef(fp8), coef(fq8))))
  cat(sprintf("throughput, every start in full:      %.2f on %d workers\n\n",
              t_q8 / t_p8, workers))

  ## 3. cross-validation, 10 folds x 20 penalties
  future::plan(future::sequential)
  set.seed(3)
  t_cs <- seconds(cs <- cv_ridge_moe(y ~ x1 + x2, data = d, nfolds = 10,
                                     nlambda = 20))
  cat(sprintf("cv_ridge_moe 10 folds x 20 lambdas, sequential: %8.2f s (lambda.min %.4g)\n",
              t_cs, cs$lambda.min))
  future::plan(future::multisession, workers = workers)
  set.seed(3)
  t_cp <- seconds(cp <- cv_ridge_moe(y ~ x1 + x2, data = d, nfolds = 10,
                                     nlambda = 20))
  cat(sprintf("cv_ridge_moe 10 folds x 20 lambdas, %d workers:  %8.2f s  identical: %s\n",
              workers, t_cp, identical(cp$cvm, cs$cvm)))
  cat(sprintf("ratio: %.2f\n", t_cs / t_cp))
  future::plan(future::sequential)
}
