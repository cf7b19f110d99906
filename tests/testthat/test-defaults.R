# A call with only x and y works: starting values from the data, chosen
# without random numbers.

test_that("ridge_moe(x, y) recovers a known two-regime truth", {
    d <- two_regimes(400, seed = 11)
    fits <- list(matrix = ridge_moe(cbind("(Intercept)" = 1, x = d$x), d$y),
                 formula = ridge_moe(y ~ x, data = d))
    truth <- cbind(c(1, 1.5), c(9, -0.8))
    for (fit in fits) {
        b <- coef(fit)
        # the labels of the experts are arbitrary
        if (sum(abs(b - truth)) > sum(abs(b[, 2:1] - truth))) b <- b[, 2:1]
        expect_equal(unname(b), truth, tolerance = 0.1)
        expect_true(all(is.finite(coef(fit, "gate"))))
    }
    expect_identical(coef(fits$matrix), coef(fits$formula))
    expect_identical(coef(fits$matrix, "gate"), coef(fits$formula, "gate"))
})

test_that("the reported starting values are the ones used, and use no RNG", {
    d <- two_regimes(60, seed = 3)
    x <- cbind(1, d$x)
    set.seed(99)
    seed <- .Random.seed
    fit <- ridge_moe(x, d$y)
    expect_identical(.Random.seed, seed)
    again <- do.call(ridge_moe, c(list(x, d$y), fit$start))
    expect_true(same_bits(coef(again), coef(fit)))
    expect_true(same_bits(coef(again, "gate"), coef(fit, "gate")))
    expect_identical(fit$start$gate_intercept, 0)
    expect_identical(fit$start$gate_coef, c(0, 0))
    expect_true(fit$start$sigma > 0)
    expect_identical(fit$control, list(tol = 1e-12, maxit = 1000L,
                                       maxit_inner = 20L, start_tol = 1e-6,
                                       screen_rows = 500L,
                                       accelerate = TRUE))
    expect_identical(fit$lambda, 0.03)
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
    fit0 <- suppressWarnings(do.call(ridge_moe, c(list(x, d$y), start,
                                 list(control = list(maxit = 0),
                                      standardize = FALSE))))
    expect_identical(unname(coef(fit0)), cbind(start$beta1, start$beta2))
    expect_identical(unname(fit0$gate_split$coef), start$gate_coef)
    still <- suppressWarnings(do.call(ridge_moe, c(list(x, d$y), start,
                                  list(control = list(maxit_inner = 0),
                                       standardize = FALSE))))
    expect_identical(unname(still$gate_split$coef), start$gate_coef)
    expect_false(identical(coef(still), coef(fit0)))
})

test_that("storage modes are coerced without changing the result", {
    xi <- cbind(1L, c(1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L))
    y <- c(2.1, 3.9, 6.2, 8.1, 1.0, 0.1, -1.2, -1.9)
    fi <- ridge_moe(xi, y)
    fd <- ridge_moe(xi + 0, y)
    expect_true(same_bits(coef(fi), coef(fd)))
    expect_true(same_bits(coef(fi, "gate"), coef(fd, "gate")))
    fy <- ridge_moe(xi + 0, cbind(y))
    expect_true(same_bits(coef(fy), coef(fd)))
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
