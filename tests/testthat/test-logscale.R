# The fits that go on on the log scale where the routine's densities
# underflow (R/logscale.R): their passes against a direct computation,
# the switch between the paths, and their reproducibility on any plan.

# Two regimes of 100 rows with row 17 moved 60 error sds above both
# experts, started at the truth: the routine's first pass breaks down.
far_data <- local({
    d <- two_regimes(100, seed = 7)
    d$y[17] <- max(1 + 1.5 * d$x[17], 9 - 0.8 * d$x[17]) + 60 * 0.7
    d
})
truth <- list(beta1 = c(1, 1.5), beta2 = c(9, -0.8), gate_intercept = -3,
              gate_coef = c(0, 0.6), sigma = 0.7)
far_fit <- function(...)
    ridge_moe(y ~ x, far_data, standardize = FALSE, start = truth, ...)

# The log-likelihood written out on the log scale from dnorm() and
# plogis(), with its log-sum-exp, at theta = c(beta1, beta2, sigma, c,
# gate), and the penalised objective (standardize = FALSE: the penalty acts
# on these parameters as they are).
log_direct <- function(theta, x, y, lambda = 0)
{
    p <- ncol(x)
    b <- matrix(theta[seq_len(2 * p)], p)
    s <- theta[2 * p + 1]
    cc <- theta[2 * p + 2]
    g <- theta[2 * p + 2 + seq_len(p)]
    eta <- cc + drop(x %*% g)
    a1 <- plogis(eta, log.p = TRUE) + dnorm(y, drop(x %*% b[, 1]), s, log = TRUE)
    a2 <- plogis(-eta, log.p = TRUE) + dnorm(y, drop(x %*% b[, 2]), s, log = TRUE)
    m <- pmax(a1, a2)
    sum(m + log(exp(a1 - m) + exp(a2 - m))) - lambda / 2 * (cc^2 + sum(g^2))
}

test_that("a far row's fit is a stationary point of the direct likelihood", {
    got <- fit_and_warnings(far_fit())
    fit <- got$fit
    expect_identical(got$warnings, character())
    expect_identical(fit$path, "log-scale")
    expect_identical(fit$far_rows, c("17" = 17L))
    # the routine's first call broke in its first pass: every pass is R's
    expect_identical(fit$iter$passes, fit$iter$log_passes)
    x <- cbind(1, far_data$x)
    y <- far_data$y
    # with the start on the routine's split of the gate (c = w'g)
    theta <- unname(c(coef(fit, "experts"), sigma(fit),
                      fit$gate_split$intercept, fit$gate_split$coef))
    expect_equal(fit$loglik, log_direct(theta, x, y), tolerance = 1e-12)
    expect_equal(fit$objective, log_direct(theta, x, y, fit$lambda),
                 tolerance = 1e-12)
    # the numerical gradient of the penalised objective vanishes there,
    # within 1e-3 standard errors in every direction the likelihood sees
    # (the gate's split of c and the intercept's slope is the penalty's)
    h <- 1e-5 * pmax(abs(theta), 1)
    grad <- vapply(seq_along(theta), function(i) {
        e <- replace(double(length(theta)), i, h[i])
        (log_direct(theta + e, x, y, fit$lambda) -
             log_direct(theta - e, x, y, fit$lambda)) / (2 * h[i])
    }, numeric(1L))
    J <- fit$internal$information
    expect_true(all(is.finite(grad)))
    expect_lt(drop(grad %*% solve(J, grad)), 1e-6)
    expect_true(fit$converged)
    expect_true(all(is.finite(sqrt(diag(vcov(fit))))))
    # the posterior that the fit keeps is the direct one
    eta <- fit$gate_split$intercept + drop(x %*% fit$gate_split$coef)
    a1 <- plogis(eta, log.p = TRUE) +
        dnorm(y, drop(x %*% coef(fit, "experts")[, 1]), sigma(fit), log = TRUE)
    a2 <- plogis(-eta, log.p = TRUE) +
        dnorm(y, drop(x %*% coef(fit, "experts")[, 2]), sigma(fit), log = TRUE)
    expect_equal(unname(fit$posterior[, 1]), plogis(a1 - a2), tolerance = 1e-12)
})

test_that("one log-scale pass is the EM pass computed directly", {
    ns <- asNamespace("quorvane")
    x <- cbind(1, far_data$x)
    y <- far_data$y
    lambda <- 0.3
    state <- list(beta = cbind(truth$beta1, truth$beta2), sigma = 0.7,
                  c = -3, gate = c(0, 0.6))
    pass <- ns$log_pass(x, cbind(1, x), y, state, lambda,
                        ridge_moe_control(maxit_inner = 20))
    # the E-step on the log scale, written out
    th <- c(state$beta, state$sigma, state$c, state$gate)
    eta <- state$c + drop(x %*% state$gate)
    a1 <- plogis(eta, log.p = TRUE) + dnorm(y, drop(x %*% state$beta[, 1]),
                                            0.7, log = TRUE)
    a2 <- plogis(-eta, log.p = TRUE) + dnorm(y, drop(x %*% state$beta[, 2]),
                                             0.7, log = TRUE)
    w1 <- plogis(a1 - a2)
    w2 <- plogis(a2 - a1)
    # the row beyond the densities' range is the routine's: both weighted
    # densities 0 in doubles, and no other row's
    dens <- cbind(dnorm(y - drop(x %*% state$beta[, 1]), 0, 0.7) * plogis(eta),
                  dnorm(y - drop(x %*% state$beta[, 2]), 0, 0.7) * plogis(-eta))
    expect_identical(pass$far, which(rowSums(dens) == 0))
    expect_identical(pass$far, 17L)
    # the experts' weighted least squares and the sd from them
    b1 <- lm.wfit(x, y, w1)$coefficients
    b2 <- lm.wfit(x, y, w2)$coefficients
    expect_equal(pass$state$beta, unname(cbind(b1, b2)), tolerance = 1e-10)
    r1 <- y - x %*% b1
    r2 <- y - x %*% b2
    expect_equal(pass$state$sigma, sqrt(sum(w1 * r1^2 + w2 * r2^2) / 100),
                 tolerance = 1e-10)
    # the gate's penalised M-step, maximised by optim()
    gate_obj <- function(g) {
        e <- g[1] + drop(x %*% g[-1])
        sum(w1 * plogis(e, log.p = TRUE) + w2 * plogis(-e, log.p = TRUE)) -
            lambda / 2 * sum(g^2)
    }
    # (its gradient, numerically, vanishes at the pass's gate, and optim()
    # from the pass's start reaches the same point)
    g <- c(pass$state$c, pass$state$gate)
    num_grad <- vapply(seq_along(g), function(i) {
        e <- replace(double(3), i, 1e-6)
        (gate_obj(g + e) - gate_obj(g - e)) / 2e-6
    }, numeric(1L))
    expect_lt(max(abs(num_grad)), 1e-6)
    best <- optim(c(state$c, state$gate), gate_obj, method = "BFGS",
                  control = list(fnscale = -1, reltol = 1e-15, maxit = 1000))
    expect_equal(g, best$par, tolerance = 1e-4)
    expect_gte(gate_obj(g), best$value)
    # the routine's change measure, at least the experts' and sd's part
    expect_gte(pass$change, (pass$state$sigma - 0.7)^2 +
                   sum((pass$state$beta - state$beta)^2))
})

test_that("the log scale is taken only where a routine call breaks down", {
    ns <- asNamespace("quorvane")
    count <- new.env()
    count$calls <- 0L
    trace("log_scale_numbers", bquote(assign("calls", get("calls", .(count)) + 1L,
                                             envir = .(count))),
          where = ns, print = FALSE)
    on.exit(untrace("log_scale_numbers", where = ns), add = TRUE)
    d <- two_regimes(80, seed = 11)
    routine_fits <- list(
        default = quote(ridge_moe(y ~ x, d)),
        plain = quote(ridge_moe(y ~ x, d, control = list(accelerate = FALSE))),
        starts = quote(ridge_moe(y ~ x, d, nstart = 3)))
    for (nm in names(routine_fits)) {
        set.seed(1)
        fit <- eval(routine_fits[[nm]])
        expect_identical(fit$path, "routine", label = nm)
        expect_null(fit$far_rows, label = nm)
    }
    expect_identical(count$calls, 0L)
    # a routine fit keeps the routine's bits: its numbers are those of
    # the routine's final call, recovered as before
    fit <- ridge_moe(y ~ x, d, control = list(accelerate = FALSE))
    prob <- ns$moe_problem(cbind(1, d$x), d$y, fit$lambda, fit$control, TRUE,
                           ns$design_facts(cbind(1, d$x)))
    start <- ns$routine_split(ns$routine_start(fit$start, prob$scaling),
                              prob$span)
    out <- ns$run_routine(prob$y, prob$x, start, prob$lambda, prob$control)
    out$control <- prob$control
    num <- ns$numbers_after_call(prob, out, start, TRUE, TRUE)
    expect_true(same_bits(unname(fit$internal$information),
                          unname(num$information)))
    # a breakdown takes it, plain or accelerated, and ends finite
    for (acc in c(TRUE, FALSE)) {
        fit <- suppressWarnings(far_fit(control = list(accelerate = acc)))
        expect_identical(fit$path, "log-scale")
        expect_true(ns$finite_fit(list(beta = fit$coefficients,
                                       gate = fit$gate, sigma = fit$sigma,
                                       c = fit$gate_split$intercept,
                                       loglik = fit$loglik)))
    }
    expect_identical(count$calls, 2L)
})

test_that("a log-scale fit is identical on every plan", {
    skip_if_not_installed("future.apply")
    run <- function() {
        set.seed(2)
        fit <- suppressWarnings(ridge_moe(y ~ x, far_data, nstart = 3,
                                          start = list(sigma = 0.02)))
        fit[setdiff(names(fit), "call")]
    }
    engines <- engine_runs(run)
    # worker processes outside valgrind may differ from one inside it in
    # the last bits of R's long-double sums: there only in process
    if (nzchar(Sys.getenv("QUORVANE_UNDER_VALGRIND")))
        engines <- engines[c("lapply", "sequential")]
    got <- lapply(engines, function(r) r())
    expect_identical(got$lapply$path, "log-scale")
    for (nm in names(got)[-1L])
        expect_identical(got[[nm]], got$lapply, label = nm)
})

test_that("an expert on a genuine far row is named without a typing error, with a remedy that works", {
    d <- two_regimes(200, seed = 7)
    d$y[17] <- max(1 + 1.5 * d$x[17], 9 - 0.8 * d$x[17]) + 100 * 0.7
    got <- fit_and_warnings(ridge_moe(y ~ x, d, standardize = FALSE,
                                      start = truth))
    expect_identical(got$fit$path, "log-scale")
    expect_match(got$fit$degenerate, "expert1 rests on row 17 of the data alone",
                 fixed = TRUE)
    expect_length(got$warnings, 1L)
    expect_false(grepl("typing error", got$warnings, fixed = TRUE))
    expect_match(got$warnings, "if it is right the errors have heavier tails",
                 fixed = TRUE)
    # the fit without the row describes the others: stationary, not
    # degenerate, and the routine's
    rest <- fit_and_warnings(ridge_moe(y ~ x, d[-17, ], standardize = FALSE,
                                       start = truth))
    expect_identical(rest$warnings, character())
    expect_identical(rest$fit$path, "routine")
    expect_true(rest$fit$converged)
})
