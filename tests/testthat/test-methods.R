# print, coef and fitted, and the formula interface.

d <- two_regimes(80, seed = 21)

test_that("coef and fitted give the named expert and gate results", {
    fit <- ridge_moe(y ~ x, data = d)
    b <- coef(fit)
    expect_identical(dimnames(b), list(c("(Intercept)", "x"),
                                       c("expert1", "expert2")))
    expect_identical(coef(fit, "experts"), b)
    expect_identical(names(coef(fit, "gate")), c("(Intercept)", "x"))
    expect_error(coef(fit, "sigma"), "'arg' should be one of")
    f <- fitted(fit, "experts")
    expect_identical(dim(f), c(80L, 2L))
    expect_identical(colnames(f), c("expert1", "expert2"))
    expect_equal(unname(f[, 2]), b[1, 2] + b[2, 2] * d$x)
    expect_identical(fit$n, 80L)
    expect_identical(fit$p, 2L)
    expect_identical(fit$call, quote(ridge_moe(formula = y ~ x, data = d)))
})

test_that("print shows the call, both coefficient tables and returns the fit", {
    fit <- ridge_moe(y ~ x, data = d, lambda = 2)
    out <- capture.output(res <- print(fit))
    expect_identical(res, fit)
    text <- paste(out, collapse = "\n")
    for (piece in c("ridge_moe(formula = y ~ x, data = d, lambda = 2)",
                    "ridge penalty 2", "n = 80 observations, p = 2 covariates",
                    "Expert coefficients", "expert1", "expert2",
                    "(Intercept)", "Gate (log-odds", "Residual sd",
                    "log-likelihood", "Converged"))
        expect_true(grepl(piece, text, fixed = TRUE), label = piece)
})

test_that("missing values follow na.action as in lm", {
    dn <- d
    dn$x[c(3, 10)] <- NA
    dn$y[40] <- NA
    keep <- -c(3, 10, 40)
    complete <- ridge_moe(y ~ x, data = d[keep, ])
    omitted <- ridge_moe(y ~ x, data = dn)
    excluded <- ridge_moe(y ~ x, data = dn, na.action = na.exclude)
    from_matrix <- ridge_moe(cbind("(Intercept)" = 1, x = dn$x), dn$y)
    for (fit in list(omitted, excluded, from_matrix)) {
        expect_true(same_bits(coef(fit), coef(complete)))
        expect_identical(fit$n, 77L)
    }
    expect_identical(nrow(fitted(omitted, "experts")), 77L)
    fe <- fitted(excluded, "experts")
    expect_identical(nrow(fe), 80L)
    expect_true(all(is.na(fe[c(3, 10, 40), ])))
    expect_identical(unname(fe[keep, ]), unname(fitted(complete, "experts")))
    expect_output(print(omitted), "3 observations deleted due to missingness")
})

test_that("the formula method builds covariates with model.matrix", {
    d$g <- factor(rep(c("a", "b"), 40))
    fit <- ridge_moe(y ~ x + g, data = d, subset = x > 1)
    x <- model.matrix(~ x + g, d[d$x > 1, ])
    same <- ridge_moe(x, d$y[d$x > 1])
    expect_identical(rownames(coef(fit)), c("(Intercept)", "x", "gb"))
    expect_true(same_bits(coef(fit), coef(same)))
    no_icpt <- ridge_moe(y ~ x - 1, data = d, beta1 = 1, beta2 = -1)
    expect_identical(rownames(coef(no_icpt)), "x")
    expect_true(same_bits(coef(no_icpt),
                          coef(ridge_moe(cbind(x = d$x), d$y, beta1 = 1,
                                         beta2 = -1))))
    expect_s3_class(fit$terms, "terms")
})
