# The mixture's likelihood and the recovered sd and gate intercept against
# sums written out directly from dnorm() and plogis().

lik_data <- local({
    d <- two_regimes(60, seed = 11)
    list(x1 = cbind(1, d$x), x0 = cbind(d$x, sin(d$x)), y = d$y)
})

test_that("mixture_rows sums the likelihood that dnorm gives, in any chunks", {
    cases <- list(
        intercept = list(x = lik_data$x1, beta = cbind(c(1, 1.5), c(9, -0.8)),
                         sigma = 0.7, c = -1.5, gate = c(-1.5, 0.6)),
        no_intercept = list(x = lik_data$x0, beta = cbind(c(1.2, 0), c(0.3, 2)),
                            sigma = 2.5, c = 0.4, gate = c(-0.1, 0.3)))
    for (name in names(cases)) {
        k <- cases[[name]]
        want <- direct_rows(k$x, lik_data$y, k$beta, k$sigma, k$c, k$gate)
        for (chunk in c(7L, 65536L)) {
            got <- quorvane:::mixture_rows(k$x, lik_data$y, k$beta, k$sigma,
                                           k$c, k$gate, chunk = chunk)
            expect_equal(got$loglik, want$loglik, tolerance = 1e-13,
                         label = name)
            expect_equal(got$posterior, unname(want$posterior),
                         tolerance = 1e-13, label = name)
            expect_equal(got$prob, unname(want$prob), tolerance = 1e-14,
                         label = name)
        }
    }
    # An observation 60 sd from both experts: its densities underflow in
    # the direct sum, but its term is the nearer expert's, plus the log of
    # a sum whose other part is below rounding.
    far <- quorvane:::mixture_rows(cbind(1), 100, cbind(1, -1), 1, 0, 0)
    expect_equal(far$loglik, log(0.5) + dnorm(100, 1, 1, log = TRUE),
                 tolerance = 1e-15)
    expect_equal(far$posterior, cbind(1, plogis(-200)), tolerance = 1e-15)
    expect_identical(quorvane:::penalised_objective(-10, 2, c(1, 3), 0.5),
                     -10 - 0.25 * 14)
})

test_that("the recovered sd and gate intercept solve their defining equations", {
    for (case in list(list(x = lik_data$x1, span = c(1, 0)),
                      list(x = lik_data$x0, span = NULL))) {
        fit <- ridge_moe(case$x, lik_data$y, lambda = 0.5, standardize = FALSE,
                         control = list(tol = 1e-14, maxit = 5000))
        b <- unname(coef(fit, "experts"))
        g <- unname(fit$gate_split$coef)
        s <- fit$sigma
        cc <- fit$gate_split$intercept
        d <- direct_rows(case$x, lik_data$y, b, s, cc, g)
        r <- d$posterior
        e2 <- (lik_data$y - case$x %*% b)^2
        expect_equal(s^2, sum(r * e2) / length(lik_data$y), tolerance = 1e-12)
        # Solved to rounding without an intercept column; with one, c is
        # read off the gate, whose own score the routine leaves near 0.
        expect_equal(sum(r[, 1] - d$prob[, 1]), 0.5 * cc,
                     tolerance = if (is.null(case$span)) 1e-10 else 1e-4)
        if (!is.null(case$span)) expect_identical(cc, g[1])
        expect_equal(fit$loglik, d$loglik, tolerance = 1e-13)
        expect_equal(fit$objective, d$loglik - 0.25 * (cc^2 + sum(g^2)),
                     tolerance = 1e-13)
        expect_true(fit$converged)
    }
})

test_that("the fit's one pass over chunks of rows gives the one call's numbers", {
    x <- lik_data$x1
    beta <- cbind(c(1, 1.5), c(9, -0.8))
    gate <- c(-1.5, 0.6)
    whole <- quorvane:::moe_information(x, lik_data$y,
                                        list(beta = beta, sigma = 0.7,
                                             c = -1.5, gate = gate), 0.5)
    mix <- quorvane:::mixture_rows(x, lik_data$y, beta, 0.7, -1.5, gate)
    prob <- list(x = x, y = lik_data$y, n = nrow(x), p = ncol(x),
                 lambda = 0.5)
    pass <- quorvane:::row_pass(prob, x %*% cbind(beta, gate), 0.7, -1.5,
                                gate, posterior = TRUE, information = TRUE,
                                chunk = 7L)
    expect_equal(pass$score, whole$score, tolerance = 1e-12)
    expect_equal(pass$info, whole$info, tolerance = 1e-12)
    expect_equal(pass$loglik, mix$loglik, tolerance = 1e-13)
    expect_equal(pass$posterior, mix$posterior, tolerance = 1e-13)
    expect_equal(pass$prob, mix$prob, tolerance = 1e-13)
})

test_that("on many rows the recovery starts from a part of them and reaches the same root", {
    set.seed(5)
    n <- 40000
    u <- rnorm(n)
    y <- ifelse(runif(n) < plogis(1 + 2 * u), 1 + 2 * u, -1 - u) +
        rnorm(n, sd = 0.4)
    beta <- cbind(c(1.02, 1.97), c(-0.98, -1.01))
    for (case in list(list(x = cbind(1, u), gate = c(1.1, 1.9), span = c(1, 0)),
                      list(x = cbind(u, sin(u)), gate = c(1.8, 0.3),
                           span = NULL))) {
        lin <- case$x %*% cbind(beta, case$gate)
        rec <- quorvane:::recover_sigma_intercept(lin, y, case$gate, 0.5,
                                                  span = case$span,
                                                  sigma = 3, c = 0)
        expect_true(rec$converged)
        # the start of the closer expert's residuals takes no part
        alone <- quorvane:::recover_sigma_intercept(lin, y, case$gate, 0.5,
                                                    span = case$span)
        expect_equal(rec$sigma, alone$sigma, tolerance = 1e-13)
        expect_equal(rec$c, alone$c, tolerance = 1e-13)
        d <- direct_rows(case$x, y, beta, rec$sigma, rec$c, case$gate)
        r <- d$posterior
        expect_equal(rec$sigma^2, sum(r * (y - case$x %*% beta)^2) / n,
                     tolerance = 1e-12)
        if (is.null(case$span))
            expect_equal(sum(r[, 1] - d$prob[, 1]) / n, 0.5 * rec$c / n,
                         tolerance = 1e-10)
    }
})
