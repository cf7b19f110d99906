# What a fit reports, against computations from its coefficients by hand,
# a peer's likelihood, and the same data measured in other units.

test_that("the likelihood is flexmix's at flexmix's parameters; df, AIC, BIC", {
    skip_under_valgrind("a peer comparison whose cost is flexmix's; fits from a given start are under memcheck in the tests below")
    skip_if_not_installed("flexmix")
    NPreg <- get(utils::data("NPreg", package = "flexmix", envir = environment()))
    set.seed(1)
    m <- flexmix::flexmix(yn ~ x, data = NPreg, k = 2,
                          model = flexmix::FLXMRglmfix(varFix = TRUE),
                          concomitant = flexmix::FLXPmultinom(~ x))
    par <- flexmix::parameters(m)
    # flexmix's component 2 against its reference, component 1, is our
    # expert1 against expert2.
    g <- m@concomitant@coef[, 2]
    x <- cbind(1, NPreg$x)
    ours <- quorvane:::mixture_rows(x, NPreg$yn, cbind(par[1:2, 2], par[1:2, 1]),
                                    par[3, 1], 0, g)$loglik
    expect_equal(ours, m@logLik, tolerance = 1e-6)

    # from a start near flexmix's optimum (the default start finds another)
    fit <- ridge_moe(yn ~ x, data = NPreg,
                     start = list(beta1 = unname(par[1:2, 2]),
                                  beta2 = unname(par[1:2, 1]),
                                  sigma = par[3, 1]),
                     lambda = 1e-4)
    ll <- logLik(fit)
    # an intercept column: the log-odds intercept counts once, as flexmix's
    expect_identical(attr(ll, "df"), 7L)
    expect_identical(attr(ll, "nobs"), 200L)
    expect_identical(nobs(fit), 200L)
    expect_equal(AIC(fit), -2 * fit$loglik + 2 * 7)
    expect_equal(BIC(fit), -2 * fit$loglik + log(200) * 7)
    # barely penalised, the fit climbs at least as high as flexmix's EM
    expect_gt(fit$loglik, m@logLik - 1e-6)
    expect_lt(fit$loglik, m@logLik + 0.01)
    no_icpt <- ridge_moe(cbind(NPreg$x, NPreg$x^2), NPreg$yn)
    expect_identical(attr(logLik(no_icpt), "df"), 8L)
})

test_that("predictions are the coefficients applied by hand, on new factor levels too", {
    d <- two_regimes(150, seed = 8)
    d$g <- factor(rep(c("u", "v", "w"), 50))
    d$x <- d$x + 0.5
    fit <- ridge_moe(y ~ log(x) + g, data = d)
    nd <- data.frame(x = c(0.7, 3, 9), g = factor(c("w", "u", "w")),
                     y = c(2, 5, 1), row.names = c("a", "b", "c"))
    X <- cbind(1, log(nd$x), nd$g == "v", nd$g == "w")
    b <- coef(fit, "experts")
    means <- X %*% b
    q0 <- plogis(fit$gate_split$intercept + drop(X %*% fit$gate_split$coef))
    expect_equal(unname(predict(fit, nd, type = "experts")), unname(means),
                 tolerance = 1e-14)
    expect_equal(unname(predict(fit, nd, type = "gate")), unname(cbind(q0, 1 - q0)),
                 tolerance = 1e-14)
    mix <- q0 * means[, 1] + (1 - q0) * means[, 2]
    expect_equal(unname(predict(fit, nd)), mix, tolerance = 1e-14)
    expect_identical(names(predict(fit, nd)), c("a", "b", "c"))
    expect_equal(unname(predict(fit, nd, type = "posterior")),
                 unname(fit_rows(fit, X, nd$y)$posterior), tolerance = 1e-12)
    expect_error(predict(fit, nd[, c("x", "g")], type = "posterior"),
                 "needs the response")

    # On the data of the fit, predict, fitted and residuals agree.
    for (type in c("response", "experts"))
        expect_equal(predict(fit, d, type = type), fitted(fit, type),
                     tolerance = 1e-13)
    expect_equal(residuals(fit), d$y - fitted(fit), tolerance = 1e-13)
    expect_equal(residuals(fit, "experts"), d$y - fitted(fit, "experts"),
                 tolerance = 1e-13)
    expect_equal(predict(fit, d, type = "posterior"), fit$posterior,
                 tolerance = 1e-12)
    expect_identical(predict(fit, type = "posterior"), fit$posterior)
    expect_identical(unname(fit$cluster),
                     unname(ifelse(fit$posterior[, 1] >= 0.5, 1L, 2L)))

    # The matrix interface takes a matrix of the fit's columns.
    X <- model.matrix(~ log(x) + g, d)
    fm <- ridge_moe(X, d$y)
    expect_equal(predict(fm, X[1:4, ]), fitted(fm)[1:4], tolerance = 1e-13)
    expect_equal(predict(fm, X[1:4, ], type = "posterior", y = d$y[1:4]),
                 fm$posterior[1:4, ], tolerance = 1e-12)
    expect_error(predict(fm, as.data.frame(X)), "'newdata' must be a numeric matrix")
})

test_that("na.exclude pads fitted, residuals and predict as lm does", {
    d <- two_regimes(60, seed = 2)
    d$y[c(5, 17)] <- NA
    fit <- ridge_moe(y ~ x, data = d, na.action = na.exclude)
    ref <- lm(y ~ x, data = d, na.action = na.exclude)
    expect_identical(is.na(fitted(fit)), is.na(fitted(ref)))
    expect_identical(is.na(residuals(fit)), is.na(residuals(ref)))
    expect_identical(names(fitted(fit)), names(fitted(ref)))
    expect_identical(dim(predict(fit, type = "gate")), c(60L, 2L))
    expect_identical(nrow(residuals(fit, "experts")), 60L)
})

test_that("standardised fits do not depend on the units of the data", {
    d <- two_regimes(200, seed = 4)
    base <- ridge_moe(y ~ x, data = d)
    # x as a year, y in other units: the routine sees the same numbers
    moved <- ridge_moe(I(y * 1000) ~ I(1990 + 2 * x), data = d)
    expect_equal(moved$posterior, base$posterior, tolerance = 1e-8)
    expect_equal(moved$loglik, base$loglik - 200 * log(1000), tolerance = 1e-10)
    expect_equal(sigma(moved), 1000 * sigma(base), tolerance = 1e-8)
    expect_equal(coef(moved, "experts")[2, ], 1000 * coef(base, "experts")[2, ] / 2, tolerance = 1e-8)
    expect_equal(predict(moved, d), 1000 * predict(base, d), tolerance = 1e-8)
    expect_equal(moved$decrement, base$decrement, tolerance = 1e-4)
    expect_true(base$converged)
    # a start given on the data's scale is the start the fit reports, and
    # reproduces the fit
    again <- ridge_moe(y ~ x, data = d, start = base$start)
    expect_equal(coef(again, "experts"), coef(base, "experts"), tolerance = 1e-12)

    # the map and its inverse
    x <- cbind(1, d$x, d$x^2)
    sc <- quorvane:::standardize_design(x, d$y, TRUE,
                                        quorvane:::design_facts(x))$scaling
    th <- c(1, 2, 3, -1, 0.5, 0.25, 0.7, 0.3, -2, 1, 0.1)
    expect_equal(quorvane:::theta_to_routine(
        quorvane:::theta_to_original(th, sc), sc), th, tolerance = 1e-14)
    # a full set of dummies spans the constant: the other columns are
    # centred, and the log-odds shift is split between c and the dummies
    d$g <- factor(rep(c("a", "b"), 100))
    facts <- quorvane:::design_facts(model.matrix(~ g - 1 + x, d))
    expect_equal(facts$span, c(1, 1, 0))
    dum <- ridge_moe(y ~ g - 1 + x, data = d)
    expect_equal(dum$internal$scaling$center, c(0, 0, mean(d$x)))
    expect_identical(attr(logLik(dum), "df"), 3L * 3L + 2L - 1L)
})

test_that("the Newton decrement is the direct likelihood's, on the data's scale", {
    d <- two_regimes(120, seed = 6)
    x <- cbind(1, d$x)
    # three passes: far enough from the optimum for a decrement well above
    # the finite differences' noise
    expect_warning(fit <- ridge_moe(x, d$y, control = list(maxit = 3)),
                   "not at a stationary point")
    sc <- fit$internal$scaling
    objective <- function(th) {
        ll <- theta_loglik(th, x, d$y)
        r <- quorvane:::theta_to_routine(th, sc)
        ll - fit$lambda / 2 * sum(r[6:8]^2)
    }
    th <- unname(c(fit$coefficients, fit$sigma, fit$gate_split$intercept, fit$gate_split$coef))
    h <- 1e-4 * pmax(1, abs(th))
    grad <- vapply(1:8, function(j) {
        e <- replace(double(8), j, h[j])
        (objective(th + e) - objective(th - e)) / (2 * h[j])
    }, 0)
    hess <- matrix(0, 8, 8)
    for (j in 1:8) for (k in 1:8) {
        ej <- replace(double(8), j, h[j])
        ek <- replace(double(8), k, h[k])
        hess[j, k] <- (objective(th + ej + ek) - objective(th + ej - ek) -
                       objective(th - ej + ek) + objective(th - ej - ek)) /
            (4 * h[j] * h[k])
    }
    expect_gt(fit$decrement, 0.01)
    expect_false(fit$converged)
    expect_equal(fit$decrement, drop(grad %*% solve(-hess, grad)),
                 tolerance = 1e-4)
})

test_that("a gate stopped past a linear predictor of 37 is not called converged", {
    # The experts split exactly at x = 5: with little penalty the gate's
    # optimum lies where the routine's reference probability rounds to 0,
    # its trials are all rejected, and it stops short of stationarity.
    set.seed(2)
    x <- runif(400, 0, 10)
    d <- data.frame(x, y = ifelse(x > 5, 1 + 1.5 * x, 9 - 0.8 * x) +
                        rnorm(400, sd = 0.3))
    expect_warning(stuck <- ridge_moe(y ~ x, data = d, lambda = 1e-4),
                   "not at a stationary point")
    expect_false(stuck$converged)
    expect_gt(max(abs(qlogis(stuck$gate_prob[, 1]))), 37)
    expect_output(print(stuck), "Not converged")
    ok <- ridge_moe(y ~ x, data = d, lambda = 1)
    expect_true(ok$converged)
})

test_that("a fit has the same components whatever its course", {
    d <- two_regimes(80, seed = 12)
    d$o <- rep(0.5, 80)
    fits <- list(
        matrix = ridge_moe(cbind(1, d$x), d$y),
        formula = ridge_moe(y ~ x, data = d),
        offset = ridge_moe(y ~ x + offset(o), data = d, model = FALSE,
                           keep.response = FALSE),
        wall = suppressWarnings(ridge_moe(weight ~ height,
                                          data = datasets::women,
                                          lambda = 1e-4)),
        given = ridge_moe(y ~ x, data = d,
                          start = list(beta1 = c(0, 1), beta2 = c(5, 0))))
    for (nm in names(fits))
        expect_identical(names(fits[[nm]]), names(fits$formula), label = nm)
    expect_identical(names(fits$formula$internal),
                     c("information", "scaling", "screen", "problem"))
    expect_null(fits$matrix$terms)
    expect_null(fits$formula$offset)
    expect_identical(fits$offset$offset, d$o)
    expect_null(fits$offset$model)
    expect_null(fits$given$internal$screen)
    expect_s3_class(fits$formula$internal$screen, "data.frame")
    expect_null(fits$formula$wall)
    expect_false(is.null(fits$wall$wall))
})

d <- two_regimes(60, seed = 5)

rownames(d) <- paste0("obs", seq_len(nrow(d)))

test_that("an offset is honoured: the fit of y - offset, fitted values shifted", {
    d$o <- sin(seq_len(nrow(d)))
    d$z <- d$y - d$o
    with_offset <- ridge_moe(y ~ x + offset(o), data = d)
    shifted <- ridge_moe(z ~ x, data = d)
    expect_true(same_bits(coef(with_offset, "experts"), coef(shifted, "experts")))
    expect_true(same_bits(coef(with_offset, "gate"), coef(shifted, "gate")))
    expect_identical(with_offset$offset, d$o)
    expect_identical(fitted(with_offset, "experts"),
                     fitted(shifted, "experts") + d$o)
    expect_equal(fitted(with_offset), fitted(shifted) + d$o)
    expect_identical(residuals(with_offset, "experts"),
                     residuals(shifted, "experts"))
    expect_null(shifted$offset)
    # predictions for new data carry the offset the same way
    expect_identical(predict(with_offset, d, type = "experts"),
                     fitted(with_offset, "experts"))
    expect_identical(predict(with_offset, d, type = "posterior"),
                     predict(shifted, d, type = "posterior"))
    expect_identical(predict(with_offset, d, type = "gate"),
                     predict(shifted, d, type = "gate"))
    # An offset of 2 x is a slope of 2 taken out of both experts: the two
    # fits, run to their common fixed point, describe the same mixture
    # (their starts differ, so not to the last bit).
    ctl <- list(tol = 1e-20, maxit = 5000)
    free <- ridge_moe(y ~ x, data = d, control = ctl)
    fixed2 <- ridge_moe(y ~ x + offset(2 * x), data = d, control = ctl)
    # (the two screened starts may also label the experts the other way)
    by_intercept <- function(b) unname(b[, order(b[1L, ]), drop = FALSE])
    expect_equal(by_intercept(coef(fixed2, "experts") + rbind(0, c(2, 2))),
                 by_intercept(coef(free, "experts")), tolerance = 1e-8)
    expect_equal(fitted(fixed2), fitted(free), tolerance = 1e-8)
    expect_equal(fixed2$loglik, free$loglik, tolerance = 1e-10)
    # missing offsets are handled by na.action like any other variable
    dn <- d
    dn$o[4] <- NA
    ex <- ridge_moe(y ~ x + offset(o), data = dn, na.action = na.exclude)
    expect_identical(ex$n, 59L)
    expect_true(all(is.na(fitted(ex, "experts")["obs4", ])))
    dn$o[4] <- Inf
    expect_error(ridge_moe(y ~ x + offset(o), data = dn),
                 "the offset of 'formula' contains infinite values")
})
