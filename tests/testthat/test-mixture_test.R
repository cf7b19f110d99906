# mixture_test(): one line against two experts by the parametric
# bootstrap of the likelihood ratio.

line_data <- function(n, seed)
{
    set.seed(seed)
    x <- runif(n, 0, 10)
    data.frame(x = x, y = 2 + 0.5 * x + rnorm(n))
}

test_that("the observed statistic is twice the log-likelihood ratio to lm()", {
    skip_under_valgrind("38 null replicates are a slow repeat of 'each null replicate is fitted as the observed data were'")
    cases <- list(one_line = line_data(80, seed = 1),
                  two_regimes = two_regimes(80, seed = 2))
    for (nm in names(cases)) {
        d <- cases[[nm]]
        fit <- ridge_moe(y ~ x, data = d)
        set.seed(3)
        mt <- mixture_test(fit, R = 19)
        line <- logLik(lm(y ~ x, data = d))
        expect_equal(mt$loglik[["line"]], as.numeric(line), tolerance = 1e-12,
                     label = nm)
        expect_identical(mt$df[["line"]], as.integer(attr(line, "df")))
        expect_equal(unname(mt$statistic),
                     2 * (as.numeric(logLik(fit)) - as.numeric(line)),
                     tolerance = 1e-12, label = nm)
        # the Monte Carlo p-value over the 19 replicates, and its error
        k <- sum(mt$replicates >= mt$statistic)
        expect_identical(mt$p.value, (1 + k) / 20)
        expect_equal(mt$mc_error, sqrt(mt$p.value * (1 - mt$p.value) / 19))
        expect_output(print(mt), "p-value")
    }
    # two clearly separated regimes: no null replicate comes near
    expect_identical(mt$p.value, 1 / 20)
})

test_that("each null replicate is fitted as the observed data were", {
    d <- line_data(60, seed = 4)
    set.seed(1)
    fit <- ridge_moe(y ~ x, data = d, nstart = 2)
    set.seed(9)
    mt <- mixture_test(fit, R = 3)
    after <- .Random.seed
    # the replicates by hand: responses from the least-squares line with the
    # maximum-likelihood sd, each fitted by lm() and by ridge_moe() with the
    # default start and the fit's nstart, under its own seed
    set.seed(9)
    z <- matrix(rnorm(60 * 3), 60, 3)
    seeds <- sample.int(.Machine$integer.max, 3)
    line <- lm(y ~ x, data = d)
    sd0 <- sqrt(mean(residuals(line)^2))
    for (i in 1:3) {
        di <- transform(d, y = fitted(line) + sd0 * z[, i])
        set.seed(seeds[i])
        two <- suppressWarnings(ridge_moe(y ~ x, data = di, nstart = 2))
        lr <- 2 * (as.numeric(logLik(two)) -
                   as.numeric(logLik(lm(y ~ x, data = di))))
        expect_equal(mt$replicates[i], lr, tolerance = 1e-10)
    }
    expect_identical(mt$nstart, 2L)
    # the caller's generator moved by exactly those draws
    set.seed(9)
    rnorm(180)
    sample.int(.Machine$integer.max, 3)
    expect_identical(after, .Random.seed)
})

test_that("a fit from given starting values is refitted from the default start", {
    d <- two_regimes(80, seed = 5)
    default <- ridge_moe(y ~ x, data = d)
    given <- ridge_moe(y ~ x, data = d,
                       start = list(beta1 = c(0, 1), beta2 = c(5, 0),
                                    sigma = 2))
    set.seed(1)
    a <- mixture_test(default, R = 2)
    set.seed(1)
    b <- mixture_test(given, R = 2)
    expect_false(a$refitted)
    expect_true(b$refitted)
    expect_identical(b$statistic, a$statistic)
    expect_identical(b$replicates, a$replicates)
    expect_output(print(b), "refit from the default start")
})

test_that("the p-value counts ties as exceeding and leaves out failures", {
    p <- quorvane:::mixture_p_value
    cases <- list(
        plain = list(obs = 3, stat = c(1, 4, 2, 5), k = 2, r = 4, fail = 0),
        # the fit found the line: statistics at 0 to rounding tie
        zero = list(obs = 1e-12, stat = c(0, 3e-13, 2), k = 3, r = 3,
                    fail = 0),
        failed = list(obs = 3, stat = c(1, NA, 4, Inf), k = 1, r = 2,
                      fail = 2))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        got <- p(k$obs, k$stat)
        expect_identical(got$p, (1 + k$k) / (1 + k$r), label = nm)
        expect_identical(got$p_upper, (1 + k$k + k$fail) /
                                      (1 + length(k$stat)), label = nm)
    }
})

test_that("bad arguments stop before any fit, naming the argument", {
    fit <- ridge_moe(y ~ x, data = line_data(40, seed = 6))
    cases <- list(R = quote(mixture_test(fit, R = 0)),
                  R = quote(mixture_test(fit, R = "a")),
                  object = quote(mixture_test(lm(y ~ x, line_data(40, 6)))))
    for (i in seq_along(cases)) {
        got <- reaches_routine(eval(cases[[i]]))
        expect_false(got$hit)
        expect_match(conditionMessage(got$result), names(cases)[i],
                     fixed = TRUE)
    }
})
