# ridge_moe_control() and the one starting-value argument, start.

test_that("ridge_moe_control() is the fit's control, checked, in one place", {
    d <- two_regimes(60, seed = 3)
    ctl <- ridge_moe_control(maxit = 50, tol = 1e-10)
    expect_identical(ctl[c("tol", "maxit")], list(tol = 1e-10, maxit = 50L))
    # a list naming some entries, or the function's result, gives the same
    # fit and the same control
    a <- ridge_moe(y ~ x, data = d, control = ctl)
    b <- ridge_moe(y ~ x, data = d, control = list(maxit = 50, tol = 1e-10))
    expect_identical(a$control, ctl)
    expect_identical(b$control, ctl)
    expect_identical(coef(a), coef(b))
    expect_identical(ridge_moe(y ~ x, data = d)$control, ridge_moe_control())
    bad <- list(
        list(quote(ridge_moe_control(maxit = -1)),
             "'maxit' must be a whole number between 0 and"),
        list(quote(ridge_moe_control(tol = "a")),
             "'tol' must be a single finite number >= 0"),
        list(quote(ridge_moe_control(screen_rows = 0)),
             "'screen_rows' must be a whole number between 1 and 2147483647, not 0"),
        list(quote(ridge_moe_control(accelerate = "yes")),
             "'accelerate' must be TRUE or FALSE"))
    for (case in bad)
        expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE)
})

test_that("start takes any subset of the parameters, or a fit", {
    d <- two_regimes(80, seed = 8)
    fit <- ridge_moe(y ~ x, data = d)
    # the reported start given again reproduces the fit bit for bit
    again <- ridge_moe(y ~ x, data = d, start = fit$start)
    expect_identical(coef(again), coef(fit))
    expect_identical(again$start, fit$start)
    # a subset: the rest from the data, the gate's split included
    part <- ridge_moe(y ~ x, data = d,
                      start = list(gate_intercept = 0.5, gate_coef = c(0, 0.1)))
    expect_identical(part$start$gate_intercept, 0.5)
    expect_identical(part$start$gate_coef, c(0, 0.1))
    # a fit as the start: its estimate, from which EM stays where it is
    from_fit <- ridge_moe(y ~ x, data = d, start = fit)
    expect_identical(from_fit$start,
                     list(beta1 = unname(fit$coefficients[, 1L]),
                          beta2 = unname(fit$coefficients[, 2L]),
                          gate_intercept = fit$gate_split$intercept,
                          gate_coef = unname(fit$gate_split$coef),
                          sigma = fit$sigma))
    # within a thousandth of a standard error
    expect_lt(max(abs(coef(from_fit) - coef(fit)) / sqrt(diag(vcov(fit)))),
              1e-3)
    expect_equal(logLik(from_fit), logLik(fit), tolerance = 1e-7)
    expect_true(from_fit$converged)
    # on the matrix interface too, by position where the names differ
    x <- cbind(1, d$x)
    expect_identical(ridge_moe(x, d$y, start = fit)$start, from_fit$start)
    wide <- ridge_moe(y ~ x + I(x^2), data = d)
    expect_error(ridge_moe(y ~ x, data = d, start = wide),
                 "'start' is a fit with 3 coefficients per expert, where the model matrix of 'formula' has 2 columns",
                 fixed = TRUE)
})
