# The error sd and gate intercept recovered from the routine's
# coefficients: a root of their fixed-point equations or a fit that says
# it found none, the start's own values where nothing moved, and restarts
# that reproduce the fit.

# The fixed-point equations checked directly on the data's scale, with
# responsibilities from dnorm: the sd update and the gate intercept's
# penalised score (the penalty on the routine's scale, where c is the
# data's c without a constant column).
recovery_residuals <- function(fit, x, y)
{
    e <- y - x %*% fit$coefficients
    q1 <- plogis(fit$gate_split$intercept + drop(x %*% fit$gate_split$coef))
    d1 <- q1 * dnorm(e[, 1L], 0, fit$sigma)
    d2 <- (1 - q1) * dnorm(e[, 2L], 0, fit$sigma)
    r1 <- d1 / (d1 + d2)
    c(sd = mean(r1 * e[, 1L]^2 + (1 - r1) * e[, 2L]^2) / fit$sigma^2 - 1,
      score = (sum(r1 - q1) - fit$lambda * fit$gate_split$intercept) /
          length(y))
}

# `expr` evaluated with a recovery that never meets its test.
with_failed_recovery <- function(expr)
{
    ns <- asNamespace("quorvane")
    real <- get("recover_sigma_intercept", envir = ns)
    unlockBinding("recover_sigma_intercept", ns)
    assign("recover_sigma_intercept", function(...)
        list(sigma = 0.5, c = 0.1, iterations = 100L, converged = FALSE),
        envir = ns)
    on.exit({
        assign("recover_sigma_intercept", real, envir = ns)
        lockBinding("recover_sigma_intercept", ns)
    })
    expr
}

test_that("a recovery that stalls from the start's values reaches the root", {
    d <- two_regimes(200, seed = 1)
    cases <- list(one_covariate = y ~ 0 + x,
                  two_covariates = y ~ 0 + x + I(x^2 / 10))
    for (nm in names(cases)) {
        fit <- ridge_moe(cases[[nm]], d)
        x <- model.matrix(fit)
        expect_true(fit$converged, label = nm)
        expect_true(all(abs(recovery_residuals(fit, x, d$y)) < 1e-10),
                    label = nm)
        # the stalled iterate was c = +5.5, sigma 3.7, log-likelihood -546
        expect_lt(fit$gate_split$intercept, -4)
        # one more pass from the estimate moves nothing of note
        again <- ridge_moe(cases[[nm]], d, start = fit,
                           control = list(maxit = 1))
        expect_equal(coef(again, "experts"), coef(fit, "experts"),
                     tolerance = 1e-5, label = nm)
        expect_equal(coef(again, "gate"), coef(fit, "gate"),
                     tolerance = 1e-5, label = nm)
    }
    expect_equal(ridge_moe(y ~ 0 + x, d)$loglik, -516.47, tolerance = 1e-5)
})

test_that("where nothing moved, the start is the answer", {
    d <- two_regimes(60, seed = 2)
    x1 <- cbind(1, d$x)
    x0 <- cbind(d$x, sqrt(d$x))
    st <- list(beta1 = c(1, 1.5), beta2 = c(9, -0.8), sigma = 2,
               gate_intercept = 1, gate_coef = c(-0.5, 0.2))
    fit_with <- function(x, control)
        suppressWarnings(ridge_moe(x, d$y, start = st, control = control,
                                   standardize = FALSE))
    cases <- list(
        no_pass_intercept = list(x = x1, control = list(maxit = 0)),
        no_pass_none = list(x = x0, control = list(maxit = 0)),
        frozen_intercept = list(x = x1, control = list(maxit_inner = 0)),
        frozen_none = list(x = x0, control = list(maxit_inner = 0)))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        fit <- fit_with(k$x, k$control)
        # the whole gate is the start's; with a constant column its split
        # is c = w'g (w = (1, 0)): c = g_1 = (1 - 0.5) / 2
        if (identical(k$x, x1)) {
            expect_identical(unname(coef(fit, "gate")), c(0.5, 0.2),
                             label = nm)
            expect_identical(fit$gate_split$intercept, 0.25, label = nm)
        } else {
            expect_identical(unname(coef(fit, "gate")), c(1, -0.5, 0.2),
                             label = nm)
        }
        if (identical(k$control, list(maxit = 0))) {
            expect_identical(fit$sigma, 2, label = nm)
            expect_identical(unname(coef(fit, "experts")), cbind(st$beta1, st$beta2),
                             label = nm)
        } else {
            # the sd solves its own equation at the start's c
            expect_lt(abs(recovery_residuals(fit, k$x, d$y)[["sd"]]), 1e-10)
            expect_false(isTRUE(all.equal(fit$sigma, 2)))
        }
    }
})

test_that("a fit restarted from its own estimate reproduces it", {
    skip_under_valgrind("fits run to tol = 1e-30 are a slow repeat of the restarts of 'where nothing moved, the start is the answer'")
    w <- two_regimes(120, seed = 6)
    cases <- list(intercept = y ~ x, none = y ~ 0 + x + I(x^2 / 10))
    # run to the fixed point, so that a full run from it has nowhere to go
    tight <- list(tol = 1e-30, maxit = 5000L)
    for (nm in names(cases)) {
        fit <- ridge_moe(cases[[nm]], w, control = tight)
        expect_true(fit$converged, label = nm)
        b <- coef(fit, "experts")
        whole <- if (nm == "intercept")
            list(gate_intercept = 0, gate_coef = coef(fit, "gate"))
        else list(gate_intercept = fit$gate_split$intercept,
                  gate_coef = fit$gate_split$coef)
        restart <- function(control)
            suppressWarnings(ridge_moe(cases[[nm]], w, control = control,
                start = c(list(beta1 = b[, 1L], beta2 = b[, 2L],
                               sigma = fit$sigma), whole)))
        same <- restart(list(maxit = 0))
        expect_equal(same$loglik, fit$loglik, tolerance = 1e-12, label = nm)
        expect_equal(same$sigma, fit$sigma, tolerance = 1e-12, label = nm)
        expect_equal(coef(same, "gate"), coef(fit, "gate"),
                     tolerance = 1e-12, label = nm)
        expect_equal(same$gate_split, fit$gate_split, tolerance = 1e-12,
                     label = nm)
        run <- restart(tight)
        expect_equal(run$loglik, fit$loglik, tolerance = 1e-12, label = nm)
        expect_equal(coef(run, "gate"), coef(fit, "gate"), tolerance = 1e-9,
                     label = nm)
        expect_equal(coef(run), coef(fit), tolerance = 1e-9, label = nm)
        expect_equal(run$sigma, fit$sigma, tolerance = 1e-9, label = nm)
        expect_identical(run$converged, fit$converged, label = nm)
    }
})

test_that("a recovery without a root says so and reports no numbers", {
    set.seed(3)
    x <- cbind(runif(40, 1, 3))
    y <- 2 * x[, 1L] + rnorm(40, sd = 0.3)
    prob <- list(x = x, y = y, n = 40L, p = 1L, span = NULL, lambda = 1,
                 control = list(maxit = 10L, maxit_inner = 20L),
                 y_rms = sqrt(mean(y^2)))
    out <- list(out_beta = c(2, 2.5), out_gate_coef = 0.3)
    start <- list(beta1 = 2, beta2 = 3, gate_intercept = 0, gate_coef = 0,
                  sigma = 1)
    # the recovery has its root here ...
    num <- quorvane:::numbers_after_call(prob, out, start, FALSE, TRUE)
    expect_null(num$cause)
    expect_true(is.finite(num$loglik))
    # ... and where it finds none, the numbers say so rather than report
    # the last iterate
    num <- with_failed_recovery(
        quorvane:::numbers_after_call(prob, out, start, FALSE, TRUE))
    expect_identical(num$cause, "recovery")
    expect_false(num$converged)
    expect_true(is.nan(num$sigma) && is.nan(num$c) && is.nan(num$loglik))
    expect_null(num$information)
})

test_that("a fit whose recovery fails warns with that cause", {
    d <- two_regimes(80, seed = 4)
    expect_warning(fit <- with_failed_recovery(ridge_moe(y ~ 0 + x, d)),
                   "could not be recovered from the routine's coefficients")
    expect_true(is.nan(fit$sigma))
    expect_false(fit$converged)
    expect_match(fit$starts$error[1L], "could not be recovered")
    expect_match(gsub("\\s+", " ", paste(capture.output(print(fit)),
                                          collapse = " ")),
                 "could not be recovered")
})

test_that("the intercept equation's limit at infinity is not taken for its root", {
    d <- two_regimes(200, seed = 1)
    x <- model.matrix(~ 0 + x, d)
    # With lambda = 0 and no constant column, sum (r_1 - q_1) tends to 0
    # as c grows, where the gate gives expert 2 no weight.  After 20 plain
    # passes the profile crosses 0 near c = -1.5; Newton's steps from c = 0
    # slid down the tail instead, to c = 35.
    short <- suppressWarnings(ridge_moe(y ~ 0 + x, d, lambda = 0,
        control = list(maxit = 20, accelerate = FALSE)))
    c20 <- short$gate_split$intercept
    expect_true(c20 > -3 && c20 < 0)
    expect_true(all(abs(recovery_residuals(short, x, d$y)) < 1e-8))
    q2 <- 1 - plogis(c20 + drop(x %*% short$gate_split$coef))
    expect_gt(sum(q2), 1)
    # The default fit, which the limit sent to c = +36.6, sigma 3.71 and a
    # log-likelihood of -546.0 with expert 2 on no row, reaches the gate's
    # wall, and says so.
    got <- fit_and_warnings(ridge_moe(y ~ 0 + x, d, lambda = 0))
    fit <- got$fit
    expect_length(got$warnings, 1L)
    expect_match(got$warnings, "the gate's probabilities are exactly 0 or 1 on rows",
                 fixed = TRUE)
    expect_match(got$warnings, "lambda = [0-9.e-]+ gives a stationary fit")
    expect_false(grepl("degenerate|typing error", got$warnings))
    expect_null(fit$degenerate)
    expect_lt(fit$gate_split$intercept, -4)
    expect_true(fit$sigma > 3 && fit$sigma < 3.2)
    expect_gt(fit$loglik, -515)
    expect_equal(fit$loglik, fit_loglik(fit, x, d$y), tolerance = 1e-12)
    # the gate frozen at the wall keeps its c, so only the sd's equation
    # holds
    expect_lt(abs(recovery_residuals(fit, x, d$y)[["sd"]]), 1e-8)
})

test_that("a starting sd whose square overflows still gives a recovery", {
    d <- two_regimes(200, seed = 1)
    # the start's sd squared was Inf, and Newton's first test NA
    got <- fit_and_warnings(ridge_moe(y ~ x, d, start = list(sigma = 1e200)))
    fit <- got$fit
    x <- model.matrix(fit)
    expect_s3_class(fit, "ridge_moe")
    # so large a start cannot tell the experts apart in its first E-step,
    # and the warning says so, with the line's residual sd
    s_line <- summary(lm(y ~ x, d))$sigma
    expect_true(any(grepl(paste0(
        "the two experts ended as the same line, so the fit is one ",
        "regression fitted twice; the starting sigma, 1e+200, is ",
        format(signif(1e200 / s_line, 2)), " times the residual sd of the ",
        "least-squares line, so large that the first E-step could not tell ",
        "the experts apart: leave 'sigma' out of 'start' (or give one near ",
        format(signif(s_line, 3)), ")"), got$warnings, fixed = TRUE)))
    # the remedy works
    expect_length(fit_and_warnings(ridge_moe(y ~ x, d))$warnings, 0L)
    expect_equal(fit$loglik, fit_loglik(fit, x, d$y), tolerance = 1e-12)
    expect_true(all(abs(recovery_residuals(fit, x, d$y)) < 1e-8))
    # on the equations alone, such a start finds the root that no start does
    ns <- asNamespace("quorvane")
    lin <- x %*% cbind(coef(fit, "experts"), fit$gate_split$coef)
    at <- function(sigma)
        ns$recover_sigma_intercept(lin, d$y, fit$gate_split$coef, 0,
                                   span = c(1, 0), sigma = sigma)
    huge <- at(1e200)
    expect_true(huge$converged)
    expect_equal(huge[c("sigma", "c")], at(NULL)[c("sigma", "c")],
                 tolerance = 1e-12)
})
