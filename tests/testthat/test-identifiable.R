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

test_that("sigma's interval is that of log sigma on the effective rows, under both targets", {
    skip_if_not_installed("generics")
    d <- edge_data()
    # the interval written out: n_e = n (1 - f) rows, f the share of the
    # information about log sigma that the unknown labels take, the centre
    # sigma sqrt(n_e / (n_e - 2p - 1)), the log scale's standard error on
    # n_e - 3p - 1 degrees of freedom and Student's quantile
    by_hand <- function(s, se, n, p, level) {
        f <- min(max(1 - s^2 / (2 * n * se^2), 0), 0.9)
        ne <- n * (1 - f)
        df <- ne - 3 * p - 1
        centre <- s * sqrt(ne / (ne - 2 * p - 1))
        centre * exp(c(-1, 1) * qt(1 - (1 - level) / 2, df) * se / s *
                     sqrt(ne / df))
    }
    for (lambda in c(0.03, 30)) {
        fit <- ridge_moe(y ~ x, d, lambda = lambda)
        pp <- penalty_pull(fit)
        est <- list(penalised = c(sigma(fit), sqrt(vcov(fit)["sigma", "sigma"])),
                    unpenalised = unlist(pp["sigma", c("debiased",
                                                       "std.error.unpenalised")]))
        for (target in names(est)) for (level in c(0.95, 0.5)) {
            want <- by_hand(est[[target]][1], est[[target]][2], fit$n, fit$p,
                            level)
            lab <- paste(lambda, target, level)
            expect_equal(unname(confint(fit, "sigma", level = level,
                                        target = target)[1, ]),
                         unname(want), label = lab)
            td <- generics::tidy(fit, conf.int = TRUE, conf.level = level,
                                 target = target)
            expect_equal(unlist(td[td$term == "sigma",
                                   c("conf.low", "conf.high")],
                                use.names = FALSE), unname(want), label = lab)
        }
    }
    # the fraction of information lost: at least that of known labels
    fit <- ridge_moe(y ~ x, d)
    se <- sqrt(vcov(fit)["sigma", "sigma"])
    expect_gte(se / sigma(fit), 1 / sqrt(2 * fit$n))
})
