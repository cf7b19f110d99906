# The fitted mixture's distribution: residuals of every type and
# prediction intervals, against direct computations.

md_data <- two_regimes(120, seed = 31)

# The mixture's CDF in plain arithmetic, and its upper tail.
direct_cdf <- function(y, q0, mu1, mu2, sigma, lower = TRUE)
    q0 * pnorm(y, mu1, sigma, lower) + (1 - q0) * pnorm(y, mu2, sigma, lower)

test_that("fit$residuals is the mixture's, and residuals() pads it as lm's", {
    d <- md_data
    d$y[c(5, 50)] <- NA
    fit <- ridge_moe(y ~ x, data = d, na.action = na.exclude)
    y <- d$y[-c(5, 50)]
    expect_identical(unname(fit$residuals), y - unname(fit$fitted.values))
    expect_identical(residuals(fit), naresid(fit$na.action, fit$residuals))
    expect_identical(length(residuals(fit)), 120L)
    expect_true(all(is.na(residuals(fit)[c(5, 50)])))
    expect_equal(unname(fit$residuals.experts),
                 y - unname(fit$fitted.experts), tolerance = 1e-14)
    expect_identical(residuals(fit, "experts"),
                     naresid(fit$na.action, fit$residuals.experts))
})

test_that("quantile residuals are qnorm of the mixture's CDF, far rows finite", {
    fit <- ridge_moe(y ~ x, data = md_data)
    q0 <- unname(fit$gate_prob[, 1L])
    m <- unname(fit$fitted.experts)
    r <- residuals(fit, "quantile")
    expect_identical(names(r), rownames(md_data))
    direct <- qnorm(direct_cdf(md_data$y, q0, m[, 1L], m[, 2L], sigma(fit)))
    expect_equal(unname(r), direct, tolerance = 1e-10)
    # rows far in either tail: the plain CDF rounds to 1 at 20 sd (its upper
    # tail still holds them), and both tails underflow at 60 sd
    qr <- function(y, q0, mu1, mu2, s)
        quorvane:::quantile_residuals(y, log(q0), log1p(-q0), mu1, mu2, s)
    for (sgn in c(1, -1)) {
        y <- sgn * c(20, 60, 600)
        got <- qr(y, 0.3, 0, 1, 1)
        expect_true(all(is.finite(got)))
        expect_identical(sign(got), rep(sgn, 3))
        expect_true(all(diff(abs(got)) > 0))
        expect_equal(got[1L], -sgn * qnorm(direct_cdf(y[1L], 0.3, 0, 1, 1,
                                                      lower = sgn < 0)),
                     tolerance = 1e-10)
    }
    # one expert alone (q0 = 1): the standardised residual
    expect_equal(qr(c(-3, 0.5, 40), 1, 0.5, 9, 2), (c(-3, 0.5, 40) - 0.5) / 2,
                 tolerance = 1e-12)
})

test_that("a prediction interval's ends are the mixture's quantiles", {
    fit <- ridge_moe(y ~ x, data = md_data)
    nd <- data.frame(x = c(0, 2.5, 5, 7.5, 10, NA))
    for (level in c(0.5, 0.95, 0.999)) {
        pi <- predict(fit, nd, interval = "prediction", level = level)
        expect_identical(colnames(pi), c("fit", "lwr", "upr"))
        expect_identical(pi[, "fit"], predict(fit, nd))
        ok <- 1:5
        expect_true(all(is.na(pi[6L, ])))
        q0 <- unname(predict(fit, nd, type = "gate")[ok, 1L])
        m <- unname(predict(fit, nd, type = "experts")[ok, ])
        a <- (1 - level) / 2
        expect_equal(direct_cdf(unname(pi[ok, "lwr"]), q0, m[, 1L], m[, 2L],
                                sigma(fit)), rep(a, 5), tolerance = 1e-9)
        expect_equal(direct_cdf(unname(pi[ok, "upr"]), q0, m[, 1L], m[, 2L],
                                sigma(fit), lower = FALSE), rep(a, 5),
                     tolerance = 1e-9)
        expect_true(all(pi[ok, "lwr"] < pi[ok, "upr"]))
    }
    # with se.fit, the standard error of the mean beside the interval
    got <- predict(fit, nd[1:2, , drop = FALSE], interval = "prediction",
                   se.fit = TRUE)
    expect_identical(got$fit, predict(fit, nd[1:2, , drop = FALSE],
                                      interval = "prediction"))
    expect_identical(got$se.fit, predict(fit, nd[1:2, , drop = FALSE],
                                         se.fit = TRUE)$se.fit)
    # the fit's own rows
    expect_equal(predict(fit, interval = "prediction"),
                 predict(fit, md_data, interval = "prediction"),
                 tolerance = 1e-12)
    # both experts' means equal: the normal quantiles
    expect_equal(quorvane:::mixture_quantile(0.025, log(0.4), log(0.6), 1, 1,
                                             2),
                 1 + 2 * qnorm(0.025), tolerance = 1e-15)
})
