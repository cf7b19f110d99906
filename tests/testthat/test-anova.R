# anova() of nested two-expert fits.

nested_data <- function(n, seed)
{
    d <- two_regimes(n, seed = seed)
    set.seed(seed + 1)
    d$z <- rnorm(n)
    d$w <- rnorm(n)
    d
}

# The observed-data log-likelihood summed from each row's density.
row_loglik <- function(fit, d)
{
    fit_loglik(fit, model.matrix(fit$terms, d), d$y)
}

test_that("anova() is the likelihood-ratio test of the two log-likelihoods", {
    d <- nested_data(300, seed = 3)
    small <- ridge_moe(y ~ x, data = d, lambda = 0.01)
    big <- ridge_moe(y ~ x + z, data = d, lambda = 0.01)
    bigger <- ridge_moe(y ~ x + z + w, data = d, lambda = 0.01)
    a <- anova(small, big, bigger)
    expect_s3_class(a, "anova")
    ll <- c(row_loglik(small, d), row_loglik(big, d), row_loglik(bigger, d))
    expect_equal(a$LogLik, ll, tolerance = 1e-10)
    # each added covariate enters both experts and the gate
    expect_identical(a$Df, c(NA, 3, 3))
    expect_identical(a[["#Df"]], c(7, 10, 13))
    expect_equal(a$Chisq, c(NA, 2 * diff(ll)), tolerance = 1e-8)
    expect_equal(a[["Pr(>Chisq)"]],
                 c(NA, pchisq(2 * diff(ll), 3, lower.tail = FALSE)),
                 tolerance = 1e-8)
    expect_output(print(a), "Model 2: y ~ x \\+ z")
    # a covariate inside the larger model's span need not be a column of it
    d$x2 <- 2 * d$x - 1
    shifted <- ridge_moe(y ~ x2, data = d, lambda = 0.01)
    expect_equal(anova(shifted, big)$Chisq[2], 2 * (ll[2] - row_loglik(shifted, d)),
                 tolerance = 1e-6)
})

test_that("anova() warns when the penalty moves the estimates", {
    d <- nested_data(300, seed = 3)
    fits <- function(lambda)
        list(ridge_moe(y ~ x, data = d, lambda = lambda),
             ridge_moe(y ~ x + z, data = d, lambda = lambda))
    f <- fits(1e-3)
    expect_silent(anova(f[[1]], f[[2]]))
    f <- fits(40)
    expect_warning(expect_warning(anova(f[[1]], f[[2]]), "model 1 moves"),
                   "model 2 moves")
})

test_that("fits that are not nested are refused, saying why", {
    d <- nested_data(120, seed = 7)
    fx <- ridge_moe(y ~ x, data = d)
    fxz <- ridge_moe(y ~ x + z, data = d)
    fzw <- ridge_moe(y ~ z + w, data = d)
    other <- transform(d, y = rev(y))
    fo <- ridge_moe(y ~ x + z, data = other)
    cases <- list("at least two" = quote(anova(fx)),
                  "smaller model first" = quote(anova(fxz, fx)),
                  "not nested" = quote(anova(fx, fzw)),
                  "same response" = quote(anova(fx, fo)),
                  "fit of ridge_moe" = quote(anova(fx, lm(y ~ x, d))))
    for (nm in names(cases))
        expect_error(eval(cases[[nm]]), nm, fixed = TRUE)
})

test_that("anova's nesting test is blind to the columns' scales", {
    d <- edge_data()
    set.seed(2)
    d$U <- 1e10 * runif(nrow(d))
    d$z <- rnorm(nrow(d))
    nested <- function(a, b) {
        X <- model.matrix(a, d)
        Z <- model.matrix(b, d)
        quorvane:::spans_columns(Z, X)
    }
    cases <- list(
        "a column of 1e10 beside another" = list(y ~ U + z, y ~ U + x + I(x^2), FALSE),
        "nested, one column of 1e10" = list(y ~ U, y ~ U + x, TRUE),
        "nested, columns of 1e-10 and 1e10" = list(y ~ I(1e-10 * x),
                                                   y ~ I(1e-10 * x) + U, TRUE),
        "a column of 1e-10 outside" = list(y ~ I(1e-10 * z), y ~ x + U, FALSE),
        "a rescaled column is the same column" = list(y ~ I(1e8 * x), y ~ x + z, TRUE))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        expect_identical(nested(k[[1]], k[[2]]), k[[3]], label = nm)
    }
    f1 <- suppressWarnings(ridge_moe(y ~ U + z, d))
    f2 <- suppressWarnings(ridge_moe(y ~ U + x + I(x^2), d))
    expect_error(anova(f1, f2), "models 1 and 2 are not nested")
})

test_that("anova refuses fits without a maximum and lm fits, naming why", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    short <- suppressWarnings(ridge_moe(y ~ x + I(x^2), d,
                                        control = list(maxit = 2)))
    # a gate start that gives expert 1 no row breaks the fit down in its
    # first pass
    failed <- suppressWarnings(ridge_moe(y ~ x, d,
                                         start = list(gate_intercept = -800)))
    cases <- list(
        "stopped at maxit = 2" = list(quote(anova(fit, short)),
            "model 2 cannot be compared: the fit is not at a stationary point"),
        "failed" = list(quote(anova(failed, fit)),
            "model 1 cannot be compared: the fit broke down"),
        "lm second" = list(quote(anova(fit, lm(y ~ x, d))),
            "argument 2 is an object of class 'lm'.*mixture_test"),
        # anova.lm's F tests read df.residual() of every model
        "lm first" = list(quote(anova(lm(y ~ 1, d), fit)),
            "no residual degrees of freedom.*anova\\(lm_fit, fit\\).*mixture_test\\(fit\\)"),
        "lm first, same columns" = list(quote(anova(lm(y ~ x, d), fit)),
            "no residual degrees of freedom.*mixture_test\\(fit\\)"),
        "df.residual" = list(quote(df.residual(fit)),
            "no residual degrees of freedom.*nobs\\(fit\\) and fit\\$df"))
    for (nm in names(cases))
        expect_error(eval(cases[[nm]][[1]]), cases[[nm]][[2]], label = nm)
})
