# The two readings of a fit that its standard errors alone would overstate
# (R/identifiable.R): whether the data need two experts at all, told by
# summary(), and sigma's interval on the log scale.

test_that("summary() names one-line data and is silent on two regimes", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    expect_null(summary(fit)$one_line)
    set.seed(5)
    x <- runif(100, 0, 10)
    line <- data.frame(x = x, y = 2 + 0.5 * x + rnorm(100))
    f1 <- ridge_moe(y ~ x, line)
    s <- summary(f1)
    # the ratio against the least-squares line, computed directly
    ll0 <- as.double(logLik(lm(y ~ x, line)))
    expect_equal(s$one_line$statistic, 2 * (as.double(logLik(f1)) - ll0))
    expect_equal(s$one_line$point, qchisq(0.95, 3 * f1$p))
    out <- capture.output(print(s))
    at <- grep("consistent with one line", out)
    expect_length(at, 1L)
    expect_lt(at, grep("^Gate coefficients", out))
    expect_match(paste(out, collapse = " "), "mixture_test\\(fit\\)")
})

test_that("sigma's interval is that of log sigma about the df-scaled estimate", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    se <- sqrt(vcov(fit)["sigma", "sigma"])
    s0 <- sigma(fit) * sqrt(fit$n / (fit$n - 2 * fit$p - 1))
    for (level in c(0.95, 0.5)) {
        q <- qnorm(1 - (1 - level) / 2)
        want <- s0 * exp(c(-q, q) * se / sigma(fit))
        expect_equal(unname(confint(fit, "sigma", level = level)[1, ]), want)
        td <- generics::tidy(fit, conf.int = TRUE, conf.level = level)
        expect_equal(unlist(td[td$term == "sigma", c("conf.low", "conf.high")],
                            use.names = FALSE), want)
    }
})
