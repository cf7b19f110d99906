# Several starts: the default start and nstart - 1 random ones, the best
# kept.

# Random starts as flexmix draws them: every row assigned to one of the two
# experts at random, then each expert the least-squares fit of its rows;
# sigma from the pooled residuals of both fits, the gate at 0.  The
# memberships are drawn here, in the calling session, before any fit, so
# that set.seed() reproduces every start and the generator advances by the
# same amount whatever runs the fits; each is drawn as its start is built
# (lm.fit() draws nothing, so the stream is that of drawing all first),
# and only the starts are kept, never the n-row memberships.  A membership that
# leaves a group without full-rank covariates gives a start marked as
# failed (`problem`), which is reported and never run.
random_starts <- function(x, y, count)
{
    n <- nrow(x)
    p <- ncol(x)
    lapply(seq_len(count), function(i) {
        z <- sample.int(2L, n, replace = TRUE)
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
# that stops with an error, so that it is reported in the table.  A short
# run (job$full FALSE) stops at the looser tolerance of `short` and skips
# the information: it is only compared.  The fit runs in the job's
# context (R/dispatch.R).
start_worker <- function(job, prob, short, posterior, context = NULL)
{
    start <- job$start
    if (!is.null(start$problem)) stop(start$problem, call. = FALSE)
    prob$job <- context
    refit(prob, start, control = if (job$full) prob$control else short,
          report = if (!job$full) "objective"
                   else if (posterior) "posterior" else "numbers")
}

# The table of starts from every start's result: where each came from, how
# it ran, its penalised log-likelihood and log-likelihood on the data's
# scale (as a fit reports them), whether it converged (NA for a short
# run, which is not tested), and the error of a failed one.
start_table <- function(res, kinds, full, n, scaling)
{
    ok <- vapply(res, function(r) isTRUE(r$ok), logical(1L))
    num <- function(nm) vapply(res, function(r)
        if (isTRUE(r$ok) && length(r[[nm]]) == 1L) as.double(r[[nm]])
        else NA_real_, numeric(1L))
    # the data's density is the routine's divided by s_y in every row
    loglik <- num("loglik") - n * log(scaling$y_scale)
    converged <- vapply(res, function(r) isTRUE(r$ok) &&
                            isTRUE(as.logical(r$converged)), logical(1L))
    converged[!full] <- NA
    plain_frame(
        start = seq_along(res),
        kind = kinds,
        run = ifelse(full, "full", "short"),
        objective = loglik - (num("loglik") - num("objective")),
        loglik = loglik,
        converged = converged,
        error = vapply(res, function(r)
            if (!isTRUE(r$ok)) as.character(r$error)[1L]
            else if (identical(r$cause, "recovery"))
                recovery_message(short = TRUE)
            else if (!finite_fit(r)) "the fit ended non-finite"
            else "", character(1L)),
        ok = ok)
}

# Runs every start on the problem `prob`.  The first start runs in
# full; the random ones first run short, to control$start_tol, which tells
# a basin from another at a fraction of a full run's passes.  A random
# start whose short run already beats the best full run so far (beyond
# rounding) lies higher than that fit's optimum, so it is run again in
# full from the same start, best first, until no short run beats the best
# full one.  Only full runs are chosen among, so nstart > 1 never returns
# a fit below the one nstart = 1 returns, and a start that merely
# converges slowly towards the same optimum costs a short run.  Returns
# the chosen start's index (NA when no full run gave a finite objective),
# every start's numbers (NULL for a failed one) and the table.
run_starts <- function(prob, starts, kinds, posterior = FALSE)
{
    control <- prob$control
    short <- control
    short$tol <- max(control$tol, control$start_tol)
    # short runs compare equal effort: plain passes
    short$accelerate <- FALSE
    full <- c(TRUE, rep(short$tol <= control$tol, length(starts) - 1L))
    # the given starts (indices `which`), full or short as `full` says,
    # each a job of the dispatcher, in the context of the job this fit
    # runs in (prob$job)
    run <- function(which)
        run_jobs(lapply(which, function(i) list(start = starts[[i]],
                                                full = full[i])),
                 start_worker, prob = prob, short = short,
                 posterior = posterior, label = "starts",
                 retries = control$retries, context = prob$job)
    res <- run(seq_along(starts))
    repeat {
        table <- start_table(res, kinds, full, prob$n, prob$scaling)
        usable <- table$ok & is.finite(table$objective)
        top <- if (any(usable & full)) max(table$objective[usable & full])
               else -Inf
        bar <- if (is.finite(top)) top + tie_tolerance * max(1, abs(top))
               else -Inf
        better <- which(usable & !full & table$objective > bar)
        if (!length(better)) break
        i <- better[order(-table$objective[better], better)][1L]
        full[i] <- TRUE
        res[i] <- run(i)
    }
    best <- best_start(table$objective, table$ok & full)
    table$chosen <- !is.na(best) & table$start == best
    table$ok <- NULL
    list(best = best,
         numbers = lapply(res, function(r) if (isTRUE(r$ok)) r),
         table = table)
}

# The given (or default) start on the data's scale and nstart - 1 random
# ones drawn on the routine's (x, y), mapped to the data's scale.  With one
# start the fit runs here, without the dispatcher: a single job gains
# nothing from a worker process.  With several, the chosen fit's posterior
# weights and gate probabilities are computed here from its numbers,
# rather than sent back by every worker.  Returns the chosen index, the
# numbers of every start, the starts (data scale) and their table.
several_starts <- function(prob, start, kind, nstart)
{
    random <- lapply(random_starts(prob$x, prob$y, nstart - 1L), function(s)
        if (!is.null(s$problem)) s
        else data_start(s, prob$scaling))
    starts <- c(list(start), random)
    kinds <- c(kind, rep("random", nstart - 1L))
    res <- run_starts(prob, starts, kinds, posterior = nstart == 1L)
    b <- res$best
    if (nstart > 1L && !is.na(b) && finite_fit(res$numbers[[b]]))
        res$numbers[[b]][c("posterior", "gate_prob")] <-
            posterior_of(prob, res$numbers[[b]])
    res$starts <- starts
    res
}

# Two experts that end as the same line (from a symmetric start such as
# beta1 = beta2, or a starting sigma so large that the first E-step
# cannot tell the experts apart, experts_coincide(), R/verdict.R) are one
# regression fitted twice: EM cannot separate them from there.  A starting
# sigma (`sigma`) more than same_line_sigma times the residual sd of the
# least-squares line of (x, y) is named as the cause: beside it each row's
# two densities agree to a few parts in a million, so that the first
# E-step gives every row about the gate's own probabilities.  Where the
# verdict already names the saddle (`named`), only that cause is added.
same_line_sigma <- 1e3

warn_same_line <- function(sigma = NULL, x = NULL, y = NULL, named = FALSE)
{
    s_line <- if (!is.null(sigma) && is.finite(sigma) && !is.null(x))
        rms_about(stats::lm.fit(x, y)$residuals) *
            sqrt(nrow(x) / max(nrow(x) - ncol(x), 1))
    why <- if (is.numeric(s_line) && s_line > 0 &&
               sigma > same_line_sigma * s_line)
        paste0("; the starting sigma, ", format(signif(sigma, 3L)), ", is ",
               format(signif(sigma / s_line, 2L)), " times the residual sd ",
               "of the least-squares line, so large that the first E-step ",
               "could not tell the experts apart: leave 'sigma' out of ",
               "'start' (or give one near ", format(signif(s_line, 3L)),
               "), or try several starts (nstart = 10, say)")
    if (named && is.null(why)) return(invisible())
    warning("the two experts ended as the same line, so the fit is one ",
            "regression fitted twice",
            if (!is.null(why)) why
            else paste0("; try other starting values or several starts ",
                        "(nstart = 10, say)"), call. = FALSE)
    invisible()
}
