# The default fit on data that are not two clean lines: heavy-tailed
# errors and small far regimes (bench/README.md, section "Heavy tails and
# small far regimes").
#
#   R_LIBS=$PWD/build/rlib Rscript bench/perf/heavy_tails.R
#   BENCH_SIZE=quick BENCH_CORES=3 R_LIBS=... Rscript bench/perf/heavy_tails.R
#
# Designs (drawn in this order: x, the memberships z, then the errors e):
#   heavy   x ~ N(0, 1), z ~ Bernoulli(plogis(-0.2 + x)),
#           y = ifelse(z, x, 0.8 + 0.6 x) + e, with e from t(2), t(3), t(5)
#           or the slash distribution N(0, 1) / U(0, 1)
#   far     x ~ N(0, 1), z ~ Bernoulli(q), y = ifelse(z, 1 + d + x, 1 + x) + e,
#           e ~ N(0, 1): a regime of q = 1 %, 2 % or 3 % of the rows d = 5
#           or 10 error sds above the rest
# at n = 10^3, 10^4, 10^5, seeds 1 to 10 a cell.  For each cell:
#   failed      share of default fits ridge_moe(y ~ x, d) that stop with an
#               error or end non-finite
#   stationary  share of the others that are stationary (fit$converged);
#               degen: share named degenerate
#   passes      median over the finished fits of the fewest control$maxit
#               that give the same fit (bisection on ridge_moe(start =
#               fit$start, control = list(maxit = m)); 31 is the drive's
#               first call of 30 passes and a final call of 1), and calls:
#               median routine calls (fit$iter$calls)
#   s           median seconds of the default fit (with both full fits where
#               a tail split won the screen)
#   fx2         at n <= 10^4: the fits where flexmix's best of 3 starts
#               (seeds 1, 2, 3; FLXMRglmfix(varFix = TRUE) experts, an
#               FLXPmultinom(~ x) gate, flexmix's default control) has two
#               components; below: of those, the default fits whose
#               log-likelihood is below flexmix's less 1; med diff: the
#               median of quorvane's less flexmix's
#   truth       far designs: the default fits whose log-likelihood is below
#               that of ridge_moe() started at the true lines (gate at the
#               true share, sigma 1) less 1
# BENCH_SIZE=quick runs 3 seeds at n <= 10^4; BENCH_CORES (default 3, at
# most 4) processes run the cells' seeds side by side (parallel::mclapply);
# BENCH_OUT names an .rds file for the raw rows.
suppressPackageStartupMessages(library(quorvane))
quick <- identical(Sys.getenv("BENCH_SIZE"), "quick")
cores <- min(4L, as.integer(Sys.getenv("BENCH_CORES", "3")))
seeds <- if (quick) 1:3 else 1:10
sizes <- if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5)
has_flexmix <- requireNamespace("flexmix", quietly = TRUE)
# attached: logLik() of a flexmix fit is one of its S4 methods
if (has_flexmix) suppressPackageStartupMessages(library(flexmix))

errors <- list(t2 = function(n) rt(n, 2), t3 = function(n) rt(n, 3),
               t5 = function(n) rt(n, 5),
               slash = function(n) rnorm(n) / runif(n))
heavy_data <- function(n, e, seed) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(-0.2 + x)
    data.frame(x = x, y = ifelse(z, x, 0.8 + 0.6 * x) + errors[[e]](n))
}
far_data <- function(n, q, dist, seed) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < q
    data.frame(x = x, y = ifelse(z, 1 + dist + x, 1 + x) + rnorm(n))
}

heavy <- expand.grid(n = sizes, errors = names(errors), stringsAsFactors = FALSE)
far <- expand.grid(n = sizes, dist = c(5, 10), q = c(0.01, 0.02, 0.03))
cells <- c(lapply(seq_len(nrow(heavy)), function(i)
               list(design = "heavy", errors = heavy$errors[i], n = heavy$n[i])),
           lapply(seq_len(nrow(far)), function(i)
               list(design = "far", q = far$q[i], dist = far$dist[i],
                    n = far$n[i])))
cell_name <- function(cell) {
    if (cell$design == "heavy") cell$errors
    else sprintf("far %g%% at %g sd", 100 * cell$q, cell$dist)
}
cell_data <- function(cell, seed) {
    if (cell$design == "heavy") heavy_data(cell$n, cell$errors, seed)
    else far_data(cell$n, cell$q, cell$dist, seed)
}

same_fit <- function(a, b)
    identical(coef(a, "experts"), coef(b, "experts")) &&
    identical(a$sigma, b$sigma) && identical(coef(a, "gate"), coef(b, "gate"))

# The fewest passes that give the same fit from its start.
passes_made <- function(fit, d)
{
    again <- function(m) tryCatch(suppressWarnings(ridge_moe(
        y ~ x, d, start = fit$start, control = list(maxit = m))),
        error = function(e) NULL)
    ok <- function(m) { g <- again(m); !is.null(g) && same_fit(g, fit) }
    hi <- fit$iter$passes
    lo <- 0L
    while (hi - lo > 1L) {
        mid <- (lo + hi) %/% 2L
        if (ok(mid)) hi <- mid else lo <- mid
    }
    hi
}

flexmix_best <- function(d)
{
    best <- NULL
    for (s in 1:3) {
        set.seed(s)
        m <- tryCatch(suppressWarnings(flexmix::flexmix(
            y ~ x, data = d, k = 2, model = flexmix::FLXMRglmfix(varFix = TRUE),
            concomitant = flexmix::FLXPmultinom(~ x))), error = function(e) NULL)
        if (!is.null(m) && m@k == 2L &&
            (is.null(best) || logLik(m) > logLik(best))) best <- m
    }
    if (is.null(best)) NA_real_ else as.numeric(logLik(best))
}

truth_loglik <- function(cell, d)
{
    if (cell$design != "far") return(NA_real_)
    st <- list(beta1 = c(1, 1), beta2 = c(1 + cell$dist, 1),
               gate_intercept = qlogis(1 - cell$q), gate_coef = c(0, 0),
               sigma = 1)
    f <- tryCatch(suppressWarnings(ridge_moe(y ~ x, d, start = st)),
                  error = function(e) NULL)
    if (is.null(f)) NA_real_ else f$loglik
}

one_job <- function(job)
{
    cell <- cells[[job$cell]]
    d <- cell_data(cell, job$seed)
    t <- system.time(fit <- tryCatch(suppressWarnings(ridge_moe(y ~ x, d)),
                                     error = function(e) e))[["elapsed"]]
    failed <- inherits(fit, "error") || !is.finite(fit$loglik)
    row <- data.frame(cell = job$cell, seed = job$seed, failed = failed,
                      why = if (inherits(fit, "error"))
                                conditionMessage(fit)
                            else if (failed && !is.null(fit$failure))
                                fit$failure
                            else "",
                      loglik = NA_real_, stationary = NA, degenerate = NA,
                      calls = NA_integer_, passes = NA_integer_, s = t,
                      fx = NA_real_, truth = NA_real_,
                      stringsAsFactors = FALSE)
    if (!failed) {
        row$loglik <- fit$loglik
        row$stationary <- isTRUE(fit$converged)
        row$degenerate <- !is.null(fit$degenerate)
        row$calls <- fit$iter$calls
        row$passes <- passes_made(fit, d)
    }
    if (has_flexmix && cell$n <= 1e4) row$fx <- flexmix_best(d)
    row$truth <- truth_loglik(cell, d)
    row
}

jobs <- unlist(lapply(seq_along(cells), function(i)
    lapply(seeds, function(s) list(cell = i, seed = s))), recursive = FALSE)
# the largest first, so that the side-by-side processes end together
jobs <- jobs[order(-vapply(jobs, function(j) cells[[j$cell]]$n, 0))]
# every job is a fresh fork of this process: the package's and flexmix's
# functions are loaded here once, not timed in each job
invisible(suppressWarnings(ridge_moe(y ~ x, far_data(600, 0.02, 8, 1))))
if (has_flexmix) invisible(flexmix_best(far_data(200, 0.2, 8, 1)))
t0 <- Sys.time()
rows <- parallel::mclapply(jobs, one_job, mc.cores = cores,
                           mc.preschedule = FALSE)
bad <- !vapply(rows, is.data.frame, logical(1L))
if (any(bad)) stop("jobs that did not return: ", sum(bad), "; first: ",
                   as.character(rows[[which(bad)[1L]]]))
raw <- do.call(rbind, rows)
raw <- raw[order(raw$cell, raw$seed), ]
if (nzchar(Sys.getenv("BENCH_OUT"))) saveRDS(raw, Sys.getenv("BENCH_OUT"))

share <- function(v) if (length(v)) sprintf("%.2f", mean(v)) else "-"
tab <- do.call(rbind, lapply(seq_along(cells), function(i) {
    r <- raw[raw$cell == i, ]
    ok <- r[!r$failed, ]
    fx2 <- ok[is.finite(ok$fx), ]
    tr <- ok[is.finite(ok$truth), ]
    data.frame(design = cells[[i]]$design, errors = cell_name(cells[[i]]),
               n = format(cells[[i]]$n, scientific = TRUE), seeds = nrow(r),
               failed = share(r$failed), stationary = share(ok$stationary),
               degen = share(ok$degenerate),
               passes = if (nrow(ok)) stats::median(ok$passes) else NA,
               calls = if (nrow(ok)) stats::median(ok$calls) else NA,
               s = signif(stats::median(r$s), 2),
               fx2 = if (cells[[i]]$n <= 1e4 && has_flexmix)
                         as.character(sum(is.finite(r$fx))) else "-",
               below = if (nrow(fx2)) as.character(sum(fx2$loglik < fx2$fx - 1))
                       else "-",
               med_diff = if (nrow(fx2)) sprintf("%.1f",
                              stats::median(fx2$loglik - fx2$fx)) else "-",
               truth = if (nrow(tr)) as.character(sum(tr$loglik < tr$truth - 1))
                       else "-",
               stringsAsFactors = FALSE)
}))
options(width = 200)
cat("quorvane", as.character(utils::packageVersion("quorvane")), "from",
    dirname(system.file(package = "quorvane")), "; seeds", min(seeds), "-",
    max(seeds), "; ", format(round(difftime(Sys.time(), t0, units = "mins"), 1)),
    "on", cores, "processes\n\n")
print(tab, row.names = FALSE)
f <- raw[raw$failed, ]
if (nrow(f)) {
    cat("\nFailed fits (first words of the error):\n")
    words <- substr(gsub("[0-9.]+", "#", f$why), 1L, 70L)
    for (w in unique(words))
        cat("  ", sum(words == w), " x ", w, "\n", sep = "")
}
