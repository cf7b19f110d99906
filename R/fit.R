# The fit behind both interfaces: checks of the remaining arguments,
# standardisation, starting values, the routine's call, what is recovered
# from it and the fit object.
#
# Fields of a "ridge_moe" fit (every number on the data's own scale):
#   coefficients    p x 2, the experts (expert1 is gate class 0)
#   gate            the gate's log-odds coefficients whole: one per column
#                   of x where the columns span the constant (x w = 1),
#                   so that plogis(x %*% gate) is the gate; otherwise the
#                   gate's own intercept "(gate intercept)" first
#   gate_split      list(intercept, coef): the routine's parametrisation,
#                   its own intercept c and one slope per column g, of
#                   which the likelihood sees only g + c w where the
#                   columns span the constant (gate_whole(), R/methods.R)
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
#   fitted.values   the mixture's mean q0 mu1 + q1 mu2, what fitted() gives
#   fitted.experts  n x 2, each expert's mean; residuals n x 2, the
#                   response less each expert's mean
#   y               the response (keep.response = TRUE, the default); for
#                   formula fits with model = TRUE (the default) also
#   model           the model frame, which model.frame(), model.matrix(),
#                   plot() and vcov() use rather than evaluating the call
#   start           the starting values as given or computed, on the data's
#                   scale
#   iter            list(calls, passes): the routine calls of the chosen
#                   start's run and the passes granted to them
#                   (R/accelerate.R)
#   lambda, control, standardize, scaling (see R/standardize.R), n, p,
#   na.action, call; terms, xlevels, contrasts for formula fits.
#   failure         NULL, or why the fit broke down (R/diagnose.R)
#   offset          formula fits with offset() terms: the offset, which
#                   fitted.values and fitted.experts include (the routine
#                   fits y - offset)
#   starts          data frame, one row per start (R/multistart.R): start,
#                   kind, objective, loglik, converged, error, chosen
#   screen          data frame of the default start's screen (R/start.R):
#                   split, objective, dropped, chosen; NULL for a given start
#
# The pipeline: moe_problem() builds the problem once (design, response,
# scaling, span, penalty, control); fit_numbers() calls the routine through
# run_routine() (R/run.R), which forks a long fit so that it can be
# interrupted, and numbers_after_call() forms each row's expert means and
# gate predictor once, for the recovery of sigma and c (R/recover.R) and
# one chunked pass (row_pass) that gives the log-likelihood, the posterior
# and the information.  Short runs (the screen, random starts run short)
# take that pass without the posterior and the information.

# Converged: the returned parameters are finite, the penalised observed
# information J is positive definite there, and the Newton decrement
# s'J^-1 s of the score s is at most this, a point within about 0.1
# standard errors of a stationary one.  The decrement does not depend on
# the parametrisation, so it reads the same on either scale.
decrement_limit <- 0.01

# The problem a fit solves, built once: the design and response as the
# routine sees them (R/standardize.R), the scaling that maps its parameters
# back, w with x w = 1 on that scale (`span`, NULL when the columns do not
# span the constant), the penalty and the control list.  Every stage below
# takes the problem and a few arguments of its own.
moe_problem <- function(x, y, lambda, control, standardize, facts)
{
    std <- standardize_design(x, y, standardize, facts)
    list(x = std$x, y = std$y, n = nrow(x), p = ncol(x),
         scaling = std$scaling,
         span = if (!is.null(facts$span)) facts$span * std$scaling$scale,
         lambda = lambda, control = control,
         y_rms = rms_about(std$y))
}

# The same problem on some of its rows, with its own penalty.
problem_rows <- function(prob, rows, lambda)
{
    prob$x <- prob$x[rows, , drop = FALSE]
    prob$y <- prob$y[rows]
    prob$n <- length(rows)
    prob$lambda <- lambda
    prob$y_rms <- rms_about(prob$y)
    prob
}

# The routine run from `start` (a list of beta1, beta2, gate_intercept,
# gate_coef, sigma on the routine's scale) and the numbers recovered from
# its last call: one call, or with control$accelerate the accelerated
# drive (R/accelerate.R).  `posterior = TRUE` keeps the n x 2 posterior
# weights and gate probabilities too; `information = FALSE` stops at the
# objective, for short runs that are only compared (no convergence test),
# and runs one plain call.  The numbers carry iter (the calls and passes
# granted) and call (the start and passes of the last call, from which a
# failed fit is diagnosed).
fit_numbers <- function(prob, start, control = prob$control,
                        posterior = FALSE, information = TRUE)
{
    if (!isTRUE(control$accelerate) || !information) {
        out <- run_routine(prob$y, prob$x, start, prob$lambda, control)
        num <- numbers_after_call(prob, out, start, posterior, information)
        num$iter <- list(calls = 1L, passes = control$maxit)
        num$call <- list(start = start, passes = control$maxit)
        return(num)
    }
    # The accelerated drive (R/accelerate.R): its final call's numbers,
    # formed here unless the drive formed them already.
    run <- accelerated_routine(prob, start, control, posterior)
    num <- run$numbers
    if (is.null(num))
        num <- numbers_after_call(prob, run$out, run$start, posterior, TRUE)
    num$iter <- run$iter
    num$call <- list(start = run$start, passes = run$passes)
    num
}

# What follows the routine's call: the experts' means and the gate's
# predictor formed once for every row (one n x 3 product), from which the
# sd and gate intercept are recovered; then one chunked pass over the rows
# for the log-likelihood and, as asked, the posterior and the information.
numbers_after_call <- function(prob, out, start, posterior, information)
{
    p <- prob$p
    beta <- matrix(out$out_beta, p, 2L, byrow = TRUE)
    gate <- out$out_gate_coef
    res <- list(beta = beta, gate = gate, sigma = NaN, c = NaN,
                loglik = NaN, objective = NaN, converged = FALSE,
                decrement = NaN)
    if (any(!is.finite(beta)) || any(!is.finite(gate))) return(res)
    lin <- prob$x %*% cbind(beta, gate)
    rec <- recover_sigma_intercept(lin, prob$y, gate, prob$lambda,
                                   span = prob$span, sigma = start$sigma,
                                   c = start$gate_intercept)
    res$c <- rec$c
    # Experts that fit the data exactly drive the sd to 0 and the
    # likelihood to infinity (exact_fit(), R/degenerate.R).
    if (exact_fit(prob$x, prob$y, beta, rec$sigma, prob$y_rms)) {
        res$sigma <- 0
        res$loglik <- res$objective <- Inf
        return(res)
    }
    res$sigma <- rec$sigma
    information <- information && is.finite(rec$sigma) && rec$sigma > 0
    pass <- row_pass(prob, lin, rec$sigma, rec$c, gate, posterior,
                     information)
    rm(lin)
    res$loglik <- pass$loglik
    res$objective <- penalised_objective(pass$loglik, rec$c, gate,
                                         prob$lambda)
    if (posterior) res[c("posterior", "prob")] <- pass[c("posterior", "prob")]
    if (!information || !is.finite(res$loglik)) return(res)
    res$decrement <- newton_decrement(pass$score, pass$info)
    res$score <- pass$score
    res$information <- pass$info
    res$converged <- is.finite(res$decrement) &&
        res$decrement <= decrement_limit
    res
}

# The one pass over the rows, in chunks of `chunk` rows, from their expert
# means and gate predictor `lin` (n x 3, the slopes' part of the predictor
# without c): the log-likelihood, and as asked the posterior weights and
# gate probabilities (n x 2 each) and the score and penalised information
# (R/information.R) on the routine's scale.
row_pass <- function(prob, lin, sigma, c, gate, posterior = FALSE,
                     information = FALSE, chunk = 8192L)
{
    n <- prob$n
    post <- if (posterior) matrix(0, n, 2L)
    prob_g <- if (posterior) matrix(0, n, 2L)
    acc <- if (information) information_start(prob$p)
    loglik <- 0
    for (rows in row_chunks(n, chunk)) {
        mu1 <- lin[rows, 1L]
        mu2 <- lin[rows, 2L]
        eta <- c + lin[rows, 3L]
        yc <- prob$y[rows]
        # The posterior weights and gate probabilities, once for both.
        tm <- mixture_terms(mu1, mu2, eta, yc, sigma,
                            weights = posterior || information)
        loglik <- loglik + sum(tm$l)
        if (posterior) {
            post[rows, 1L] <- tm$w1
            post[rows, 2L] <- tm$w2
            prob_g[rows, 1L] <- tm$q0
            prob_g[rows, 2L] <- tm$q1
        }
        if (information)
            acc <- information_add(acc, prob$x[rows, , drop = FALSE], yc,
                                   eta, yc - mu1, yc - mu2, sigma,
                                   tm$w1, tm$w2, tm$q0, tm$q1)
    }
    res <- list(loglik = loglik, posterior = post, prob = prob_g)
    if (information)
        res[c("score", "info")] <- information_end(acc, c, gate, prob$lambda,
                                                   colnames(prob$x))
    res
}

# The posterior and gate probabilities of numbers `num` fitted to `prob`,
# for a fit whose run did not keep them.
posterior_of <- function(prob, num)
{
    lin <- prob$x %*% cbind(num$beta, num$gate)
    row_pass(prob, lin, num$sigma, num$c, num$gate,
             posterior = TRUE)[c("posterior", "prob")]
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

# `xname` and `yname` name x and y in messages; `offset` (formula fits) is
# shared by both experts, so the routine fits y - offset; `keep_response`
# keeps y in the fit.
fit_ridge_moe <- function(x, y, beta1, beta2, gate_intercept, gate_coef,
                          sigma, lambda, control, call, na_action,
                          standardize = TRUE, xname = "'x'", yname = "'y'",
                          nstart = 1L, offset = NULL, keep_response = TRUE)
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
    if (!is.logical(keep_response) || length(keep_response) != 1L ||
        is.na(keep_response))
        stop_arg("'keep.response' must be TRUE or FALSE, not ",
                 describe(keep_response))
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
    check_varying_response(if (is.null(offset)) y else y - offset, yname)
    check_routine_scale(x, if (is.null(offset)) y else y - offset,
                        standardize, xname, yname)

    prob <- moe_problem(x, if (is.null(offset)) y else y - offset, lambda,
                        control, standardize, facts)
    # Starts are reported, and every start is run, on the data's scale: a
    # default start computed on the routine's scale is taken to the data's
    # once, where the given values replace their defaults, and each run
    # takes its start to the routine's scale, so that fit$start given
    # again reproduces the fit bit for bit.  With none of beta1, beta2 and
    # sigma given, the start is the screen's choice.
    screen <- NULL
    start <- if (is.null(beta1) && is.null(beta2) && is.null(sigma)) {
        s <- screened_start(prob)
        screen <- attr(s, "screen")
        attr(s, "screen") <- NULL
        start_from_theta(theta_to_original(start_to_theta(s), prob$scaling))
    } else if (is.null(beta1) || is.null(beta2) || is.null(sigma))
        start_from_theta(theta_to_original(
            start_to_theta(default_start(prob$x, prob$y)), prob$scaling))
        else list()
    for (nm in names(given))
        if (!is.null(given[[nm]])) start[[nm]] <- given[[nm]]
    start <- lapply(start[c("beta1", "beta2", "gate_intercept", "gate_coef",
                            "sigma")], function(v) { names(v) <- NULL; v })

    many <- several_starts(prob, start,
                           if (is.null(screen)) "given" else "default",
                           nstart)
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
    # A failed fit is diagnosed by plain reruns of the call that failed,
    # from that call's own start.
    if (!finite_fit(num)) {
        failed <- prob
        failed$control$maxit <- num$call$passes
        num$failure <- diagnose_failure(failed, num$call$start, num,
                                        row_labels(rnames, na_action, n))
    }
    num$wall <- gate_wall(prob, num, start, row_labels(rnames, na_action, n))
    scaling <- prob$scaling
    prob <- NULL
    if (!is.null(num$posterior)) {
        dimnames(num$posterior) <- list(rnames, c("expert1", "expert2"))
        dimnames(num$prob) <- list(rnames, c("expert1", "expert2"))
    }
    fit <- fit_object(num, x, y, offset, scaling, facts, start, lambda,
                      control, call, na_action, xnames, rnames, nstart)
    fit$iter <- num$iter
    fit$starts <- many$table
    fit$screen <- screen
    fit$wall <- num$wall
    if (keep_response) {
        names(y) <- rnames
        fit$y <- y
    }
    fit
}

# A start on the data's scale taken to the routine's.
routine_start <- function(start, scaling)
    start_from_theta(theta_to_routine(start_to_theta(start), scaling))

# The fit object from the numbers of one routine call (fit_numbers()) on
# the data's scale.  `x` and `y` are the data as given, `offset` NULL or
# the formula's offset.
fit_object <- function(num, x, y, offset, scaling, facts, start, lambda,
                       control, call, na_action, xnames, rnames, nstart)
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
    means <- x %*% beta
    warn_same_line(means, beta, nstart)
    residuals <- (if (is.null(offset)) y else y - offset) - means
    if (!is.null(offset)) means <- means + offset
    dimnames(means) <- list(rnames, experts)
    dimnames(residuals) <- list(rnames, experts)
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
    split <- list(intercept = theta[2L * p + 2L], coef = gate)
    fit <- list(coefficients = beta,
                gate = gate_whole(split, scaling$span),
                gate_split = split,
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
                fitted.values = mixture_mean(gate_prob, means),
                fitted.experts = means,
                residuals = residuals,
                start = start,
                lambda = lambda,
                control = control,
                standardize = scaling$standardize,
                scaling = scaling,
                n = n,
                p = p,
                na.action = na_action,
                failure = num$failure,
                call = call)
    if (!is.null(offset)) fit$offset <- offset
    fit <- structure(fit, class = "ridge_moe")
    # degenerate, failure and convergence warnings (R/diagnose.R)
    judge_fit(fit, num, x, if (is.null(offset)) y else y - offset,
              row_labels(rnames, na_action, n))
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
