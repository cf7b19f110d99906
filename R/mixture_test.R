# One line or two experts: the parametric-bootstrap likelihood-ratio test
# of one normal linear regression (on the fit's covariates) against the
# two-expert fit.
#
# Under one line the two-expert model is not identified (the gate and one
# expert are free once both experts coincide), so the likelihood ratio has
# no chi-square limit; its null distribution is simulated instead.  The
# null model is the maximum-likelihood line: least squares, sigma^2 =
# RSS / n.  Each replicate draws a response from it and fits both models
# exactly as the observed statistic was fitted: the line by least squares,
# the two experts from the default start's screen with the fit's nstart,
# lambda, control and standardisation.  A replicate fitted more carefully
# or less carefully than the observed data would make the test too
# liberal or too strict.
#
# The random starts of nstart > 1 draw memberships at random; each
# replicate's generator seed is drawn in the calling session, before the
# jobs are dispatched, and the worker fits under that seed (restoring its
# own generator afterwards), so the replicates are the same bits under
# every future plan.

# The line's maximum log-likelihood on (x, y), y less any offset.
line_loglik <- function(x, y)
{
    n <- length(y)
    rss <- sum(stats::lm.fit(x, y)$residuals^2)
    -n / 2 * (log(2 * pi * rss / n) + 1)
}

# The two-expert fit of (x, y) by the default start, as the test fits
# every data set: with the fit's nstart, lambda, control and
# standardisation, its warnings untold and no ladder climbed (R/refit.R).
default_refit <- function(fit, x, y, nstart)
    fit_request(refit_request(fit, list(x = x, y = y), start = list(),
                              nstart = nstart),
                ladder = FALSE, report = FALSE)

# `expr` evaluated with the generator set by `seed` (Mersenne-Twister,
# inversion, rejection sampling), the session's generator restored after.
with_seed <- function(seed, expr)
{
    genv <- globalenv()
    kinds <- RNGkind()
    had <- exists(".Random.seed", envir = genv, inherits = FALSE)
    if (had) old <- get(".Random.seed", envir = genv, inherits = FALSE)
    on.exit({
        RNGkind(kinds[1L], kinds[2L], kinds[3L])
        if (had) assign(".Random.seed", old, envir = genv)
        else if (exists(".Random.seed", envir = genv, inherits = FALSE))
            rm(".Random.seed", envir = genv)
    })
    set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
             sample.kind = "Rejection")
    expr
}

# One replicate in a worker, as plain numbers.
mixture_test_worker <- function(job, x, fit, nstart, context = NULL)
{
    fit$job <- context
    ll0 <- line_loglik(x, job$y)
    refit <- with_seed(job$seed, default_refit(fit, x, job$y, nstart))
    ll1 <- as.double(stats::logLik(refit))
    list(statistic = 2 * (ll1 - ll0), loglik = c(ll0, ll1),
         state = replicate_state(refit))
}

mixture_test <- function(object, R = 199)
{
    if (!inherits(object, "ridge_moe"))
        stop_arg("'object' must be a fit of ridge_moe(), not ",
                 describe(object))
    R <- check_limit(R, "R", lower = 1L)
    check_size(object$n, R, "R")
    check_computable(object, "posterior", "the test")
    data <- fit_problem(object, "mixture_test()")
    x <- data$x
    y <- data$y_fit
    n <- nrow(x)
    settings <- replicate_settings(object)
    nstart <- if (is.null(object$starts)) 1L else nrow(object$starts)
    # The observed statistic comes from a fit by the default start; a fit
    # from given starting values is refitted that way, as every replicate
    # is.
    given <- !is.null(object$starts) && object$starts$kind[1L] != "default"
    fit1 <- if (given) default_refit(settings, x, y, nstart) else object
    ll0 <- line_loglik(x, y)
    ll1 <- as.double(stats::logLik(fit1))
    observed <- 2 * (ll1 - ll0)
    if (!is.finite(observed))
        stop("the observed likelihood ratio is not finite (the two-expert ",
             "fit's log-likelihood is ", format(ll1), "): the test needs a ",
             "proper two-expert fit", call. = FALSE)

    # The null model and every random number of the replicates.
    ls <- stats::lm.fit(x, y)
    mu0 <- as.vector(ls$fitted.values)
    sigma0 <- sqrt(sum(ls$residuals^2) / n)
    z <- matrix(stats::rnorm(n * R), n, R)
    seeds <- sample.int(.Machine$integer.max, R)
    jobs <- lapply(seq_len(R), function(i)
        list(y = mu0 + sigma0 * z[, i], seed = seeds[i]))
    rm(z)
    res <- run_jobs(jobs, mixture_test_worker, x = x, fit = settings,
                    nstart = nstart, label = "null replicates",
                    retries = object$control$retries)
    stat <- vapply(res, function(r)
        if (isTRUE(r$ok) && length(r$statistic) == 1L) r$statistic
        else NA_real_, numeric(1L))
    state <- ifelse(!is.finite(stat), "failed",
                    vapply(res, function(r)
                        if (isTRUE(r$ok)) as.character(r$state) else "failed",
                        character(1L)))
    state <- factor(state, levels = replicate_states)
    errors <- vapply(res, function(r)
        if (!isTRUE(r$ok)) as.character(r$error)[1L] else "", character(1L))
    pv <- mixture_p_value(observed, stat)
    out <- structure(list(
        statistic = c(LR = observed),
        p.value = pv$p,
        mc_error = pv$se,
        p_failed_exceed = pv$p_upper,
        replicates = stat,
        state = state,
        errors = errors,
        R = R,
        loglik = c(line = ll0, experts = ll1),
        df = c(line = ncol(x) + 1L, experts = fit1$df),
        null = list(coefficients = setNames(ls$coefficients, colnames(x)),
                    sigma = sigma0),
        nstart = nstart,
        lambda = object$lambda,
        refitted = given,
        n = n,
        call = match.call()),
        class = "mixture_test")
    if (any(state == "failed"))
        warning(sum(state == "failed"), " of ", R, " null replicates failed ",
                "and are left out of the p-value (first error: ",
                c(errors[errors != ""], "a non-finite likelihood ratio")[1L],
                "); counted as exceeding the observed statistic they would ",
                "give p = ", format(pv$p_upper, digits = 3L), call. = FALSE)
    out
}

# The Monte Carlo p-value (1 + #{T* >= T}) / (1 + R) over the replicates
# with a finite statistic, its Monte Carlo standard error
# sqrt(p (1 - p) / R), and the p-value with every failed replicate counted
# as exceeding.  Statistics that agree with the observed one to rounding
# (both near 0, where the two-expert fit found the line) count as
# exceeding it.
mixture_p_value <- function(observed, stat)
{
    ok <- is.finite(stat)
    tol <- 1e-8 * max(1, abs(observed))
    k <- sum(stat[ok] >= observed - tol)
    r <- sum(ok)
    p <- (1 + k) / (1 + r)
    list(p = p, se = sqrt(p * (1 - p) / max(r, 1L)),
         p_upper = (1 + k + sum(!ok)) / (1 + length(stat)))
}

print.mixture_test <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...)
{
    cat("\nParametric-bootstrap likelihood-ratio test: one line against ",
        "two experts\n\n", sep = "")
    cat("Log-likelihoods: one line ", format(x$loglik[["line"]],
                                             digits = digits),
        " (df = ", x$df[["line"]], "), two experts ",
        format(x$loglik[["experts"]], digits = digits), " (df = ",
        x$df[["experts"]], ")\n", sep = "")
    cat("LR = ", format(x$statistic, digits = digits), ", p-value = ",
        format(x$p.value, digits = digits), " (Monte Carlo s.e. ",
        format(x$mc_error, digits = 2L), ") from ", sum(!is.na(x$replicates) &
                                                        is.finite(x$replicates)),
        " null replicates\n", sep = "")
    k <- table(x$state)
    k <- k[k > 0L]
    cat("Replicates: ", paste(k, names(k), collapse = ", "), "\n", sep = "")
    cat("Each replicate fitted as the observed data: default start, nstart = ",
        x$nstart, ", lambda = ", format(x$lambda, digits = digits), "\n",
        sep = "")
    if (x$refitted)
        cat("The fit was made from given starting values; the observed ",
            "statistic is that of a refit from the default start.\n",
            sep = "")
    cat("\n")
    invisible(x)
}
