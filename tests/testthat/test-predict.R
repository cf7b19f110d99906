# predict()'s standard errors and intervals against a numerical delta
# method: finite differences of the prediction computed directly from the
# parameters, with the covariance of a numerical Hessian of the penalised
# log-likelihood.

ps_data <- two_regimes(90, seed = 21)

test_that("predict's standard errors are the numerical delta method's", {
    skip_under_valgrind("numerical derivatives in R around fits that the other tests here make under memcheck")
    X0 <- cbind(one = 1, x = ps_data$x)
    fits <- list(
        "formula, standardised, lambda 4" =
            ridge_moe(y ~ x, data = ps_data, lambda = 4),
        "matrix, as measured, lambda 1" =
            ridge_moe(X0, ps_data$y, standardize = FALSE))
    xs <- c(0.5, 3, 6.5, 9.5)
    for (name in names(fits)) {
        fit <- fits[[name]]
        x <- cbind(1, ps_data$x)
        theta <- fit_theta(fit)
        to_routine <- function(t) quorvane:::theta_to_routine(t, fit$internal$scaling)
        f <- function(t) direct_objective(t, x, ps_data$y, fit$lambda,
                                          penalised = to_routine)
        V <- solve(-numeric_hessian(f, theta))
        xn <- cbind(one = 1, x = xs)
        gate <- function(t) plogis(t[6] + drop(xn %*% t[7:8]))
        mean_of <- function(t) {
            q <- gate(t)
            q * drop(xn %*% t[1:2]) + (1 - q) * drop(xn %*% t[3:4])
        }
        jac <- function(h) sapply(seq_along(theta), function(j) {
            e <- replace(0 * theta, j, 1e-6 * max(1, abs(theta[j])))
            (h(theta + e) - h(theta - e)) / (2 * e[j])
        })
        se_num <- function(h) { G <- jac(h); sqrt(rowSums((G %*% V) * G)) }
        nd <- if (is.null(fit$terms)) xn else data.frame(x = xs)
        pr <- predict(fit, nd, se.fit = TRUE)
        expect_equal(unname(pr$fit), mean_of(theta), label = name)
        expect_equal(unname(pr$se.fit), se_num(mean_of), tolerance = 1e-4,
                     label = name)
        expect_identical(pr$residual.scale, sigma(fit))
        pg <- predict(fit, nd, type = "gate", se.fit = TRUE)
        expect_equal(unname(pg$fit[, 1]), gate(theta), label = name)
        expect_equal(unname(pg$se.fit), se_num(gate), tolerance = 1e-4,
                     label = name)
        # the mean's interval: the 5% and 95% points of m(theta) for theta
        # normal about the estimate with the numerical covariance, the
        # probability below a value integrated over the gate's predictor
        # (given it, m is normal)
        q <- qnorm(0.95)
        ci <- predict(fit, nd, interval = "confidence", level = 0.9)
        expect_identical(colnames(ci), c("fit", "lwr", "upr"))
        expect_identical(unname(ci[, "fit"]), unname(pr$fit))
        below <- function(v, i) {
            L <- rbind(c(xn[i, ], 0, 0, 0, 0, 0, 0),
                       c(0, 0, xn[i, ], 0, 0, 0, 0),
                       c(0, 0, 0, 0, 0, 1, xn[i, ]))
            mh <- drop(L %*% theta)
            S <- L %*% V %*% t(L)
            b <- S[1:2, 3] / S[3, 3]
            C <- S[1:2, 1:2] - tcrossprod(S[1:2, 3]) / S[3, 3]
            integrate(function(e) vapply(e, function(e1) {
                g <- plogis(e1)
                mu <- mh[1:2] + b * (e1 - mh[3])
                w <- c(g, 1 - g)
                pnorm(v, sum(w * mu), sqrt(drop(w %*% C %*% w)))
            }, 0) * dnorm(e, mh[3], sqrt(S[3, 3])),
            mh[3] - 12 * sqrt(S[3, 3]), mh[3] + 12 * sqrt(S[3, 3]),
            rel.tol = 1e-10)$value
        }
        # (predict()'s average over eta is exact to half its step of
        # probability, 1 / 800)
        for (i in seq_along(xs)) {
            expect_lt(abs(below(ci[i, "lwr"], i) - 0.05), 1e-3,
                      label = paste(name, i))
            expect_lt(abs(below(ci[i, "upr"], i) - 0.95), 1e-3,
                      label = paste(name, i))
        }
        # not the symmetric interval about the mean: at the gate's edge the
        # interval reaches further toward the other expert
        expect_gt(max(abs((ci[, "upr"] - pr$fit) - (pr$fit - ci[, "lwr"]))),
                  0.05 * max(pr$se.fit))
        eta <- theta[6] + drop(xn %*% theta[7:8])
        se_eta <- se_num(function(t) t[6] + drop(xn %*% t[7:8]))
        gi <- predict(fit, nd, type = "gate", interval = "confidence",
                      level = 0.9)
        expect_equal(unname(gi[, "lwr"]), plogis(eta - q * se_eta),
                     tolerance = 1e-5, label = name)
        expect_equal(unname(gi[, "upr"]), plogis(eta + q * se_eta),
                     tolerance = 1e-5, label = name)
        expect_true(all(gi[, "lwr"] < gi[, "fit"] & gi[, "fit"] < gi[, "upr"]))
    }
})

test_that("standard errors of the fit's own rows match those of the same rows as new data", {
    d <- ps_data
    d$y[c(4, 40)] <- NA
    fit <- ridge_moe(y ~ x, data = d, lambda = 2, na.action = na.exclude)
    own <- predict(fit, se.fit = TRUE)
    again <- predict(fit, d, se.fit = TRUE)
    expect_length(own$se.fit, nrow(d))
    expect_true(all(is.na(own$se.fit[c(4, 40)])))
    keep <- -c(4, 40)
    expect_equal(own$fit[keep], again$fit[keep])
    expect_equal(own$se.fit[keep], again$se.fit[keep])
    expect_equal(predict(fit), own$fit)
})

test_that("se.fit, interval and level are checked before any work", {
    fit <- ridge_moe(y ~ x, data = ps_data)
    nd <- data.frame(x = 1)
    cases <- list(
        list(quote(predict(fit, nd, se.fit = NA)), "'se.fit' must be TRUE or FALSE"),
        list(quote(predict(fit, nd, interval = "tolerance")),
             "'interval' must be one of"),
        list(quote(predict(fit, nd, type = "gate", interval = "prediction")),
             "interval = \"prediction\" is for type = \"response\""),
        list(quote(predict(fit, nd, interval = "prediction", level = 1)),
             "'level' must be below 1"),
        list(quote(predict(fit, nd, type = "experts", se.fit = TRUE)),
             "available for type = \"response\" and type = \"gate\""),
        list(quote(predict(fit, nd, interval = "confidence", level = 1)),
             "'level' must be below 1"))
    for (k in cases)
        expect_error(eval(k[[1]]), k[[2]], fixed = TRUE,
                     label = deparse(k[[1]]))
})

test_that("no new row gives empty answers without a warning", {
    fit <- ridge_moe(y ~ x, data = ps_data)
    none <- data.frame(x = numeric(0))
    expect_no_warning(r <- predict(fit, none, se.fit = TRUE))
    expect_identical(r$fit, numeric(0))
    expect_identical(r$se.fit, numeric(0))
    expect_identical(r$residual.scale, sigma(fit))
    expect_no_warning(g <- predict(fit, none, type = "gate", se.fit = TRUE))
    expect_identical(g$se.fit, numeric(0))
    for (iv in c("confidence", "prediction")) {
        expect_no_warning(ci <- predict(fit, none, interval = iv))
        expect_identical(dim(ci), c(0L, 3L), label = iv)
    }
    expect_no_warning(ci <- predict(fit, none, type = "gate",
                                    interval = "confidence"))
    expect_identical(dim(ci), c(0L, 3L))
})
