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
    setup <- cv_setup(xx, cc$y, lambda, nlambda, nfolds, foldid, nstart,
                      control, "'x'")
    ref <- ridge_moe(xx, cc$y, lambda = setup$lambda_ref, nstart = nstart,
                     control = control, na.action = stats::na.fail, ...)
    cv <- cv_grid_ends(function(g) cv_run(xx, cc$y, setup_grid(setup, g),
                                          ref),
                       setup$lambda, tabulate(setup$foldid, setup$nfolds),
                       call, extend = !setup$given)
    # starting values among the extra arguments gave ref$start already
    dots <- list(...)
    dots$start <- NULL
    fit <- if (is.na(cv$lambda.min)) NULL
           else do.call(ridge_moe, c(list(xx, cc$y, start = ref$start),
                                     list(lambda = cv$lambda.min,
                                          control = control,
                                          na.action = stats::na.fail), dots))
    if (!is.null(fit)) fit$na.action <- cc$na_action
    cv_result(cv, fit, ref, setup, call)
}

cv_ridge_moe.formula <- function(formula, data, subset, na.action,
                                 lambda = NULL, nlambda = 20, nfolds = 10,
                                 foldid = NULL, nstart = 1,
                                 control = list(), ...)
{
    call <- match.call()
    call[[1L]] <- as.name("cv_ridge_moe")
    d <- formula_design(match.call(expand.dots = FALSE), parent.frame())
    x <- d$x
    xname <- "the model matrix of 'formula'"
    # Both experts share an offset: the held-out densities of y given the
    # offset are those of y - offset, so the folds fit that, as the
    # reference and final fits (through ridge_moe()) do.
    y <- if (is.null(d$offset)) d$y else d$y - d$offset
    setup <- cv_setup(x, y, lambda, nlambda, nfolds, foldid, nstart,
                      control, xname)
    # The reference fit and the final fit go through ridge_moe()'s formula
    # method, so that the fit carries terms and the model frame's na.action.
    refit <- function(lam, start) {
        fc <- call
        fc[[1L]] <- quote(quorvane::ridge_moe)
        fc[c("lambda", "nlambda", "nfolds", "foldid", "nstart")] <- NULL
        fc$lambda <- lam
        fc$control <- control
        if (is.null(start)) fc$nstart <- nstart
        else fc$start <- start
        eval(fc, parent.frame(2L))
    }
    ref <- refit(setup$lambda_ref, NULL)
    cv <- cv_grid_ends(function(g) cv_run(x, y, setup_grid(setup, g), ref),
                       setup$lambda, tabulate(setup$foldid, setup$nfolds),
                       call, extend = !setup$given)
    fit <- if (is.na(cv$lambda.min)) NULL else refit(cv$lambda.min, ref$start)
    cv_result(cv, fit, ref, setup, call)
}

# Everything checked and drawn before any fit: the grid, the number of
# starts, the folds (their ids drawn here when not given).
cv_setup <- function(x, y, lambda, nlambda, nfolds, foldid, nstart, control,
                     xname)
{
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
# the reference start, and -2 times the held-out log-likelihood per
# held-out row.
fold_worker <- function(job, x, y, foldid, start, control, standardize)
{
    train <- foldid != job$fold
    f <- fit_on_rows(x[train, , drop = FALSE], y[train], start, job$lambda,
                     control, standardize)
    test <- !train
    ll <- mixture_rows(x[test, , drop = FALSE], y[test], f$beta, f$sigma,
                       f$c, f$gate, weights = FALSE)$loglik
    list(score = -2 * ll / sum(test), objective = f$objective,
         converged = f$converged)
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
                    standardize = standardize, label = "folds")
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

cv_result <- function(cv, fit, ref, setup, call)
{
    if (is.null(fit))
        warning("every fold's fit failed at every value of 'lambda': no ",
                "penalty was chosen and no fit is returned", call. = FALSE)
    structure(list(lambda = if (is.null(cv$lambda)) setup$lambda
                           else cv$lambda,
                   cvm = cv$cvm,
                   cvsd = cv$cvsd,
                   cvup = cv$cvm + cv$cvsd,
                   cvlo = cv$cvm - cv$cvsd,
                   nfit = cv$nfit,
                   name = "Mixture deviance (-2 held-out log-likelihood per row)",
                   lambda.min = cv$lambda.min,
                   lambda.1se = cv$lambda.1se,
                   index = cv$index,
                   fit = fit,
                   start = ref$start,
                   foldid = setup$foldid,
                   nfolds = setup$nfolds,
                   fits = cv$fits,
                   call = call),
              class = "cv_ridge_moe")
}

# The fit to some rows (x, y on the data's scale) from a start on the
# data's scale, as ridge_moe() fits them: the rows standardised on their
# own, the start taken to that scale, the numbers taken back.  Returns
# beta (p x 2), sigma, c and gate on the data's scale, the objective and
# whether the fit converged.
fit_on_rows <- function(x, y, start, lambda, control, standardize)
{
    p <- ncol(x)
    prob <- moe_problem(x, y, lambda, control, standardize, design_facts(x))
    num <- fit_numbers(prob, routine_start(start, prob$scaling))
    if (!finite_fit(num)) stop("the fit ended non-finite", call. = FALSE)
    theta <- theta_to_original(c(num$beta, num$sigma, num$c, num$gate),
                               prob$scaling)
    list(beta = matrix(theta[seq_len(2L * p)], p, 2L),
         sigma = theta[2L * p + 1L], c = theta[2L * p + 2L],
         gate = theta[2L * p + 2L + seq_len(p)],
         objective = num$objective - nrow(x) * log(prob$scaling$y_scale),
         converged = num$converged)
}
