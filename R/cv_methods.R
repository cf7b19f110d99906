# coef() and predict() of a cross-validation at a chosen penalty, as
# cv.glmnet's methods take `s`: "lambda.min" (the fit the object keeps,
# chosen with it, R/cv.R), "lambda.1se" or a number.  A penalty other than the kept fit's is a refit
# of the data the cross-validation keeps (its request) at that penalty,
# from the start every fold used: the data's variables as they are now do
# not enter.

coef.cv_ridge_moe <- function(object, s = c("lambda.min", "lambda.1se"),
                              ...)
    stats::coef(cv_fit_at(object, s), ...)

predict.cv_ridge_moe <- function(object, newdata,
                                 s = c("lambda.min", "lambda.1se"), ...)
{
    fit <- cv_fit_at(object, s)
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

# The fit at the penalty `s` names: the kept fit for "lambda.min" and at
# its own penalty, otherwise the refit of the kept request at that penalty
# from the cross-validation's start (R/cv.R).
cv_fit_at <- function(object, s)
{
    lam <- cv_lambda(object, s)
    fit <- object$fit
    if (is.null(fit))
        stop_arg("the cross-validation keeps no fit (every fold's fit ",
                 "failed): there is nothing to refit")
    # lambda.min is defined with the kept fit (R/cv.R): never a refit
    by_name <- is.character(s) &&
        (identical(s, c("lambda.min", "lambda.1se")) ||
         check_choice(s, c("lambda.min", "lambda.1se"), "s") == "lambda.min")
    if (by_name || identical(lam, fit$lambda)) return(fit)
    if (is.null(object$request))
        stop_arg("this cross-validation keeps no data to refit at lambda = ",
                 format(lam), "; run cv_ridge_moe() again")
    cv_refit(object$request, list(lambda = lam, start = object$start,
                                  nstart = 1L), object$call)
}
