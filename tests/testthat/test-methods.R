# print, coef and fitted, and the formula interface.

d <- two_regimes(80, seed = 21)

test_that("coef and fitted give the named expert and gate results", {
    fit <- ridge_moe(y ~ x, data = d)
    b <- coef(fit, "experts")
    expect_identical(dimnames(b), list(c("(Intercept)", "x"),
                                       c("expert1", "expert2")))
    expect_identical(fit$coefficients, b)
    expect_identical(names(coef(fit, "gate")), c("(Intercept)", "x"))
    expect_error(coef(fit, "sigma"),
                 "'part' must be one of \"all\", \"experts\", \"gate\", not \"sigma\"",
                 fixed = TRUE)
    # coef() and vcov() cover the same parameters, named and ordered alike,
    # with and without a constant column
    set.seed(3)
    z <- runif(120, 1, 5)
    up <- runif(120) < plogis(2 * z - 6)
    d0 <- data.frame(z = z, w = ifelse(up, 2 * z, -z) + rnorm(120, sd = 0.3))
    for (f in list(fit, ridge_moe(w ~ z - 1, data = d0))) {
        cf <- coef(f)
        V <- vcov(f)
        expect_identical(names(cf), rownames(V))
        expect_identical(names(cf), colnames(V))
        expect_identical(unname(cf[paste0("expert", rep(1:2, each = f$p), ":",
                                          rownames(f$coefficients))]),
                         as.vector(f$coefficients))
        expect_identical(unname(cf[["sigma"]]), sigma(f))
        expect_identical(unname(cf[startsWith(names(cf), "gate:")]),
                         unname(coef(f, "gate")))
        expect_equal(cf / sqrt(diag(V)), coef(summary(f))[, "z value"],
                     tolerance = 1e-12)
    }
    f <- fitted(fit, "experts")
    expect_identical(dim(f), c(80L, 2L))
    expect_identical(colnames(f), c("expert1", "expert2"))
    expect_equal(unname(f[, 2]), b[1, 2] + b[2, 2] * d$x)
    expect_identical(fit$n, 80L)
    expect_identical(fit$p, 2L)
    expect_identical(fit$call, quote(ridge_moe(formula = y ~ x, data = d)))
})

test_that("print shows the call, both coefficient tables and returns the fit", {
    fit <- ridge_moe(y ~ x, data = d, lambda = 2)
    out <- capture.output(res <- print(fit))
    expect_identical(res, fit)
    text <- paste(out, collapse = "\n")
    for (piece in c("ridge_moe(formula = y ~ x, data = d, lambda = 2)",
                    "ridge penalty 2", "n = 80 observations, p = 2 covariates",
                    "Expert coefficients", "expert1", "expert2",
                    "(Intercept)", "Gate (log-odds", "Residual sd",
                    "log-likelihood", "Converged"))
        expect_true(grepl(piece, text, fixed = TRUE), label = piece)
})

test_that("missing values follow na.action as in lm", {
    dn <- d
    dn$x[c(3, 10)] <- NA
    dn$y[40] <- NA
    keep <- -c(3, 10, 40)
    complete <- ridge_moe(y ~ x, data = d[keep, ])
    omitted <- ridge_moe(y ~ x, data = dn)
    excluded <- ridge_moe(y ~ x, data = dn, na.action = na.exclude)
    from_matrix <- ridge_moe(cbind("(Intercept)" = 1, x = dn$x), dn$y)
    for (fit in list(omitted, excluded, from_matrix)) {
        expect_true(same_bits(coef(fit, "experts"), coef(complete, "experts")))
        expect_identical(fit$n, 77L)
    }
    expect_identical(nrow(fitted(omitted, "experts")), 77L)
    fe <- fitted(excluded, "experts")
    expect_identical(nrow(fe), 80L)
    expect_true(all(is.na(fe[c(3, 10, 40), ])))
    expect_identical(unname(fe[keep, ]), unname(fitted(complete, "experts")))
    expect_output(print(omitted), "3 observations deleted due to missingness")
})

test_that("the formula method builds covariates with model.matrix", {
    d$g <- factor(rep(c("a", "b"), 40))
    fit <- ridge_moe(y ~ x + g, data = d, subset = x > 1)
    x <- model.matrix(~ x + g, d[d$x > 1, ])
    same <- ridge_moe(x, d$y[d$x > 1])
    expect_identical(rownames(coef(fit, "experts")), c("(Intercept)", "x", "gb"))
    expect_true(same_bits(coef(fit, "experts"), coef(same, "experts")))
    no_icpt <- ridge_moe(y ~ x - 1, data = d, start = list(beta1 = 1,
                                                           beta2 = -1))
    expect_identical(rownames(coef(no_icpt, "experts")), "x")
    expect_true(same_bits(coef(no_icpt, "experts"),
                          coef(ridge_moe(cbind(x = d$x), d$y,
                                         start = list(beta1 = 1, beta2 = -1)),
                               "experts")))
    expect_s3_class(fit$terms, "terms")
})

# The gate's coefficients are the log-odds coefficients whole: where the
# columns span the constant, plogis(model.matrix(fit) %*% coef(fit, "gate"))
# is the gate; otherwise the gate's own intercept is an entry of its own.
# print, summary, coef, predict and the fit's own gate probabilities agree.

test_that("the gate's coefficients give the gate on the training rows", {
    d <- datasets::faithful
    x1 <- cbind(waiting = d$waiting)
    cases <- list(
        intercept_column = list(
            fit = ridge_moe(eruptions ~ waiting, data = d),
            design = function(fit) model.matrix(fit),
            names = c("(Intercept)", "waiting")),
        dummies = list(
            fit = ridge_moe(eruptions ~ 0 + f + waiting,
                            data = transform(d, f = factor(waiting > 70))),
            design = function(fit) model.matrix(fit),
            names = c("fFALSE", "fTRUE", "waiting")),
        no_constant = list(
            fit = suppressWarnings(ridge_moe(x1, d$eruptions)),
            design = function(fit) cbind(1, x1),
            names = c("(gate intercept)", "waiting")))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        fit <- k$fit
        g <- coef(fit, "gate")
        expect_identical(names(g), k$names, label = nm)
        expect_identical(g, fit$gate, label = nm)
        q <- stats::plogis(as.vector(k$design(fit) %*% g))
        expect_equal(q, unname(fit$gate_prob[, 1L]), tolerance = 1e-12,
                     label = nm)
        expect_equal(q, unname(predict(fit, type = "gate")[, 1L]),
                     tolerance = 1e-12, label = nm)
        # the routine's split, c + x g, gives the same predictor
        x <- if (nm == "no_constant") x1 else model.matrix(fit)
        eta <- fit$gate_split$intercept + as.vector(x %*% fit$gate_split$coef)
        expect_equal(stats::plogis(eta), q, tolerance = 1e-12, label = nm)
        s <- suppressWarnings(summary(fit))
        gate_rows <- startsWith(rownames(coef(s)), "gate:")
        expect_equal(unname(coef(s)[gate_rows, 1L]), unname(g),
                     tolerance = 1e-14, label = nm)
    }
})

test_that("print shows the coefficients that coef() gives", {
    fit <- ridge_moe(eruptions ~ waiting, data = datasets::faithful)
    out <- capture.output(print(fit, digits = 6))
    at <- grep("^Gate", out)
    shown <- scan(text = out[at + 2L], quiet = TRUE)
    expect_equal(shown, unname(coef(fit, "gate")), tolerance = 1e-5)
    # the log-odds intercept is the whole one, not the routine's share
    g <- coef(fit, "gate")
    expect_equal(unname(g["(Intercept)"]),
                 fit$gate_split$intercept + unname(fit$gate_split$coef[1L]),
                 tolerance = 1e-14)
})

d <- two_regimes(60, seed = 5)

rownames(d) <- paste0("obs", seq_len(nrow(d)))

test_that("fitted values keep the data's row names and na.exclude's padding", {
    dn <- d
    dn$x[c(3, 7)] <- NA
    x <- cbind(1, x = dn$x)
    rownames(x) <- rownames(dn)
    named_y <- setNames(dn$y, rownames(dn))
    fits <- list(formula = ridge_moe(y ~ x, dn, na.action = na.exclude),
                 matrix = ridge_moe(x, dn$y, na.action = na.exclude),
                 named_y = ridge_moe(unname(x), named_y,
                                     na.action = na.exclude))
    for (nm in names(fits)) {
        f <- fitted(fits[[nm]], "experts")
        expect_identical(rownames(f), rownames(dn), label = nm)
        expect_true(all(is.na(f[c("obs3", "obs7"), ])), label = nm)
        expect_identical(unname(f), unname(fitted(fits$formula, "experts")),
                         label = nm)
        m <- fitted(fits[[nm]])
        expect_identical(names(m), rownames(dn), label = nm)
        expect_true(all(is.na(m[c("obs3", "obs7")])), label = nm)
    }
    omitted <- fitted(ridge_moe(y ~ x, dn, subset = x > 2), "experts")
    expect_identical(rownames(omitted),
                     rownames(dn)[!is.na(dn$x) & dn$x > 2])
    expect_null(rownames(fitted(ridge_moe(unname(x), dn$y), "experts")))
})

test_that("a column named (gate intercept) leaves every parameter its own name", {
    d <- two_regimes(60, seed = 5)
    X <- cbind(u = d$x, z = cos(d$x))
    clash <- X
    colnames(clash)[1L] <- "(gate intercept)"
    plain <- ridge_moe(X, d$y)
    fit <- ridge_moe(clash, d$y)
    # the fit itself does not see its columns' names
    expect_identical(unname(coef(fit)), unname(coef(plain)))
    expect_identical(unname(vcov(fit)), unname(vcov(plain)))
    nm <- c("expert1:(gate intercept)", "expert1:z", "expert2:(gate intercept)",
            "expert2:z", "sigma", "gate:(gate intercept).1",
            "gate:(gate intercept)", "gate:z")
    expect_identical(names(coef(fit)), nm)
    expect_identical(dimnames(vcov(fit)), list(nm, nm))
    expect_identical(rownames(confint(fit)), nm)
    expect_identical(rownames(coef(summary(fit))), nm)
    expect_identical(names(coef(fit, "gate")),
                     c("(gate intercept).1", "(gate intercept)", "z"))
    expect_identical(confint(fit, "gate:(gate intercept)"),
                     `rownames<-`(confint(plain, "gate:u"),
                                  "gate:(gate intercept)"))
    # the next free suffix where .1 is taken too, and no names without
    # columns' names
    colnames(clash)[2L] <- "(gate intercept).1"
    expect_identical(names(coef(ridge_moe(clash, d$y), "gate")),
                     c("(gate intercept).2", "(gate intercept)",
                       "(gate intercept).1"))
    expect_false(anyDuplicated(names(coef(ridge_moe(unname(X), d$y)))) > 0)
})
