# Coverage of sigma's 95% interval by simulation: two regimes with the
# experts' sd as given, one covariate (y ~ x) and two (y ~ x + z), the
# default call ridge_moe(y ~ ..., data), at the sizes given.  For each
# design: the mean estimate against the truth, the estimates' spread
# against the mean standard error, and the coverage of intervals built
# from the same estimate and standard error:
#   Wald      sigma +- q se
#   log       exp(log sigma +- q se / sigma), the Wald interval of log sigma
#   log, df   the log interval about sigma sqrt(n / (n - k)), k = 2p + 1
#             (p the columns with the intercept), as lm()'s sd divides by
#             the residual degrees of freedom; confint() gave this one
#   now       confint(fit, "sigma"): the log interval on the effective rows
#             n_e = n (1 - f) about sigma sqrt(n_e / (n_e - k)), its
#             standard error scaled by sqrt(n_e / (n_e - 3p - 1)) and
#             Student's quantile on n_e - 3p - 1 degrees of freedom
#             (R/identifiable.R)
# Fits that are not stationary or end at the gate's wall are left out
# (column fits counts the others).  Monte Carlo s.e. of a coverage near
# 0.95: sqrt(.95 .05 / fits).
#
#   R_LIBS=build/rlib Rscript bench/calibration/sigma_coverage.R [sets] [cores] [sd] [n] [design]
# sd and n may be comma-separated lists (every combination is run);
# design "x", "xz" or "both" (the default).
library(quorvane)

args <- commandArgs(trailingOnly = TRUE)
nsim <- if (length(args) >= 1L) as.integer(args[1L]) else 2000L
cores <- if (length(args) >= 2L) as.integer(args[2L]) else
    max(1L, parallel::detectCores() - 1L)
ns <- if (length(args) >= 4L) {
    as.integer(strsplit(args[4L], ",")[[1L]])
} else 500L
sds <- if (length(args) >= 3L) {
    as.double(strsplit(args[3L], ",")[[1L]])
} else 0.7
designs <- if (length(args) >= 5L && args[5L] != "both") {
    args[5L] == "xz"
} else c(FALSE, TRUE)

source("bench/calibration/two_regimes.R")

one <- function(seed, two, n, sd_err)
{
    d <- simulate_set(seed, n, sd_err, two)
    f <- suppressWarnings(ridge_moe(if (two) y ~ x + z else y ~ x, data = d))
    out <- c(converged = isTRUE(f$converged) && is.null(f$wall),
             est = NA, se = NA, k = 2 * f$p + 1, lo = NA, hi = NA)
    if (out[["converged"]]) {
        s <- summary(f)$sigma
        out[c("est", "se")] <- s[c("Estimate", "Std. Error")]
        out[c("lo", "hi")] <- confint(f, "sigma")
    }
    out
}

q <- stats::qnorm(0.975)
cat(sprintf("%d data sets a design, %d cores\n\n", nsim, cores))
cat(sprintf("%5s %5s %-10s %6s %9s %8s %8s %7s %7s %8s %7s %7s\n", "n",
            "sd", "design", "fits", "mean est", "sd est", "mean se", "Wald",
            "log", "log, df", "now", "MC s.e."))
for (n in ns) for (sd_err in sds) for (two in designs) {
    covers <- function(lo, hi) mean(lo <= sd_err & sd_err <= hi)
    t0 <- proc.time()[["elapsed"]]
    res <- parallel::mclapply(seq_len(nsim), one, two = two, n = n,
                              sd_err = sd_err, mc.cores = cores)
    r <- as.data.frame(do.call(rbind, res))
    r <- r[r$converged == 1, ]
    s <- r$est
    se <- r$se
    sc <- s * sqrt(n / (n - r$k))
    cat(sprintf(paste("%5d %5.1f %-10s %6d %9.4f %8.4f %8.4f %7.3f %7.3f",
                      "%8.3f %7.3f %7.4f  (%.0f s)\n"),
                n, sd_err, if (two) "y ~ x + z" else "y ~ x", nrow(r),
                mean(s), sd(s), mean(se), covers(s - q * se, s + q * se),
                covers(s * exp(-q * se / s), s * exp(q * se / s)),
                covers(sc * exp(-q * se / s), sc * exp(q * se / s)),
                covers(r$lo, r$hi), sqrt(0.95 * 0.05 / nrow(r)),
                proc.time()[["elapsed"]] - t0))
}
