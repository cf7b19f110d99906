# The bootstrap of a fit: parametric (responses from simulate()) or by
# resampling cases, every replicate refitted from the fit's estimate,
# its experts aligned with the fit's, and its state (usable, not
# stationary, degenerate, failed) kept beside its estimate.
#
# All random numbers (the simulated responses, the resampled rows) are
# drawn in the calling session before any refit; the refits run through
# run_jobs(), whose workers draw none, so the replicates are the same bits
# under every future plan and the caller's generator advances by the same
# amount.

# A replicate is degenerate by the fit's own rule (R/degenerate.R): an
# expert resting on too few rows for its coefficients, or an error sd
# collapsed against the one-line fit's.
degenerate_fit <- function(fit) !is.null(degenerate_reason(fit))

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

# A refit of (x, y) (y less any offset) from the start `start` (a list of
# beta1, beta2, gate_intercept, gate_coef, sigma), with the fit's
# penalty, control and standardisation; its warnings are not shown, its
# state is judged from the fit.
refit_from <- function(x, y, start, settings)
{
    quiet_refit(ridge_moe(x, y, beta1 = start$beta1,
                          beta2 = start$beta2,
                          gate_intercept = start$gate_intercept,
                          gate_coef = start$gate_coef,
                          sigma = start$sigma,
                          lambda = settings$lambda,
                          control = settings$control,
                          standardize = settings$standardize))
}

# A replicate's refit: its warnings are not shown, and a gate at the wall
# is named in the fit without climbing the ladder of penalties (R/wall.R),
# which belongs to the call a user made, not to its replicates.
quiet_refit <- function(expr)
{
    op <- options(quorvane.ladder = FALSE)
    on.exit(options(op))
    suppressWarnings(expr)
}

# The estimate of a fit as a start and its settings.
fit_start <- function(fit)
    list(beta1 = stats::coef(fit)[, 1L], beta2 = stats::coef(fit)[, 2L],
         gate_intercept = fit$gate_split$intercept,
         gate_coef = fit$gate_split$coef, sigma = stats::sigma(fit))

fit_settings <- function(fit)
    list(lambda = fit$lambda, control = fit$control,
         standardize = fit$standardize)

# One replicate in a worker: the refit of the simulated response (job$y)
# or of the resampled rows (job$rows), as plain numbers.  For the
# unpenalised target the replicate's estimate is debiased as its fit's
# confint(target = "unpenalised") debiases it (settings$steps Newton steps
# of the unpenalised log-likelihood, on the replicate's own data); a
# stationary replicate without that estimate fails with the reason.
boot_worker <- function(job, x, y, start, settings)
{
    if (!is.null(job$rows)) {
        x <- x[job$rows, , drop = FALSE]
        y <- y[job$rows]
    } else y <- job$y
    fit <- refit_from(x, y, start, settings)
    est <- estimate_vector(fit)
    why <- NULL
    degenerate <- degenerate_fit(fit)
    # a replicate that is not stationary or degenerate keeps its penalised
    # estimate beside the state that leaves it out
    if (identical(settings$target, "unpenalised") && isTRUE(fit$converged) &&
        !degenerate) {
        parts <- inference_parts(fit, environment(), settings$steps)
        est <- parts$debiased
        why <- c(parts$unpenalised, parts$unpenalised_steps)[1L]
    }
    list(estimate = unname(est),
         beta = as.vector(stats::coef(fit)),
         converged = isTRUE(fit$converged),
         degenerate = degenerate,
         loglik = as.double(stats::logLik(fit)),
         why = why)
}

# The states a replicate can end in, in the order they are tested.
boot_states <- c("usable", "not stationary", "degenerate", "failed")

boot_ridge_moe <- function(object, R = 199, sim = c("parametric", "case"),
                           target = c("penalised", "unpenalised"), steps = 2L)
{
    if (!inherits(object, "ridge_moe"))
        stop_arg("'object' must be a fit of ridge_moe(), not ",
                 describe(object))
    b <- bootstrap_in(object, list(R = R, sim = sim, target = target,
                                   steps = steps), parent.frame())
    b$call <- match.call()
    b
}

# The bootstrap proper, from the data of the fit (refit_data()), for the
# checked request (R, sim, target, steps).  For the unpenalised target the
# fit's own estimate is debiased as each replicate's is.
run_bootstrap <- function(object, data, request, env)
{
    R <- request$R
    sim <- request$sim
    x <- data$x
    n <- nrow(x)
    off <- if (is.null(data$offset)) 0 else data$offset
    t0 <- estimate_vector(object)
    if (request$target == "unpenalised") {
        parts <- inference_parts(object, env, request$steps)
        why <- c(parts$unpenalised, parts$unpenalised_steps)[1L]
        if (!is.null(why))
            stop_arg("no bootstrap of the unpenalised parameters: ", why,
                     "; use target = \"penalised\"")
        t0 <- parts$debiased
    }
    jobs <- if (sim == "parametric") {
        ys <- stats::simulate(object, nsim = R)
        keep <- !is.na(ys[[1L]])
        lapply(ys, function(v) list(y = v[keep] - off))
    } else
        lapply(seq_len(R), function(i)
            list(rows = sample.int(n, n, replace = TRUE)))
    settings <- c(fit_settings(object), request[c("target", "steps")])
    res <- run_jobs(jobs, boot_worker, x = x, y = data$y - off,
                    start = fit_start(object), settings = settings,
                    label = "bootstrap replicates")
    collect_replicates(res, t0, x %*% stats::coef(object), x,
                       list(sim = sim, R = R, n = n, target = request$target))
}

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
        state[i] <- if (isTRUE(r$degenerate)) "degenerate"
                    else if (!isTRUE(r$converged)) "not stationary"
                    else "usable"
    }
    structure(c(list(t0 = t0, t = t,
                     state = factor(state, levels = boot_states),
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
    reps <- usable_replicates(object, "covariance")
    V <- matrix(NA_real_, ncol(reps), ncol(reps),
                dimnames = list(colnames(reps), colnames(reps)))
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
    reps <- usable_replicates(object, "intervals")
    a <- (1 - level) / 2
    pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                        digits = 3L), "%")
    ci <- matrix(NA_real_, length(parm), 2L, dimnames = list(parm, pct))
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

# Names or indices of parameters, checked against `nm`.
match_parm <- function(parm, nm)
{
    if (is.numeric(parm)) {
        if (any(!parm %in% seq_along(nm)))
            stop_arg("'parm' must index the parameters 1 to ", length(nm))
        return(nm[parm])
    }
    if (!is.character(parm) || any(!parm %in% nm))
        stop_arg("'parm' must name parameters among: ",
                 paste(nm, collapse = ", "))
    parm
}

# confint(fit, method = "bootstrap") and vcov(fit, type = "bootstrap").
# `env` is the caller's frame, where the fit's data are found.
confint_bootstrap <- function(object, parm, level = 0.95, R = 199,
                              sim = c("parametric", "case"),
                              type = c("percentile", "basic"),
                              target = c("penalised", "unpenalised"),
                              steps = 2L, ..., env)
{
    check_dots(...)
    level <- check_number(level, "level", lower = 0, strict = TRUE)
    if (level >= 1) stop_arg("'level' must be below 1, not ", format(level))
    type <- check_choice(type, c("percentile", "basic"), "type")
    nm <- names(estimate_vector(object))
    parm <- if (missing(parm)) nm else match_parm(parm, nm)
    b <- bootstrap_in(object, list(R = R, sim = sim, target = target,
                                   steps = steps), env)
    confint(b, parm, level = level, type = type)
}

vcov_bootstrap <- function(object, R = 199, sim = c("parametric", "case"),
                           ..., env)
{
    check_dots(...)
    stats::vcov(bootstrap_in(object, list(R = R, sim = sim,
                                          target = "penalised", steps = 2L),
                             env))
}

# The request's arguments checked, then the bootstrap: R replicates of
# simulation `sim` for the target's parameters.
bootstrap_in <- function(object, request, env)
{
    request$R <- check_limit(request$R, "R")
    if (request$R < 2L) stop_arg("'R' must be at least 2, not ", request$R)
    request$sim <- check_choice(request$sim, c("parametric", "case"), "sim")
    request$target <- check_choice(request$target,
                                   c("penalised", "unpenalised"), "target")
    request$steps <- check_steps(request$steps)
    # the parametric draws cover the rows na.exclude kept as NA too
    check_size(if (request$sim == "case") object$n
               else NROW(stats::fitted(object, type = "experts")),
               request$R, "R")
    check_computable(object, "posterior", "bootstrap replicates")
    run_bootstrap(object, refit_data(object, env), request, env)
}
