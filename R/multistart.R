# Several starts: the default start and nstart - 1 random ones, each run to
# convergence, the best kept.

# Random starts as flexmix draws them: every row assigned to one of the two
# experts at random, then each expert the least-squares fit of its rows;
# sigma from the pooled residuals of both fits, the gate at 0.  The
# memberships are drawn here, in the calling session, all of them before
# any fit, so that set.seed() reproduces every start and the generator
# advances by the same amount whatever runs the fits.  A membership that
# leaves a group without full-rank covariates gives a start marked as
# failed (`problem`), which is reported and never run.
random_starts <- function(x, y, count)
{
    n <- nrow(x)
    p <- ncol(x)
    members <- lapply(seq_len(count),
                      function(i) sample.int(2L, n, replace = TRUE))
    lapply(members, function(z) {
        fits <- lapply(1:2, function(k) {
            rows <- which(z == k)
            if (length(rows) < p) return(NULL)
            f <- lm.fit(x[rows, , drop = FALSE], y[rows])
            if (f$rank < p) NULL else f
        })
        if (is.null(fits[[1L]]) || is.null(fits[[2L]]))
            return(list(problem = paste("a random membership left an expert",
                                        "with collinear or too few rows")))
        rss <- sum(fits[[1L]]$residuals^2) + sum(fits[[2L]]$residuals^2)
        sigma <- sqrt(rss / max(n - 2L * p, 1L))
        if (!is.finite(sigma) || sigma <= 0)
            return(list(problem = paste("a random membership fits the data",
                                        "exactly (sigma 0)")))
        list(beta1 = unname(fits[[1L]]$coefficients),
             beta2 = unname(fits[[2L]]$coefficients),
             gate_intercept = 0, gate_coef = rep(0, p), sigma = sigma)
    })
}

# The start to keep: the highest penalised log-likelihood among the fits
# that succeeded with a finite objective.  Starts that reach the same
# optimum agree in their objectives only to the rounding of where each
# stopped, so objectives within tie_tolerance (relative) of the highest
# count as equal, and the lowest start index among them is kept (the
# default start first).  NA when no start gave a finite objective.
tie_tolerance <- 1e-10

best_start <- function(objective, ok)
{
    usable <- ok & is.finite(objective)
    if (!any(usable)) return(NA_integer_)
    top <- max(objective[usable])
    which(usable & objective >= top - tie_tolerance * max(1, abs(top)))[1L]
}

# One start's fit in a worker: numbers only.  The start is on the data's
# scale, as fit$start reports it, and is taken to the routine's here, so
# that the start reported is exactly the one that ran.  A start that could
# not be built carries its reason in `problem` and fails here, like a fit
# that stops with an error, so that it is reported in the table.
start_worker <- function(start, x, y, lambda, control, span, scaling,
                         posterior)
{
    if (!is.null(start$problem)) stop(start$problem, call. = FALSE)
    s <- start_from_theta(theta_to_routine(start_to_theta(start), scaling))
    fit_numbers(x, y, s, lambda, control, span = span, posterior = posterior)
}

# Runs every start through the dispatcher (x, y on the routine's scale).
# Returns the chosen start's index (NA when none gave a finite
# objective), every start's numbers (NULL for a failed one) and the table
# of starts: where each came from, its penalised log-likelihood and
# log-likelihood on the data's scale (as a fit reports them), whether it
# converged, and the error of a failed one.
run_starts <- function(x, y, starts, kinds, lambda, control, span, scaling,
                       posterior = FALSE)
{
    res <- run_jobs(starts, start_worker, x = x, y = y, lambda = lambda,
                    control = control, span = span, scaling = scaling,
                    posterior = posterior, label = "starts")
    ok <- vapply(res, function(r) isTRUE(r$ok), logical(1L))
    num <- function(nm) vapply(res, function(r)
        if (isTRUE(r$ok) && length(r[[nm]]) == 1L) as.double(r[[nm]])
        else NA_real_, numeric(1L))
    # the data's density is the routine's divided by s_y in every row
    loglik <- num("loglik") - nrow(x) * log(scaling$y_scale)
    objective <- loglik - (num("loglik") - num("objective"))
    table <- data.frame(
        start = seq_along(starts),
        kind = kinds,
        objective = objective,
        loglik = loglik,
        converged = vapply(res, function(r) isTRUE(r$ok) &&
                               isTRUE(as.logical(r$converged)), logical(1L)),
        error = vapply(res, function(r)
            if (!isTRUE(r$ok)) as.character(r$error)[1L]
            else if (!finite_fit(r)) "the fit ended non-finite"
            else "", character(1L)),
        stringsAsFactors = FALSE)
    best <- best_start(table$objective, ok)
    table$chosen <- !is.na(best) & table$start == best
    list(best = best,
         numbers = lapply(res, function(r) if (isTRUE(r$ok)) r),
         table = table)
}

# The given (or default) start on the data's scale and nstart - 1 random
# ones drawn on the routine's (x, y), mapped to the data's scale.  With one
# start the fit runs here, without the dispatcher: a single job gains
# nothing from a worker process.  With several, the chosen fit's posterior
# weights and gate probabilities are computed here from its numbers,
# rather than sent back by every worker.  Returns the chosen index, the numbers of every start, the
# starts (data scale) and their table.
several_starts <- function(x, y, start, kind, nstart, lambda, control, span,
                           scaling)
{
    random <- lapply(random_starts(x, y, nstart - 1L), function(s)
        if (!is.null(s$problem)) s
        else start_from_theta(theta_to_original(start_to_theta(s), scaling)))
    starts <- c(list(start), random)
    kinds <- c(kind, rep("random", nstart - 1L))
    if (nstart == 1L) {
        keep <- options(quorvane.future = FALSE)
        on.exit(options(keep))
    }
    res <- run_starts(x, y, starts, kinds, lambda, control, span, scaling,
                      posterior = nstart == 1L)
    b <- res$best
    if (nstart > 1L && !is.na(b) && finite_fit(res$numbers[[b]])) {
        f <- res$numbers[[b]]
        mix <- mixture_rows(x, y, f$beta, f$sigma, f$c, f$gate)
        res$numbers[[b]][c("posterior", "prob")] <- mix[c("posterior", "prob")]
    }
    res$starts <- starts
    res
}

# Two experts that end as the same line (from a symmetric start such as
# beta1 = beta2, or a starting sigma so large that the first E-step
# cannot tell the experts apart) are one regression fitted twice: EM
# cannot separate them from there.
warn_same_line <- function(x, beta, nstart)
{
    if (any(!is.finite(beta))) return(invisible())
    fitted <- x %*% beta
    d <- max(abs(fitted[, 1L] - fitted[, 2L]))
    if (d <= 1e-6 * max(abs(fitted), 1e-300))
        warning("the two experts ended as the same line, so the fit is one ",
                "regression fitted twice; try other starting values or ",
                "several starts (nstart = 10, say)", call. = FALSE)
    invisible()
}
