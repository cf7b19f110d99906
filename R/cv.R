# cv_ridge_moe(): the gate's ridge penalty chosen by K-fold cross-
# validation, scored by the held-out observed-data log-likelihood.
#
# Every fold and every penalty starts from the start of the full-data fit:
# a screen of its own in each fold could pick another basin for some folds
# and make the curve jagged for reasons that have nothing to do with the
# penalty.  Each fold's training rows are standardised on their own (when
# the fit standardises), the fitted parameters mapped back to the original
# scale, and the held-out rows scored there.  Folds x penalties run as
# independent jobs through run_jobs(), so on any future plan.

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
    cv_fits(req, setup, call)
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
    cv_fits(req, setup, call)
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
                                keep_response = args$keep_response),
                about = about)

# The reference fit (a user's fit, at the grid's middle, with the call's
# starts), the folds at every penalty from its start, and the fit at the
# chosen penalty from the same start (cv_choose_fit()).
cv_fits <- function(req, setup, call)
{
    ref <- cv_refit(req, list(lambda = setup$lambda_ref, start = req$start,
                              nstart = setup$nstart), call)
    cv <- cv_grid_ends(function(g) cv_run(req$x, req$y_fit,
                                          setup_grid(setup, g), ref),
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
# the chosen penalty is then fitted as a user's fit (the same numbers, and
# the warnings a user's fit gives).  Returns lambda (the chosen penalty),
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
    for (i in rev(seq_len(best))) {
        v <- cv_walk_verdict(req, grid[i], start, call)
        if (v$cv_may_choose) {
            chosen <- i
            break
        }
        aside[nrow(aside) + 1L, ] <- list(grid[i], v$condition, v$cause,
                                          v$sentence)
    }
    lam <- if (!is.na(chosen)) grid[chosen]
           else cv_ladder_lambda(req, grid[best], start, call)
    if (nrow(aside) == 0L) warn_grid_end_of(cv)
    fit <- cv_refit(req, list(lambda = if (is.na(lam)) grid[best] else lam,
                              start = start, nstart = 1L), call)
    reason <- if (nrow(aside)) set_aside_reason(aside, lam, !is.na(chosen))
    if (!is.null(reason)) warning(reason, call. = FALSE)
    list(lambda = fit$lambda, index = match(fit$lambda, grid), fit = fit,
         set_aside = aside, reason = reason)
}

# The verdict of the full-data fit at `lambda` from `start`, for the walk:
# cv_may_choose (its state's, R/verdict.R), condition, cause ("" for
# none) and sentence; a fit that stops with an error is failed, its error
# the sentence.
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
         sentence = v$sentence)
}

# The smallest penalty of the wall's ladder climbed from the fit at
# `lambda` whose fit is stationary off the wall; NA when that fit is not
# at the wall or no rung is.
cv_ladder_lambda <- function(req, lambda, start, call)
{
    fit <- tryCatch(cv_refit(req, list(lambda = lambda, start = start,
                                       nstart = 1L, ladder = TRUE,
                                       report = FALSE), call),
                    error = function(e) NULL)
    if (is.null(fit) || is.null(fit$wall)) NA_real_ else fit$wall$lambda
}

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

# Everything checked and drawn before any fit: the grid, the number of
# starts, the folds (their ids drawn here when not given), from the
# request's data (the response less any offset) and control.
cv_setup <- function(req, lambda, nlambda, nfolds, foldid, nstart)
{
    x <- req$x
    y <- req$y_fit
    xname <- req$xname
    control <- req$control
    n <- nrow(x)
    if (anyNA(x) || anyNA(y))
        stop_arg(xname, " or the response has missing values")
    nstart <- check_nstart(nstart)
    control <- check_control(control)
    grid <- if (is.null(lambda)) default_lambda_grid(n, check_nlambda(nlambda))
            else check_lambda_grid(lambda)
    check_rank(x, min(grid), xname)
    foldid <- make_folds(n, nfolds, foldid, x, xname)
    # the reference fit (whose start every fold uses) at the grid's middle
    list(lambda = grid, given = !is.null(lambda), lambda_ref = grid[(length(grid) + 1L) %/% 2L],
         foldid = foldid, nfolds = max(foldid), nstart = nstart,
         control = control)
}

setup_grid <- function(setup, grid)
{
    setup$lambda <- grid
    setup
}

# One fold at one penalty, in a worker: the fit on the training rows from
# the reference start (its own problem: the rows standardised on their
# own, when the fit standardises), and -2 times the held-out
# log-likelihood per held-out row, scored on the data's scale.
fold_worker <- function(job, x, y, foldid, start, control, standardize,
                        context = NULL)
{
    train <- foldid != job$fold
    xt <- x[train, , drop = FALSE]
    prob <- moe_problem(xt, y[train], job$lambda, control, standardize,
                        design_facts(xt))
    prob$job <- context
    num <- refit(prob, start)
    if (!finite_fit(num)) stop("the fit ended non-finite", call. = FALSE)
    f <- unpack_theta(theta_to_original(numbers_theta(num), prob$scaling),
                      ncol(x))
    test <- !train
    ll <- mixture_rows(x[test, , drop = FALSE], y[test], f$beta, f$sigma,
                       f$c, f$gate, weights = FALSE)$loglik
    list(score = -2 * ll / sum(test),
         objective = num$objective - sum(train) * log(prob$scaling$y_scale),
         converged = num$converged)
}

cv_run <- function(x, y, setup, ref)
{
    grid <- setup$lambda
    jobs <- list()
    for (l in seq_along(grid))
        for (k in seq_len(setup$nfolds))
            jobs[[length(jobs) + 1L]] <- list(fold = k, lambda = grid[l],
                                              l = l)
    start <- ref$start
    standardize <- if (is.null(ref$standardize)) FALSE else ref$standardize
    res <- run_jobs(jobs, fold_worker, x = x, y = y, foldid = setup$foldid,
                    start = start, control = ref$control,
                    standardize = standardize, label = "folds",
                    retries = ref$control$retries)
    ok <- vapply(res, function(r) isTRUE(r$ok) && is.finite(r$score),
                 logical(1L))
    score <- matrix(NA_real_, setup$nfolds, length(grid))
    for (i in seq_along(jobs))
        if (ok[i]) score[jobs[[i]]$fold, jobs[[i]]$l] <- res[[i]]$score
    size <- tabulate(setup$foldid, setup$nfolds)
    agg <- cv_aggregate(score, size)
    choice <- cv_choose(grid, agg$cvm, agg$cvsd)
    fits <- data.frame(
        fold = vapply(jobs, `[[`, integer(1L), "fold"),
        lambda = vapply(jobs, `[[`, numeric(1L), "lambda"),
        score = vapply(seq_along(res), function(i)
            if (isTRUE(res[[i]]$ok)) as.double(res[[i]]$score) else NA_real_,
            numeric(1L)),
        converged = vapply(res, function(r) isTRUE(r$ok) &&
                               isTRUE(as.logical(r$converged)), logical(1L)),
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
