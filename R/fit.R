# The fit behind both interfaces: checks of the remaining arguments,
# standardisation, starting values, the routine's call, what is recovered
# from it and the fit object.
#
# Fields of a "ridge_moe" fit (every number on the data's own scale):
#   coefficients    p x 2, the experts (expert1 is gate class 0)
#   gate            the gate's slopes, one per column of x
#   gate_intercept  c, the gate's own intercept; with columns that span the
#                   constant the log-odds intercept is shared between c and
#                   those columns' slopes (see ?ridge_moe)
#   sigma           the common error sd
#   loglik, df      the mixture's log-likelihood, unpenalised, and its
#                   degrees of freedom
#   objective       loglik - lambda/2 (c~^2 + |gate~|^2), the penalty on the
#                   routine's scale, where lambda acts
#   posterior       n x 2 posterior weights; cluster, 1 or 2 by the larger
#   gate_prob       n x 2 gate probabilities (not in the shared list: kept
#                   so that predict() and fitted() need no copy of x)
#   converged, decrement   the stationarity test and the Newton decrement
#   information     the penalised observed information on the routine's
#                   scale, in theta order (NULL where it was not computed)
#   fitted.values   n x 2, each expert's mean; residuals n x 2
#   start           the starting values as given or computed, on the data's
#                   scale
#   lambda, control, standardize, scaling (see R/standardize.R), n, p,
#   na.action, call; terms, xlevels, contrasts for formula fits.
#   failure         NULL, or why the fit broke down (R/diagnose.R)
#   offset          formula fits with offset() terms: the offset, which
#                   fitted.values include (the routine fits y - offset)
#   starts          data frame, one row per start (R/multistart.R): start,
#                   kind, objective, loglik, converged, error, chosen
#   screen          data frame of the default start's screen (R/start.R):
#                   split, objective, dropped, chosen; NULL for a given start
#
# Beyond the shared list: fit_numbers() takes two optional arguments (span,
# posterior; with posterior = TRUE it also returns posterior and prob, the
# gate probabilities); the fit keeps gate_prob; fitted() gives the mixture's
# mean by default, as predict() does, and each expert's with
# type = "experts".  fit_numbers() calls the routine through run_routine()
# (R/run.R), which forks a long fit so that it can be interrupted.

# Converged: the returned parameters are finite, the penalised observed
# information J is positive definite there, and the Newton decrement
# s'J^-1 s of the score s is at most this, a point within about 0.1
# standard errors of a stationary one.  The decrement does not depend on
# the parametrisation, so it reads the same on either scale.
decrement_limit <- 0.01

# One call of the routine on its own scale (x and y as the routine sees
# them, `start` a list of beta1, beta2, gate_intercept, gate_coef, sigma on
# that scale) and the numbers recovered from it.  `span` is w with x w = 1
# (on this scale) or NULL, as design_facts() finds it; `posterior = TRUE`
# keeps the n x 2 posterior weights too; `information = FALSE` stops at the
# objective, for short runs that are only compared (no convergence test).
fit_numbers <- function(x, y, start, lambda, control, span = NULL,
                        posterior = FALSE, information = TRUE)
{
    p <- ncol(x)
    # The temporaries of the preparation would otherwise stay resident
    # beside the routine's working state, which R's collector does not see.
    gc(verbose = FALSE, full = FALSE)
    out <- run_routine(y, x, start, lambda, control)
    beta <- matrix(out$out_beta, p, 2L, byrow = TRUE)
    gate <- out$out_gate_coef
    res <- list(beta = beta, gate = gate, sigma = NaN, c = NaN,
                loglik = NaN, objective = NaN, converged = FALSE,
                decrement = NaN)
    if (any(!is.finite(beta)) || any(!is.finite(gate))) return(res)
    rec <- recover_sigma_intercept(x, y, beta, gate, lambda, span = span,
                                   sigma = start$sigma,
                                   c = start$gate_intercept)
    res$c <- rec$c
    # Experts that fit the data exactly drive the sd to 0 and the
    # likelihood to infinity (exact_fit(), R/degenerate.R).
    if (exact_fit(x, y, beta, rec$sigma)) {
        res$sigma <- 0
        res$loglik <- res$objective <- Inf
        return(res)
    }
    res$sigma <- rec$sigma
    gc(verbose = FALSE, full = FALSE)
    mix <- mixture_rows(x, y, beta, rec$sigma, rec$c, gate,
                        weights = posterior)
    res$loglik <- mix$loglik
    res$objective <- penalised_objective(mix$loglik, rec$c, gate, lambda)
    if (posterior) res[c("posterior", "prob")] <- mix[c("posterior", "prob")]
    rm(mix)
    if (!information) return(res)
    if (!is.finite(res$loglik) || !is.finite(rec$sigma) || rec$sigma <= 0)
        return(res)
    inf <- information_by_blocks(x, y, beta, rec$sigma, rec$c, gate, lambda)
    res$decrement <- newton_decrement(inf$score, inf$info)
    res$information <- inf$info
    res$converged <- is.finite(res$decrement) &&
        res$decrement <= decrement_limit
    res
}

# moe_information() summed over blocks of rows with the collector run
# between them, so that its temporaries are reused rather than piled up;
# the penalty, which belongs to the whole sum, is added once at the end.
information_by_blocks <- function(x, y, beta, sigma, c, gate, lambda,
                                  block = 16384L)
{
    p <- ncol(x)
    total <- NULL
    for (rows in row_chunks(nrow(x), block)) {
        part <- moe_information(x[rows, , drop = FALSE], y[rows], beta, sigma,
                                c, gate, 0, chunk = 8192L)
        total <- if (is.null(total)) part
                 else list(score = total$score + part$score,
                           info = total$info + part$info)
        gc(verbose = FALSE, full = FALSE)
    }
    g <- 2L * p + 1L + seq_len(p + 1L)
    total$score[g] <- total$score[g] - lambda * c(c, gate)
    diag(total$info)[g] <- diag(total$info)[g] + lambda
    total
}

# s'J^-1 s through the Cholesky factor of J; NaN unless J is finite and
# positive definite.
newton_decrement <- function(score, info)
{
    if (any(!is.finite(score)) || any(!is.finite(info))) return(NaN)
    R <- tryCatch(chol(info), error = function(e) NULL)
    if (is.null(R)) return(NaN)
    z <- backsolve(R, score, transpose = TRUE)
    sum(z * z)
}

# `xname` and `yname` name x and y in messages.
fit_ridge_moe <- function(x, y, beta1, beta2, gate_intercept, gate_coef,
                          sigma, lambda, control, call, na_action,
                          standardize = TRUE, xname = "'x'", yname = "'y'",
                          nstart = 1L)
{
    n <- nrow(x)
    p <- ncol(x)
    if (n < 1L)
        stop_arg("no observation left: ", xname, " and ", yname, " need at ",
                 "least one complete row (after removing missing values)")
    if (anyNA(x) || anyNA(y))
        stop_arg(xname, " or ", yname, " has missing values that ",
                 "'na.action' left in place")
    # min and max read x in place, where is.finite(x) would make a copy.
    if (!is.finite(min(x)) || !is.finite(max(x)))
        stop_arg(xname, " contains infinite values")
    if (!is.finite(min(y)) || !is.finite(max(y)))
        stop_arg(yname, " contains infinite values")

    xnames <- colnames(x)
    if (is.null(xnames) || anyNA(xnames) || any(xnames == ""))
        xnames <- paste0("x", seq_len(p))
    rnames <- rownames(x)
    y <- as.double(y)

    lambda <- check_number(lambda, "lambda", lower = 0)
    control <- check_control(control)
    if (!is.logical(standardize) || length(standardize) != 1L ||
        is.na(standardize))
        stop_arg("'standardize' must be TRUE or FALSE, not ",
                 describe(standardize))
    nstart <- check_nstart(nstart, n, p)
    facts <- check_rank(x, lambda, xname)

    # Given starting values are checked first; the least-squares fits behind
    # the defaults run only for values that were not given.
    given <- list(
        beta1 = if (!is.null(beta1))
            check_start(beta1, "beta1", xnames, xname),
        beta2 = if (!is.null(beta2))
            check_start(beta2, "beta2", xnames, xname),
        gate_intercept = check_vector(gate_intercept, "gate_intercept", 1L,
                                      per = "gate"),
        gate_coef = if (!is.null(gate_coef))
            check_start(gate_coef, "gate_coef", xnames, xname)
        else rep(0, p),
        sigma = if (!is.null(sigma))
            check_number(sigma, "sigma", lower = 0, strict = TRUE))
    check_sample_size(n, p, xname)
    check_varying_response(y, yname)
    check_routine_scale(x, y, standardize, xname, yname)

    std <- standardize_design(x, y, standardize, facts)
    scaling <- std$scaling
    span <- if (!is.null(facts$span)) facts$span * scaling$scale
    # Defaults are computed on the routine's scale; the start as a whole is
    # then taken to the data's scale, where the given values replace their
    # defaults, and back.  With none of beta1, beta2 and sigma given, the
    # start is the screen's choice.
    screen <- NULL
    start <- if (is.null(beta1) && is.null(beta2) && is.null(sigma)) {
        s <- screened_start(std$x, std$y, lambda, control, span)
        screen <- attr(s, "screen")
        attr(s, "screen") <- NULL
        start_from_theta(theta_to_original(start_to_theta(s), scaling))
    } else if (is.null(beta1) || is.null(beta2) || is.null(sigma))
        start_from_theta(theta_to_original(
            start_to_theta(default_start(std$x, std$y)), scaling))
        else list()
    for (nm in names(given))
        if (!is.null(given[[nm]])) start[[nm]] <- given[[nm]]
    start <- lapply(start[c("beta1", "beta2", "gate_intercept", "gate_coef",
                            "sigma")], function(v) { names(v) <- NULL; v })

    many <- several_starts(std$x, std$y, start,
                           if (is.null(screen)) "given" else "default",
                           nstart, lambda, control, span, scaling)
    # With no finite objective among the starts, the first that ran is
    # returned, and its non-finite coefficients warn in fit_object().
    best <- many$best
    if (is.na(best)) {
        ran <- which(!vapply(many$numbers, is.null, logical(1L)))
        if (!length(ran))
            stop("every start's fit failed; the first error: ",
                 many$table$error[1L], call. = FALSE)
        best <- ran[1L]
    }
    num <- many$numbers[[best]]
    start <- many$starts[[best]]
    if (!finite_fit(num))
        num$failure <- diagnose_failure(
            std$x, std$y,
            start_from_theta(theta_to_routine(start_to_theta(start), scaling)),
            lambda, control, span, num, row_labels(rnames, na_action, n))
    num$wall <- gate_wall(std$x, std$y, num, start, scaling, lambda,
                          control, span, row_labels(rnames, na_action, n))
    std <- NULL
    if (!is.null(num$posterior)) {
        dimnames(num$posterior) <- list(rnames, c("expert1", "expert2"))
        dimnames(num$prob) <- list(rnames, c("expert1", "expert2"))
    }
    fit <- fit_object(num, x, y, scaling, facts, start, lambda, control, call,
                      na_action, xnames, rnames)
    fit$starts <- many$table
    fit$screen <- screen
    fit$wall <- num$wall
    warn_same_line(x, fit$coefficients, nstart)
    fit
}

# The fit object from the numbers of one routine call (fit_numbers()) on
# the data's scale.  `x` and `y` are the data as given.
fit_object <- function(num, x, y, scaling, facts, start, lambda, control,
                       call, na_action, xnames, rnames)
{
    n <- nrow(x)
    p <- ncol(x)
    experts <- c("expert1", "expert2")
    theta <- theta_to_original(c(num$beta, num$sigma, num$c, num$gate),
                               scaling)
    beta <- matrix(theta[seq_len(2L * p)], p, 2L,
                   dimnames = list(xnames, experts))
    sigma <- theta[2L * p + 1L]
    gate <- setNames(theta[2L * p + 2L + seq_len(p)], xnames)
    fitted_values <- x %*% beta
    dimnames(fitted_values) <- list(rnames, experts)
    # named by the caller, where naming them changes them in place
    posterior <- num$posterior
    if (is.null(posterior))
        posterior <- matrix(NaN, n, 2L, dimnames = list(rnames, experts))
    gate_prob <- num$prob
    if (is.null(gate_prob))
        gate_prob <- matrix(NaN, n, 2L, dimnames = list(rnames, experts))
    cluster <- 1L + (posterior[, 2L] > posterior[, 1L])
    names(cluster) <- rnames
    # The data's density is the routine's divided by s_y in every row.
    loglik <- num$loglik - n * log(scaling$y_scale)
    fit <- structure(list(coefficients = beta,
                          gate = gate,
                          gate_intercept = theta[2L * p + 2L],
                          sigma = sigma,
                          loglik = loglik,
                          objective = loglik - (num$loglik - num$objective),
                          df = 3L * p + 2L - (!is.null(facts$span)),
                          posterior = posterior,
                          gate_prob = gate_prob,
                          cluster = cluster,
                          converged = num$converged,
                          decrement = num$decrement,
                          information = num$information,
                          fitted.values = fitted_values,
                          residuals = y - fitted_values,
                          start = start,
                          lambda = lambda,
                          control = control,
                          standardize = scaling$standardize,
                          scaling = scaling,
                          n = n,
                          p = p,
                          na.action = na_action,
                          failure = num$failure,
                          call = call),
                     class = "ridge_moe")
    # degenerate, failure and convergence warnings (R/diagnose.R)
    judge_fit(fit, num, x, y, row_labels(rnames, na_action, n))
}

# Whether the routine's numbers describe a proper fit: finite
# coefficients, a positive sd and a finite likelihood.
finite_fit <- function(num)
    all(is.finite(num$beta)) && all(is.finite(num$gate)) &&
        is.finite(num$sigma) && num$sigma > 0 && is.finite(num$c) &&
        is.finite(num$loglik)

# A start list and the theta vector c(beta1, beta2, sigma, c, gate).
start_to_theta <- function(s)
    c(s$beta1, s$beta2, s$sigma, s$gate_intercept, s$gate_coef)

start_from_theta <- function(theta)
{
    p <- (length(theta) - 2L) %/% 3L
    list(beta1 = theta[seq_len(p)], beta2 = theta[p + seq_len(p)],
         gate_intercept = theta[2L * p + 2L],
         gate_coef = theta[2L * p + 2L + seq_len(p)],
         sigma = theta[2L * p + 1L])
}
