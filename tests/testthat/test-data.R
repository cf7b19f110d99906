# What a fit keeps (response, model frame), and the methods that use it:
# fitted values, model.frame(), model.matrix(), terms(), formula(), plot()
# and vcov() on fits with an offset.

test_that("a fit keeps its response and model frame; fitted.values is fitted()", {
    d <- datasets::faithful
    fit <- ridge_moe(eruptions ~ waiting, data = d)
    expect_identical(fit$fitted.values, fitted(fit))
    expect_identical(fit$fitted.experts, fitted(fit, "experts"))
    expect_identical(dim(fit$fitted.experts), c(nrow(d), 2L))
    # the mixture's mean, from the gate probabilities and both experts
    q <- plogis(cbind(1, d$waiting) %*% coef(fit, "gate"))
    mu <- cbind(1, d$waiting) %*% coef(fit, "experts")
    expect_equal(unname(fit$fitted.values),
                 as.vector(q * mu[, 1] + (1 - q) * mu[, 2]), tolerance = 1e-13)
    expect_identical(unname(fit$y), d$eruptions)
    expect_identical(names(fit$y), rownames(d))
    expect_identical(fit$model, model.frame(eruptions ~ waiting, d))
    # rows with a missing value leave the frame as model.frame() leaves it
    dn <- d
    dn$waiting[c(3, 7)] <- NA
    expect_identical(ridge_moe(eruptions ~ waiting, data = dn)$model,
                     model.frame(eruptions ~ waiting, dn))
    # data given as an expression is evaluated once, as lm() evaluates it
    reads <- 0
    read_data <- function() { reads <<- reads + 1; d }
    ridge_moe(eruptions ~ waiting, data = read_data())
    expect_identical(reads, 1)
    expect_equal(residuals(fit), fit$y - fitted(fit))

    slim <- ridge_moe(eruptions ~ waiting, data = d, model = FALSE,
                      keep.response = FALSE)
    expect_null(slim$model)
    expect_null(slim$y)
    expect_true(same_bits(coef(slim, "experts"), coef(fit, "experts")))
    x <- cbind(1, d$waiting)
    m <- ridge_moe(x, d$eruptions, keep.response = FALSE)
    expect_null(m$y)
    expect_identical(unname(ridge_moe(x, d$eruptions)$y), d$eruptions)
    expect_error(ridge_moe(eruptions ~ waiting, data = d, model = NA),
                 "'model' must be TRUE or FALSE", fixed = TRUE)
    expect_error(ridge_moe(x, d$eruptions, keep.response = "yes"),
                 "'keep.response' must be TRUE or FALSE", fixed = TRUE)
})

test_that("model.frame, model.matrix, terms and formula work as for glm", {
    d <- datasets::faithful
    fit <- ridge_moe(eruptions ~ waiting, data = d)
    ref <- glm(eruptions ~ waiting, data = d)
    expect_identical(terms(fit), terms(ref))
    expect_identical(formula(fit), formula(ref))
    expect_equal(model.frame(fit), model.frame(ref))
    expect_identical(model.matrix(fit), model.matrix(ref))
    # without the frame it is built again from the call
    slim <- ridge_moe(eruptions ~ waiting, data = d, model = FALSE)
    expect_equal(model.frame(slim), model.frame(ref))
    expect_identical(model.matrix(slim), model.matrix(ref))
    # factors: the fit's contrasts and levels
    w <- warpbreaks
    f <- ridge_moe(breaks ~ tension + wool, data = w, lambda = 2)
    expect_identical(model.matrix(f), model.matrix(breaks ~ tension + wool, w))
    # a matrix fit has a design but no terms
    x <- cbind(1, d$waiting)
    m <- ridge_moe(x, d$eruptions)
    expect_identical(model.matrix(m), x)
    expect_error(terms(m), "has no terms", fixed = TRUE)
    expect_error(formula(m), "has no terms", fixed = TRUE)
    expect_error(model.frame(m), "has no model frame", fixed = TRUE)
})

test_that("an offset fit plots, and its vcov is that of the fit of y - offset", {
    d <- datasets::faithful
    d$o <- sin(seq_len(nrow(d)))
    d$z <- d$eruptions - d$o
    d$u <- cos(seq_len(nrow(d)))
    cases <- list(
        list(eruptions ~ waiting + offset(o), z ~ waiting),
        list(eruptions ~ waiting + u + offset(o), z ~ waiting + u))
    for (case in cases) {
        off <- ridge_moe(case[[1]], data = d)
        ref <- ridge_moe(case[[2]], data = d)
        expect_true(same_bits(coef(off, "experts"), coef(ref, "experts")))
        expect_identical(model.matrix(off), model.matrix(ref))
        expect_equal(vcov(off), vcov(ref), tolerance = 1e-12)
        path <- tempfile(fileext = ".png")
        grDevices::png(path)
        expect_identical(plot(off), off)
        grDevices::dev.off()
        unlink(path)
    }
})

test_that("a fit's sigma, gate intercept and likelihood are those of its routine call", {
    # the routine called directly from the fit's start, on the data as given
    # (standardize = FALSE): the fit's experts and gate are its bits, and
    # sigma, the gate intercept and the log-likelihood satisfy the EM's
    # fixed-point equations computed here from the densities
    set.seed(3)
    n <- 400
    x <- cbind(rnorm(n), runif(n))
    z <- runif(n) < plogis(0.4 + x[, 1])
    y <- ifelse(z, x %*% c(2, -1), x %*% c(-1, 1.5)) + rnorm(n, sd = 0.4)
    st <- list(beta1 = c(1.5, -0.5), beta2 = c(-0.5, 1), gate_intercept = 0.2,
               gate_coef = c(0.5, 0), sigma = 0.6)
    ctl <- list(tol = 1e-14, maxit = 2000, maxit_inner = 20)
    fit <- do.call(ridge_moe, c(list(x, y, lambda = 0.5, control = ctl,
                                     standardize = FALSE), list(start = st)))
    raw <- raw_fit(y, x, c(n, 2, 0, 0, 0, 2, 2000, 20), st$gate_intercept,
                   st$gate_coef, st$beta1, st$beta2, st$sigma, 0.5, 1e-14)
    expect_true(same_bits(unname(as.vector(t(coef(fit, "experts")))), raw$out_beta))
    expect_true(same_bits(unname(fit$gate_split$coef), raw$out_gate_coef))
    eta <- fit$gate_split$intercept + as.vector(x %*% fit$gate_split$coef)
    rows <- fit_rows(fit, x, y)
    r1 <- rows$posterior[, 1]
    e <- y - x %*% coef(fit, "experts")
    expect_equal(fit$sigma^2, mean(r1 * e[, 1]^2 + (1 - r1) * e[, 2]^2),
                 tolerance = 1e-10)
    expect_equal(sum(r1 - plogis(eta)), 0.5 * fit$gate_split$intercept,
                 tolerance = 1e-10)
    expect_equal(fit$loglik, rows$loglik, tolerance = 1e-10)
    expect_equal(unname(fit$posterior[, 1]), as.vector(r1), tolerance = 1e-10)
})

# Every method that reads data after the fit, as one list of answers.
method_answers <- function(fit, small)
{
    s <- summary(fit)
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    list(summary = s$coefficients, one_line = s$one_line,
         printed = capture.output(print(s)),
         pull = penalty_pull(fit),
         unpenalised = confint(fit, target = "unpenalised"),
         predict = predict(fit, se.fit = TRUE),
         gate = predict(fit, type = "gate", interval = "confidence"),
         plot = plot(fit, which = 1:4),
         simulate = simulate(fit, nsim = 1, seed = 1),
         boot = {
             set.seed(2)
             boot_ridge_moe(fit, R = 2, sim = "case",
                            target = "unpenalised")[c("t0", "t", "state")]
         },
         anova = suppressWarnings(as.data.frame(anova(small, fit))),
         mixture = {
             set.seed(3)
             mixture_test(fit, R = 2)[c("statistic", "replicates", "state")]
         })
}

test_that("every method gives the same answer wherever it is called and after the call's variables change", {
    # a matrix fit made inside a function, on data that hold one line
    one_line <- function() {
        set.seed(4)
        xl <- runif(50, 0, 10)
        yl <- 1 + 0.5 * xl + rnorm(50, sd = 0.3)
        Xl <- cbind(1, xl)
        list(fit = ridge_moe(Xl, yl), small = ridge_moe(Xl[, 1, drop = FALSE], yl),
             cv = suppressWarnings(cv_ridge_moe(Xl, yl, lambda = c(1, 0.1),
                                                nfolds = 3)))
    }
    m <- one_line()
    # a formula fit without its model frame, made here
    dd <- two_regimes(60, seed = 8)
    fit <- ridge_moe(y ~ x, data = dd, model = FALSE)
    small <- ridge_moe(y ~ 1, data = dd, model = FALSE)
    before <- list(matrix = method_answers(m$fit, m$small),
                   formula = method_answers(fit, small),
                   cv = list(coef(m$cv, s = 0.5), predict(m$cv, s = 0.5),
                             summary(m$cv$fit)$coefficients))
    # the one-line caution is there
    expect_false(is.null(before$matrix$one_line))
    expect_true(any(grepl("consistent with one line", before$matrix$printed)))
    # the variables the calls named, here and at the top level, now mean
    # something else or nothing
    Xl <- cbind(1, rnorm(50))
    yl <- rnorm(50)
    assign("Xl", Xl, envir = globalenv())
    assign("yl", yl, envir = globalenv())
    on.exit(rm("Xl", "yl", envir = globalenv()), add = TRUE)
    dd$x <- rev(dd$x)
    after_changed <- list(matrix = method_answers(m$fit, m$small),
                          formula = method_answers(fit, small),
                          cv = list(coef(m$cv, s = 0.5), predict(m$cv, s = 0.5),
                                    summary(m$cv$fit)$coefficients))
    expect_identical(after_changed, before)
    rm(dd, Xl, yl)
    rm("Xl", "yl", envir = globalenv())
    on.exit()
    after_removed <- list(matrix = method_answers(m$fit, m$small),
                          formula = method_answers(fit, small),
                          cv = list(coef(m$cv, s = 0.5), predict(m$cv, s = 0.5),
                                    summary(m$cv$fit)$coefficients))
    expect_identical(after_removed, before)
})

test_that("keep.data = FALSE keeps no design, and a method that needs it says so", {
    d <- two_regimes(60, seed = 8)
    x <- cbind(1, d$x)
    full <- ridge_moe(x, d$y)
    slim <- ridge_moe(x, d$y, keep.data = FALSE)
    expect_null(slim$internal$problem$x)
    expect_identical(full$internal$problem$x, x)
    # the numbers, and the methods that need no data, are the same
    expect_identical(coef(slim), coef(full))
    expect_identical(vcov(slim), vcov(full))
    expect_identical(confint(slim), confint(full))
    expect_identical(predict(slim), predict(full))
    # a formula fit that keeps its frame builds the design from it
    ff <- ridge_moe(y ~ x, data = d, keep.data = FALSE)
    expect_null(ff$internal$problem$x)
    expect_identical(predict(ff, se.fit = TRUE),
                     predict(ridge_moe(y ~ x, data = d), se.fit = TRUE))
    bare <- ridge_moe(y ~ x, data = d, keep.data = FALSE, model = FALSE)
    needs <- list(quote(penalty_pull(slim)),
                  quote(confint(slim, target = "unpenalised")),
                  quote(predict(slim, se.fit = TRUE)),
                  quote(plot(slim)),
                  quote(mixture_test(slim, R = 2)),
                  quote(boot_ridge_moe(slim, R = 2)),
                  quote(anova(ridge_moe(x[, 1, drop = FALSE], d$y), slim)),
                  quote(model.matrix(slim)),
                  quote(penalty_pull(bare)))
    for (e in needs)
        expect_error(eval(e), "keep.data = TRUE", fixed = TRUE,
                     label = deparse(e))
    # summary() says that the one-line check was not made, and why
    expect_match(paste(capture.output(print(summary(slim))), collapse = " "),
                 "keep.data = FALSE", fixed = TRUE)
    expect_error(ridge_moe(x, d$y, keep.data = NA),
                 "'keep.data' must be TRUE or FALSE", fixed = TRUE)
})

test_that("a cross-validation and its fit share one copy of the design", {
    d <- two_regimes(60, seed = 8)
    x <- cbind(1, d$x)
    cv <- suppressWarnings(cv_ridge_moe(x, d$y, lambda = c(1, 0.1),
                                        nfolds = 3))
    # the same object, not an equal copy: the fit keeps the request's own
    expect_identical(.Internal(address(cv$fit$internal$problem$x)),
                     .Internal(address(cv$request$x)))
    # every fold's verdict is recorded beside its score
    expect_true(all(cv$fits$condition %in%
                    c("stationary", "not stationary", "degenerate", "failed")))
    expect_identical(cv$fits$condition == "failed", !cv$fits$ok)
})
