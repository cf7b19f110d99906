# The default call on real data against the best optimum known for the
# same model: the largest log-likelihood of flexmix's best of 10 starts
# (FLXMRglmfix(varFix = TRUE) experts, an FLXPmultinom gate on the same
# covariates) and of this package at lambda = 1e-8 from 50 starts, both
# run once and stored here (bench/calibration/defaults_table.R makes the full table).
# Each of these optima is interior (no gate probability of 0 or 1) and not
# degenerate; the default must be stationary and within 1 unit of it.

test_that("the default fit is within 1 log-likelihood unit of the best known", {
    cases <- list(
        faithful = list(waiting ~ eruptions, datasets::faithful, -851.3451),
        iris = list(Sepal.Width ~ Sepal.Length, datasets::iris, -50.2156),
        airquality = list(Ozone ~ Temp,
                          na.omit(datasets::airquality[c("Ozone", "Temp")]),
                          -497.5897),
        LifeCycleSavings = list(sr ~ pop15 + ddpi,
                                datasets::LifeCycleSavings, -127.0905))
    for (nm in names(cases)) {
        cs <- cases[[nm]]
        fit <- expect_silent(ridge_moe(cs[[1L]], data = cs[[2L]]))
        expect_true(fit$converged, label = nm)
        expect_null(fit$wall, label = nm)
        # the log-likelihood summed directly from the fit's parameters
        x <- model.matrix(cs[[1L]], cs[[2L]])
        y <- model.response(model.frame(cs[[1L]], cs[[2L]]))
        ll <- fit_loglik(fit, x, y)
        expect_equal(fit$loglik, ll, tolerance = 1e-8, label = nm)
        expect_gt(ll, cs[[3L]] - 1)
        expect_lt(ll, cs[[3L]] + 0.01)
    }
})

test_that("without an intercept column the sd and gate intercept are the best", {
    # From the given start's sd (far above the experts' residuals) the
    # recovery of sigma and the gate intercept once stalled at a point 60
    # log-likelihood units below the one the coefficients describe.
    d <- two_regimes(80, seed = 21)
    fit <- expect_silent(ridge_moe(y ~ x - 1, data = d,
                                   start = list(beta1 = 1, beta2 = -1)))
    expect_true(fit$converged)
    x <- cbind(d$x)
    ll <- function(par)
        direct_rows(x, d$y, coef(fit, "experts"), exp(par[2L]), par[1L],
                    fit$gate_split$coef)$loglik
    best <- optim(c(0, log(sd(d$y))), function(p) -ll(p))
    expect_equal(ll(c(fit$gate_split$intercept, log(fit$sigma))), fit$loglik,
                 tolerance = 1e-8)
    expect_lt(-best$value - fit$loglik, 0.05)
})
