# The row kernel (R/rows.R): each row's terms on the log scale and the
# sums over chunks of rows, against the mixture written out from dnorm()
# and plogis() and a numerical gradient.

test_that("the row terms are the mixture's, finite where the densities underflow", {
    ns <- asNamespace("quorvane")
    set.seed(4)
    n <- 30
    mu1 <- rnorm(n)
    mu2 <- rnorm(n, 3)
    eta <- c(rnorm(n - 3, sd = 2), 40, -40, 0)
    y <- rnorm(n, 1)
    y[5] <- 500            # 500 sds from both experts: dnorm() gives 0
    tm <- ns$row_terms(mu1, mu2, eta, y, 1, weights = TRUE, logs = TRUE)
    lq0 <- plogis(eta, log.p = TRUE)
    lq1 <- plogis(-eta, log.p = TRUE)
    a1 <- lq0 + dnorm(y, mu1, 1, log = TRUE)
    a2 <- lq1 + dnorm(y, mu2, 1, log = TRUE)
    expect_equal(tm$a1, a1, tolerance = 1e-13)
    expect_equal(tm$a2, a2, tolerance = 1e-13)
    expect_equal(tm$lq0, lq0, tolerance = 1e-13)
    expect_equal(tm$q1, plogis(-eta), tolerance = 1e-13)
    m <- pmax(a1, a2)
    expect_equal(tm$l, m + log(exp(a1 - m) + exp(a2 - m)), tolerance = 1e-13)
    expect_equal(tm$w1, plogis(a1 - a2), tolerance = 1e-12)
    expect_equal(tm$w1 + tm$w2, rep(1, n), tolerance = 1e-15)
    # the far row: a finite log-likelihood where the densities' sum is 0
    expect_identical(plogis(eta[5]) * dnorm(y[5], mu1[5]) +
                         plogis(-eta[5]) * dnorm(y[5], mu2[5]), 0)
    expect_true(is.finite(tm$l[5]) && tm$w2[5] > 0.99)
})

test_that("one pass gives the likelihood, posterior, score and information in any chunks", {
    ns <- asNamespace("quorvane")
    d <- two_regimes(90, seed = 8)
    x <- cbind(1, d$x)
    beta <- cbind(c(1.1, 1.4), c(8.8, -0.7))
    gate <- c(-2.5, 0.5)
    lambda <- 0.4
    par <- list(beta = beta, gate = gate, c = 0.3, sigma = 0.8)
    both <- c("posterior", "information")
    whole <- ns$rows_pass(x, d$y, par, both, lambda = lambda)
    theta <- c(beta, 0.8, 0.3, gate)
    pen <- function(th) theta_loglik(th, x, d$y) -
        lambda / 2 * sum(th[6:8]^2)
    expect_equal(whole$loglik, theta_loglik(theta, x, d$y), tolerance = 1e-12)
    direct <- direct_rows(x, d$y, beta, 0.8, 0.3, gate)
    expect_equal(whole$posterior, unname(direct$posterior), tolerance = 1e-12)
    expect_equal(whole$prob, unname(direct$prob), tolerance = 1e-12)
    h <- 1e-6
    grad <- vapply(seq_along(theta), function(i) {
        e <- replace(double(8), i, h)
        (pen(theta + e) - pen(theta - e)) / (2 * h)
    }, numeric(1L))
    expect_equal(unname(whole$score), grad, tolerance = 1e-6)
    hess <- vapply(seq_along(theta), function(i) {
        e <- replace(double(8), i, 1e-5)
        f <- function(th) ns$rows_pass(x, d$y,
                                       list(beta = matrix(th[1:4], 2),
                                            gate = th[7:8], c = th[6],
                                            sigma = th[5]),
                                       "information", lambda = lambda)$score
        (f(theta + e) - f(theta - e)) / 2e-5
    }, numeric(8L))
    expect_equal(unname(whole$info), -unname(hess), tolerance = 1e-6)
    # in chunks, and from the rows' products given, the same up to the
    # order of the sums
    lin <- x %*% cbind(beta, gate)
    for (k in c(7L, 90L)) {
        part <- ns$rows_pass(x, d$y, par[c("gate", "c", "sigma")], both,
                             lin = lin, lambda = lambda, chunk = k)
        expect_equal(part$loglik, whole$loglik, tolerance = 1e-14)
        expect_equal(part$info, whole$info, tolerance = 1e-13)
        expect_identical(part$posterior, whole$posterior)
    }
    # covariates scaled chunk by chunk are those scaled once
    ctr <- c(0, 5)
    scl <- c(1, 3)
    xs <- sweep(sweep(x, 2L, ctr), 2L, scl, "/")
    expect_equal(ns$rows_pass(x, d$y, par, "information", chunk = 11L,
                              scales = list(center = ctr, scale = scl))$info,
                 ns$rows_pass(xs, d$y, par, "information")$info,
                 tolerance = 1e-13)
})
