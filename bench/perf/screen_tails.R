# The default fit of two builds of the package side by side: today's
# (BASE_LIB) and this tree's (NEW_LIB), on the real data sets of
# ?quorvane_defaults (bench/calibration/defaults_sets.R) and on two small
# far regimes.  For every data set:
#   ll base, ll new   the default fit's log-likelihood ("*" not stationary,
#                     "d" degenerate); ll1 the same at lambda = 1
#   chosen            the split whose start each build's fit kept
#   start             "same" when the default fit's start is identical(),
#                     else the new screen winner's short-run objective less
#                     the old one's (the screen's own comparison)
#   given base/new    whether ridge_moe(start = s) gives identical() numbers
#                     in both builds (experts, sigma, the gate as the routine
#                     splits it, log-likelihood, objective, posterior,
#                     converged), from base's default start and from the
#                     new one
#   s base, s new     seconds of the default fit (median over the rounds of
#                     the fastest of 3 batches of fits, a batch about 0.1 s),
#                     and ratio: the median of the rounds' new / base, each
#                     round timing both builds back to back, in alternating
#                     order
# Then the default fit's log-likelihood in both builds on 540 far-regime
# data sets (x ~ N(0, 1), a share q = 1, 2, 3 % of the rows d = 6, 8, 10
# error sds above the line 1 + x, n = 1000 and 3000, seeds 1 - 30) and on
# 120 heavy-tailed ones (the lines x and 0.8 + 0.6 x, the gate
# plogis(-0.2 + x), errors t(2), t(3), t(5), N(0, 1) / U(0, 1), n = 10^3,
# 10^4, 10^5, seeds 1 - 10): how many are lower, equal (within 1e-6),
# higher, and failed in each build.  Run from the repository root:
#
#   BASE_LIB=/work/baselib NEW_LIB=$PWD/build/rlib Rscript bench/perf/screen_tails.R [rounds]
#
# Two worker processes, one per build (each ends with the script); needs
# mixtools and MASS for the data sets.  About six minutes at 7 rounds.
args <- commandArgs(TRUE)
rounds <- if (length(args)) as.integer(args[1L]) else 9L
libs <- c(base = Sys.getenv("BASE_LIB", "/work/baselib"),
          new = Sys.getenv("NEW_LIB", file.path(getwd(), "build/rlib")))
source("bench/calibration/defaults_sets.R")
sets <- defaults_sets()
far <- function(seed, n, share, dist, e) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < share
    data.frame(x = x, y = ifelse(z, 1 + dist + x, 1 + x) + e(n))
}
sets$far2pc <- list(y ~ x, far(1, 1e4, 0.02, 7, rnorm))
sets$t3 <- list(y ~ x, local({
    set.seed(3)
    n <- 1e4
    x <- rnorm(n)
    z <- runif(n) < plogis(-0.2 + x)
    data.frame(x = x, y = ifelse(z, x, 0.8 + 0.6 * x) + rt(n, 3))
}))

cl <- lapply(libs, function(lib) {
    w <- parallel::makePSOCKcluster(1L)
    parallel::clusterCall(w, function(lib) {
        .libPaths(c(lib, .libPaths()))
        suppressPackageStartupMessages(library(quorvane))
        invisible(suppressWarnings(ridge_moe(waiting ~ eruptions, faithful)))
        NULL
    }, lib)
    w
})
on.exit(lapply(cl, parallel::stopCluster), add = TRUE)
on <- function(b, fun, ...) parallel::clusterCall(cl[[b]], fun, ...)[[1L]]

default_fit <- function(f, d, lambda = 0.03) {
    fit <- suppressWarnings(ridge_moe(f, d, lambda = lambda))
    list(fit = fit, loglik = fit$loglik, converged = fit$converged,
         degenerate = !is.null(fit$degenerate), start = fit$start,
         screen = fit$internal$screen)
}
# the numbers of a fit, which builds with other fit objects share
given_fit <- function(f, d, start) {
    fit <- suppressWarnings(ridge_moe(f, d, start = start))
    list(experts = coef(fit, "experts"), sigma = fit$sigma,
         gate = fit$gate_split, loglik = fit$loglik,
         objective = fit$objective, posterior = fit$posterior,
         converged = fit$converged)
}
# seconds per fit: the fastest of 3 batches of k fits
time_fit <- function(f, d, k) {
    min(vapply(1:3, function(i) system.time(for (j in seq_len(k))
        suppressWarnings(ridge_moe(f, d)))[["elapsed"]], 0)) / k
}
mark <- function(r)
    paste0(if (!r$converged) "*" else "", if (r$degenerate) "d" else "")
winner <- function(sc) sc$objective[sc$chosen]

rows <- lapply(names(sets), function(nm) {
    f <- sets[[nm]][[1L]]
    d <- sets[[nm]][[2L]]
    r <- lapply(names(cl), function(b) on(b, default_fit, f, d))
    names(r) <- names(cl)
    r1 <- lapply(names(cl), function(b) on(b, default_fit, f, d, 1)$loglik)
    same_given <- vapply(c("base", "new"), function(s) {
        st <- r[[s]]$start
        identical(on("base", given_fit, f, d, st), on("new", given_fit, f, d, st))
    }, logical(1L))
    # batches of about 0.1 s of today's fits
    k <- max(1L, ceiling(0.1 / on("base", time_fit, f, d, 1L)))
    tb <- tn <- ratio <- numeric(rounds)
    for (i in seq_len(rounds)) {
        if (i %% 2L) {
            tb[i] <- on("base", time_fit, f, d, k)
            tn[i] <- on("new", time_fit, f, d, k)
        } else {
            tn[i] <- on("new", time_fit, f, d, k)
            tb[i] <- on("base", time_fit, f, d, k)
        }
        ratio[i] <- tn[i] / tb[i]
    }
    message(nm, " done")
    same_start <- identical(r$base$start, r$new$start)
    data.frame(set = nm, n = nrow(d),
               ll_base = sprintf("%.2f%s", r$base$loglik, mark(r$base)),
               ll_new = sprintf("%.2f%s", r$new$loglik, mark(r$new)),
               gain = round(r$new$loglik - r$base$loglik, 2),
               ll1_gain = round(r1[[2L]] - r1[[1L]], 2),
               chosen = paste(r$base$screen$split[r$base$screen$chosen],
                              r$new$screen$split[r$new$screen$chosen],
                              sep = " > "),
               start = if (same_start) "same"
                       else sprintf("%+.3f", winner(r$new$screen) -
                                             winner(r$base$screen)),
               given = paste(ifelse(same_given, "yes", "NO"), collapse = "/"),
               s_base = signif(stats::median(tb), 3),
               s_new = signif(stats::median(tn), 3),
               ratio = round(stats::median(ratio), 3),
               stringsAsFactors = FALSE)
})
tab <- do.call(rbind, rows)
options(width = 200)
print(tab, row.names = FALSE)
real <- seq_along(defaults_sets())
cat("\nReal data sets: log-likelihood lower in ", sum(tab$gain[real] < 0),
    " of ", length(real), " (lambda = 1: ", sum(tab$ll1_gain[real] < 0),
    "), higher in ", sum(tab$gain[real] > 0), "; start changed in ",
    sum(tab$start[real] != "same"), "; fits from a given start identical in ",
    sum(tab$given[real] == "yes/yes"), "\n", sep = "")
cat("Time new / base: median of the sets' ratios ",
    round(stats::median(tab$ratio[real]), 3), ", largest ",
    max(tab$ratio[real]), ", sum of medians ",
    round(sum(tab$s_new[real]) / sum(tab$s_base[real]), 3), "\n", sep = "")

# The default fits of the two builds on many simulated data sets.
grid_logliks <- function(cases) {
    vapply(cases, function(g) {
        set.seed(g$seed)
        x <- rnorm(g$n)
        if (g$kind == "far") {
            z <- runif(g$n) < g$q
            y <- ifelse(z, 1 + g$dist + x, 1 + x) + rnorm(g$n)
        } else {
            z <- runif(g$n) < plogis(-0.2 + x)
            e <- switch(g$errors, t2 = rt(g$n, 2), t3 = rt(g$n, 3),
                        t5 = rt(g$n, 5), slash = rnorm(g$n) / runif(g$n))
            y <- ifelse(z, x, 0.8 + 0.6 * x) + e
        }
        f <- tryCatch(suppressWarnings(ridge_moe(y ~ x, data.frame(x, y))),
                      error = function(e) NULL)
        if (is.null(f) || !is.finite(f$loglik)) NA_real_ else f$loglik
    }, 0)
}
far_cases <- with(expand.grid(seed = 1:30, n = c(1000, 3000),
                              q = c(0.01, 0.02, 0.03), dist = c(6, 8, 10)),
                  Map(function(seed, n, q, dist) list(kind = "far", seed = seed,
                      n = n, q = q, dist = dist), seed, n, q, dist))
heavy_cases <- with(expand.grid(seed = 1:10, n = c(1e3, 1e4, 1e5),
                                errors = c("t2", "t3", "t5", "slash"),
                                stringsAsFactors = FALSE),
                    Map(function(seed, n, errors) list(kind = "heavy",
                        seed = seed, n = n, errors = errors), seed, n, errors))
side <- function(cases)
    lapply(names(cl), function(b) on(b, grid_logliks, cases))
for (part in list(list("far regimes", far_cases),
                  list("heavy tails", heavy_cases))) {
    ll <- stats::setNames(side(part[[2L]]), names(cl))
    d <- ll$new - ll$base
    cat(sprintf(paste0("%s (%d data sets): new lower by more than 1: %d, ",
                       "lower by up to 1: %d, equal: %d, higher by up to 1: ",
                       "%d, higher by more than 1: %d (median gain %.1f); ",
                       "failed: base %d, new %d, both %d\n"),
                part[[1L]], length(d), sum(d < -1, na.rm = TRUE),
                sum(d >= -1 & d < -1e-6, na.rm = TRUE),
                sum(abs(d) <= 1e-6, na.rm = TRUE),
                sum(d > 1e-6 & d <= 1, na.rm = TRUE), sum(d > 1, na.rm = TRUE),
                if (any(d > 1, na.rm = TRUE)) stats::median(d[which(d > 1)])
                else NA, sum(is.na(ll$base)), sum(is.na(ll$new)),
                sum(is.na(ll$base) & is.na(ll$new))))
}
