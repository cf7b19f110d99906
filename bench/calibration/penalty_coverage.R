# Coverage of the gate slope's 95% intervals under the ridge penalty, by
# simulation: n = 500, one gate covariate (y ~ x, an intercept and x in
# both experts and the gate), lambda = 1, 10 and 50, from the same data
# sets at every lambda.  For each lambda: the mean estimate against the
# truth, the estimator's spread against the standard errors (observed
# information of the penalised log-likelihood and the sandwich), and the
# coverage of the Wald interval, the debiased intervals after one and two
# Newton steps of the unpenalised log-likelihood (confint(target =
# "unpenalised", steps = 1 or 2)), and sigma's interval under both targets
# (confint(fit, "sigma", target = ...)).  At lambda = 10 the parametric
# bootstrap with R = 199 (the first [boot sets] data sets): of the
# penalised parameters (confint(method = "bootstrap"), percentile) and of
# the unpenalised ones (boot_ridge_moe(target = "unpenalised"),
# percentile and basic).  Fits that are not stationary are left out (the
# column fits counts the others), as are NA intervals.
#
#   R_LIBS=build/rlib Rscript bench/calibration/penalty_coverage.R [data sets] [jobs] [boot sets]
library(quorvane)

args <- commandArgs(trailingOnly = TRUE)
nsim <- if (length(args) >= 1L) as.integer(args[1L]) else 1000L
jobs <- if (length(args) >= 2L) as.integer(args[2L]) else 1L
nboot <- if (length(args) >= 3L) as.integer(args[3L]) else nsim
boot_lambda <- 10
lambdas <- c(1, 10, 50)
n <- 500
truth <- c(g0 = -0.5, g1 = 1.2)       # log-odds of expert 1: g0 + g1 x
b1 <- c(1, 2)
b2 <- c(-1, -1)
sd_err <- 1

simulate <- function(seed)
{
    set.seed(seed)
    x <- rnorm(n)
    from1 <- runif(n) < plogis(truth[["g0"]] + truth[["g1"]] * x)
    y <- ifelse(from1, b1[1] + b1[2] * x, b2[1] + b2[2] * x) +
        rnorm(n, sd = sd_err)
    data.frame(x = x, y = y)
}

one <- function(seed)
{
    d <- simulate(seed)
    out <- NULL
    for (lam in lambdas) {
        # started at the truth, so that label switching plays no part
        f <- suppressWarnings(ridge_moe(y ~ x, data = d, lambda = lam,
                                        start = list(beta1 = b1, beta2 = b2,
                                                     sigma = sd_err,
                                                     gate_coef = unname(truth))))
        row <- c(lambda = lam, converged = isTRUE(f$converged),
                 est = NA, se = NA, se_sandwich = NA, wald_lo = NA,
                 wald_hi = NA, deb = NA, deb_lo = NA, deb_hi = NA,
                 deb2 = NA, deb2_lo = NA, deb2_hi = NA,
                 sig_lo = NA, sig_hi = NA, sigu_lo = NA, sigu_hi = NA,
                 boot_lo = NA, boot_hi = NA, bu_lo = NA, bu_hi = NA,
                 bb_lo = NA, bb_hi = NA)
        if (isTRUE(f$converged)) {
            pt <- penalty_pull(f, steps = 1)["gate:x", ]
            pt2 <- penalty_pull(f, steps = 2)["gate:x", ]
            row[["est"]] <- pt$estimate
            row[["se"]] <- pt$std.error
            row[["se_sandwich"]] <-
                sqrt(vcov(f, type = "sandwich")["gate:x", "gate:x"])
            w <- confint(f, "gate:x")
            row[c("wald_lo", "wald_hi")] <- w
            row[c("deb", "deb_lo", "deb_hi")] <-
                c(pt$debiased, pt$conf.low, pt$conf.high)
            row[c("deb2", "deb2_lo", "deb2_hi")] <-
                c(pt2$debiased, pt2$conf.low, pt2$conf.high)
            row[c("sig_lo", "sig_hi")] <- confint(f, "sigma")
            row[c("sigu_lo", "sigu_hi")] <-
                suppressWarnings(confint(f, "sigma", target = "unpenalised"))
            if (lam == boot_lambda && seed <= nboot) {
                row[c("boot_lo", "boot_hi")] <- tryCatch(
                    suppressWarnings(confint(f, "gate:x", method = "bootstrap")),
                    error = function(e) c(NA, NA))
                b <- tryCatch(suppressWarnings(
                    boot_ridge_moe(f, target = "unpenalised")),
                    error = function(e) NULL)
                if (!is.null(b)) {
                    row[c("bu_lo", "bu_hi")] <-
                        suppressWarnings(confint(b, "gate:x"))
                    row[c("bb_lo", "bb_hi")] <-
                        suppressWarnings(confint(b, "gate:x", type = "basic"))
                }
            }
        }
        out <- rbind(out, row)
    }
    out
}

t0 <- proc.time()[["elapsed"]]
res <- if (jobs > 1L) {
    parallel::mclapply(seq_len(nsim), one, mc.cores = jobs)
} else lapply(seq_len(nsim), one)
res <- as.data.frame(do.call(rbind, res))
elapsed <- proc.time()[["elapsed"]] - t0

covers <- function(lo, hi, at = truth[["g1"]])
    mean(lo <= at & at <= hi, na.rm = TRUE)
cat(sprintf("Gate slope %.2f, n = %d, %d data sets, %.0f s\n\n",
            truth[["g1"]], n, nsim, elapsed))
cat(sprintf("%7s %6s %8s %8s %8s %8s %8s %8s %7s %7s %7s %7s %7s\n", "lambda",
            "fits", "mean est", "deb 1", "deb 2", "sd est", "mean se",
            "mean sw", "Wald", "1 step", "2 steps", "sigma", "sigma u"))
for (lam in lambdas) {
    r <- res[res$lambda == lam & res$converged == 1, ]
    cat(sprintf("%7g %6d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %7.3f %7.3f %7.3f %7.3f %7.3f\n",
                lam, nrow(r), mean(r$est), mean(r$deb, na.rm = TRUE),
                mean(r$deb2, na.rm = TRUE),
                stats::sd(r$est), mean(r$se), mean(r$se_sandwich),
                covers(r$wald_lo, r$wald_hi), covers(r$deb_lo, r$deb_hi),
                covers(r$deb2_lo, r$deb2_hi),
                covers(r$sig_lo, r$sig_hi, sd_err),
                covers(r$sigu_lo, r$sigu_hi, sd_err)))
}
r <- res[res$lambda == boot_lambda & res$converged == 1 & !is.na(res$bu_lo), ]
cat(sprintf(paste("\nParametric bootstrap at lambda = %g, R = 199, %d data",
                  "sets: penalised %.3f; unpenalised percentile %.3f,",
                  "basic %.3f (%d of them with an interval)\n"),
            boot_lambda, nrow(r), covers(r$boot_lo, r$boot_hi),
            covers(r$bu_lo, r$bu_hi), covers(r$bb_lo, r$bb_hi), nrow(r)))
cat("\nfits: stationary fits of", nsim, "; deb 1, deb 2: mean debiased",
    "estimates after one and two Newton steps; sd est: the estimates' spread;",
    "mean se / sw: mean observed and sandwich standard errors; coverage of",
    "the Wald, one-step, two-step (the default of confint(target =",
    "\"unpenalised\")) intervals of the gate slope, and of sigma's",
    "interval under the penalised and unpenalised targets.\n")
