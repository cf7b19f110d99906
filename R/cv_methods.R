# coef() and predict() of a cross-validation at a chosen penalty, as
# cv.glmnet's methods take `s`: "lambda.min" (the fit the object keeps),
# "lambda.1se" or a number.  A penalty other than the kept fit's is a refit
# of the kept fit's call at that penalty, from the start every fold used.

coef.cv_ridge_moe <- function(object, s = c("lambda.min", "lambda.1se"),
                              ...)
    stats::coef(cv_fit_at(object, s, parent.frame()), ...)

predict.cv_ridge_moe <- function(object, newdata,
                                 s = c("lambda.min", "lambda.1se"), ...)
{
    fit <- cv_fit_at(object, s, parent.frame())
    if (missing(newdata)) stats::predict(fit, ...)
    else stats::predict(fit, newdata, ...)
}

# The penalty that `s` names.
cv_lambda <- function(object, s)
{
    if (is.character(s) && identical(s, c("lambda.min", "lambda.1se")))
        s <- "lambda.min"
    if (is.character(s)) {
        s <- check_choice(s, c("lambda.min", "lambda.1se"), "s")
        lam <- object[[s]]
        if (!is.finite(lam))
            stop_arg("the cross-validation chose no penalty (every fold's ",
                     "fit failed), so 's = \"", s, "\"' names none")
        return(lam)
    }
    if (!is.numeric(s) || length(s) != 1L || !is.finite(s) || s < 0)
        stop_arg("'s' must be \"lambda.min\", \"lambda.1se\" or one ",
                 "finite non-negative number, not ",
                 if (is.numeric(s) && length(s) == 1L) format(s)
                 else describe(s))
    as.double(s)
}

# The fit at the penalty `s` names: the kept fit at its own penalty,
# otherwise its call evaluated again with that penalty and the
# cross-validation's start, where the kept fit's data are found (the
# formula's environment for a formula fit, else `env`).
cv_fit_at <- function(object, s, env)
{
    lam <- cv_lambda(object, s)
    fit <- object$fit
    if (is.null(fit))
        stop_arg("the cross-validation keeps no fit (every fold's fit ",
                 "failed): there is nothing to refit")
    if (identical(lam, fit$lambda)) return(fit)
    cl <- fit$call
    cl[[1L]] <- quote(quorvane::ridge_moe)
    cl$lambda <- lam
    for (nm in names(object$start)) cl[[nm]] <- object$start[[nm]]
    cl$nstart <- NULL
    where <- if (!is.null(fit$terms)) environment(fit$terms) else env
    if (is.null(where)) where <- env
    refit <- tryCatch(eval(cl, where), error = function(e)
        stop_arg("cannot refit at lambda = ", format(lam), " (",
                 conditionMessage(e), "); call this where the data of the ",
                 "cross-validation are visible and unchanged"))
    if (refit$n != fit$n)
        stop_arg("the refit at lambda = ", format(lam), " has ", refit$n,
                 " observations where the cross-validation had ", fit$n,
                 ": its data have changed")
    if (is.null(fit$terms)) refit$na.action <- fit$na.action
    refit
}
