# anova() of nested two-expert fits: the likelihood-ratio test.
#
# Two fits of the same response are nested when the covariates of the
# first lie in the column space of the second's (both experts and the gate
# use the same covariates, so every parameter of the smaller model is one
# of the larger model with the extra coefficients at 0).  Twice the
# difference of the log-likelihoods is referred to the chi-square
# distribution with the difference of the degrees of freedom.  That limit
# holds for maximum-likelihood estimates of identified models: the ridge
# penalty moves the estimates away from the maximum, so the penalised fits
# are compared with their unpenalised refits, and the test warns when any
# estimate moves by more than anova_penalty_share of its standard error.

anova_penalty_share <- 0.2

anova.ridge_moe <- function(object, ...)
{
    fits <- c(list(object), list(...))
    if (length(fits) < 2L)
        stop_arg("anova() of ridge_moe fits compares nested fits: give at ",
                 "least two (the smaller model first); for one line against ",
                 "two experts use mixture_test()")
    bad <- !vapply(fits, inherits, logical(1L), what = "ridge_moe")
    if (any(bad)) {
        k <- which(bad)[1L]
        stop_arg("every model given to anova() must be a fit of ",
                 "ridge_moe(); argument ", k, " is ", describe(fits[[k]]),
                 if (inherits(fits[[k]], c("lm", "glm")))
                     paste0(": one line against two experts is not a nested ",
                            "comparison with a chi-square reference (the ",
                            "two-expert model is not identified there); use ",
                            "mixture_test() on the two-expert fit"))
    }
    # A likelihood ratio compares maxima: a fit that failed, is degenerate
    # or stopped short of a stationary point has none to compare.
    for (k in seq_along(fits)) {
        why <- inference_barrier(fits[[k]])
        if (!is.null(why))
            stop_arg("model ", k, " cannot be compared: ", why)
    }
    data <- lapply(fits, fit_problem, what = "anova()")
    for (k in seq_along(fits)[-1L])
        check_nested(data[[k - 1L]], data[[k]], k)
    ll <- vapply(fits, function(f) as.double(stats::logLik(f)), numeric(1L))
    df <- vapply(fits, function(f) as.double(f$df), numeric(1L))
    lr <- c(NA, 2 * diff(ll))
    ddf <- c(NA, diff(df))
    p <- stats::pchisq(lr, ddf, lower.tail = FALSE)
    if (any(lr[-1L] < 0))
        warning("the larger model of comparison ",
                paste(which(lr < 0), collapse = ", "), " has the lower ",
                "log-likelihood, so its fit is not at its best optimum; ",
                "refit it with several starts (nstart = 10, say)",
                call. = FALSE)
    # A fit short of a stationary point (or degenerate, or failed) has no
    # likelihood of a maximum to compare: its verdict says why and what to
    # do, and its penalty is not checked.
    for (k in seq_along(fits)) {
        v <- verdict(fits[[k]])
        if (v$condition == "stationary") penalty_check(fits[[k]], data[[k]], k)
        else warning("model ", k, ": ", v$sentence, "; its likelihood ratio ",
                     "has no chi-square reference", call. = FALSE)
    }
    tab <- data.frame("#Df" = df, LogLik = ll, Df = ddf, Chisq = lr,
                      "Pr(>Chisq)" = p, check.names = FALSE,
                      row.names = paste("Model", seq_along(fits)))
    forms <- vapply(fits, function(f)
        paste(deparse(if (!is.null(f$terms)) stats::formula(f$terms)
                      else f$call, width.cutoff = 500L), collapse = " "),
        character(1L))
    structure(tab, heading = c(
        "Likelihood-ratio tests of nested two-expert fits\n",
        paste0("Model ", seq_along(fits), ": ", forms, ", lambda = ",
               vapply(fits, function(f) format(f$lambda), character(1L)),
               collapse = "\n")),
        class = c("anova", "data.frame"))
}

# Stops unless the fit behind `small` is nested in that behind `big`:
# the same rows and response, the same offset, and the smaller design in
# the column space of the larger one, with fewer columns.
check_nested <- function(small, big, k)
{
    what <- paste0("models ", k - 1L, " and ", k)
    if (length(small$y) != length(big$y) ||
        max(abs(small$y - big$y)) > 1e-10 * max(1, abs(big$y)))
        stop_arg(what, " are not fits of the same response (the same rows ",
                 "of the same data): anova() compares nested fits of one ",
                 "data set")
    o1 <- if (is.null(small$offset)) 0 else small$offset
    o2 <- if (is.null(big$offset)) 0 else big$offset
    if (max(abs(o1 - o2)) > 1e-10 * max(1, abs(o2)))
        stop_arg(what, " have different offsets")
    if (ncol(small$x) >= ncol(big$x))
        stop_arg(what, ": model ", k, " must have more covariates than model ",
                 k - 1L, " (give the smaller model first)")
    if (!spans_columns(big$x, small$x))
        stop_arg(what, " are not nested: the covariates of model ", k - 1L,
                 " are not in the column space of those of model ", k)
    invisible()
}

# Whether every column of `small` lies in the column space of `big`, by a
# test that no column's scale can sway: each column of both is divided by
# its Euclidean norm, and a column of `small` is in the space when its
# residual from the least-squares projection on the scaled `big` is at
# most `tol` of its (unit) norm.  Scaling by the largest entry overall let
# a column of 1e10 hide any other column's residual.
spans_columns <- function(big, small, tol = 1e-7)
{
    unit <- function(m) {
        s <- sqrt(colSums(m * m))
        s[!(s > 0)] <- 1
        sweep(m, 2L, s, "/")
    }
    q <- qr(unit(big), tol = 1e-10)
    r <- qr.resid(q, unit(small))
    all(sqrt(colSums(r * r)) <= tol)
}

# Warns when the penalty of fit k moves an estimate by more than
# anova_penalty_share of its standard error, measured against the fit
# refitted from its estimate without the penalty (with a constant column,
# whose gate intercept only the penalty tells from the column's slope,
# with lambda = 1e-6, which leaves every reported estimate as without
# it).
penalty_check <- function(fit, data, k)
{
    if (fit$lambda == 0) return(invisible())
    free_at <- function(lambda) tryCatch(
        replicate_fit(fit, data, lambda = lambda), error = function(e) NULL)
    free <- free_at(0)
    if (is.null(free)) free <- free_at(1e-6)
    if (is.null(free) || verdict(free)$condition != "stationary") {
        warning("model ", k, " has no unpenalised fit near its estimate ",
                "(", if (is.null(free)) "the refit without the penalty failed"
                else paste("its refit without the penalty:",
                           verdict(free)$sentence),
                "): its likelihood ratio has no chi-square reference; read ",
                "the test as approximate", call. = FALSE)
        return(invisible())
    }
    se <- sqrt(diag(suppressWarnings(stats::vcov(fit))))
    move <- abs(estimate_vector(free) - estimate_vector(fit)) / se
    if (any(!is.finite(move)) || max(move) > anova_penalty_share)
        warning("the penalty lambda = ", format(fit$lambda), " of model ", k,
                " moves its estimates by up to ",
                if (all(is.finite(move))) format(max(move), digits = 2L)
                else "an unknown number of", " standard errors (",
                names(move)[which.max(replace(move, !is.finite(move), Inf))],
                "), more than ", anova_penalty_share, ": the chi-square ",
                "reference of the likelihood ratio is approximate; refit ",
                "with a smaller lambda", call. = FALSE)
    invisible()
}

# A mixture of two experts has no residual degrees of freedom in lm's
# sense: its error sd is a maximum-likelihood estimate, not a residual
# mean square, and no t or F reference holds.  anova(lm_fit, fit)
# dispatches on its first argument to anova.lm, whose F tests of nested
# lm fits read df.residual() of every model; that call is the one place
# where a two-expert fit meets them without masking anova.lm, so the
# method stops there with the comparison that does hold.
df.residual.ridge_moe <- function(object, ...)
    stop_arg("a ridge_moe fit has no residual degrees of freedom: its ",
             "error sd is a maximum-likelihood estimate, not a residual ",
             "mean square, so no t or F test of lm holds for it (as in ",
             "anova(lm_fit, fit), which compares one line with two experts ",
             "by lm's F test); for one line against two experts use ",
             "mixture_test(fit), for nested two-expert fits anova(fit1, ",
             "fit2), and for the fit's size nobs(fit) and fit$df")
