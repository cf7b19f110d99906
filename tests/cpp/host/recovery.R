# The sd and gate intercept that the R package recovers from a fit's
# returned coefficients, against the routine's own final values, written
# from its working state by recovery_harness.
# Usage: Rscript recovery.R path/to/recovery_harness path/to/R-sources
args <- commandArgs(trailingOnly = TRUE)
harness <- args[[1]]
rdir <- if (length(args) > 1L) args[[2]] else "R"
# every file of the package, so that the recovery finds its helpers
# wherever they live
for (f in list.files(rdir, "[.]R$", full.names = TRUE))
    source(f)

run_harness <- function(x, y, lambda, tol, maxit, start)
{
    input <- tempfile(fileext = ".bin")
    on.exit(unlink(input))
    writeBin(as.double(c(nrow(x), ncol(x), maxit, 20, lambda, tol,
                         start$sigma, start$gate_intercept, x, y,
                         start$gate_coef, start$beta1, start$beta2)), input)
    out <- system2(harness, input, stdout = TRUE)
    if (!is.null(attr(out, "status"))) stop("recovery_harness failed")
    vals <- lapply(strsplit(out, " "), function(f) as.numeric(f[-1L]))
    names(vals) <- vapply(strsplit(out, " "), `[`, "", 1L)
    vals
}

set.seed(3)
n <- 400
u <- runif(n, 0, 10)
from1 <- runif(n) < plogis(-3 + 0.6 * u)
y <- ifelse(from1, 1 + 1.5 * u, 9 - 0.8 * u) + rnorm(n, sd = 0.7)
cases <- list(
    # an intercept column: c is read off its gate coefficient
    intercept = list(x = cbind(1, u), span = c(1, 0), lambda = 1),
    # no column spans the constant: sigma and c by Newton's method
    no_intercept = list(x = cbind(u, sqrt(u)), span = NULL, lambda = 0.5))
start2 <- list(beta1 = c(1, 1), beta2 = c(8, -0.5), gate_intercept = 0,
               gate_coef = c(0, 0), sigma = 2)
for (name in names(cases)) cases[[name]][c("y", "start")] <- list(y, start2)
# Standardised data without a constant column and the start that the
# default fit chooses on them, from which Newton's method on both equations
# stalls at a bump of the intercept's profile (c near +5.5, where the root
# is near -4.4) and only the bracket in c reaches the root.
set.seed(1)
u1 <- runif(200, 0, 10)
y1 <- ifelse(runif(200) < plogis(-3 + 0.6 * u1), 1 + 1.5 * u1,
             9 - 0.8 * u1) + rnorm(200, sd = 0.7)
cases$stalled <- list(
    x = cbind(u1 / sqrt(mean(u1^2))), y = y1 / sqrt(mean((y1 - mean(y1))^2)),
    span = NULL, lambda = 0.03,
    start = list(beta1 = 2.3726880088166515, beta2 = 3.0894283468824217,
                 gate_intercept = 0, gate_coef = 0,
                 sigma = 1.0435032523426047))
failed <- 0L
for (name in names(cases)) {
    k <- cases[[name]]
    start <- k$start
    y <- k$y
    r <- run_harness(k$x, y, k$lambda, tol = 1e-24, maxit = 20000, start)
    beta <- matrix(r$out_beta, ncol(k$x), 2L, byrow = TRUE)
    lin <- k$x %*% cbind(beta, r$out_gate_coef)
    rec <- recover_sigma_intercept(lin, y, r$out_gate_coef, k$lambda,
                                   span = k$span, sigma = start$sigma,
                                   c = start$gate_intercept)
    ok <- abs(rec$sigma - r$sigma) <= 1e-10 * r$sigma &&
        abs(rec$c - r$gate_icpt) <= 1e-9 * (1 + abs(r$gate_icpt))
    cat(sprintf("%-13s passes %5d  sigma %.15g vs %.15g  c %.15g vs %.15g  %s\n",
                name, as.integer(r$passes), rec$sigma, r$sigma, rec$c,
                r$gate_icpt, if (ok) "ok" else "FAILED"))
    if (!ok) failed <- failed + 1L
}
cat(length(cases) - failed, "passed,", failed, "failed\n")
if (failed) quit(status = 1)
