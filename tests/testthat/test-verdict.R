# The verdict on a fit (R/verdict.R): one condition, one sentence with the
# remedy for its cause, and every reader of it agreeing.

vd <- two_regimes(60, seed = 3)
vd_out <- local({
    set.seed(2)
    x <- runif(40, 0, 10)
    X <- cbind(1, x, rnorm(40))
    y <- 1 + x + rnorm(40, sd = 0.5)
    y[1:2] <- c(30, 31)
    list(X = X, y = y)
})

# The messages of the warnings `expr` gives.
warnings_of <- function(expr) fit_and_warnings(expr)$warnings

verdict_cases <- list(
    stationary = list(
        fit = quote(ridge_moe(y ~ x, vd)),
        condition = "stationary", cause = NULL,
        says = "at a stationary point"),
    "pass limit" = list(
        fit = quote(ridge_moe(y ~ x, vd, control = list(maxit = 2))),
        condition = "not stationary", cause = "passes",
        says = "try a larger control$maxit"),
    "gate at the wall" = list(
        fit = quote(ridge_moe(weight ~ height, data = datasets::women,
                              lambda = 1e-4)),
        condition = "not stationary", cause = "wall",
        says = "a larger control$maxit or a smaller control$tol cannot help"),
    "stationary at the wall" = list(
        fit = quote(ridge_moe(weight ~ height, data = datasets::women,
                              lambda = 3e-5)),
        condition = "stationary", cause = "wall",
        says = "held there by the penalty alone"),
    "gate left unmoved" = list(
        fit = quote(ridge_moe(y ~ x, vd, control = list(maxit_inner = 0))),
        condition = "not stationary", cause = "unmoved",
        says = "control$maxit_inner = 0 allows no Newton trial"),
    degenerate = list(
        fit = quote(ridge_moe(vd_out$X, vd_out$y,
                              start = list(beta1 = c(1, 1, 0),
                                           beta2 = c(30.5, 0, 0),
                                           sigma = 0.5))),
        condition = "degenerate", cause = NULL,
        says = "the fit is degenerate: expert2 rests on"),
    failed = list(
        fit = quote(ridge_moe(y ~ x, vd, start = list(beta1 = c(200, 0),
                                                      beta2 = c(-200, 0),
                                                      sigma = 0.5))),
        condition = "failed", cause = NULL,
        says = "give starting experts nearer the data"))

# Spaces and line breaks as print() wraps them, made one space.
one_line <- function(lines) gsub("\\s+", " ", paste(lines, collapse = " "))

test_that("every condition has its sentence, and every reader tells it", {
    for (nm in names(verdict_cases)) {
        k <- verdict_cases[[nm]]
        got <- fit_and_warnings(eval(k$fit))
        fit <- got$fit
        v <- quorvane:::verdict(fit)
        expect_identical(v$condition, k$condition, label = nm)
        expect_identical(v$cause, k$cause, label = nm)
        expect_true(grepl(k$says, v$sentence, fixed = TRUE), label = nm)
        plain <- nm == "stationary"
        # standard errors, with the sentence as a caution
        caution <- k$condition == "stationary" && !plain
        barred <- k$condition != "stationary"
        # the fit's own warning is the sentence, and only that
        expect_identical(got$warnings, if (!plain) v$sentence else character(),
                         label = nm)
        expect_identical(quorvane:::inference_barrier(fit),
                         if (barred) v$sentence, label = nm)
        expect_identical(quorvane:::replicate_state(fit),
                         if (!barred) "usable" else k$condition, label = nm)
        shown <- one_line(capture.output(print(fit)))
        if (nm != "failed")
            # (the sentence's first letter capitalised where it opens one)
            expect_true(grepl(one_line(if (plain) "Converged"
                                       else substring(v$sentence, 2L)),
                              shown, fixed = TRUE), label = nm)
        else expect_true(grepl(paste("Cause:", v$sentence), shown,
                               fixed = TRUE), label = nm)
        # the readers of uncertainty: the sentence and NA, or numbers
        readers <- list(
            vcov = quote(vcov(fit)),
            sandwich = quote(vcov(fit, type = "sandwich")),
            confint = quote(confint(fit)),
            unpenalised = quote(confint(fit, target = "unpenalised")),
            summary = quote(summary(fit)$cov))
        if (nm != "failed")
            readers$predict <- quote(predict(fit, se.fit = TRUE)$se.fit)
        if (!plain)
            readers <- c(readers, list(
                bootstrap = quote(confint(fit, method = "bootstrap", R = 19)),
                boot_vcov = quote(vcov(fit, type = "bootstrap", R = 19))))
        for (r in names(readers)) {
            set.seed(1)
            w <- warnings_of(val <- eval(readers[[r]]))
            if (plain) {
                expect_identical(w, character(), label = paste(nm, r))
                expect_true(all(is.finite(val)), label = paste(nm, r))
            } else if (caution) {
                # (the bootstrap's replicates may warn of their own)
                expect_identical(w[1L], v$sentence, label = paste(nm, r))
                if (!startsWith(r, "boot"))
                    expect_true(all(is.finite(val)), label = paste(nm, r))
            } else {
                expect_length(w, 1L)
                expect_true(startsWith(w[1L], paste0(v$sentence, ": ")),
                            label = paste(nm, r))
                expect_true(all(is.na(val)), label = paste(nm, r))
            }
        }
        expect_identical(suppressWarnings(summary(fit))$no_inference,
                         if (barred) v$sentence, label = nm)
    }
})

test_that("a gate at the wall is never told that more passes would help", {
    got <- fit_and_warnings(eval(verdict_cases[["gate at the wall"]]$fit))
    fit <- got$fit
    for (w in c(got$warnings, warnings_of(vcov(fit)),
                warnings_of(confint(fit)),
                warnings_of(confint(fit, method = "bootstrap")))) {
        expect_match(w, "cannot help", fixed = TRUE)
        expect_false(grepl("try a larger control$maxit", w, fixed = TRUE))
    }
})

test_that("anova() and tidy() read the verdict", {
    short <- suppressWarnings(eval(verdict_cases[["pass limit"]]$fit))
    small <- ridge_moe(y ~ 1, vd)
    # a fit short of its maximum gives no likelihood ratio to refer
    expect_error(anova(small, short),
                 paste0("model 2 cannot be compared: ",
                        quorvane:::verdict(short)$sentence), fixed = TRUE)
    skip_if_not_installed("generics")
    w <- warnings_of(tab <- generics::tidy(short))
    expect_identical(w, paste0(quorvane:::verdict(short)$sentence,
                               ": standard errors are NA"))
    expect_true(all(is.na(tab$std.error)))
})

test_that("a fit whose sd and gate intercept were not recovered says so", {
    # the numbers of a finite run whose recovery failed
    num <- list(beta = matrix(1, 1, 2), gate = 0.5, sigma = 1, c = 0,
                loglik = -3, objective = -3, converged = FALSE,
                decrement = NaN, cause = "recovery")
    v <- quorvane:::fit_verdict(num, NULL, list(maxit = 10L, maxit_inner = 20L),
                                list(gate_coef = 0))
    expect_identical(v$condition, "not stationary")
    expect_identical(v$cause, "recovery")
    expect_match(v$sentence, "gate intercept could not be recovered",
                 fixed = TRUE)
    expect_false(v$inference)
})
