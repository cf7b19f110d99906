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

# The predictive CDF at y of a new response at covariates x0 (with the
# constant), directly: the experts' normals about their means with sd^2
# plus their means' variances, the gate's probability averaged over its
# predictor's normal, from vcov() and sigma's small-sample centre.
predictive_cdf <- function(y, fit, x0, lower = TRUE)
{
    b <- coef(fit)
    V <- vcov(fit)
    p <- fit$p
    i1 <- seq_len(p)
    i2 <- p + i1
    ig <- 2 * p + 1 + i1
    s <- sigma(fit)
    se <- sqrt(V[2 * p + 1, 2 * p + 1])
    f <- min(max(1 - s^2 / (2 * fit$n * se^2), 0), 0.9)
    ne <- fit$n * (1 - f)
    sd <- s * sqrt(ne / (ne - 2 * p - 1))
    mu <- c(sum(x0 * b[i1]), sum(x0 * b[i2]))
    sk <- sqrt(sd^2 + c(drop(x0 %*% V[i1, i1] %*% x0),
                        drop(x0 %*% V[i2, i2] %*% x0)))
    e0 <- sum(x0 * b[ig])
    se_e <- sqrt(drop(x0 %*% V[ig, ig] %*% x0))
    g <- integrate(function(e) plogis(e) * dnorm(e, e0, se_e),
                   e0 - 12 * se_e, e0 + 12 * se_e, rel.tol = 1e-12)$value
    g * pnorm(y, mu[1], sk[1], lower) + (1 - g) * pnorm(y, mu[2], sk[2], lower)
}

test_that("a prediction interval's ends are the predictive distribution's quantiles", {
    skip_under_valgrind("quantiles checked in R at many points beside fits that other tests make under memcheck")
    fit <- ridge_moe(y ~ x, data = md_data)
    nd <- data.frame(x = c(0, 2.5, 5, 7.5, 10, NA))
    ok <- 1:5
    for (level in c(0.5, 0.95, 0.999)) {
        pi <- predict(fit, nd, interval = "prediction", level = level)
        expect_identical(colnames(pi), c("fit", "lwr", "upr"))
        expect_identical(pi[, "fit"], predict(fit, nd))
        expect_true(all(is.na(pi[6L, ])))
        a <- (1 - level) / 2
        for (i in ok) {
            x0 <- c(1, nd$x[i])
            expect_equal(predictive_cdf(pi[i, "lwr"], fit, x0), a,
                         tolerance = 1e-8, label = paste(level, i))
            expect_equal(predictive_cdf(pi[i, "upr"], fit, x0, FALSE), a,
                         tolerance = 1e-8, label = paste(level, i))
        }
        # beyond the fitted mixture's own quantiles, which take the
        # parameters as known, at the usual levels (at 0.5 the averaged gate
        # may move an end inward)
        q0 <- unname(predict(fit, nd, type = "gate")[ok, 1L])
        m <- unname(predict(fit, nd, type = "experts")[ok, ])
        known <- quorvane:::mixture_interval(
            pi[ok, "fit"], m, qlogis(q0),
            list(v1 = 0 * q0, v2 = 0 * q0, ve = 0 * q0), sigma(fit), level)
        if (level > 0.9)
            expect_true(all(pi[ok, "lwr"] < known[, "lwr"] &
                            known[, "upr"] < pi[ok, "upr"]), label = level)
    }
    # with the covariance 0 and the sd sigma: the fitted mixture's quantiles
    expect_equal(direct_cdf(unname(known[, "lwr"]), q0, m[, 1L], m[, 2L],
                            sigma(fit)), rep(0.0005, 5), tolerance = 1e-9)
    expect_equal(direct_cdf(unname(known[, "upr"]), q0, m[, 1L], m[, 2L],
                            sigma(fit), lower = FALSE), rep(0.0005, 5),
                 tolerance = 1e-9)
    # as n grows the estimates' share vanishes: under 0.2% of the known
    # parameters' width at n = 4000, 1 - 6% at n = 120
    big <- ridge_moe(y ~ x, data = two_regimes(4000, seed = 31))
    rel <- function(f) {
        pi <- predict(f, nd[ok, , drop = FALSE], interval = "prediction")
        g <- unname(predict(f, nd[ok, , drop = FALSE], type = "gate")[, 1L])
        mm <- unname(predict(f, nd[ok, , drop = FALSE], type = "experts"))
        kn <- quorvane:::mixture_interval(
            pi[, "fit"], mm, qlogis(g), list(v1 = 0 * g, v2 = 0 * g,
                                             ve = 0 * g), sigma(f), 0.95)
        (pi[, "upr"] - pi[, "lwr"]) / (kn[, "upr"] - kn[, "lwr"]) - 1
    }
    expect_true(all(abs(rel(big)) < 0.002))
    expect_gt(min(rel(fit)), 0.005)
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
