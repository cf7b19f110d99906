# The one way a fit is made, and the one way a problem is refitted.
#
# A front end (ridge_moe(), cv_ridge_moe()) and every refit inside the
# package (the folds' references and final fit, coef() and predict() of a
# cross-validation at another penalty, the bootstrap's replicates, the
# mixture test's null fits, anova's unpenalised check) describe what they
# want as one request, moe_request(), and fit_request() makes it:
#
#   problem (R/problem.R)  ->  start (the screen, given values, several
#   starts)  ->  run (refit())  ->  verdict (R/verdict.R)  ->  fit object
#
# Whether the penalty ladder of a gate at the wall is climbed (R/wall.R)
# and whether the verdict is told as warnings are arguments of
# fit_request(): a user's call climbs it and warns, a replicate does
# neither.  Below the fit, every run of the routine on a problem (the
# screen's short runs, the starts, the folds, the ladder's rungs) goes
# through refit(), which calls the routine through fit_numbers().
#
# Starts are on the data's scale everywhere in this pipeline, as fit$start
# reports them; refit() takes each to the routine's scale, once, just
# before the routine runs, and the numbers of the run carry that start
# (routine_numbers()$start) to the verdict, so that fit$start given again
# reproduces the fit bit for bit.  The screen's candidates are computed on
# the routine's own design and are marked as such (on_routine_scale()).
#
# A request is checked once per user call (check_request()): its settings
# (penalty, control, flags, nstart with its probe of the memory
# available) and its data.  A refit of the same data (the cross-
# validation's reference, walk and kept fits) reuses the checked request,
# with only the check that depends on its own penalty (rank_for_penalty());
# a refit of other data (a replicate, a fold) checks its data but not the
# settings it took from a checked fit.

# The request: the data as given (x, y with any offset, na_action), the
# starting values given (any of beta1, beta2, gate_intercept, gate_coef,
# sigma; the rest computed), the settings (lambda, control, standardize,
# nstart, keep_response, keep_data; `checked` TRUE for settings taken
# from a checked fit) and how to name things (call, xname, yname).  A
# formula front end adds `formula`: list(terms, frame, model, contrasts),
# which the fit object keeps.
moe_request <- function(data, start, settings, about)
{
    y <- as.double(data$y)
    req <- list(x = data$x, y = y, offset = data$offset,
                y_fit = less_offset(y, data$offset),
                na_action = data$na_action, start = start,
                lambda = settings$lambda, control = settings$control,
                standardize = settings$standardize,
                nstart = if (is.null(settings$nstart)) 1L else settings$nstart,
                keep_response = if (is.null(settings$keep_response)) TRUE
                                else settings$keep_response,
                keep_data = if (is.null(settings$keep_data)) TRUE
                            else settings$keep_data,
                settings_checked = isTRUE(settings$checked),
                call = about$call,
                xname = if (is.null(about$xname)) "'x'" else about$xname,
                yname = if (is.null(about$yname)) "'y'" else about$yname)
    req$formula <- data$formula
    # the context of the job a refit runs in (R/dispatch.R)
    req$job <- settings$job
    req
}

# The arguments that the front ends pass on to the fit besides the data
# and the penalty (cv_ridge_moe()'s `...`): the starting values and the
# settings, split as moe_request() takes them; `formula` for a formula
# method, which also takes `model`.  Unknown names stop.
fit_arguments <- function(args, formula)
{
    known <- c("start", "standardize", "keep.response", "keep.data",
               if (formula) "model")
    if (length(args) && (is.null(names(args)) || any(names(args) == "")))
        stop_arg("every extra argument must be named (", paste(known,
                 collapse = ", "), ")")
    unknown <- setdiff(names(args), known)
    if (length(unknown))
        stop_arg("unknown argument", if (length(unknown) > 1L) "s", ": ",
                 paste(unknown, collapse = ", "))
    list(start = args$start,
         standardize = if (is.null(args$standardize)) TRUE
                       else args$standardize,
         keep_response = if (is.null(args$keep.response)) TRUE
                         else args$keep.response,
         keep_data = if (is.null(args$keep.data)) TRUE else args$keep.data,
         model = if (is.null(args$model)) TRUE
                 else check_flag(args$model, "model"))
}

# The response the routine fits: both experts share the offset, so the
# mixture for y with an offset is the mixture for y - offset without one,
# shifted; formed here once for every fit and refit.
less_offset <- function(y, offset) if (is.null(offset)) y else y - offset

# The parts of a start, in the order fit$start lists them.
start_parts <- c("beta1", "beta2", "gate_intercept", "gate_coef", "sigma")

# The fit a request asks for.  `ladder` climbs the penalty ladder of a
# gate at the wall, `report` tells the verdict (and two experts that ended
# as one line) as warnings.  A request checked already (check_request())
# is checked only for its own penalty.
fit_request <- function(req, ladder = TRUE, report = TRUE)
{
    req <- if (isTRUE(req$checked)) rank_for_penalty(req) else check_request(req)
    prob <- moe_problem(req$x, req$y_fit, req$lambda, req$control,
                        req$standardize, req$facts)
    prob$job <- req$job
    first <- first_start(prob, req)
    many <- several_starts(prob, first$start, first$kind, req$nstart,
                           first$median)
    best <- chosen_start(many)
    # a random start holds nothing the user gave
    if (best != 1L) req$start_given <- list()
    finish_fit(prob, req, many$numbers[[best]], many$starts[[best]],
               many$table, kept_split(first, many), ladder, report)
}

# The checks of a request that need its data, in the order a user meets
# them, and what the rest of the pipeline reads: the design's facts, the
# columns' and rows' names, the rows' labels and the given start (filled
# in; start_values() has checked its values).  The settings of a request
# made from a checked fit (settings_checked) are not checked again.  The
# request comes back marked as checked.
check_request <- function(req)
{
    x <- req$x
    n <- nrow(x)
    p <- ncol(x)
    if (n < 1L)
        stop_arg("no observation left: ", req$xname, " and ", req$yname,
                 " need at least one complete row (after removing missing ",
                 "values)")
    if (anyNA(x) || anyNA(req$y))
        stop_arg(req$xname, " or ", req$yname, " has missing values that ",
                 "'na.action' left in place")
    # min and max read x in place, where is.finite(x) would make a copy.
    if (!is.finite(min(x)) || !is.finite(max(x)))
        stop_arg(req$xname, " contains infinite values")
    if (!is.finite(min(req$y)) || !is.finite(max(req$y)))
        stop_arg(req$yname, " contains infinite values")
    xnames <- colnames(x)
    if (is.null(xnames) || anyNA(xnames) || any(xnames == ""))
        xnames <- paste0("x", seq_len(p))
    req$xnames <- xnames
    req$rnames <- rownames(x)
    if (!req$settings_checked) {
        req$lambda <- check_number(req$lambda, "lambda", lower = 0)
        req$control <- check_control(req$control)
        check_flag(req$standardize, "standardize")
        check_flag(req$keep_response, "keep.response")
        check_flag(req$keep_data, "keep.data")
        req$nstart <- check_nstart(req$nstart, n, p)
    }
    req$facts <- check_rank(x, req$lambda, req$xname)
    given <- req$start
    req$start <- given_start(req$start, p)
    # the parts of the start that the user gave (checked), which alone a
    # breakdown at the start may be blamed on
    given <- if (is.list(given) && !isTRUE(req$start_own))
        names(Filter(Negate(is.null), given))
    req$start_given <- req$start[intersect(start_parts, given)]
    check_sample_size(n, p, req$xname)
    check_varying_response(req$y_fit, req$yname)
    req$labels <- row_labels(req$rnames, req$na_action, n)
    check_extreme_rows(x, req$y_fit, req$standardize, req$facts, req$xname,
                       req$yname, req$labels)
    check_routine_scale(x, req$y_fit, req$standardize, req$xname, req$yname)
    req$checked <- TRUE
    req
}

# A checked request at a penalty of its own: the one check that depends
# on the penalty (check_rank()'s, from the design's facts).
rank_for_penalty <- function(req)
{
    req$lambda <- check_number(req$lambda, "lambda", lower = 0)
    penalty_rank(req$facts, nrow(req$x), ncol(req$x), req$lambda, req$xname)
    req
}

# The given starting values (checked by start_values(), R/control.R) in
# the order of start_parts: NULL for a part not given (first_start() puts
# the gate at 0, or at the screen's).
given_start <- function(start, p)
    list(beta1 = start$beta1, beta2 = start$beta2,
         gate_intercept = start$gate_intercept, gate_coef = start$gate_coef,
         sigma = start$sigma)

# The first start, on the data's scale: the screen's choice when none of
# beta1, beta2 and sigma is given (its gate as well, unless given: a tail
# split starts the gate at the tail's share); otherwise the residual
# split's values for the parts not given, the gate at 0.  Returns the
# start, its kind ("default" or "given") and the screen's table (NULL for
# a given start).
first_start <- function(prob, req)
{
    given <- req$start
    screen <- median <- NULL
    start <- if (is.null(given$beta1) && is.null(given$beta2) &&
                 is.null(given$sigma)) {
        s <- screened_start(prob)
        screen <- attr(s, "screen")
        if (!is.null(attr(s, "median")))
            median <- list(start = data_start(attr(s, "median"),
                                              prob$scaling),
                           split = attr(s, "median_split"))
        attributes(s) <- list(names = names(s))
        data_start(s, prob$scaling)
    } else if (is.null(given$beta1) || is.null(given$beta2) ||
               is.null(given$sigma))
        data_start(default_start(prob$x, prob$y), prob$scaling)
    else list(gate_intercept = 0, gate_coef = rep(0, prob$p))
    complete <- function(start) {
        for (nm in names(given))
            if (!is.null(given[[nm]])) start[[nm]] <- given[[nm]]
        lapply(start[start_parts], function(v) { names(v) <- NULL; v })
    }
    list(start = complete(start),
         kind = if (is.null(screen)) "given" else "default",
         screen = screen,
         median = if (!is.null(median)) complete(median$start),
         median_split = median$split)
}

# The screen's table with `chosen` marking the split whose start the fit
# kept: the short runs' winner, or, where a tail won them and the best
# median split's fit ended at least as high, that median split.
kept_split <- function(first, many)
{
    screen <- first$screen
    if (is.null(first$median)) return(screen)
    obj <- many$table$objective[1:2]
    if (best_start(obj, !is.na(obj)) %in% 1L)
        screen$chosen <- screen$split == first$median_split
    screen
}

# The index of the start whose numbers the fit reports: the best; with no
# finite objective among the starts, the first that ran (its non-finite
# numbers then tell their cause in the verdict).
chosen_start <- function(many)
{
    best <- many$best
    if (!is.na(best)) return(best)
    ran <- which(!vapply(many$numbers, is.null, logical(1L)))
    if (!length(ran))
        stop("every start's fit failed; the first error: ",
             many$table$error[1L], call. = FALSE)
    ran[1L]
}

# The fit object from the numbers of the chosen run: why a failed fit
# failed, where its gate meets the wall (and, with `ladder`, the penalty
# that keeps it off), then the object itself with its verdict
# (fit_object()); `starts` and `screen` are the tables it keeps.
finish_fit <- function(prob, req, num, start, starts, screen, ladder, report)
{
    # A run whose sd and gate intercept were not recovered has no
    # breakdown to diagnose: its verdict names the recovery.  A failed fit
    # is diagnosed by plain reruns of the routine call that failed, from
    # that call's own start (the routine's split of the gate).
    if (!finite_fit(num) && !identical(num$cause, "recovery")) {
        failed <- prob
        failed$control$maxit <- num$call$passes
        num["failure"] <- list(diagnose_failure(failed, num$call$start, num,
                                                req$labels, req$start_given,
                                                req$nstart))
    }
    num["wall"] <- list(gate_wall(prob, num, start, req$labels, ladder))
    fit_object(num, req, prob, start, starts, screen, report)
}

# One run of the routine on the problem `prob` from `start` (on the data's
# scale, or marked by on_routine_scale()), at penalty `lambda` and with
# `control`, and what is recovered from it, as `report` asks: "numbers"
# (the fit's numbers, with its information and the stationarity test),
# "posterior" (those and the posterior weights and gate probabilities) or
# "objective" (a short run that is only compared: no information, no
# test).  With control$accelerate a fit's run is the accelerated drive
# (fit_numbers(), R/accelerate.R); a short run is always one plain call.
refit <- function(prob, start, lambda = prob$lambda, control = prob$control,
                  report = c("numbers", "posterior", "objective"))
{
    report <- match.arg(report)
    if (!isTRUE(attr(start, "routine_scale")))
        start <- routine_start(start, prob$scaling)
    prob$lambda <- lambda
    fit_numbers(prob, start, control, posterior = report == "posterior",
                information = report != "objective")
}

# A start computed on the routine's scale (from the problem's own design),
# marked so that refit() runs it as it is.
on_routine_scale <- function(start)
    structure(start, routine_scale = TRUE)

# The request of a refit of fit `fit` to `data` (x, y as given and any
# offset) from `start` (a list of start_parts on the data's scale; an
# empty list asks for the default start), at `lambda` with `nstart`
# starts and the fit's control and standardisation, which its own call
# checked; the refit keeps its data only with `keep_data` (a replicate's
# fit lives in its worker).  The replicates and refits of the bootstrap,
# the mixture test and anova make it with
# fit_request(req, ladder = FALSE, report = FALSE).  Such a start is the
# package's own, never the user's (`start_own`).
refit_request <- function(fit, data, start, lambda = fit$lambda, nstart = 1L,
                          keep_data = FALSE)
{
    req <- moe_request(data, start = start,
                       settings = list(lambda = lambda, control = fit$control,
                                       standardize = fit$standardize,
                                       nstart = nstart,
                                       keep_response = keep_data,
                                       keep_data = keep_data, checked = TRUE,
                                       job = fit$job),
                       about = list(call = fit$call))
    req$start_own <- TRUE
    req
}

# The estimate of a fit as a start on the data's scale.
fit_start <- function(fit)
    start_from_theta(fit_theta(fit))

# The warnings that fit_request(report = TRUE) gives (judge_fit(),
# R/verdict.R), for a fit made with report = FALSE and kept as a user's
# fit (the cross-validation's lambda.min): two experts that ended as one
# line, unless the sentence names them, then the verdict's sentence of
# every fit but a plainly stationary one.  `x` is the design it was
# fitted to.
report_fit <- function(fit, x)
{
    v <- verdict(fit)
    if (experts_coincide(x, fit$coefficients) &&
        !identical(v$cause, "saddle"))
        warn_same_line()
    if (v$condition != "stationary" || !is.null(v$cause))
        warning(v$sentence, call. = FALSE)
    invisible(fit)
}
