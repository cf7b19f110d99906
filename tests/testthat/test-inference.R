# The penalty's pull, the debiased interval and the sandwich covariance
# against Newton steps and numerical Hessians of the log-likelihood summed
# directly from dnorm() and plogis() on the data's scale, and the one rule
# that withholds inference from a fit that is not stationary.

pp_data <- two_regimes(80, seed = 11)
pp_data$z <- cos(pp_data$x) + 0.05 * seq_len(80) / 80

# The reported parameters phi as a theta for direct_objective(): where the
# columns span the constant (here an intercept column) the gate's own
# intercept is folded into the slopes, so it is 0 in theta.
phi_to_theta <- function(phi, fit)
{
    p <- fit$p
    if (any(fit$internal$scaling$span != 0))
        append(phi, 0, after = 2 * p + 1)
    else phi
}

pp_cases <- function()
{
    X0 <- cbind(a = pp_data$x, b = pp_data$z)
    list("formula with intercept, standardised, lambda 10" =
             ridge_moe(y ~ x, data = pp_data, lambda = 10),
         "formula with intercept, as measured, lambda 3" =
             ridge_moe(y ~ x, data = pp_data, lambda = 3, standardize = FALSE),
         "matrix without intercept, standardised, lambda 5" =
             ridge_moe(X0, pp_data$y, lambda = 5))
}

test_that("the pull is the Newton step of the unpenalised log-likelihood and the debiased interval uses its inverse Hessian", {
    X0 <- cbind(a = pp_data$x, b = pp_data$z)
    fits <- pp_cases()
    for (name in names(fits)) {
        fit <- fits[[name]]
        expect_true(fit$converged, label = name)
        x <- if (is.null(fit$terms)) X0 else model.matrix(fit$terms, pp_data)
        pt <- penalty_pull(fit, steps = 1)
        phi <- pt$estimate
        f <- function(ph) direct_objective(phi_to_theta(ph, fit), x,
                                           pp_data$y, 0)
        H <- -numeric_hessian(f, phi)
        step <- solve(H, numeric_gradient(f, phi))
        expect_equal(pt$move, step, tolerance = 1e-4, label = name)
        expect_equal(pt$std.error.unpenalised, sqrt(diag(solve(H))),
                     tolerance = 1e-4, label = name)
        expect_equal(pt$pull, unname(pt$move / sqrt(diag(vcov(fit)))),
                     label = name)
        # the gate is pulled towards 0: the step moves it away
        gate <- grepl("^gate:", rownames(pt))
        expect_true(sum(abs(pt$debiased[gate])) > sum(abs(phi[gate])),
                    label = name)
        # Wald intervals but for sigma's, which is on the log scale under
        # both targets (test-identifiable.R)
        ci <- confint(fit, target = "unpenalised", level = 0.9, steps = 1)
        q <- qnorm(0.95)
        w <- rownames(pt) != "sigma"
        expect_equal(unname(ci[w, ]),
                     unname(cbind(phi + step, phi + step) +
                            q * outer(sqrt(diag(solve(H))), c(-1, 1)))[w, ],
                     tolerance = 1e-4, label = name)
        expect_identical(unname(ci[w, 1]),
                         (pt$debiased - q * pt$std.error.unpenalised)[w])
        # a second step from the first's end, with the information there
        phi1 <- phi + step
        H1 <- -numeric_hessian(f, phi1)
        phi2 <- phi1 + solve(H1, numeric_gradient(f, phi1))
        p2 <- penalty_pull(fit)
        expect_equal(p2$debiased, unname(phi2), tolerance = 1e-4, label = name)
        expect_equal(p2$std.error.unpenalised, sqrt(diag(solve(H1))),
                     tolerance = 1e-4, label = name)
        expect_identical(p2$move, pt$move)
        expect_identical(unname(confint(fit, target = "unpenalised")[, 2]),
                         p2$conf.high)
    }
})

test_that("the sandwich covariance is J^-1 I J^-1 of numerical Hessians on the data's scale", {
    X0 <- cbind(a = pp_data$x, b = pp_data$z)
    fits <- pp_cases()
    for (name in names(fits)) {
        fit <- fits[[name]]
        x <- if (is.null(fit$terms)) X0 else model.matrix(fit$terms, pp_data)
        theta <- fit_theta(fit)
        to_routine <- function(t) quorvane:::theta_to_routine(t, fit$internal$scaling)
        fp <- function(t) direct_objective(t, x, pp_data$y, fit$lambda,
                                           penalised = to_routine)
        fu <- function(t) direct_objective(t, x, pp_data$y, 0)
        Jinv <- solve(-numeric_hessian(fp, theta))
        S <- Jinv %*% -numeric_hessian(fu, theta) %*% Jinv
        L <- quorvane:::reported_parameters(fit)$L
        got <- vcov(fit, type = "sandwich")
        expect_equal(unname(got), unname(L %*% S %*% t(L)), tolerance = 1e-4,
                     label = name)
        expect_identical(dimnames(got), dimnames(vcov(fit)))
        # the penalty's curvature makes the sandwich the smaller
        expect_true(all(diag(got) <= diag(vcov(fit)) * (1 + 1e-8)),
                    label = name)
    }
})

test_that("summary shows the pull and says when the penalty pulls an estimate too far", {
    weak <- ridge_moe(y ~ x, data = pp_data, lambda = 1e-6)
    strong <- ridge_moe(y ~ x, data = pp_data, lambda = 30)
    for (fit in list(weak, strong)) {
        s <- summary(fit)
        pt <- penalty_pull(fit)
        expect_equal(unname(s$pull), pt$pull)
        expect_identical(names(s$pull), rownames(coef(s)))
    }
    expect_true(max(abs(penalty_pull(weak)$pull)) < 1e-3)
    expect_true(max(abs(penalty_pull(strong)$pull)) > 0.5)
    out_weak <- paste(capture.output(print(summary(weak))), collapse = "\n")
    out_strong <- paste(capture.output(print(summary(strong))), collapse = "\n")
    for (out in list(out_weak, out_strong))
        expect_true(grepl("Pull", out, fixed = TRUE))
    expect_false(grepl("The penalty pulls", out_weak, fixed = TRUE))
    expect_true(grepl("The penalty pulls", out_strong, fixed = TRUE))
    expect_true(grepl("gate:x", out_strong, fixed = TRUE))
    expect_true(grepl('target = "unpenalised"', out_strong, fixed = TRUE))
})

test_that("bad arguments of the new choices stop with an error naming them", {
    fit <- ridge_moe(y ~ x, data = pp_data)
    cases <- list(
        list(quote(vcov(fit, type = "robust")), "'type' must be one of"),
        list(quote(confint(fit, target = "truth")), "'target' must be one of"),
        list(quote(confint(fit, method = "profile")), "'method' must be one of"),
        list(quote(penalty_pull(fit, level = 2)), "'level' must be below 1"),
        list(quote(confint(fit, target = "unpenalised", steps = 0)),
             "'steps' must be a whole number from 1 to 100"),
        list(quote(penalty_pull(lm(y ~ x, pp_data))), "'object' must be"))
    for (k in cases)
        expect_error(eval(k[[1]]), k[[2]], fixed = TRUE,
                     label = deparse(k[[1]]))
})

test_that("a fit that is not stationary shows its estimates and no inference, with the reason", {
    fit <- suppressWarnings(ridge_moe(y ~ x, data = pp_data, lambda = 2,
                                      control = list(maxit = 2)))
    expect_false(fit$converged)
    reason <- quorvane:::inference_barrier(fit)
    expect_match(reason, "not at a stationary point", fixed = TRUE)
    expect_match(reason, "control$maxit", fixed = TRUE)
    good <- ridge_moe(y ~ x, data = pp_data, lambda = 2)
    expect_null(quorvane:::inference_barrier(good))

    expect_warning(V <- vcov(fit), reason, fixed = TRUE)
    expect_true(all(is.na(V)))
    expect_warning(V <- vcov(fit, type = "sandwich"), reason, fixed = TRUE)
    expect_true(all(is.na(V)))
    expect_warning(s <- summary(fit), reason, fixed = TRUE)
    tabs <- coef(s)
    expect_true(all(is.finite(tabs[, "Estimate"])))
    expect_true(all(is.na(tabs[, -1])))
    expect_true(is.na(s$sigma[["Std. Error"]]))
    out <- capture.output(print(s))
    expect_identical(sum(grepl("cannot be trusted", out, fixed = TRUE)), 1L)
    for (target in c("penalised", "unpenalised")) {
        expect_warning(ci <- confint(fit, target = target), reason,
                       fixed = TRUE)
        expect_true(all(is.na(ci)), label = target)
    }
    expect_warning(pt <- penalty_pull(fit), NA)
    expect_identical(attr(pt, "reason"), reason)
    expect_true(all(is.na(pt$move)))
    nd <- data.frame(x = c(2, 8))
    for (type in c("response", "gate")) {
        expect_warning(pr <- predict(fit, nd, type = type, se.fit = TRUE),
                       reason, fixed = TRUE)
        expect_true(all(is.na(pr$se.fit)), label = type)
        expect_true(all(is.finite(pr$fit)), label = type)
    }
    # both intervals: the prediction interval carries the estimates'
    # uncertainty, which the rule withholds
    for (interval in c("confidence", "prediction")) {
        expect_warning(pr <- predict(fit, nd, interval = interval), reason,
                       fixed = TRUE)
        expect_true(all(is.na(pr[, c("lwr", "upr")])), label = interval)
        expect_true(all(is.finite(pr[, "fit"])), label = interval)
    }
})

test_that("tidy follows the no-inference rule and the steps stop where the unpenalised information fails", {
    skip_if_not_installed("generics")
    fit <- suppressWarnings(ridge_moe(y ~ x, data = pp_data, lambda = 2,
                                      control = list(maxit = 2)))
    expect_warning(td <- generics::tidy(fit, conf.int = TRUE),
                   "not at a stationary point", fixed = TRUE)
    expect_true(all(is.finite(td$estimate)))
    expect_true(all(is.na(td[, c("std.error", "statistic", "p.value",
                                 "conf.low", "conf.high")])))
})

test_that("where the unpenalised information is not positive definite the pull and debiased intervals are NA with the reason", {
    fit <- ridge_moe(y ~ x, data = pp_data, lambda = 2)
    # the information the fit keeps less a penalty far above its own: the
    # log-likelihood alone then has negative curvature in the gate
    bent <- fit
    bent$lambda <- 1e6
    expect_warning(ci <- confint(bent, target = "unpenalised"),
                   "without the penalty is not positive definite", fixed = TRUE)
    expect_true(all(is.na(ci)))
    pt <- penalty_pull(bent)
    expect_match(attr(pt, "reason"), "not positive definite", fixed = TRUE)
    expect_true(all(is.na(pt[, c("move", "pull", "debiased", "conf.low")])))
    s <- expect_silent(summary(bent))
    expect_identical(s$coefficients, summary(fit)$coefficients)
    out <- capture.output(print(s))
    expect_true(any(grepl("No pull of the penalty", out, fixed = TRUE)))
    expect_false(any(grepl("Pull", out, fixed = TRUE)))
})

test_that("vcov takes target and steps as confint takes them", {
    fit <- ridge_moe(y ~ x, data = pp_data, lambda = 10)
    x <- model.matrix(fit)
    phi <- coef(fit)
    f <- function(ph) direct_objective(phi_to_theta(ph, fit), x, pp_data$y, 0)
    # the debiased estimate's covariance: the inverse Hessian of the
    # unpenalised log-likelihood where its last Newton step starts
    H <- -numeric_hessian(f, phi)
    V1 <- vcov(fit, target = "unpenalised", steps = 1)
    expect_identical(dimnames(V1), dimnames(vcov(fit)))
    expect_equal(unname(V1), solve(H), tolerance = 1e-4)
    phi1 <- phi + solve(H, numeric_gradient(f, phi))
    expect_equal(unname(vcov(fit, target = "unpenalised")),
                 solve(-numeric_hessian(f, phi1)), tolerance = 1e-4)
    expect_identical(vcov(fit, target = "penalised"), vcov(fit))
    # the bootstrap's replicates for the target, as boot_ridge_moe() draws
    # them from the same seed
    set.seed(3)
    Vb <- vcov(fit, type = "bootstrap", target = "unpenalised", steps = 1,
               R = 5, sim = "case")
    set.seed(3)
    b <- boot_ridge_moe(fit, R = 5, sim = "case", target = "unpenalised",
                        steps = 1)
    expect_identical(Vb, vcov(b))
    set.seed(3)
    expect_false(identical(Vb, vcov(fit, type = "bootstrap", R = 5,
                                    sim = "case")))
    cases <- list(
        list(quote(vcov(fit, type = "sandwich", target = "unpenalised")),
             "type = \"sandwich\" is the sampling covariance of the penalised estimate"),
        list(quote(vcov(fit, target = "truth")), "'target' must be one of"),
        list(quote(vcov(fit, target = "unpenalised", steps = 0)),
             "'steps' must be a whole number from 1 to 100, not 0"),
        list(quote(vcov(fit, type = "bootstrap", target = "truth", R = 5)),
             "'target' must be one of"),
        list(quote(vcov(fit, type = "bootstrap", R = 5, targte = "unpenalised")),
             "unknown argument: targte"))
    for (k in cases)
        expect_error(eval(k[[1]]), k[[2]], fixed = TRUE,
                     label = deparse(k[[1]]))
})
