# Coverage of sigma's 95% interval by simulation: n = 500 (or as given),
# two regimes with the experts' sd 0.7 (or as given), one covariate
# (y ~ x) and two (y ~ x + z), 2,000 data sets each, the default call
# ridge_moe(y ~ ..., data).  For each design: the mean
# estimate against the truth, the estimates' spread against the mean
# standard error, and the coverage of three intervals built from the same
# estimate and standard error:
#   Wald      sigma +- q se
#   log       exp(log sigma +- q se / sigma), the Wald interval of log sigma
#   log, df   the log interval about sigma sqrt(n / (n - k)), k = 2p + 1
#             (p the columns with the intercept), as lm()'s sd divides by
#             the residual degrees of freedom; confint() gives this one
# Fits that are not stationary or end at the gate's wall are left out
# (column fits counts the others).  Monte Carlo s.e. of a coverage near 0.95: sqrt(.95 .05 / fits).
#
#   R_LIBS=build/rlib Rscript bench/calibration/sigma_coverage.R [sets] [cores] [sd] [n]
library(quorvane)

args <- commandArgs(trailingOnly = TRUE)
nsim <- if (length(args) >= 1L) as.integer(args[1L]) else 2000L
cores <- if (length(args) >= 2L) as.integer(args[2L]) else
    max(1L, parallel::detectCores() - 1L)
n <- if (length(args) >= 4L) as.integer(args[4L]) else 500L
sd_err <- if (length(args) >= 3L) as.double(args[3L]) else 0.7

# The issue's two regimes: expert 1 above x = 5, expert 2 below; the
# second design adds a normal covariate z to both experts and the gate.
simulate_set <- function(seed, two)
{
    set.seed(seed)
    x <- runif(n, 0, 10)
    z <- rnorm(n)
    eta <- -3 + 0.6 * x + if (two) 0.5 * z else 0
    m1 <- 1 + 1.5 * x + if (two) 0.5 * z else 0
    m2 <- 9 - 0.8 * x - if (two) 0.5 * z else 0
    y <- ifelse(runif(n) < plogis(eta), m1, m2) + rnorm(n, sd = sd_err)
    data.frame(x = x, z = z, y = y)
}

one <- function(seed, two)
{
    d <- simulate_set(seed, two)
    f <- suppressWarnings(ridge_moe(if (two) y ~ x + z else y ~ x, data = d))
    out <- c(converged = isTRUE(f$converged) && is.null(f$wall),
             est = NA, se = NA, k = 2 * f$p + 1)
    if (out[["converged"]]) {
        s <- summary(f)$sigma
        out[c("est", "se")] <- s[c("Estimate", "Std. Error")]
    }
    out
}

q <- stats::qnorm(0.975)
covers <- function(lo, hi) mean(lo <= sd_err & sd_err <= hi)
cat(sprintf("sigma %.2f, n = %d, %d data sets a design, %d cores\n\n",
            sd_err, n, nsim, cores))
cat(sprintf("%-10s %6s %9s %8s %8s %7s %7s %8s %7s\n", "design", "fits",
            "mean est", "sd est", "mean se", "Wald", "log", "log, df",
            "MC s.e."))
for (two in c(FALSE, TRUE)) {
    t0 <- proc.time()[["elapsed"]]
    res <- parallel::mclapply(seq_len(nsim), one, two = two,
                              mc.cores = cores)
    r <- as.data.frame(do.call(rbind, res))
    r <- r[r$converged == 1, ]
    s <- r$est
    se <- r$se
    sc <- s * sqrt(n / (n - r$k))
    cat(sprintf(paste("%-10s %6d %9.4f %8.4f %8.4f %7.3f %7.3f %8.3f",
                      "%7.4f  (%.0f s)\n"),
                if (two) "y ~ x + z" else "y ~ x", nrow(r), mean(s), sd(s),
                mean(se), covers(s - q * se, s + q * se),
                covers(s * exp(-q * se / s), s * exp(q * se / s)),
                covers(sc * exp(-q * se / s), sc * exp(q * se / s)),
                sqrt(0.95 * 0.05 / nrow(r)),
                proc.time()[["elapsed"]] - t0))
}
