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
