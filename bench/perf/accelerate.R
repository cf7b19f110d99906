# The accelerated fit (control$accelerate = TRUE, the default) against
# plain EM from the same start, over designs where plain EM needs from a few
# to many thousands of passes, and over real data (bench/README.md, section
# "EM accelerated around the routine").
#
#   R_LIBS=build/rlib Rscript bench/perf/accelerate.R [quick]
#
# Designs (drawn in this order: x, the memberships z, then y):
#   close(a, b)  x ~ N(0, 1), z ~ Bernoulli(plogis(0.3 + 0.8 x)),
#                y = ifelse(z, x, a + b x) + N(0, 1)          (y ~ x)
#   weak(s)      the same lines 1 + 0.5 x and 2 - 0.5 x, the gate
#                plogis(0.3 + s x)                            (y ~ x)
#   wide(p)      p covariates N(0, 1), the gate plogis(0.3 + 0.8 x1), the
#                lines x1 + 0.3 x2 and 0.5 + 0.7 x1 + 0.3 x2  (y ~ .)
#   origin       lines through 0, x and 0.7 x, gate plogis(0.3 + 0.8 x)
#                                                       (y ~ 0 + x: no
#                                                        intercept column)
#   easy         1 + 1.5 x against 9 - 0.8 x, gate plogis(0.3 + 0.8 x)
# five seeds each.  For each data set:
#   plain passes  the passes plain EM needs to a stationary fit (Newton
#                 decrement <= 0.01) from the default start: plain calls of
#                 10, then 25, then 100 passes, each from the point the
#                 last one reached (sigma and c recovered), to at most
#                 20,000 passes ("20000+" where not reached)
#   plain s       ridge_moe(control = list(accelerate = FALSE, maxit =
#                 plain passes)): today's single call given those passes
#   acc s         ridge_moe() with its defaults (accelerated)
#   today s       ridge_moe(control = list(accelerate = FALSE)): the
#                 default call before acceleration (maxit = 1000)
#   acc calls     routine calls of the accelerated fit, and its passes: those
#                 granted before the final call plus the final call's own,
#                 found by rerunning it with fewer passes
#   ll gain       acc log-likelihood less plain's
#   speed         plain s / acc s
# Then the same at n = 10^6 for the accelerated fit alone, the real data of
# ?quorvane_defaults (bench/defaults_table.R) and normexam ~ standLRT on
# mlmRev::Exam (Debian: r-cran-mlmrev): the default call against
# accelerate = FALSE with the default maxit, and the log-likelihood of
# each.  Jobs run side by side on BENCH_CORES processes (default 6), one
# data set each; "quick" runs one seed of the smaller designs.
suppressPackageStartupMessages(library(quorvane))
q <- asNamespace("quorvane")
quick <- identical(commandArgs(TRUE), "quick")
cores <- as.integer(Sys.getenv("BENCH_CORES", "6"))
seeds <- if (quick) 1L else 1:5

close_data <- function(n, a, b, seed) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(0.3 + 0.8 * x)
    data.frame(x = x, y = ifelse(z, x, a + b * x) + rnorm(n))
}
weak_data <- function(n, s, seed) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(0.3 + s * x)
    data.frame(x = x, y = ifelse(z, 1 + 0.5 * x, 2 - 0.5 * x) + rnorm(n))
}
wide_data <- function(n, p, seed) {
    set.seed(seed)
    x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", 1:p)))
    z <- runif(n) < plogis(0.3 + 0.8 * x[, 1L])
    y <- ifelse(z, x[, 1L] + 0.3 * x[, 2L],
                0.5 + 0.7 * x[, 1L] + 0.3 * x[, 2L]) + rnorm(n)
    data.frame(x, y = y)
}
origin_data <- function(n, seed) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(0.3 + 0.8 * x)
    data.frame(x = x, y = ifelse(z, x, 0.7 * x) + rnorm(n))
}
easy_data <- function(n, seed) {
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(0.3 + 0.8 * x)
    data.frame(x = x, y = ifelse(z, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n))
}

designs <- list(
    list(name = "close(0.25, 0.85)", f = y ~ x, n = c(1e3, 1e4, 1e5),
         make = function(n, s) close_data(n, 0.25, 0.85, s)),
    list(name = "close(0.5, 0.7)", f = y ~ x, n = c(1e3, 1e4, 1e5),
         make = function(n, s) close_data(n, 0.5, 0.7, s)),
    list(name = "weak(0.2)", f = y ~ x, n = c(1e3, 1e4),
         make = function(n, s) weak_data(n, 0.2, s)),
    list(name = "weak(0.5)", f = y ~ x, n = c(1e3, 1e4),
         make = function(n, s) weak_data(n, 0.5, s)),
    list(name = "wide(5)", f = y ~ ., n = 1e4,
         make = function(n, s) wide_data(n, 5, s)),
    list(name = "wide(10)", f = y ~ ., n = 1e4,
         make = function(n, s) wide_data(n, 10, s)),
    list(name = "origin", f = y ~ 0 + x, n = c(1e3, 1e4),
         make = function(n, s) origin_data(n, s)),
    list(name = "easy", f = y ~ x, n = c(1e3, 1e4, 1e5),
         make = function(n, s) easy_data(n, s)))
if (quick) designs <- lapply(designs, function(d) {
    d$n <- d$n[d$n <= 1e4]
    d
})

# The problem and default start of ridge_moe(f, d), as the fit builds them.
problem_of <- function(f, d, control = list())
{
    x <- model.matrix(f, d)
    y <- model.response(model.frame(f, d))
    control <- q$check_control(control)
    facts <- q$check_rank(x, 0.03, "'x'")
    prob <- q$moe_problem(x, y, 0.03, control, TRUE, facts)
    list(prob = prob, start = q$screened_start(prob))
}

# Passes plain EM needs to a stationary fit, in plain calls from the point
# the last one reached.
plain_passes <- function(pb, most = 20000L)
{
    prob <- pb$prob
    s <- pb$start
    used <- 0L
    ctl <- prob$control
    ctl$accelerate <- FALSE
    while (used < most) {
        k <- if (used < 100L) 10L else if (used < 1000L) 25L else 100L
        ctl$maxit <- k
        num <- q$fit_numbers(prob, s, control = ctl)
        used <- used + k
        if (isTRUE(num$converged)) return(used)
        if (!q$finite_fit(num)) return(NA_integer_)
        s <- q$start_from_theta(c(num$beta, num$sigma, num$c, num$gate))
    }
    NA_integer_
}

# The passes the accelerated fit made: granted before its final call, and
# the final call's own (the fewest that return its outputs).
accelerated_passes <- function(pb)
{
    run <- q$accelerated_routine(pb$prob, pb$start, pb$prob$control)
    if (run$iter$calls == 1L) return(c(run$iter$calls, NA))
    before <- run$iter$passes - run$passes
    ctl <- pb$prob$control
    same <- function(m) {
        ctl$maxit <- m
        identical(q$run_routine(pb$prob$y, pb$prob$x, run$start,
                                pb$prob$lambda, ctl), run$out)
    }
    hi <- 1L
    while (hi < run$passes && !same(hi)) hi <- min(2L * hi, run$passes)
    lo <- hi %/% 2L
    while (hi - lo > 1L) {
        mid <- (lo + hi) %/% 2L
        if (same(mid)) hi <- mid else lo <- mid
    }
    c(run$iter$calls, before + hi)
}

quiet <- function(expr) suppressWarnings(expr)
seconds <- function(expr) system.time(expr)[["elapsed"]]

one_case <- function(job)
{
    d <- job$make(job$n, job$seed)
    pb <- problem_of(job$f, d)
    acc <- NULL
    t_acc <- seconds(acc <- quiet(ridge_moe(job$f, d)))
    ap <- accelerated_passes(pb)
    row <- data.frame(design = job$name, n = job$n, seed = job$seed,
                      acc_s = t_acc, acc_calls = ap[1L],
                      acc_passes = ap[2L], acc_stationary = acc$converged,
                      acc_ll = acc$loglik, stringsAsFactors = FALSE)
    if (isTRUE(job$alone)) return(row)
    today <- NULL
    t_today <- seconds(today <- quiet(ridge_moe(
        job$f, d, control = list(accelerate = FALSE))))
    row <- cbind(row, today_s = t_today, today_stationary = today$converged,
                 today_ll = today$loglik)
    pp <- plain_passes(pb)
    m <- if (is.na(pp)) 20000L else pp
    plain <- NULL
    t_plain <- seconds(plain <- quiet(ridge_moe(
        job$f, d, control = list(accelerate = FALSE, maxit = m))))
    cbind(row, plain_passes = if (is.na(pp)) "20000+" else as.character(pp),
          plain_s = t_plain, plain_stationary = plain$converged,
          plain_ll = plain$loglik, ll_gain = acc$loglik - plain$loglik,
          speed = t_plain / t_acc)
}

jobs <- list()
for (des in designs) for (n in des$n) for (s in seeds)
    jobs[[length(jobs) + 1L]] <- c(des[c("name", "f", "make")],
                                   list(n = n, seed = s))
if (!quick) for (s in seeds)
    jobs[[length(jobs) + 1L]] <- list(name = "close(0.5, 0.7)", f = y ~ x,
                                      make = designs[[2L]]$make, n = 1e6,
                                      seed = s, alone = TRUE)
# the longest first, so that the processes finish together
jobs <- jobs[order(-vapply(jobs, function(j) j$n, 0))]
invisible(quiet(ridge_moe(y ~ x, close_data(1e3, 0.5, 0.7, 1))))
rows <- parallel::mclapply(jobs, one_case, mc.cores = cores,
                           mc.preschedule = FALSE)
bad <- vapply(rows, inherits, logical(1L), "try-error")
if (any(bad)) print(rows[bad])
res <- do.call(rbind, lapply(rows[!bad], function(r) {
    for (nm in setdiff(c("today_s", "today_stationary", "today_ll",
                         "plain_passes", "plain_s", "plain_stationary",
                         "plain_ll", "ll_gain", "speed"), names(r)))
        r[[nm]] <- NA
    r
}))
res <- res[order(res$design, res$n, res$seed), ]
options(width = 200)
cat("Every data set:\n")
print(res, row.names = FALSE, digits = 4)

med <- function(v) stats::median(as.numeric(v), na.rm = TRUE)
summ <- do.call(rbind, lapply(split(res, list(res$design, res$n), drop = TRUE),
                              function(r) {
    # a run not stationary after 20,000 passes counts as more than any
    pp <- suppressWarnings(as.double(r$plain_passes))
    pp[is.na(pp)] <- Inf
    mp <- stats::median(pp)
    data.frame(design = r$design[1L], n = r$n[1L],
               plain_passes = if (all(is.na(r$plain_passes))) NA_character_
                              else if (is.infinite(mp)) ">20000"
                              else as.character(mp),
               today_s = med(r$today_s), plain_s = med(r$plain_s),
               acc_s = med(r$acc_s),
               acc_calls = med(r$acc_calls), acc_passes = med(r$acc_passes),
               stationary = paste0(sum(r$acc_stationary), "/", nrow(r)),
               ll_gain_min = suppressWarnings(min(r$ll_gain, na.rm = TRUE)),
               speed_med = med(r$speed),
               speed_min = suppressWarnings(min(r$speed, na.rm = TRUE)),
               vs_today = med(r$acc_s / r$today_s),
               stringsAsFactors = FALSE)
}))
summ <- summ[order(summ$design, summ$n), ]
cat("\nMedians over the seeds (ll_gain_min and speed_min over every seed;",
    "vs_today the median of acc s / today s):\n")
print(summ, row.names = FALSE, digits = 3)

# Real data: the default call, accelerated and plain (default maxit).
real_sets <- function()
{
    source("bench/calibration/defaults_sets.R", local = TRUE)
    sets <- defaults_sets()
    if (requireNamespace("mlmRev", quietly = TRUE)) {
        data(Exam, package = "mlmRev", envir = environment())
        sets$Exam <- list(normexam ~ standLRT, Exam)
    } else cat("\n(mlmRev is not installed: no Exam row)\n")
    sets
}
real <- do.call(rbind, lapply(names(real_sets()), function(nm) {
    st <- real_sets()[[nm]]
    fa <- fp <- NULL
    ta <- stats::median(replicate(3L, seconds(fa <<- quiet(ridge_moe(st[[1L]],
                                                                    st[[2L]])))))
    tp <- stats::median(replicate(3L, seconds(fp <<- quiet(ridge_moe(
        st[[1L]], st[[2L]], control = list(accelerate = FALSE))))))
    data.frame(set = nm, n = fa$n, acc_s = ta, acc_calls = fa$iter$calls,
               acc_stationary = fa$converged, acc_ll = fa$loglik,
               plain_s = tp, plain_stationary = fp$converged,
               plain_ll = fp$loglik, ll_diff = fa$loglik - fp$loglik,
               objective_diff = fa$objective - fp$objective,
               same_bits = identical(coef(fa), coef(fp)),
               stringsAsFactors = FALSE)
}))
cat("\nReal data, the default call accelerated and plain (maxit = 1000):\n")
print(real, row.names = FALSE, digits = 6)
