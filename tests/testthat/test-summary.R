# Standard errors, summary and confint against the inverse of a numerical
# Hessian of the penalised log-likelihood summed directly on the data's
# scale; plots drawn to PNG files.

se_data <- two_regimes(70, seed = 5)
se_data$z <- sin(se_data$x) + 0.1 * seq_len(70) / 70
se_data$f <- factor(rep(c("a", "b"), 35))

# The gate reported with the intercept folded into the span's columns
# (x w = 1), or listed first when the columns do not span the constant.
reported_map <- function(fit)
{
    p <- fit$p
    m <- 3 * p + 2
    L <- diag(m)
    w <- fit$internal$scaling$span
    if (any(w != 0)) {
        L[2 * p + 2 + 1:p, 2 * p + 2] <- w
        L <- L[-(2 * p + 2), ]
    }
    L
}

test_that("vcov is the inverse numerical Hessian of the direct penalised likelihood", {
    X0 <- cbind(a = se_data$x, b = se_data$z)
    cases <- list(
        "formula with intercept, standardised" =
            ridge_moe(y ~ x, data = se_data),
        "formula with intercept, as measured, lambda 2" =
            ridge_moe(y ~ x, data = se_data, lambda = 2, standardize = FALSE),
        "matrix without intercept, standardised, lambda 0.5" =
            ridge_moe(X0, se_data$y, lambda = 0.5),
        "matrix without intercept, as measured" =
            ridge_moe(X0, se_data$y, standardize = FALSE),
        "formula with a full set of dummies, standardised" =
            ridge_moe(y ~ 0 + f + x, data = se_data))
    for (name in names(cases)) {
        fit <- cases[[name]]
        x <- if (is.null(fit$terms)) X0 else model.matrix(fit$terms, se_data)
        theta <- fit_theta(fit)
        to_routine <- function(t) quorvane:::theta_to_routine(t, fit$internal$scaling)
        f <- function(t) direct_objective(t, x, se_data$y, fit$lambda,
                                          penalised = to_routine)
        V_num <- solve(-numeric_hessian(f, theta))
        L <- reported_map(fit)
        want <- L %*% V_num %*% t(L)
        got <- vcov(fit)
        expect_equal(unname(got), want, tolerance = 1e-5, label = name)
        expect_true(isSymmetric(got), label = name)
        expect_identical(rownames(got), colnames(got))
    }
})

test_that("summary's tables, intervals and fit statistics follow from vcov", {
    fit <- ridge_moe(y ~ x, data = se_data)
    V <- vcov(fit)
    se <- sqrt(diag(V))
    g <- fit$gate_split$coef + fit$gate_split$intercept * fit$internal$scaling$span
    est <- c(coef(fit, "experts")[, 1], coef(fit, "experts")[, 2], sigma(fit), g)
    s <- summary(fit)
    # one table, a row per parameter, as vcov() names them
    tab <- coef(s)
    expect_identical(rownames(tab), names(se))
    expect_identical(colnames(tab), c("Estimate", "Std. Error", "z value",
                                      "Pr(>|z|)"))
    expect_equal(unname(tab[, "Estimate"]), unname(est))
    expect_equal(unname(tab[, "Std. Error"]), unname(se))
    expect_equal(tab[, "z value"], tab[, 1] / tab[, 2])
    expect_equal(tab[, "Pr(>|z|)"], 2 * pnorm(-abs(tab[, 1] / tab[, 2])))
    expect_identical(rownames(tab)[6:7], c("gate:(Intercept)", "gate:x"))
    expect_equal(unname(s$sigma), c(sigma(fit), se[["sigma"]]))
    expect_equal(s$aic, AIC(fit))
    expect_equal(s$bic, BIC(fit))
    expect_true(s$converged)
    expect_identical(s$cov, V)

    for (level in c(0.95, 0.8)) {
        q <- qnorm(1 - (1 - level) / 2)
        ci <- confint(fit, level = level)
        wald <- cbind(est - q * se, est + q * se)
        # sigma's is on the log scale with its small-sample correction
        # (test-identifiable.R); the others are Wald intervals
        k <- which(names(se) == "sigma")
        expect_equal(unname(ci[-k, ]), unname(wald[-k, ]),
                     label = paste("level", level))
        expect_true(ci[k, 1] < est[k] & est[k] < ci[k, 2])
        expect_identical(rownames(ci), names(se))
    }
    expect_identical(colnames(confint(fit)), c("2.5 %", "97.5 %"))
    expect_identical(confint(fit, c("gate:x", "sigma")),
                     confint(fit)[c("gate:x", "sigma"), ])
    expect_identical(confint(fit, 2), confint(fit)[2, , drop = FALSE])

    out <- paste(capture.output(res <- print(s)), collapse = "\n")
    expect_identical(res, s)
    for (piece in c("Expert 1 coefficients", "Expert 2 coefficients",
                    "Gate coefficients", "Std. Error", "Pr(>|z|)",
                    "sigma", "AIC", "BIC", "converged", "conditional on lambda"))
        expect_true(grepl(piece, out, fixed = TRUE), label = piece)
})

test_that("bad arguments and data that changed since the fit stop with a clear error", {
    d <- se_data
    fit <- ridge_moe(y ~ x, data = d)
    cases <- list(
        list(quote(confint(fit, level = 1)), "'level' must be below 1"),
        list(quote(confint(fit, level = "a")), "'level' must be a single"),
        list(quote(confint(fit, "gate:y")), "'parm' must name parameters"),
        list(quote(confint(fit, 9)), "'parm' must index the parameters 1 to 7"),
        list(quote(vcov(fit, type = 1)), "'type' must be one of"),
        list(quote(vcov(fit, kind = 1)), "unknown argument: kind"),
        list(quote(summary(fit, 1)), "unknown argument"))
    for (k in cases)
        expect_error(eval(k[[1]]), k[[2]], fixed = TRUE,
                     label = deparse(k[[1]]))
    V <- vcov(fit)
    bare <- ridge_moe(y ~ x, data = d, model = FALSE)
    d$x <- d$x + 1
    # vcov() needs only the information the fit keeps, and the plot the
    # design it keeps, with or without the model frame; a fit that keeps
    # neither says which argument keeps them
    expect_identical(vcov(fit), V)
    path <- tempfile(fileext = ".png")
    grDevices::png(path)
    expect_identical(plot(fit), fit)
    expect_identical(plot(bare), bare)
    bare <- ridge_moe(y ~ x, data = d, model = FALSE, keep.data = FALSE)
    expect_error(plot(bare), "keep.data = TRUE", fixed = TRUE)
    grDevices::dev.off()
    unlink(path)
})

test_that("plot draws the data and expert lines, or two diagnostic panels", {
    X0 <- cbind(a = se_data$x, b = se_data$z)
    fits <- list(
        "one covariate besides the intercept" = ridge_moe(y ~ x, data = se_data),
        "two covariates, no intercept" = ridge_moe(X0, se_data$y))
    for (name in names(fits)) {
        path <- tempfile(fileext = ".png")
        grDevices::png(path, width = 600, height = 400)
        res <- plot(fits[[name]])
        grDevices::dev.off()
        expect_identical(res, fits[[name]], label = name)
        expect_true(file.exists(path) && file.size(path) > 0, label = name)
        unlink(path)
    }
})

test_that("standard errors agree with flexmix's refit() on Old Faithful at a vanishing penalty", {
    skip_under_valgrind("a peer comparison whose cost is flexmix's; the fits and vcov are under memcheck in the numerical-Hessian test")
    skip_if_not_installed("flexmix")
    set.seed(1)
    m <- flexmix::flexmix(eruptions ~ waiting, data = faithful, k = 2,
                          model = flexmix::FLXMRglmfix(varFix = TRUE),
                          concomitant = flexmix::FLXPmultinom(~ waiting),
                          control = list(tolerance = 1e-12, iter.max = 2000))
    pa <- flexmix::parameters(m)
    gc <- m@concomitant@coef
    # flexmix's gate gives the log-odds of component 2 against component
    # 1, so component 2 is expert1; started there, the fit stays at
    # flexmix's maximum.
    fit <- ridge_moe(eruptions ~ waiting, data = faithful, lambda = 1e-8,
                     start = list(beta1 = unname(pa[1:2, 2]),
                                  beta2 = unname(pa[1:2, 1]),
                                  sigma = unname(pa[3, 1]),
                                  gate_coef = unname(gc[, 2])))
    expect_true(fit$converged)
    expect_equal(as.numeric(logLik(fit)), m@logLik, tolerance = 1e-4)
    r <- flexmix::refit(m)
    want <- c(r@components[[1]]$Comp.2[, 2], r@components[[1]]$Comp.1[, 2],
              r@concomitant$Comp.2[, 2])
    se <- sqrt(diag(vcov(fit)))
    expect_equal(unname(se[names(se) != "sigma"]), unname(want),
                 tolerance = 0.01)
})

test_that("a fit short of its maximum says so in vcov, summary and confint", {
    fits <- suppressWarnings(list(
        saddle = ridge_moe(y ~ x, data = se_data, control = list(maxit = 0)),
        short = ridge_moe(y ~ x, data = se_data, control = list(maxit = 2))))
    expect_warning(V <- vcov(fits$saddle), "not positive definite")
    expect_true(all(is.na(V)))
    expect_warning(s <- summary(fits$saddle), "standard errors are NA")
    expect_true(all(is.na(coef(s)[, "Std. Error"])))
    expect_warning(ci <- confint(fits$saddle), "intervals are NA")
    expect_true(all(is.na(ci)))
    out <- paste(capture.output(print(s)), collapse = "\n")
    expect_true(grepl("no standard errors", out, fixed = TRUE))

    # short of a stationary point, the one rule withholds every standard
    # error, with the reason
    expect_warning(s <- summary(fits$short), "not at a stationary point")
    expect_false(s$converged)
    expect_true(all(is.na(coef(s)[, "Std. Error"])))
    out <- paste(capture.output(print(s)), collapse = "\n")
    expect_true(grepl("; not converged (Newton decrement", out, fixed = TRUE))
    expect_true(grepl("cannot be trusted", out, fixed = TRUE))
})

test_that("summary() of several starts lists every start's end", {
    set.seed(3)
    fit <- ridge_moe(y ~ x, data = se_data, nstart = 3)
    s <- summary(fit)
    expect_identical(s$starts, fit$starts)
    out <- capture.output(print(s))
    at <- grep("^Starts \\(1 chosen of 3\\):", out)
    expect_length(at, 1L)
    # one printed row per start, objectives as the fit holds them
    rows <- read.table(text = out[at + 1L + 1:3], header = FALSE)
    expect_identical(rows[[3]], fit$starts$run)
    expect_equal(rows[[4]], signif(fit$starts$objective, 4), tolerance = 1e-3)
})
