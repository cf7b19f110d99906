# The worked example through ridge_moe() against the raw routine.

we_raw <- function(maxit)
    raw_fit(we$y, we$x, dims = c(4, 1, 0, 0, 0, 2, maxit, 20), gate_icpt = 0,
            gate_coef = 0, beta1 = 0.5, beta2 = -0.5, sigma = 1, lambda = 1,
            tol = 1e-8)

test_that("ridge_moe() hands the worked example to the routine unchanged", {
    for (maxit in c(100, 1)) {
        # one pass is not a stationary point, and says so
        fit <- suppressWarnings(we_fit(maxit))
        raw <- we_raw(maxit)
        expect_true(same_bits(unname(fit$coefficients[1, ]), raw$out_beta))
        expect_true(same_bits(unname(fit$gate_split$coef), raw$out_gate_coef))
        expect_identical(dimnames(fit$coefficients),
                         list("x", c("expert1", "expert2")))
        # no intercept column: the gate's own intercept is an entry of its own
        expect_identical(names(fit$gate), c("(gate intercept)", "x"))
    }
})

test_that("the converged worked example is the least-squares line of each pair", {
    # two rows per expert of one coefficient: degenerate by the package's
    # rule, and named so
    expect_warning(fit <- we_fit(100), "expert1 rests on 2.00 effective rows")
    expect_identical(fit$degenerate,
                     "expert1 rests on 2.00 effective rows (rows 1 and 2 of the data) for 1 coefficient")
    # sum(x*y)/sum(x^2) over (1, 1.1), (2, 1.9) and over (3, -3.2), (4, -3.9)
    expect_identical(unname(coef(fit, "experts")[1, ]), c(4.9 / 5, -25.2 / 25))
    expect_equal(unname(coef(fit, "gate")["x"]), -0.386253, tolerance = 1e-5)
})

test_that("one pass of the worked example gives the published values", {
    expect_warning(fit <- we_fit(1), "not at a stationary point")
    expect_match(fit$degenerate, "expert1 rests on", fixed = TRUE)
    expect_equal(unname(coef(fit, "experts")[1, ]), c(0.973868, -0.980456),
                 tolerance = 1e-5)
    expect_equal(unname(coef(fit, "gate")["x"]), -0.382654, tolerance = 1e-5)
})
