# The bootstrap of a fit: parametric (responses from simulate()) or by
# resampling cases, every replicate refitted from the fit's estimate,
# its experts aligned with the fit's, and its state (usable, not
# stationary, degenerate, failed: replicate_state(), R/verdict.R) kept
# beside its estimate.
#
# All random numbers (the simulated responses, the resampled rows) are
# drawn in the calling session before any refit; the refits run through
# run_jobs(), whose workers draw none, so the replicates are the same bits
# under every future plan and the caller's generator advances by the same
# amount.

# The reported parameters of a fit, named as vcov() and confint() name
# them.
estimate_vector <- function(fit) reported_parameters(fit)$estimate

# The estimate with the experts' labels swapped: expert 1's coefficients
# for expert 2's and back, and the gate's log-odds of expert 1 against
# expert 2 negated.
swap_labels <- function(est)
{
    nm <- names(est)
    e1 <- startsWith(nm, "expert1:")
    e2 <- startsWith(nm, "expert2:")
    g <- startsWith(nm, "gate:")
    out <- est
    out[e1] <- est[e2]
    out[e2] <- est[e1]
    out[g] <- -est[g]
    out
}

# A replicate's refit of (x, y, offset) from the fit's estimate, with the
# fit's penalty, control and standardisation (R/refit.R): its warnings are
# not told and a gate at the wall is named without climbing the ladder of
# penalties (R/wall.R), which belongs to the call a user made; its state
# is read from its verdict.  It keeps its data (its rows of the fit's,
# shared) only with `keep_data`, for inference on them.
replicate_fit <- function(fit, data, start = fit_start(fit), lambda = fit$lambda,
                          keep_data = FALSE)
{
    req <- refit_request(fit, data, start, lambda, keep_data = keep_data)
    fit_request(req, ladder = FALSE, report = FALSE)
}

# One replicate in a worker: the refit of the simulated response (job$y)
# or of the resampled rows (job$rows), as plain numbers.  For the
# unpenalised target (fit$target) a usable replicate's estimate is
# debiased as its own confint(target = "unpenalised") debiases it
# (fit$steps Newton steps of the unpenalised log-likelihood, on the
# replicate's data); one without that estimate fails with the reason.
boot_worker <- function(job, fit, data, context = NULL)
{
    fit$job <- context
    if (!is.null(job$rows)) {
        data$x <- data$x[job$rows, , drop = FALSE]
        data$y <- data$y[job$rows]
        if (!is.null(data$offset)) data$offset <- data$offset[job$rows]
    } else data$y <- job$y
    unpen <- identical(fit$target, "unpenalised")
    refit <- replicate_fit(fit, data, keep_data = unpen)
    est <- estimate_vector(refit)
    state <- replicate_state(refit)
    why <- NULL
    # a replicate that is not usable keeps its penalised estimate beside
    # the state that leaves it out
    if (unpen && state == "usable") {
        parts <- inference_parts(refit, fit$steps)
        est <- parts$debiased
        why <- c(parts$unpenalised, parts$unpenalised_steps)[1L]
    }
    list(estimate = unname(est),
         beta = as.vector(refit$coefficients),
         state = state,
         loglik = as.double(stats::logLik(refit)),
         why = why)
}

boot_ridge_moe <- function(object, R = 199, sim = c("parametric", "case"),
                           target = c("penalised", "unpenalised"), steps = 2L)
{
    if (!inherits(object, "ridge_moe"))
        stop_arg("'object' must be a fit of ridge_moe(), not ",
                 describe(object))
    b <- bootstrap_in(object, list(R = R, sim = sim, target = target,
                                   steps = steps))
    b$call <- match.call()
    b
}

# The bootstrap proper, from the data of the fit (fit_problem()), for the
# checked request (R, sim, target, steps).  For the unpenalised target the
# fit's own estimate is debiased as each replicate's is.
run_bootstrap <- function(object, data, request)
{
    R <- request$R
    sim <- request$sim
    x <- data$x
    n <- nrow(x)
    t0 <- estimate_vector(object)
    if (request$target == "unpenalised") {
        parts <- inference_parts(object, request$steps)
        why <- c(parts$unpenalised, parts$unpenalised_steps)[1L]
        if (!is.null(why))
            stop_arg("no bootstrap of the unpenalised parameters: ", why,
                     "; use target = \"penalised\"")
        t0 <- parts$debiased
    }
    jobs <- if (sim == "parametric" && request$target == "unpenalised") {
        ys <- debiased_draws(object, data, t0, R)
        lapply(seq_len(R), function(i) list(y = ys[, i]))
    } else if (sim == "parametric") {
        ys <- stats::simulate(object, nsim = R)
        keep <- !is.na(ys[[1L]])
        lapply(ys, function(v) list(y = v[keep]))
    } else
        lapply(seq_len(R), function(i)
            list(rows = sample.int(n, n, replace = TRUE)))
    settings <- c(replicate_settings(object), request[c("target", "steps")])
    res <- run_jobs(jobs, boot_worker, fit = settings,
                    data = data[c("x", "y", "offset")],
                    label = "bootstrap replicates",
                    retries = object$control$retries)
    collect_replicates(res, t0, x %*% object$coefficients, x,
                       list(sim = sim, R = R, n = n, target = request$target))
}

# The R responses of the parametric bootstrap of the unpenalised
# parameters, drawn from the mixture at the debiased estimate `est` (in
# the reported parameters' order) on the fit's rows, as simulate() draws
# them from the fit: the replicates' debiased estimates then scatter about
# the parameters they estimate.  Drawn from the penalised fit they would
# scatter about the penalised gate, which the penalty has pulled toward 0,
# and the intervals would cover that instead.  Where the columns span the
# constant the reported gate is g + c w and x'(g + c w) = c + x'g is the
# gate's predictor.
debiased_draws <- function(object, data, est, R)
{
    p <- object$p
    nm <- names(est)
    B <- matrix(est[theta_beta(p)], p, 2L)
    sigma <- est[["sigma"]]
    gate <- est[startsWith(nm, "gate:")]
    if (!is.finite(sigma) || !(sigma > 0))
        stop_arg("no parametric bootstrap of the unpenalised parameters: ",
                 "the debiased estimate of sigma is ", format(sigma),
                 ", not positive; use sim = \"case\"")
    x <- data$x
    eta <- if (length(gate) == p) as.vector(x %*% gate)
           else gate[[1L]] + as.vector(x %*% gate[-1L])
    means <- x %*% B
    if (!is.null(data$offset)) means <- means + data$offset
    ys <- draw_mixture(means, stats::plogis(eta), sigma, R, NULL)
    matrix(unlist(ys, use.names = FALSE), nrow(x), R)
}

# What a replicate's refit reads of the fit (R/refit.R): its estimate,
# penalty, control, standardisation and call, without its n-row parts,
# which the workers need not be sent.
replicate_settings <- function(fit)
    list(coefficients = fit$coefficients, sigma = fit$sigma,
         gate_split = fit$gate_split, lambda = fit$lambda,
         control = fit$control, standardize = fit$standardize,
         call = fit$call)

# The replicates' estimates, aligned with the fit's labels, and their
# states.  A replicate's experts are matched to the fit's by their means
# on the fit's rows: where expert 1's means lie nearer the fit's expert
# 2 and expert 2's nearer expert 1 (summed squared distances), the labels
# are swapped.
collect_replicates <- function(res, t0, means0, x, info)
{
    m <- length(t0)
    R <- length(res)
    t <- matrix(NA_real_, R, m, dimnames = list(NULL, names(t0)))
    state <- character(R)
    swapped <- logical(R)
    errors <- character(R)
    for (i in seq_len(R)) {
        r <- res[[i]]
        if (!isTRUE(r$ok) || length(r$estimate) != m ||
            !all(is.finite(r$estimate)) || !all(is.finite(r$beta))) {
            state[i] <- "failed"
            errors[i] <- if (!isTRUE(r$ok)) as.character(r$error)[1L]
                         else if (length(r$why)) as.character(r$why)[1L]
                         else "the fit ended with non-finite numbers"
            next
        }
        est <- setNames(r$estimate, names(t0))
        means <- x %*% matrix(r$beta, ncol = 2L)
        same <- sum((means - means0)^2)
        cross <- sum((means[, 2:1] - means0)^2)
        if (cross < same) {
            est <- swap_labels(est)
            swapped[i] <- TRUE
        }
        t[i, ] <- est
        state[i] <- r$state
    }
    structure(c(list(t0 = t0, t = t,
                     state = factor(state, levels = replicate_states),
                     swapped = swapped, errors = errors), info),
              class = "boot_ridge_moe")
}

print.boot_ridge_moe <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...)
{
    cat("\n", if (x$sim == "parametric") "Parametric bootstrap"
        else "Case-resampling bootstrap", " of a two-expert fit: ", x$R,
        " replicates, each refitted from the fit's estimate",
        if (identical(x$target, "unpenalised"))
            paste0(",\nof the unpenalised parameters (each replicate's ",
                   "estimate debiased)"), "\n", sep = "")
    cat("Replicates: ", boot_counts(x), "\n", sep = "")
    if (any(x$swapped))
        cat(sum(x$swapped), " replicate", if (sum(x$swapped) != 1L) "s",
            " ended with the experts' labels swapped and ",
            if (sum(x$swapped) != 1L) "were" else "was", " aligned\n",
            sep = "")
    use <- x$state == "usable"
    tab <- cbind(estimate = x$t0,
                 bias = if (any(use)) colMeans(x$t[use, , drop = FALSE]) - x$t0
                        else NA_real_,
                 "std. error" = if (sum(use) > 1L)
                     apply(x$t[use, , drop = FALSE], 2L, stats::sd)
                     else NA_real_)
    cat("\nFrom the ", sum(use), " usable replicates:\n", sep = "")
    print.default(tab, digits = digits, print.gap = 2L)
    cat("\n")
    invisible(x)
}

# "196 usable, 2 not stationary, 1 failed" (the states that occur).
boot_counts <- function(b)
{
    k <- table(b$state)
    k <- k[k > 0L]
    paste(k, names(k), collapse = ", ")
}

# The usable replicates' estimates; a warning names those left out and
# why, and what to do.
usable_replicates <- function(b, what)
{
    use <- b$state == "usable"
    if (!all(use)) {
        err <- unique(b$errors[b$state == "failed"])
        warning(sum(!use), " of ", length(use), " bootstrap replicates are ",
                "left out of the ", what, " (", boot_counts(b), ")",
                if (length(err)) paste0("; first error: ", err[1L]),
                "; a fit near a boundary of its parameter space gives such ",
                "replicates: compare with the Wald ", what, ", and try ",
                "sim = \"", if (b$sim == "parametric") "case" else
                "parametric", "\" or a larger sample", call. = FALSE)
    }
    b$t[use, , drop = FALSE]
}

vcov.boot_ridge_moe <- function(object, ...)
{
    check_dots(...)
    nm <- names(object$t0)
    V <- matrix(NA_real_, length(nm), length(nm), dimnames = list(nm, nm))
    if (!is.null(object$barrier)) {
        warn_barrier(object$barrier, "the covariance is")
        return(V)
    }
    reps <- usable_replicates(object, "covariance")
    if (nrow(reps) > 1L) V[] <- stats::cov(reps)
    else warning("fewer than 2 usable bootstrap replicates: the covariance ",
                 "is NA", call. = FALSE)
    V
}

confint.boot_ridge_moe <- function(object, parm, level = 0.95,
                                   type = c("percentile", "basic"), ...)
{
    check_dots(...)
    level <- check_number(level, "level", lower = 0, strict = TRUE)
    if (level >= 1) stop_arg("'level' must be below 1, not ", format(level))
    type <- check_choice(type, c("percentile", "basic"), "type")
    nm <- names(object$t0)
    parm <- if (missing(parm)) nm else match_parm(parm, nm)
    a <- (1 - level) / 2
    pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                        digits = 3L), "%")
    ci <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, pct))
    # A fit that may carry no intervals (its verdict, R/verdict.R) gets
    # none from its replicates either.
    if (!is.null(object$barrier)) {
        warn_barrier(object$barrier, "intervals are")
        return(ci)
    }
    reps <- usable_replicates(object, "intervals")
    # The quantiles are the (R + 1) a-th order statistics, interpolated,
    # of the R usable replicates (quantile type 6); with too few
    # replicates for the level the interval is NA.
    if (nrow(reps) + 1 < 1 / a) {
        warning(nrow(reps), " usable bootstrap replicates are too few for ",
                "level ", format(level), " intervals (at least ",
                ceiling(1 / a) - 1, " are needed): the intervals are NA; ",
                "use a larger R", call. = FALSE)
        return(ci)
    }
    q <- apply(reps[, parm, drop = FALSE], 2L, stats::quantile,
               probs = c(a, 1 - a), type = 6L, names = FALSE)
    ci[] <- if (type == "percentile") t(q)
            else cbind(2 * object$t0[parm] - q[2L, ],
                       2 * object$t0[parm] - q[1L, ])
    ci
}

# The request of confint(fit, method = "bootstrap"): confint()'s own
# arguments and the bootstrap's, which arrive through its `...`.
bootstrap_request <- function(level, target, steps, R = 199,
                              sim = c("parametric", "case"),
                              type = c("percentile", "basic"), ...)
{
    check_dots(...)
    list(level = level, R = R, sim = sim, type = type, target = target,
         steps = steps)
}

# confint(fit, method = "bootstrap") and vcov(fit, type = "bootstrap").
# `req` is bootstrap_request()'s list.
confint_bootstrap <- function(object, parm, req)
{
    level <- check_number(req$level, "level", lower = 0, strict = TRUE)
    if (level >= 1) stop_arg("'level' must be below 1, not ", format(level))
    type <- check_choice(req$type, c("percentile", "basic"), "type")
    nm <- names(estimate_vector(object))
    parm <- if (missing(parm)) nm else match_parm(parm, nm)
    if (!is.null(barrier <- inference_barrier(object))) {
        warn_barrier(barrier, "intervals are")
        return(matrix(NA_real_, length(parm), 2L, dimnames = list(
            parm, paste(format(100 * c((1 - level) / 2, (1 + level) / 2),
                               trim = TRUE, scientific = FALSE, digits = 3L),
                        "%"))))
    }
    b <- bootstrap_in(object, req[c("R", "sim", "target", "steps")])
    confint(b, parm, level = level, type = type)
}

vcov_bootstrap <- function(object, R = 199, sim = c("parametric", "case"),
                           target = "penalised", steps = 2L, ...)
{
    check_dots(...)
    if (!is.null(barrier <- inference_barrier(object))) {
        warn_barrier(barrier, "the covariance is")
        nm <- names(estimate_vector(object))
        return(matrix(NA_real_, length(nm), length(nm),
                      dimnames = list(nm, nm)))
    }
    stats::vcov(bootstrap_in(object, list(R = R, sim = sim, target = target,
                                          steps = steps)))
}

# The request's arguments checked, then the bootstrap: R replicates of
# simulation `sim` for the target's parameters.
bootstrap_in <- function(object, request)
{
    request$R <- check_limit(request$R, "R", lower = 2L)
    request$sim <- check_choice(request$sim, c("parametric", "case"), "sim")
    request$target <- check_choice(request$target,
                                   c("penalised", "unpenalised"), "target")
    request$steps <- check_steps(request$steps)
    # the parametric draws cover the rows na.exclude kept as NA too
    check_size(if (request$sim == "case") object$n
               else NROW(stats::fitted(object, type = "experts")),
               request$R, "R")
    check_computable(object, "posterior", "bootstrap replicates")
    if (!is.null(caution <- inference_caution(object)))
        warning(caution, call. = FALSE)
    b <- run_bootstrap(object, fit_problem(object, "the bootstrap"), request)
    b$barrier <- inference_barrier(object)
    b
}
