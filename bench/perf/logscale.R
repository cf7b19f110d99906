# The log-scale passes (R/logscale.R) against the routine's.
#
#   R_LIBS=<lib> Rscript bench/perf/logscale.R [n_pass] [n_fit] [seeds]
#
# 1. The cost of one pass: on x ~ N(0, 1), a gate plogis(-0.2 + x) and t(3)
#    errors (y = x or 0.8 + 0.6 x), n_pass rows (default 1e5), with its far
#    rows pulled in to 30 sds of the one-line fit so that the routine runs
#    them: 20 passes of the routine (in process) against 20 log-scale
#    passes from the same start, at the default control and at tol = 0
#    (every gate trial made), medians of 5 runs each.
# 2. The passes of a fit: on the same design at n_fit rows (default 1e4),
#    for the seeds whose default fit breaks down in the routine, the
#    log-scale fit's passes against those of the routine's fit of the
#    same data with every row beyond 30 sds (at the fit's start, from the
#    nearer starting expert) pulled in to 30 sds, from the same start.
#    The routine's passes are those made: its calls before the last, and
#    the last call's passes found by rerunning it with fewer passes (the
#    routine is deterministic: a limit of m passes returns the state after
#    pass m, and the call stopped on its tolerance at the first m whose
#    result is the call's own).
suppressPackageStartupMessages(library(quorvane))
ns <- asNamespace("quorvane")
args <- commandArgs(trailingOnly = TRUE)
n_pass <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e5
n_fit <- if (length(args) >= 2L) as.numeric(args[2L]) else 1e4
seeds <- if (length(args) >= 3L) eval(parse(text = args[3L])) else 1:40

draw <- function(seed, n) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(-0.2 + x)
    y <- ifelse(z, x, 0.8 + 0.6 * x) + rt(n, 3)
    data.frame(x = x, y = y)
}

## 1. one pass
d <- draw(6, n_pass)
X <- cbind(1, d$x)
line <- lm.fit(X, d$y)
s_line <- sqrt(sum(line$residuals^2) / (n_pass - 2))
yc <- drop(X %*% line$coefficients) +
    pmax(pmin(line$residuals, 30 * s_line), -30 * s_line)
per_pass <- function(ctl) {
    prob <- ns$moe_problem(X, yc, 0.03, ctl, TRUE, ns$design_facts(X))
    st <- ns$routine_split(list(beta1 = c(0.1, 0.9), beta2 = c(0.7, 0.5),
                                gate_intercept = -0.2, gate_coef = c(0, 0.8),
                                sigma = 1), prob$span)
    m <- 20L
    ctl$maxit <- m
    state <- list(beta = cbind(st$beta1, st$beta2), sigma = st$sigma,
                  c = st$gate_intercept, gate = st$gate_coef)
    tr <- replicate(5, system.time(ns$run_routine(prob$y, prob$x, st,
        prob$lambda, ctl, fork = FALSE))[["elapsed"]])
    tl <- replicate(5, system.time(ns$log_passes(prob, state, ctl,
                                                 m))[["elapsed"]])
    c(routine_ms = 1000 * median(tr) / m, log_ms = 1000 * median(tl) / m,
      ratio = median(tl) / median(tr))
}
cat("One pass, n =", n_pass, "(medians of 5 runs of 20 passes):\n")
print(round(rbind(default = per_pass(ridge_moe_control()),
                  "tol = 0" = per_pass(ridge_moe_control(tol = 0))), 2))

## 2. the passes of a fit
# the passes that the routine made in the fit of `f` (its last call found
# by rerunning it)
routine_passes_made <- function(prob, start) {
    num <- ns$refit(prob, start)
    last <- num$call
    before <- num$iter$passes - last$passes
    ctl <- prob$control
    ctl$accelerate <- FALSE
    full <- ns$run_routine(prob$y, prob$x, last$start, prob$lambda,
                           modifyList(ctl, list(maxit = last$passes)))
    same <- function(m) identical(ns$run_routine(prob$y, prob$x, last$start,
        prob$lambda, modifyList(ctl, list(maxit = m))), full)
    lo <- 0L
    hi <- last$passes
    while (hi - lo > 1L) {
        mid <- (lo + hi) %/% 2L
        if (same(mid)) hi <- mid else lo <- mid
    }
    before + hi
}
rows <- list()
for (s in seeds) {
    d <- draw(s, n_fit)
    base <- ridge_moe_control()
    t_log <- system.time(f <- suppressWarnings(ridge_moe(y ~ x, d)))[["elapsed"]]
    if (!identical(f$path, "log-scale")) next
    # rows beyond 30 sds of the nearer starting expert, pulled in to 30
    st <- f$start
    Xs <- cbind(1, d$x)
    m1 <- drop(Xs %*% st$beta1)
    m2 <- drop(Xs %*% st$beta2)
    near <- ifelse(abs(d$y - m1) <= abs(d$y - m2), m1, m2)
    r <- d$y - near
    lim <- 30 * st$sigma
    dp <- d
    dp$y <- near + pmax(pmin(r, lim), -lim)
    t_rou <- system.time(g <- suppressWarnings(
        ridge_moe(y ~ x, dp, start = st)))[["elapsed"]]
    prob <- ns$moe_problem(Xs, dp$y, g$lambda, g$control, TRUE,
                           ns$design_facts(Xs))
    made <- if (identical(g$path, "routine"))
        routine_passes_made(prob, st) else NA
    rows[[length(rows) + 1L]] <- data.frame(
        seed = s, far = length(f$far_rows), log_passes = f$iter$passes,
        log_stationary = f$converged,
        log_degenerate = !is.null(f$degenerate), log_s = t_log,
        pulled_path = g$path, routine_passes = made,
        routine_stationary = g$converged, routine_s = t_rou)
}
tab <- do.call(rbind, rows)
cat("\nFits broken down in the routine, n =", n_fit, "(seeds", 
    paste(range(seeds), collapse = " to "), "):\n")
print(tab, row.names = FALSE, digits = 3)
if (!is.null(tab))
    cat("\nlog-scale passes <= routine passes on the pulled-in data:",
        sum(tab$log_passes <= tab$routine_passes, na.rm = TRUE), "of",
        sum(!is.na(tab$routine_passes)), "\n")

## 3. the default fit on heavy tails: t(2) at n_fit rows, seeds as above
heavy <- t(vapply(seeds, function(s) {
    set.seed(s)
    x <- rnorm(n_fit)
    z <- runif(n_fit) < plogis(-0.2 + x)
    y <- ifelse(z, x, 0.8 + 0.6 * x) + rt(n_fit, 2)
    f <- suppressWarnings(ridge_moe(y ~ x))
    c(log_scale = identical(f$path, "log-scale"), finite = is.finite(f$loglik),
      stationary = isTRUE(f$converged), degenerate = !is.null(f$degenerate))
}, logical(4L)))
cat("\nDefault fits, t(2) errors, n =", n_fit, ":", nrow(heavy), "fits,",
    sum(heavy[, "log_scale"]), "on the log scale,", sum(!heavy[, "finite"]),
    "non-finite,", sum(heavy[, "stationary"]), "stationary,",
    sum(heavy[, "degenerate"]), "degenerate\n")
