# Coverage of predict()'s 95% intervals by simulation: the two regimes of
# sigma_coverage.R (expert 1 above x = 5, expert 2 below; sd 0.7 or 2.5;
# y ~ x, or y ~ x + z with a normal z in both experts and the gate), the
# default call, at n = 100, 200 and 1000, at fixed new rows x0 (y ~ x:
# x = 1, 3, 5, 7, 9; y ~ x + z: (x, z) = (2, 0), (5, 0), (5, 1.5), (8, -1)).
# For each cell and x0:
#   pred       the probability that a new response at x0 falls inside
#              predict(interval = "prediction"), from the true mixture's
#              CDF (no new responses drawn), averaged over the data sets
#   pred0      the same for the fitted mixture's own quantiles (the
#              parameters taken as known)
#   conf       the share of confidence intervals (predict(interval =
#              "confidence")) that hold the true mixture mean
#   conf0      the same for the mean +- qnorm(0.975) se.fit
# Fits that are not stationary or end at the gate's wall are left out
# (column fits).  Monte Carlo s.e. of a coverage near 0.95: sqrt(.95 .05 /
# fits) for conf, less for pred (an average of probabilities).
#
#   R_LIBS=build/rlib Rscript bench/calibration/predict_coverage.R [sets] [cores] [cells]
# cells: a comma-separated subset of the cell numbers printed (default all).
library(quorvane)

args <- commandArgs(trailingOnly = TRUE)
nsim <- if (length(args) >= 1L) as.integer(args[1L]) else 2000L
cores <- if (length(args) >= 2L) as.integer(args[2L]) else 2L
cells <- rbind(expand.grid(n = c(100L, 200L), sd = c(0.7, 2.5),
                           two = c(FALSE, TRUE)),
               data.frame(n = 1000L, sd = 0.7, two = FALSE))
pick <- if (length(args) >= 3L) {
    as.integer(strsplit(args[3L], ",")[[1L]])
} else seq_len(nrow(cells))

source("bench/calibration/two_regimes.R")

new_rows <- function(two)
{
    if (two) data.frame(x = c(2, 5, 5, 8), z = c(0, 0, 1.5, -1))
    else data.frame(x = c(1, 3, 5, 7, 9), z = 0)
}

one <- function(seed, n, sd, two)
{
    d <- simulate_set(seed, n, sd, two)
    f <- suppressWarnings(ridge_moe(if (two) y ~ x + z else y ~ x, data = d))
    if (!(isTRUE(f$converged) && is.null(f$wall))) return(NULL)
    nd <- new_rows(two)
    tq <- plogis(-3 + 0.6 * nd$x + 0.5 * nd$z * two)
    t1 <- 1 + 1.5 * nd$x + 0.5 * nd$z * two
    t2 <- 9 - 0.8 * nd$x - 0.5 * nd$z * two
    truth <- function(y) tq * pnorm(y, t1, sd) + (1 - tq) * pnorm(y, t2, sd)
    inside <- function(lo, hi) truth(hi) - truth(lo)
    pi <- predict(f, nd, interval = "prediction")
    ci <- predict(f, nd, interval = "confidence")
    se <- predict(f, nd, se.fit = TRUE)
    g <- predict(f, nd, type = "gate")[, 1L]
    m <- predict(f, nd, type = "experts")
    end <- function(a) quorvane:::mixture_quantile(a, log(g), log1p(-g),
                                                   m[, 1L], m[, 2L], f$sigma)
    mean_true <- tq * t1 + (1 - tq) * t2
    z <- qnorm(0.975)
    rbind(pred = inside(pi[, "lwr"], pi[, "upr"]),
          pred0 = inside(end(0.025), end(0.975)),
          conf = ci[, "lwr"] <= mean_true & mean_true <= ci[, "upr"],
          conf0 = abs(se$fit - mean_true) <= z * se$se.fit)
}

cat(sprintf("%d data sets a cell, %d cores\n\n", nsim, cores))
for (i in pick) {
    cl <- cells[i, ]
    t0 <- proc.time()[["elapsed"]]
    res <- parallel::mclapply(seq_len(nsim), one, n = cl$n, sd = cl$sd,
                              two = cl$two, mc.cores = cores)
    res <- Filter(Negate(is.null), res)
    A <- Reduce(`+`, res) / length(res)
    nd <- new_rows(cl$two)
    colnames(A) <- if (cl$two) {
        sprintf("(%g,%g)", nd$x, nd$z)
    } else sprintf("x=%g", nd$x)
    cat(sprintf("cell %d: n = %d, sd %.1f, %s, %d fits (%.0f s)\n", i, cl$n,
                cl$sd, if (cl$two) "y ~ x + z" else "y ~ x", length(res),
                proc.time()[["elapsed"]] - t0))
    print(round(A, 3))
    cat("\n")
}
