# The R work around the one .C call of ridge_moe(): time spent before the
# call (checks, ranks, standardisation, the start's map) and after it
# (sigma and gate intercept, likelihood, posterior, information and the
# fit object), as shares of the call's own time, and peak memory against
# the bare .C call from the same start.  Two regimes, p = 10 (an intercept
# column and 9 normal covariates), n = 10^5 and 10^6.
#
#   R_LIBS=build/rlib Rscript bench/r_overhead.R [n ...]
#
# Times are medians of 3 fits in one process; each peak is the resident
# high-water mark (VmHWM) of a fresh R process that makes one fit, less
# that of the same process before the fit (after a small warm-up fit that
# loads the package's R code), so the data and R itself cancel.
# About five minutes at the default sizes.  Targets: before at most 10% of
# the call, after at most 20%, ridge_moe()'s extra peak at most one copy
# of x.  One run:
#        n    bare .C     fit .C  fit total   before    after   x MB  bare MB  fit MB
#    1e+05      1.43s      1.35s      1.64s     2.7%    18.1%      8       21      36
#    1e+06     14.93s     15.45s     18.49s     2.9%    16.9%     76      214     290
# At 10^5 the fit's peak exceeds the bare call's plus x by about 7 MB that
# do not grow with n (R's own allocations around the call).
suppressPackageStartupMessages(library(quorvane))
args <- commandArgs(trailingOnly = TRUE)
child <- length(args) && args[[1]] == "--child"
sizes <- if (child) as.numeric(args[[3]]) else
    if (length(args)) as.numeric(args) else c(1e5, 1e6)
p <- 10L

make_data <- function(n)
{
    set.seed(1)
    x <- cbind(1, matrix(rnorm(n * (p - 1L)), n))
    g <- drop(x %*% c(-0.5, 1, -1, rep(0.3, p - 3L)))
    b1 <- c(1, 2, 0, rep(0.5, p - 3L))
    b2 <- c(-1, 0, 2, rep(-0.5, p - 3L))
    y <- ifelse(runif(n) < plogis(g), x %*% b1, x %*% b2) + rnorm(n)
    start <- list(beta1 = b1 + 0.1, beta2 = b2 - 0.1, gate_intercept = 0,
                  gate_coef = double(p), sigma = 1.5)
    list(x = x, y = as.vector(y), start = start)
}

bare_call <- function(d, control)
    .C("Ridge_MOE_EM", d$y, d$x,
       as.integer(c(nrow(d$x), p, 0, 0, 0, 2, control$maxit, control$maxit_inner)),
       0, double(p), d$start$beta1, d$start$beta2, d$start$sigma, 1,
       control$tol, out_gate_coef = double(p), out_beta = double(2L * p),
       PACKAGE = "quorvane")

hwm_mb <- function()
{
    s <- readLines("/proc/self/status")
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 1024
}

control <- quorvane:::control_defaults
if (child) {
    d <- make_data(sizes)
    # A small fit first, so that loading the package's R code (about 8 MB,
    # whatever n) is not counted against the fit.
    invisible(do.call(ridge_moe, c(list(d$x[1:200, ], d$y[1:200]), d$start)))
    gc()
    # 5 resets the high-water mark to the current resident size (Linux).
    cat("5", file = "/proc/self/clear_refs")
    before <- hwm_mb()
    if (args[[2]] == "bare") bare_call(d, control)
    else do.call(ridge_moe, c(list(d$x, d$y), d$start))
    cat(hwm_mb() - before, "\n")
    quit(save = "no")
}

ns <- asNamespace("quorvane")
stamps <- new.env()
invisible(suppressMessages(trace("ridge_moe_em", where = ns, print = FALSE,
                       tracer = quote(assign("t_in", proc.time()[[3]], stamps)),
                       exit = quote(assign("t_out", proc.time()[[3]], stamps)))))

rscript <- file.path(R.home("bin"), "Rscript")
self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
peak <- function(kind, n)
    as.numeric(system2(rscript, c(self, "--child", kind, format(n, scientific = FALSE)),
                       stdout = TRUE))

cat(sprintf("%8s  %9s  %9s  %9s  %7s  %7s  %9s  %9s  %9s\n", "n", "bare .C",
            "fit .C", "fit total", "before", "after", "x MB", "bare MB", "fit MB"))
for (n in sizes) {
    d <- make_data(n)
    bare <- median(replicate(3L, system.time(bare_call(d, control))[[3]]))
    runs <- replicate(3L, {
        t0 <- proc.time()[[3]]
        do.call(ridge_moe, c(list(d$x, d$y), d$start))
        t1 <- proc.time()[[3]]
        c(before = stamps$t_in - t0, call = stamps$t_out - stamps$t_in,
          after = t1 - stamps$t_out, total = t1 - t0)
    })
    m <- apply(runs, 1L, median)
    cat(sprintf("%8.0e  %8.2fs  %8.2fs  %8.2fs  %6.1f%%  %6.1f%%  %9.0f  %9.0f  %9.0f\n",
                n, bare, m[["call"]], m[["total"]], 100 * m[["before"]] / m[["call"]],
                100 * m[["after"]] / m[["call"]], 8 * n * p / 2^20,
                peak("bare", n), peak("fit", n)))
}
