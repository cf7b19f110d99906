# The accelerated drive of the routine (R/accelerate.R): the switch, the
# optimum it reaches, its rejection rules, its pass budget, its progress
# and its stop between calls.

# Close lines and a gate of moderate slope: plain EM needs thousands of
# passes here (1000 leave a Newton decrement near 4), so the drive
# accelerates.  standardize = FALSE keeps the routine on the data's scale.
slow_data <- function(n = 1000, seed = 1)
{
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(0.3 + 0.8 * x)
    y <- ifelse(z, x, 0.5 + 0.7 * x) + rnorm(n)
    list(x = cbind("(Intercept)" = 1, x = x), y = y)
}
# Lines far apart: the routine stops on its tolerance within a few passes.
fast_data <- function(n = 1000, seed = 1)
{
    set.seed(seed)
    x <- rnorm(n)
    z <- runif(n) < plogis(0.3 + 0.8 * x)
    data.frame(x = x, y = ifelse(z, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n))
}
slow_start <- list(beta1 = c(0, 1), beta2 = c(0.5, 0.5), gate_intercept = 0,
                   gate_coef = c(0, 0), sigma = 1)
slow_fit <- function(d, control = list(), ...)
    ridge_moe(d$x, d$y, start = slow_start, control = control,
              standardize = FALSE, ...)

# The number of routine calls and passes granted while evaluating `expr`,
# counted at the .C wrapper (and `each`, the passes granted to each call in
# turn), and the value; `exit` is evaluated as each call returns.
count_calls <- function(expr, exit = NULL)
{
    ns <- asNamespace("quorvane")
    calls <- 0L
    passes <- 0
    each <- integer()
    count <- function(m) {
        calls <<- calls + 1L
        passes <<- passes + m
        each <<- c(each, as.integer(m))
    }
    suppressMessages(trace("ridge_moe_em", where = ns, print = FALSE,
                           tracer = bquote(.(count)(control$maxit)),
                           exit = exit))
    on.exit(suppressMessages(untrace("ridge_moe_em", where = ns)))
    value <- expr
    list(value = value, calls = calls, passes = passes, each = each)
}

test_that("accelerate = FALSE is one call of the routine, bit for bit", {
    skip_under_valgrind("1000 plain passes on 1000 rows are a slow repeat of the single calls of test-routine.R and of the other tests here")
    d <- slow_data()
    got <- count_calls(suppressWarnings(
        slow_fit(d, control = list(accelerate = FALSE))))
    fit <- got$value
    expect_identical(got$calls, 1L)
    # the routine returns no count: the call's budget, named as a bound
    expect_identical(fit$iter, list(calls = 1L, passes = 1000L, bound = TRUE))
    expect_identical(fit$control$accelerate, FALSE)
    out <- raw_fit(d$y, d$x, c(nrow(d$x), 2, 0, 0, 0, 2, 1000, 20),
                   slow_start$gate_intercept, slow_start$gate_coef,
                   slow_start$beta1, slow_start$beta2, slow_start$sigma,
                   0.03, 1e-12)
    expect_true(same_bits(unname(coef(fit, "experts")),
                          matrix(out$out_beta, 2, 2, byrow = TRUE)))
    expect_true(same_bits(unname(fit$gate_split$coef), out$out_gate_coef))
    expect_false(fit$converged)
    # A fit that stops on its tolerance within the first call keeps those
    # bits with acceleration too.
    e <- fast_data()
    fast <- ridge_moe(y ~ x, e)
    # the first call and one pass that finds it stopped on its tolerance
    expect_identical(fast$iter$calls, 2L)
    plain <- ridge_moe(y ~ x, e, control = list(accelerate = FALSE))
    expect_true(same_bits(coef(fast), coef(plain)))
    expect_true(same_bits(fast$sigma, plain$sigma))
    expect_true(same_bits(fast$gate, plain$gate))
    expect_true(fast$control$accelerate)
    # the reported start reproduces the accelerated fit
    again <- ridge_moe(y ~ x, e, start = fast$start)
    expect_true(same_bits(coef(again), coef(fast)))
})

test_that("the accelerated fit is stationary where the default plain run is not", {
    skip_under_valgrind("two fits to their limits are a slow repeat of the drive's steps and passes in the tests below")
    d <- slow_data()
    acc <- slow_fit(d)
    short <- suppressWarnings(slow_fit(d, control = list(accelerate = FALSE)))
    expect_true(acc$converged)
    expect_lt(acc$decrement, 1e-6)
    expect_gte(acc$iter$calls, 2L)
    expect_lte(acc$iter$passes, 1000L)
    # the penalised log-likelihood summed directly, at each fit
    obj <- function(f) direct_objective(fit_theta(f), d$x, d$y, 0.03)
    expect_gt(obj(acc), obj(short) + 1)
    # and its gradient vanishes there
    g <- numeric_gradient(function(t) direct_objective(t, d$x, d$y, 0.03),
                          fit_theta(acc))
    expect_lt(max(abs(g)), 1e-4)
    # control = fit$control reproduces it
    again <- slow_fit(d, control = acc$control)
    expect_true(same_bits(coef(again), coef(acc)))
})

test_that("the accelerated fit reaches plain EM's optimum", {
    # 20,000 plain passes: run once, outside valgrind
    skip_under_valgrind("20,000 plain passes are too slow under valgrind")
    d <- slow_data()
    acc <- slow_fit(d)
    plain <- slow_fit(d, control = list(accelerate = FALSE, maxit = 20000))
    obj <- function(f) direct_objective(fit_theta(f), d$x, d$y, 0.03)
    expect_equal(obj(acc), obj(plain), tolerance = 1e-9)
    expect_gte(obj(acc), obj(plain) - 1e-9)
})

test_that("a Newton step that lowers the objective or reaches the wall is rejected", {
    ns <- asNamespace("quorvane")
    d <- slow_data()
    fit <- suppressWarnings(slow_fit(d, control = list(accelerate = FALSE,
                                                       maxit = 100)))
    prob <- ns$moe_problem(d$x, d$y, 0.03, ns$check_control(list()), FALSE,
                           ns$design_facts(d$x))
    theta <- fit_theta(fit)
    point <- ns$evaluate_point(prob, theta)
    expect_equal(unname(point$objective), direct_objective(theta, d$x, d$y, 0.03),
                 tolerance = 1e-12)
    cases <- list(
        # the score turned around: every step, damped or not, goes downhill
        downhill = replace(point, "score", list(-point$score)),
        # a score that drives the gate's intercept past the wall
        wall = replace(point, "info",
                       list(diag(c(rep(1e6, 5), 1e-9, 1e6, 1e6)))))
    for (nm in names(cases)) {
        got <- ns$newton_from(prob, cases[[nm]])
        expect_identical(got$point, cases[[nm]], label = nm)
        expect_false(got$done, label = nm)
    }
    # the point itself moves up under the true score
    up <- ns$newton_from(prob, point)
    expect_gt(up$point$objective, point$objective)
    # a gate predictor past +-30 anywhere, or sigma <= 0, is no point
    lin <- drop(d$x %*% theta[7:8])
    at <- function(c) replace(theta, 6, c)
    expect_null(ns$evaluate_point(prob, at(30.5 - min(lin))))
    expect_false(is.null(ns$evaluate_point(prob, at(29.5 - max(lin)))))
    expect_null(ns$evaluate_point(prob, replace(theta, 5, -1)))
})

test_that("control$maxit bounds every routine pass, and fit$iter counts them", {
    d <- slow_data()
    cases <- list(budget = 150L, first_only = 30L, default = 1000L)
    for (nm in names(cases)) {
        m <- cases[[nm]]
        got <- count_calls(suppressWarnings(
            slow_fit(d, control = list(maxit = m))))
        fit <- got$value
        # the fit's calls, and at most one pass more that counts the last
        k <- fit$iter$calls
        made <- got$each[seq_len(k)]
        extra <- got$each[-seq_len(k)]
        expect_lte(length(extra), 1L, label = nm)
        expect_true(all(extra == 1L), label = nm)
        expect_lte(sum(made), m, label = nm)
        # every call's budget, or the last one's single pass where the
        # extra pass proved it
        last <- made[k]
        proven <- fit$iter$passes == sum(made) - last + 1L && last > 1L
        expect_true(fit$iter$passes %in% c(sum(made), sum(made) - last + 1L),
                    label = nm)
        if (proven) expect_length(extra, 1L)
        expect_identical(fit$iter$bound,
                         any(made[-k] > 1L) || (last > 1L && !proven),
                         label = nm)
    }
    # a budget the first call uses up: one call, and the warning counts
    w <- capture_warnings(slow_fit(d, control = list(maxit = 30)))
    expect_match(w, "having made at most 30 of control$maxit = 30 passes in one routine call",
                 fixed = TRUE, all = FALSE)
    # maxit = 0 makes no pass and returns the start
    zero <- suppressWarnings(slow_fit(d, control = list(maxit = 0)))
    expect_identical(unname(coef(zero, "experts")),
                     cbind(slow_start$beta1, slow_start$beta2))
    expect_identical(zero$iter, list(calls = 1L, passes = 0L, bound = FALSE))
})

test_that("fit$iter counts the passes a fit made, as a second computation confirms", {
    ns <- asNamespace("quorvane")
    fit <- ridge_moe(waiting ~ eruptions, faithful)
    # a first call of 30 passes and a final call of one, from the Newton
    # point; the first call's count is its budget, so the sum is a bound
    expect_identical(fit$iter, list(calls = 2L, passes = 31L, bound = TRUE))
    shown <- paste(capture.output(print(fit)), collapse = " ")
    expect_match(shown, "Passes: at most 31 in 2 routine calls", fixed = TRUE)
    expect_false(grepl("1000", shown, fixed = TRUE))
    # the first call made all its 30 passes: its result after 29 differs
    plain <- function(m)
        suppressWarnings(ridge_moe(waiting ~ eruptions, faithful,
                                   start = fit$start,
                                   control = list(accelerate = FALSE,
                                                  maxit = m)))
    expect_false(same_bits(coef(plain(29)), coef(plain(30))))
    # the final call needed one pass: the routine called by hand from its
    # start gives the fit's results after one pass and after two, and the
    # pass moved them from the start
    X <- model.matrix(fit)
    prob <- ns$moe_problem(X, faithful$waiting, fit$lambda, fit$control,
                           TRUE, ns$design_facts(X))
    start <- ns$routine_split(ns$routine_start(fit$start, prob$scaling),
                              prob$span)
    run <- ns$accelerated_routine(prob, start, prob$control)
    expect_identical(run$iter, fit$iter)
    expect_identical(run$passes, 970L)
    s <- run$start
    by_hand <- function(m)
        raw_fit(prob$y, prob$x, c(nrow(X), 2, 0, 0, 0, 2, m, 20),
                s$gate_intercept, s$gate_coef, s$beta1, s$beta2, s$sigma,
                fit$lambda, fit$control$tol)
    one <- by_hand(1)
    expect_true(same_bits(one$out_beta, run$out$out_beta))
    expect_true(same_bits(one$out_gate_coef, run$out$out_gate_coef))
    expect_true(same_bits(by_hand(2)$out_beta, one$out_beta))
    expect_false(same_bits(one$out_beta, as.vector(rbind(s$beta1, s$beta2))))
})

test_that("the drive reports progress in the user's call only", {
    skip_if_not_installed("progressr")
    d <- slow_data()
    # progressr reports outside interactive sessions only when enabled
    old <- options(progressr.enable = TRUE)
    on.exit(options(old))
    seen <- character()
    record <- function(p) if (identical(p$type, "update"))
        seen <<- c(seen, paste(p$message, collapse = ""))
    fit <- withCallingHandlers(slow_fit(d), progression = record)
    expect_true(any(grepl("^routine passes [0-9]+ of 1000", seen)))
    expect_true(any(grepl("Newton decrement", seen)))
    # several starts tick per job: the fits inside report nothing of their own
    seen <- character()
    set.seed(1)
    many <- withCallingHandlers(slow_fit(d, nstart = 2),
                                progression = record)
    expect_false(any(grepl("routine passes", seen)))
    # a fast fit makes no progressor at all
    seen <- character()
    withCallingHandlers(ridge_moe(y ~ x, fast_data()),
                        progression = record)
    expect_false(any(grepl("routine passes", seen)))
})

test_that("a job whose call has ended stops between the drive's calls", {
    ns <- asNamespace("quorvane")
    d <- slow_data()
    prob <- ns$moe_problem(d$x, d$y, 0.03, ns$check_control(list()), FALSE,
                           ns$design_facts(d$x))
    stop_file <- tempfile("quorvane-stop-")
    on.exit(unlink(stop_file), add = TRUE)
    # The job's context names a caller in another (living) process, this
    # session's parent; its stop file appears during the first routine call.
    parent <- as.integer(ns$process_stat(Sys.getpid())[2L])
    skip_if(is.na(parent), "no /proc")
    prob$job <- list(many = TRUE,
                     callers = list(list(pid = parent, started = NA_character_,
                                         stop = stop_file, forked = FALSE)))
    # (the job's own fit_numbers(): ridge_moe() would dispatch it afresh)
    got <- count_calls(tryCatch(ns$fit_numbers(prob, slow_start),
                                error = conditionMessage),
                       exit = bquote(file.create(.(stop_file))))
    expect_identical(got$value, "the call that started this fit has ended")
    expect_identical(got$calls, 1L)
    # the caller still running, the same job runs on
    unlink(stop_file)
    num <- count_calls(ns$fit_numbers(prob, slow_start))
    expect_gt(num$calls, 1L)
    expect_true(num$value$converged)
})

test_that("the accelerated fits are identical on every plan", {
    skip_under_valgrind("a comparison of plans, whose fits the tests above make in process")
    skip_if_not_installed("future.apply")
    d <- slow_data(600, seed = 2)
    run <- function() {
        set.seed(3)
        f <- slow_fit(d, nstart = 3)
        cv <- suppressWarnings(cv_ridge_moe(d$x, d$y, lambda = c(0.3, 0.03),
                                            nfolds = 3, standardize = FALSE))
        list(coef(f), f$iter, f$starts, cv$cvm, coef(cv$fit))
    }
    engines <- engine_runs(run)
    # worker processes run outside valgrind (see test-multistart.R)
    if (nzchar(Sys.getenv("QUORVANE_UNDER_VALGRIND")))
        engines <- engines[c("lapply", "sequential")]
    ref <- engines$lapply()
    for (nm in setdiff(names(engines), "lapply"))
        expect_true(identical(engines[[nm]](), ref), label = nm)
})
