# print, coef and fitted, and the formula interface.

d <- two_regimes(80, seed = 21)

test_that("coef and fitted give the named expert and gate results", {
    fit <- ridge_moe(y ~ x, data = d)
    b <- coef(fit, "experts")
    expect_identical(dimnames(b), list(c("(Intercept)", "x"),
                                       c("expert1", "expert2")))
    expect_identical(fit$coefficients, b)
    expect_identical(names(coef(fit, "gate")), c("(Intercept)", "x"))
    expect_error(coef(fit, "sigma"),
                 "'part' must be one of \"all\", \"experts\", \"gate\", not \"sigma\"",
                 fixed = TRUE)
    # coef() and vcov() cover the same parameters, named and ordered alike,
    # with and without a constant column
    set.seed(3)
    z <- runif(120, 1, 5)
    up <- runif(120) < plogis(2 * z - 6)
    d0 <- data.frame(z = z, w = ifelse(up, 2 * z, -z) + rnorm(120, sd = 0.3))
    for (f in list(fit, ridge_moe(w ~ z - 1, data = d0))) {
        cf <- coef(f)
        V <- vcov(f)
        expect_identical(names(cf), rownames(V))
        expect_identical(names(cf), colnames(V))
        expect_identical(unname(cf[paste0("expert", rep(1:2, each = f$p), ":",
                                          rownames(f$coefficients))]),
                         as.vector(f$coefficients))
        expect_identical(unname(cf[["sigma"]]), sigma(f))
        expect_identical(unname(cf[startsWith(names(cf), "gate:")]),
                         unname(coef(f, "gate")))
        expect_equal(cf / sqrt(diag(V)), coef(summary(f))[, "z value"],
                     tolerance = 1e-12)
    }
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
        expect_true(same_bits(coef(fit, "experts"), coef(complete, "experts")))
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
    expect_identical(rownames(coef(fit, "experts")), c("(Intercept)", "x", "gb"))
    expect_true(same_bits(coef(fit, "experts"), coef(same, "experts")))
    no_icpt <- ridge_moe(y ~ x - 1, data = d, start = list(beta1 = 1,
                                                           beta2 = -1))
    expect_identical(rownames(coef(no_icpt, "experts")), "x")
    expect_true(same_bits(coef(no_icpt, "experts"),
                          coef(ridge_moe(cbind(x = d$x), d$y,
                                         start = list(beta1 = 1, beta2 = -1)),
                               "experts")))
    expect_s3_class(fit$terms, "terms")
})
