# summary() of a fit at n = 10^5, p = 10 (an intercept column and nine
# normal covariates), beside the fit itself, in one run: the standard errors
# come from the analytic observed information, whose row sums cost a few
# cross products of n x (3p + 2) blocks, so summary() should take a small
# fraction of the fit.  Medians of 5 repetitions.
#
#   R_LIBS=build/rlib Rscript bench/perf/summary.R
library(quorvane)

set.seed(20240615)
n <- 1e5
p <- 10
x <- cbind("(Intercept)" = 1, matrix(rnorm(n * (p - 1)), n,
                                     dimnames = list(NULL, paste0("x", 1:9))))
b1 <- c(1, seq(0.5, -0.5, length.out = p - 1))
b2 <- c(-1, seq(-0.3, 0.3, length.out = p - 1))
from1 <- runif(n) < plogis(0.3 + x[, 2] - 0.5 * x[, 3])
y <- ifelse(from1, x %*% b1, x %*% b2) + rnorm(n, sd = 0.5)

reps <- 5
time_of <- function(f)
    stats::median(vapply(seq_len(reps),
                         function(i) system.time(f())[["elapsed"]], 0))
fit <- ridge_moe(x, y)
t_fit <- time_of(function() ridge_moe(x, y))
t_info <- time_of(function() vcov(fit))
t_summary <- time_of(function() summary(fit))
cat(sprintf("%8s %3s %10s %10s %10s %14s\n", "n", "p", "fit s", "vcov s",
            "summary s", "summary / fit"))
cat(sprintf("%8d %3d %10.3f %10.3f %10.3f %14.3f\n", as.integer(n),
            as.integer(p), t_fit, t_info, t_summary, t_summary / t_fit))
