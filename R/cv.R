# cv_ridge_moe(): the gate's ridge penalty chosen by K-fold cross-
# validation, scored by the held-out observed-data log-likelihood.
#
# Every fold and every penalty starts from the start of the full-data fit:
# a screen of its own in each fold could pick another basin for some folds
# and make the curve jagged for reasons that have nothing to do with the
# penalty.  Each fold's training rows are standardised on their own (when
# the fit standardises), the fitted parameters mapped back to the original
# scale, and the held-out rows scored there.  Folds x penalties run as
# independent jobs through run_jobs(), so on any future plan; each fold's
# fit is made from the cross-validation's request (fold_request()) and
# judged by the verdict of any fit, which the table of folds records.
#
# The request is checked once (cv_setup()); the reference, walk and kept
# fits reuse it, and lambda.min's fit is the walk's own.

cv_ridge_moe <- function(x, ...) UseMethod("cv_ridge_moe")

cv_ridge_moe.default <- function(x, y, lambda = NULL, nlambda = 20,
                                 nfolds = 10, foldid = NULL, nstart = 1,
                                 control = list(), na.action, ...)
{
    call <- match.call()
    call[[1L]] <- as.name("cv_ridge_moe")
    args <- fit_arguments(list(...), formula = FALSE)
    if (missing(x)) stop_arg("'x' is missing")
    if (missing(y)) stop_arg("'y' is missing")
    check_x(x)
    check_y(y, nrow(x))
    if (missing(na.action)) na.action <- getOption("na.action", "na.omit")
    cc <- apply_na_action(y, x, na.action)
    xx <- cc$x
    if (is.null(colnames(xx))) colnames(xx) <- paste0("x", seq_len(ncol(xx)))
    # fold ids given for every row of x lose those of the rows removed
    if (!is.null(foldid) && length(cc$na_action) &&
        length(foldid) == nrow(x))
        foldid <- foldid[-cc$na_action]
    req <- cv_request(list(x = xx, y = cc$y, na_action = cc$na_action),
                      args, control, list(call = call))
    setup <- cv_setup(req, lambda, nlambda, nfolds, foldid, nstart)
    cv_fits(setup$request, setup, call)
}

cv_ridge_moe.formula <- function(formula, data, subset, na.action,
                                 lambda = NULL, nlambda = 20, nfolds = 10,
                                 foldid = NULL, nstart = 1,
                                 control = list(), ...)
{
    call <- match.call()
    call[[1L]] <- as.name("cv_ridge_moe")
    args <- fit_arguments(list(...), formula = TRUE)
    d <- formula_design(match.call(expand.dots = FALSE), parent.frame())
    # Both experts share an offset: the held-out densities of y given the
    # offset are those of y - offset, so the folds fit that (the request's
    # y_fit), as the reference and final fits do.
    req <- cv_request(formula_data(d, args$model), args, control,
                      formula_names(call))
    setup <- cv_setup(req, lambda, nlambda, nfolds, foldid, nstart)
    cv_fits(setup$request, setup, call)
}

# The request of a cross-validation's fits, as ridge_moe() would build it
# from the same arguments; the penalty, start and number of starts are set
# for each fit (cv_refit()).
cv_request <- function(data, args, control, about)
    moe_request(data, start = start_values(args$start, data$x,
                                           if (is.null(about$xname)) "'x'"
                                           else about$xname),
                settings = list(lambda = NA_real_, control = control,
                                standardize = args$standardize,
                                keep_response = args$keep_response,
                                keep_data = args$keep_data),
                about = about)

# The reference fit (a user's fit, at the grid's middle, with the call's
# starts), the folds at every penalty from its start, and the fit at the
# chosen penalty from the same start (cv_choose_fit()); `req` is the
# request as cv_setup() checked it.
cv_fits <- function(req, setup, call)
{
    ref <- cv_refit(req, list(lambda = setup$lambda_ref, start = req$start,
                              nstart = setup$nstart), call)
    cv <- cv_grid_ends(function(g) cv_run(req, setup_grid(setup, g), ref),
                       setup$lambda, tabulate(setup$foldid, setup$nfolds),
                       call, extend = !setup$given, warn = FALSE)
    chosen <- if (is.na(cv$lambda.min)) NULL
              else cv_choose_fit(req, cv, ref$start, call)
    req$start <- NULL
    cv_result(cv, chosen, ref, setup, call, req)
}

# lambda.min and the fit kept with it, defined together: the grid's best
# penalty (the curve's) when cross-validation may choose its fit on all the
# data (stationary, its gate off the wall: cv_may_choose(), R/verdict.R),
# otherwise the smallest larger penalty of the grid whose full-data fit
# may be chosen, found by walking up from the best; when none on
# the grid is, the smallest penalty of the wall's ladder (R/wall.R) climbed
# from the best's fit.  The walk's fits neither climb the ladder nor warn;
# the chosen one is kept as the fit, with the warnings a user's fit gives
# (report_fit(), R/refit.R): a fit cv may choose has its gate off the
# wall, so the ladder would not have run.  Off the grid the ladder's
# penalty is fitted as a user's fit; where cv may choose no penalty, the
# fit at the best penalty that the ladder climbed from is kept.  Returns lambda (the chosen penalty),
# index (its place on the grid, NA off it), fit, set_aside (a data frame
# of the penalties passed over: lambda, condition, cause, sentence) and
# reason (the sentence that tells why, NULL when the best is kept).
cv_choose_fit <- function(req, cv, start, call)
{
    grid <- cv$lambda
    best <- cv$index[["min"]]
    aside <- data.frame(lambda = numeric(), condition = character(),
                        cause = character(), sentence = character(),
                        stringsAsFactors = FALSE)
    chosen <- NA_integer_
    fit <- NULL
    for (i in rev(seq_len(best))) {
        v <- cv_walk_verdict(req, grid[i], start, call)
        if (v$cv_may_choose) {
            chosen <- i
            fit <- v$fit
            break
        }
        aside[nrow(aside) + 1L, ] <- list(grid[i], v$condition, v$cause,
                                          v$sentence)
    }
    if (is.na(chosen)) {
        climbed <- cv_ladder_fit(req, grid[best], start, call)
        lam <- if (is.null(climbed) || is.null(climbed$wall)) NA_real_
               else climbed$wall$lambda
        if (is.na(lam)) fit <- climbed
    } else lam <- grid[chosen]
    if (nrow(aside) == 0L) warn_grid_end_of(cv)
    if (is.null(fit))
        fit <- cv_refit(req, list(lambda = if (is.na(lam)) grid[best] else lam,
                                  start = start, nstart = 1L), call)
    else report_fit(fit, req$x)
    reason <- if (nrow(aside)) set_aside_reason(aside, lam, !is.na(chosen))
    if (!is.null(reason)) warning(reason, call. = FALSE)
    list(lambda = fit$lambda, index = match(fit$lambda, grid), fit = fit,
         set_aside = aside, reason = reason)
}

# The verdict of the full-data fit at `lambda` from `start`, for the walk:
# cv_may_choose (its state's, R/verdict.R), condition, cause ("" for
# none), sentence and the fit; a fit that stops with an error is failed,
# its error the sentence.
cv_walk_verdict <- function(req, lambda, start, call)
{
    fit <- tryCatch(cv_refit(req, list(lambda = lambda, start = start,
                                       nstart = 1L, ladder = FALSE,
                                       report = FALSE), call),
                    error = function(e) e)
    if (inherits(fit, "error"))
        return(list(cv_may_choose = FALSE, condition = "failed", cause = "",
                    sentence = conditionMessage(fit)))
    v <- verdict(fit)
    list(cv_may_choose = cv_may_choose(fit),
         condition = v$condition,
         cause = if (is.null(v$cause)) "" else v$cause,
         sentence = v$sentence, fit = fit)
}

# The full-data fit at `lambda` with the wall's ladder climbed (R/wall.R):
# its wall$lambda is the smallest penalty of the ladder whose fit is
# stationary off the wall (NA when no rung is); NULL when the fit stops
# with an error.
cv_ladder_fit <- function(req, lambda, start, call)
    tryCatch(cv_refit(req, list(lambda = lambda, start = start,
                                nstart = 1L, ladder = TRUE,
                                report = FALSE), call),
             error = function(e) NULL)

# Why the grid's best penalty was set aside, and what was chosen instead.
set_aside_reason <- function(aside, lambda, on_grid)
{
    what <- function(condition, cause)
        verdict_state(condition, if (nzchar(cause)) cause)$phrase
    head <- paste0("lambda.min = ", number_text(aside$lambda[1L]), " gave ",
                   what(aside$condition[1L], aside$cause[1L]), " on all the ",
                   "data")
    others <- if (nrow(aside) > 1L)
        paste0(", and so did the larger penalties ",
               paste(vapply(aside$lambda[-1L], number_text, ""),
                     collapse = ", "))
    tail <- if (on_grid)
        paste0("; lambda.min is the smallest penalty whose full-data fit ",
               "is stationary: ", number_text(lambda))
    else if (!is.na(lambda))
        paste0("; no penalty of the grid from it upwards gives a ",
               "stationary full-data fit, and lambda.min is the smallest ",
               "penalty of the wall's ladder that does: ", number_text(lambda))
    else paste0("; no penalty of the grid from it upwards, nor of the ",
                "wall's ladder, gives a stationary full-data fit, so the ",
                "kept fit is the one at lambda.min and cannot be trusted: ",
                "fit fewer covariates (which serve the gate too); see ",
                "$set_aside for each verdict")
    paste0(head, others, tail)
}

# The fit of the cross-validation's request at `at$lambda` from `at$start`
# with `at$nstart` starts: a user's fit (the ladder, the warnings) unless
# `at$ladder` or `at$report` say otherwise.  Its call is the cross-
# validation's, as ridge_moe() would be called for it: the data's
# expressions as the user wrote them, the penalty, and the start where it
# is a fit's.
cv_refit <- function(req, at, call)
{
    req$lambda <- at$lambda
    req$start <- at$start
    req$nstart <- at$nstart
    cl <- call
    cl[[1L]] <- as.name("ridge_moe")
    cl[c("lambda", "nlambda", "nfolds", "foldid", "nstart")] <- NULL
    cl$lambda <- at$lambda
    if (at$nstart != 1L) cl$nstart <- at$nstart
    given <- Filter(Negate(is.null), at$start[intersect(names(at$start),
                                                        start_parts)])
    cl$start <- if (length(given)) given
    req$call <- cl
    fit_request(req, ladder = !isFALSE(at$ladder),
                report = !isFALSE(at$report))
}

# Everything checked and drawn before any fit, once: the number of
# starts, the control list, the grid, the request's flags and data
# (check_request(), at the grid's least penalty, which every fit's rank
# check covers), and the folds (their ids drawn here when not given).
# Returns the setup with the checked request as `request`.
cv_setup <- function(req, lambda, nlambda, nfolds, foldid, nstart)
{
    x <- req$x
    y <- req$y_fit
    xname <- req$xname
    n <- nrow(x)
    if (anyNA(x) || anyNA(y))
        stop_arg(xname, " or the response has missing values")
    nstart <- check_nstart(nstart, n, ncol(x))
    control <- check_control(req$control)
    grid <- if (is.null(lambda)) default_lambda_grid(n, check_nlambda(nlambda))
            else check_lambda_grid(lambda)
    check_flag(req$standardize, "standardize")
    check_flag(req$keep_response, "keep.response")
    check_flag(req$keep_data, "keep.data")
    req$control <- control
    req$nstart <- nstart
    req$lambda <- min(grid)
    req$settings_checked <- TRUE
    req <- check_request(req)
    foldid <- make_folds(n, nfolds, foldid, x, xname)
    # the reference fit (whose start every fold uses) at the grid's middle
    list(lambda = grid, given = !is.null(lambda), lambda_ref = grid[(length(grid) + 1L) %/% 2L],
         foldid = foldid, nfolds = max(foldid), nstart = nstart,
         control = control, request = req)
}

setup_grid <- function(setup, grid)
{
    setup$lambda <- grid
    setup
}

# The settings of a fold's request, from the cross-validation's checked
# request: its control and standardisation, one start, and nothing kept
# that the fold's score does not read.
fold_settings <- function(req)
    list(control = req$control, standardize = req$standardize, nstart = 1L,
         keep_response = FALSE, keep_data = FALSE, checked = TRUE)

# One fold at one penalty, in a worker: the fit of the fold's request, the
# training rows of the cross-validation's data (the response less any
# offset) from the reference start (its own problem: the rows
# standardised on their own, when the fit standardises), with its verdict;
# and -2 times the held-out log-likelihood per held-out row, scored on the
# data's scale.  A failed fit has no score; its sentence is the error.
# `context` is the job's (R/dispatch.R), which the fold's fit runs in.
fold_worker <- function(job, x, y, foldid, start, settings, names,
                        context = NULL)
{
    train <- foldid != job$fold
    req <- moe_request(list(x = x[train, , drop = FALSE], y = y[train]),
                       start = start,
                       settings = c(settings, list(lambda = job$lambda,
                                                   job = context)),
                       about = names)
    # the reference fit's start, which a fold's breakdown does not blame
    # as the user's
    req$start_own <- TRUE
    fit <- fit_request(req, ladder = FALSE, report = FALSE)
    v <- verdict(fit)
    if (v$condition == "failed") stop(v$sentence, call. = FALSE)
    test <- !train
    ll <- mixture_rows(x[test, , drop = FALSE], y[test], fit$coefficients,
                       fit$sigma, fit$gate_split$intercept,
                       fit$gate_split$coef, weights = FALSE)$loglik
    list(score = -2 * ll / sum(test), converged = fit$converged,
         condition = v$condition, cause = if (is.null(v$cause)) "" else v$cause)
}

# The folds at every penalty of setup$lambda, from the reference fit's
# start, for the checked request `req`: the curve and the table of fold
# fits (fold, lambda, score, converged, the verdict's condition and cause,
# ok, error).
cv_run <- function(req, setup, ref)
{
    grid <- setup$lambda
    jobs <- list()
    for (l in seq_along(grid))
        for (k in seq_len(setup$nfolds))
            jobs[[length(jobs) + 1L]] <- list(fold = k, lambda = grid[l],
                                              l = l)
    res <- run_jobs(jobs, fold_worker, x = req$x, y = req$y_fit,
                    foldid = setup$foldid, start = ref$start,
                    settings = fold_settings(req),
                    names = list(xname = req$xname, yname = req$yname),
                    label = "folds")
    ok <- vapply(res, function(r) isTRUE(r$ok) && is.finite(r$score),
                 logical(1L))
    score <- matrix(NA_real_, setup$nfolds, length(grid))
    for (i in seq_along(jobs))
        if (ok[i]) score[jobs[[i]]$fold, jobs[[i]]$l] <- res[[i]]$score
    size <- tabulate(setup$foldid, setup$nfolds)
    agg <- cv_aggregate(score, size)
    choice <- cv_choose(grid, agg$cvm, agg$cvsd)
    field <- function(nm, failed) vapply(res, function(r)
        if (isTRUE(r$ok)) as.character(r[[nm]]) else failed, character(1L))
    fits <- data.frame(
        fold = vapply(jobs, `[[`, integer(1L), "fold"),
        lambda = vapply(jobs, `[[`, numeric(1L), "lambda"),
        score = vapply(seq_along(res), function(i)
            if (isTRUE(res[[i]]$ok)) as.double(res[[i]]$score) else NA_real_,
            numeric(1L)),
        converged = vapply(res, function(r) isTRUE(r$ok) &&
                               isTRUE(as.logical(r$converged)), logical(1L)),
        condition = field("condition", "failed"),
        cause = field("cause", ""),
        ok = ok,
        error = vapply(seq_along(res), function(i)
            if (ok[i]) "" else if (isTRUE(res[[i]]$ok))
                "non-finite held-out log-likelihood"
            else as.character(res[[i]]$error)[1L], character(1L)),
        stringsAsFactors = FALSE)
    c(agg, choice, list(fits = fits, score = score))
}

cv_result <- function(cv, chosen, ref, setup, call, req)
{
    if (is.null(chosen))
        warning("every fold's fit failed at every value of 'lambda': no ",
                "penalty was chosen and no fit is returned", call. = FALSE)
    index <- cv$index
    if (!is.null(chosen)) index[["min"]] <- chosen$index
    structure(list(lambda = if (is.null(cv$lambda)) setup$lambda
                           else cv$lambda,
                   cvm = cv$cvm,
                   cvsd = cv$cvsd,
                   cvup = cv$cvm + cv$cvsd,
                   cvlo = cv$cvm - cv$cvsd,
                   nfit = cv$nfit,
                   name = "Mixture deviance (-2 held-out log-likelihood per row)",
                   lambda.min = if (is.null(chosen)) cv$lambda.min
                                else chosen$lambda,
                   lambda.1se = cv$lambda.1se,
                   index = index,
                   lambda.aside = if (is.null(chosen)) numeric()
                                  else chosen$set_aside$lambda,
                   set_aside = if (!is.null(chosen)) chosen$set_aside,
                   set_aside_reason = if (!is.null(chosen)) chosen$reason,
                   fit = if (!is.null(chosen)) chosen$fit,
                   start = ref$start,
                   foldid = setup$foldid,
                   nfolds = setup$nfolds,
                   fits = cv$fits,
                   request = req,
                   call = call),
              class = "cv_ridge_moe")
}
