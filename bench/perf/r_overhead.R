# The R work around the one .C call of ridge_moe(), in two parts.
#
# 1. Time.  A default formula call ridge_moe(y ~ x1 + x2, data = d) on
#    simulated two-regime data (p = 3: an intercept and two normal
#    covariates, the gate on x1), against the routine called bare (.C) on
#    the routine's scale from the start that the fit chose (same penalty
#    and control), and against one flexmix fit of the same model (common
#    sd, the gate a multinomial logit on the covariates) with flexmix's
#    own defaults.  Medians over 5 seeds, one process.  "no fork" is the
#    default call with the fork of R/routine.R switched off (fork_after set to
#    Inf in this process only), which shows the fork's share.
# 2. Peak memory at n = 10^6, p = 10: the resident high-water mark (VmHWM)
#    of a fresh R process that makes one fit, less that of the same
#    process before the fit, for the bare call, the matrix interface (from
#    a given start and from the default start) and the formula interface
#    (default start, keeping its model frame); "-nofork" with the fork
#    switched off, so that the routine's own memory is counted as in the
#    bare call.
#
#   R_LIBS=build/rlib Rscript bench/perf/r_overhead.R [--sizes n,n,...] [--no-memory]
#
# Run it once with the library of each tree to compare them (about ten
# minutes each at the default sizes).  Targets: default / bare at most 3x
# at 10^3, 2.5x at 10^4, 1.3x at 10^5 and 10^6; flexmix / default at least
# 8x, 6x, 15x at 10^3, 10^4, 10^5; the matrix interface's peak at most the
# bare call's plus one copy of x.
suppressPackageStartupMessages(library(quorvane))
args <- commandArgs(trailingOnly = TRUE)
ns <- asNamespace("quorvane")

hwm_mb <- function()
{
    s <- readLines("/proc/self/status")
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
                   grep("^VmHWM", s, value = TRUE))) / 1024
}

two_regimes <- function(n, seed)
{
    set.seed(seed)
    x1 <- rnorm(n)
    x2 <- rnorm(n)
    z <- runif(n) < plogis(0.5 + 1.5 * x1)
    y <- ifelse(z, 1 + 2 * x1 - x2, -1 - x1 + 2 * x2) + rnorm(n, sd = 0.5)
    data.frame(y = y, x1 = x1, x2 = x2)
}

wide <- function(n, p = 10L)
{
    set.seed(1)
    x <- cbind(1, matrix(rnorm(n * (p - 1L)), n))
    g <- drop(x %*% c(-0.5, 1, -1, rep(0.3, p - 3L)))
    b1 <- c(1, 2, 0, rep(0.5, p - 3L))
    b2 <- c(-1, 0, 2, rep(-0.5, p - 3L))
    y <- ifelse(runif(n) < plogis(g), x %*% b1, x %*% b2) + rnorm(n)
    list(x = x, y = as.vector(y),
         start = list(beta1 = b1 + 0.1, beta2 = b2 - 0.1, gate_intercept = 0,
                      gate_coef = double(p), sigma = 1.5))
}

# The routine's inputs for the fit's own call: the data on the routine's
# scale and the fit's start taken there, as ridge_moe() takes them.
routine_inputs <- function(fit, x, y)
{
    facts <- ns$design_facts(x)
    std <- ns$standardize_design(x, y, TRUE, facts)
    s <- fit$start
    th <- ns$theta_to_routine(c(s$beta1, s$beta2, s$sigma, s$gate_intercept,
                                s$gate_coef), std$scaling)
    p <- ncol(x)
    list(x = std$x, y = std$y,
         start = list(beta1 = th[seq_len(p)], beta2 = th[p + seq_len(p)],
                      sigma = th[2L * p + 1L], gate_intercept = th[2L * p + 2L],
                      gate_coef = th[2L * p + 2L + seq_len(p)]))
}

bare_call <- function(r, lambda, control)
{
    p <- ncol(r$x)
    .C("Ridge_MOE_EM", r$y, r$x,
       as.integer(c(nrow(r$x), p, 0, 0, 0, 2, control$maxit,
                    control$maxit_inner)),
       r$start$gate_intercept, r$start$gate_coef, r$start$beta1,
       r$start$beta2, r$start$sigma, lambda, control$tol,
       out_gate_coef = double(p), out_beta = double(2L * p),
       PACKAGE = "quorvane")
}

# Seconds per evaluation, averaged over `reps` evaluations (small fits
# last a few milliseconds, near the clock's resolution).
seconds <- function(expr, reps = 1L)
{
    e <- substitute(expr)
    t0 <- proc.time()[[3]]
    for (i in seq_len(reps)) eval(e, parent.frame())
    (proc.time()[[3]] - t0) / reps
}

one_flexmix <- function(d, seed)
{
    set.seed(seed)
    seconds(suppressWarnings(flexmix::flexmix(
        y ~ x1 + x2, data = d, k = 2,
        model = flexmix::FLXMRglmfix(varFix = TRUE),
        concomitant = flexmix::FLXPmultinom(~ x1 + x2))))
}

if (length(args) && args[[1]] == "--child") {
    kind <- sub("-nofork$", "", args[[2]])
    # The fork of R/routine.R runs the routine in a child, whose memory the
    # parent's high-water mark does not count: "-nofork" keeps it here.
    if (grepl("-nofork$", args[[2]]))
        assignInNamespace("fork_after", Inf, "quorvane")
    n <- as.numeric(args[[3]])
    d <- wide(n)
    df <- if (kind == "formula") data.frame(y = d$y, d$x[, -1L])
    invisible(do.call(ridge_moe, c(list(d$x[1:200, ], d$y[1:200]), d$start)))
    if (kind == "bare") {
        r <- list(x = d$x, y = d$y, start = d$start)
        control <- ns$check_control(list())
    }
    # The warm-up's garbage goes before the mark is set; the fits
    # themselves run without a collection called for them.
    gc()
    # 5 resets the high-water mark to the current resident size (Linux).
    cat("5", file = "/proc/self/clear_refs")
    before <- hwm_mb()
    switch(kind,
           bare = bare_call(r, 1, control),
           given = do.call(ridge_moe, c(list(d$x, d$y), d$start)),
           matrix = ridge_moe(d$x, d$y),
           formula = ridge_moe(y ~ ., data = df))
    cat(hwm_mb() - before, "\n")
    quit(save = "no")
}

sizes <- c(1e3, 1e4, 1e5, 1e6)
if (length(i <- which(args == "--sizes")))
    sizes <- as.numeric(strsplit(args[[i + 1L]], ",")[[1]])
seeds <- 1:5
cat("quorvane from", dirname(system.file(package = "quorvane")), "\n")
cat(sprintf("%8s  %9s  %9s  %6s  %9s  %6s  %9s  %9s\n", "n", "default",
            "bare", "ratio", "no fork", "ratio", "flexmix", "fm/def"))
for (n in sizes) {
    t <- sapply(seeds, function(seed) {
        d <- two_regimes(n, seed)
        reps <- max(1L, round(2e4 / n))
        keep <- get("fork_after", ns)
        fit <- ridge_moe(y ~ x1 + x2, data = d)   # warm
        def <- seconds(fit <- ridge_moe(y ~ x1 + x2, data = d), reps)
        assignInNamespace("fork_after", Inf, "quorvane")
        nofork <- seconds(ridge_moe(y ~ x1 + x2, data = d), reps)
        assignInNamespace("fork_after", keep, "quorvane")
        r <- routine_inputs(fit, cbind(1, d$x1, d$x2), d$y)
        bare <- seconds(bare_call(r, fit$lambda, fit$control), reps)
        fm <- if (n <= 1e5 && requireNamespace("flexmix", quietly = TRUE))
            one_flexmix(d, seed) else NA
        c(def = def, bare = bare, nofork = nofork, fm = fm)
    })
    m <- apply(t, 1L, median)
    cat(sprintf("%8.0e  %8.3fs  %8.3fs  %5.1fx  %8.3fs  %5.1fx  %8.3fs  %5.1fx\n",
                n, m[["def"]], m[["bare"]], m[["def"]] / m[["bare"]],
                m[["nofork"]], m[["nofork"]] / m[["bare"]], m[["fm"]],
                m[["fm"]] / m[["def"]]))
}

if (!"--no-memory" %in% args) {
    rscript <- file.path(R.home("bin"), "Rscript")
    self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
    n <- 1e6
    peak <- function(kind)
        as.numeric(system2(rscript, c(self, "--child", kind,
                                      format(n, scientific = FALSE)),
                           stdout = TRUE))
    cat(sprintf("\npeak MB above the data, n = %.0e, p = 10 (x is %.0f MB)\n",
                n, 8 * n * 10 / 2^20))
    for (kind in c("bare", "given", "matrix", "formula", "given-nofork",
                   "matrix-nofork", "formula-nofork"))
        cat(sprintf("%14s  %7.0f\n", kind, peak(kind)))
}
