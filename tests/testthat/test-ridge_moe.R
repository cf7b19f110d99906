# A call with only x and y works: starting values from the data, chosen
# without random numbers.

test_that("ridge_moe(x, y) recovers a known two-regime truth", {
    d <- two_regimes(400, seed = 11)
    fits <- list(matrix = ridge_moe(cbind("(Intercept)" = 1, x = d$x), d$y),
                 formula = ridge_moe(y ~ x, data = d))
    truth <- cbind(c(1, 1.5), c(9, -0.8))
    for (fit in fits) {
        b <- coef(fit, "experts")
        # the labels of the experts are arbitrary
        if (sum(abs(b - truth)) > sum(abs(b[, 2:1] - truth))) b <- b[, 2:1]
        expect_equal(unname(b), truth, tolerance = 0.1)
        expect_true(all(is.finite(coef(fit, "gate"))))
    }
    expect_identical(coef(fits$matrix, "experts"), coef(fits$formula, "experts"))
    expect_identical(coef(fits$matrix, "gate"), coef(fits$formula, "gate"))
})

test_that("the reported starting values are the ones used, and use no RNG", {
    d <- two_regimes(60, seed = 3)
    x <- cbind(1, d$x)
    set.seed(99)
    seed <- .Random.seed
    fit <- ridge_moe(x, d$y)
    expect_identical(.Random.seed, seed)
    again <- ridge_moe(x, d$y, start = fit$start)
    expect_true(same_bits(coef(again, "experts"), coef(fit, "experts")))
    expect_true(same_bits(coef(again, "gate"), coef(fit, "gate")))
    expect_identical(fit$start$gate_intercept, 0)
    expect_identical(fit$start$gate_coef, c(0, 0))
    expect_true(fit$start$sigma > 0)
    expect_identical(fit$control, ridge_moe_control())
    expect_identical(fit$lambda, 0.03)
})

test_that("the default control and penalty are the documented values", {
    # more rows than the screen's default and several starts, so that every
    # setting takes part in the fit
    d <- two_regimes(700, seed = 5)
    documented <- list(tol = 1e-12, maxit = 1000, maxit_inner = 20,
                       start_tol = 1e-6, screen_rows = 500)
    set.seed(1)
    by_default <- ridge_moe(y ~ x, data = d, nstart = 3)
    set.seed(1)
    given <- ridge_moe(y ~ x, data = d, nstart = 3, lambda = 0.03,
                       control = documented)
    expect_true(same_bits(coef(given), coef(by_default)))
    expect_true(same_bits(coef(given, "gate"), coef(by_default, "gate")))
    expect_identical(given$starts, by_default$starts)
    expect_identical(given$control, by_default$control)
    # and each setting does take part: another value changes the fit
    other <- list(tol = 1e-4, maxit = 2, maxit_inner = 1, start_tol = 1e-2,
                  screen_rows = 50)
    for (nm in names(other)) {
        set.seed(1)
        changed <- suppressWarnings(
            ridge_moe(y ~ x, data = d, nstart = 3, control = other[nm]))
        expect_false(identical(changed$starts, by_default$starts) &&
                     same_bits(coef(changed), coef(by_default)), label = nm)
    }
})

test_that("default starting values split the data at the median residual", {
    # Four points on y = x and four on y = -x; the least-squares line through
    # the origin is flat, so the upper half of its residuals is exactly the
    # first regime and the lower half the second.
    x <- cbind(x = c(1, 2, 3, 4, 1, 2, 3, 4))
    y <- c(1, 2, 3, 4, -1, -2, -3, -4)
    fit <- suppressWarnings(ridge_moe(x, y, control = list(maxit = 0)))
    expect_equal(fit$start$beta1, 1)
    expect_equal(fit$start$beta2, -1)
    expect_equal(fit$start$sigma, sqrt(sum(y^2) / 7))
})

test_that("limits of 0 leave the starting values in place", {
    d <- two_regimes(50, seed = 5)
    x <- cbind(1, d$x)
    start <- list(beta1 = c(0.5, 1), beta2 = c(8, -1), gate_coef = c(0.1, 0.2))
    # The routine's own scale, so that the start reaches it unrounded.
    fit0 <- suppressWarnings(do.call(ridge_moe, c(list(x, d$y), list(start = start),
                                 list(control = list(maxit = 0),
                                      standardize = FALSE))))
    expect_identical(unname(coef(fit0, "experts")), cbind(start$beta1, start$beta2))
    # The whole gate is the start's; its split is the routine's own, with
    # c = w'g (here w = (1, 0)): c = 0.05 and g = (0.05, 0.2), exactly.
    expect_identical(unname(coef(fit0, "gate")), start$gate_coef)
    expect_identical(unname(fit0$gate_split$coef), c(0.05, 0.2))
    expect_identical(fit0$gate_split$intercept, 0.05)
    still <- suppressWarnings(do.call(ridge_moe, c(list(x, d$y), list(start = start),
                                  list(control = list(maxit_inner = 0),
                                       standardize = FALSE))))
    expect_identical(unname(still$gate_split$coef), c(0.05, 0.2))
    expect_identical(unname(coef(still, "gate")), start$gate_coef)
    expect_false(identical(coef(still, "experts"), coef(fit0, "experts")))
})

test_that("storage modes are coerced without changing the result", {
    xi <- cbind(1L, c(1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L))
    y <- c(2.1, 3.9, 6.2, 8.1, 1.0, 0.1, -1.2, -1.9)
    # eight rows leave an expert fewer than p + 2 effective rows
    expect_warning(fi <- ridge_moe(xi, y), "the fit is degenerate")
    expect_warning(fd <- ridge_moe(xi + 0, y), "the fit is degenerate")
    expect_true(same_bits(coef(fi, "experts"), coef(fd, "experts")))
    expect_true(same_bits(coef(fi, "gate"), coef(fd, "gate")))
    expect_warning(fy <- ridge_moe(xi + 0, cbind(y)), "the fit is degenerate")
    expect_true(same_bits(coef(fy, "experts"), coef(fd, "experts")))
})

test_that("data fitted exactly end in NaN with a warning, never silently", {
    cases <- list(two_exact_lines = list(cbind(1:10), (1:10) * c(1, -1)))
    for (case in cases) {
        expect_warning(fit <- do.call(ridge_moe, case),
                       "the experts fit the data exactly")
        expect_s3_class(fit, "ridge_moe")
        expect_output(print(fit), "non-finite coefficients")
    }
})

# The default call on real data against the best optimum known for the
# same model: the largest log-likelihood of flexmix's best of 10 starts
# (FLXMRglmfix(varFix = TRUE) experts, an FLXPmultinom gate on the same
# covariates) and of this package at lambda = 1e-8 from 50 starts, both
# run once and stored here (bench/calibration/defaults_table.R makes the full table).
# Each of these optima is interior (no gate probability of 0 or 1) and not
# degenerate; the default must be stationary and within 1 unit of it.

test_that("the default fit is within 1 log-likelihood unit of the best known", {
    cases <- list(
        faithful = list(waiting ~ eruptions, datasets::faithful, -851.3451),
        iris = list(Sepal.Width ~ Sepal.Length, datasets::iris, -50.2156),
        airquality = list(Ozone ~ Temp,
                          na.omit(datasets::airquality[c("Ozone", "Temp")]),
                          -497.5897),
        LifeCycleSavings = list(sr ~ pop15 + ddpi,
                                datasets::LifeCycleSavings, -127.0905))
    for (nm in names(cases)) {
        cs <- cases[[nm]]
        fit <- expect_silent(ridge_moe(cs[[1L]], data = cs[[2L]]))
        expect_true(fit$converged, label = nm)
        expect_null(fit$wall, label = nm)
        # the log-likelihood summed directly from the fit's parameters
        x <- model.matrix(cs[[1L]], cs[[2L]])
        y <- model.response(model.frame(cs[[1L]], cs[[2L]]))
        ll <- fit_loglik(fit, x, y)
        expect_equal(fit$loglik, ll, tolerance = 1e-8, label = nm)
        expect_gt(ll, cs[[3L]] - 1)
        expect_lt(ll, cs[[3L]] + 0.01)
    }
})

test_that("without an intercept column the sd and gate intercept are the best", {
    # From the given start's sd (far above the experts' residuals) the
    # recovery of sigma and the gate intercept once stalled at a point 60
    # log-likelihood units below the one the coefficients describe.
    d <- two_regimes(80, seed = 21)
    fit <- expect_silent(ridge_moe(y ~ x - 1, data = d,
                                   start = list(beta1 = 1, beta2 = -1)))
    expect_true(fit$converged)
    x <- cbind(d$x)
    ll <- function(par)
        direct_rows(x, d$y, coef(fit, "experts"), exp(par[2L]), par[1L],
                    fit$gate_split$coef)$loglik
    best <- optim(c(0, log(sd(d$y))), function(p) -ll(p))
    expect_equal(ll(c(fit$gate_split$intercept, log(fit$sigma))), fit$loglik,
                 tolerance = 1e-8)
    expect_lt(-best$value - fit$loglik, 0.05)
})
