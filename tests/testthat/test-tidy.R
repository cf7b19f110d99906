# The tidy verbs: their columns and their agreement with summary(),
# confint(), logLik() and the fit's own rows.

td_data <- two_regimes(70, seed = 41)

test_that("tidy, glance and augment are registered on generics and say what summary says", {
    skip_if_not_installed("generics")
    fit <- ridge_moe(y ~ x, data = td_data, lambda = 3)
    td <- generics::tidy(fit, conf.int = TRUE, conf.level = 0.9)
    expect_identical(names(td), c("term", "component", "estimate",
                                  "std.error", "statistic", "p.value", "pull",
                                  "conf.low", "conf.high"))
    s <- summary(fit)
    tab <- coef(s)
    expect_identical(td$estimate, unname(tab[, "Estimate"]))
    expect_identical(td$std.error, unname(tab[, "Std. Error"]))
    expect_identical(td$p.value, unname(tab[, "Pr(>|z|)"]))
    expect_identical(td$component,
                     c("expert1", "expert1", "expert2", "expert2", "sigma",
                       "gate", "gate"))
    expect_identical(td$term[c(1, 2, 5, 6)], c("(Intercept)", "x", "sigma",
                                               "(Intercept)"))
    expect_equal(cbind(td$conf.low, td$conf.high),
                 unname(confint(fit, level = 0.9)))
    expect_equal(td$pull, penalty_pull(fit)$pull)
    expect_equal(generics::tidy(fit, target = "unpenalised")$estimate,
                 penalty_pull(fit)$debiased)
    tu <- generics::tidy(fit, conf.int = TRUE, target = "unpenalised")
    expect_equal(cbind(tu$conf.low, tu$conf.high),
                 unname(confint(fit, target = "unpenalised")))
    expect_identical(names(generics::tidy(fit))[7], "pull")

    gl <- generics::glance(fit)
    expect_identical(nrow(gl), 1L)
    expect_true(all(c("logLik", "AIC", "BIC", "nobs", "sigma", "lambda",
                      "converged") %in% names(gl)))
    expect_identical(gl$logLik, as.numeric(logLik(fit)))
    expect_identical(gl$AIC, AIC(fit))
    expect_identical(gl$BIC, BIC(fit))
    expect_identical(gl$nobs, nobs(fit))
    expect_identical(gl$sigma, sigma(fit))
    expect_identical(gl$lambda, 3)
    expect_true(gl$converged)
})

test_that("augment adds the fitted values, residuals, posterior and cluster to the fit's rows", {
    skip_if_not_installed("generics")
    d <- td_data
    d$y[3] <- NA
    fits <- list(
        formula = ridge_moe(y ~ x, data = d, na.action = na.exclude),
        matrix = ridge_moe(cbind(one = 1, x = td_data$x), td_data$y))
    for (name in names(fits)) {
        fit <- fits[[name]]
        au <- generics::augment(fit)
        expect_true(all(c(".fitted", ".resid", ".posterior1", ".posterior2",
                          ".cluster") %in% names(au)), label = name)
        expect_identical(au$.fitted, unname(fitted(fit)), label = name)
        expect_identical(au$.resid, unname(residuals(fit)), label = name)
        post <- napredict(fit$na.action, fit$posterior)
        expect_identical(au$.posterior1, unname(post[, 1]), label = name)
        expect_identical(au$.cluster,
                         unname(napredict(fit$na.action, fit$cluster)),
                         label = name)
    }
    au <- generics::augment(fits$formula)
    expect_identical(nrow(au), nrow(d))
    expect_true(is.na(au$.fitted[3]) && is.na(au$y[3]))
    expect_equal(au$x[-3], d$x[-3])
    # given data are used as they are; new data get predictions
    au <- generics::augment(fits$formula, data = d)
    expect_identical(au$x, d$x)
    expect_error(generics::augment(fits$formula, data = d[-1, ]),
                 "'data' has 69 rows", fixed = TRUE)
    an <- generics::augment(fits$formula, newdata = td_data[1:5, ])
    expect_equal(an$.fitted, unname(predict(fits$formula, td_data[1:5, ])))
    expect_equal(an$.posterior1,
                 unname(predict(fits$formula, td_data[1:5, ], type = "posterior",
                                y = td_data$y[1:5])[, 1]))
    expect_equal(an$.resid, td_data$y[1:5] - an$.fitted)
})
