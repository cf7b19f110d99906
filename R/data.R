# The data of a fit: the problem it was solved on, which the fit keeps,
# and the model frame, design, terms and formula methods built on it.
#
# A fit keeps its design as fitted (the matrix given, or the model matrix
# of a formula, with the rows its na.action kept), its response, offset,
# scaling, penalty and control, and its parameters on the routine's scale.
# Every method that reads data after the fit (summary() and its one-line
# check, the inference, predict() on the fit's own rows, plot(),
# simulate(), the bootstrap, anova(), mixture_test() and the methods of a
# cross-validation) reads them through fit_problem(), never from the
# variables the call names, so that its answer does not depend on where
# it is called or on what those variables hold since.  With
# keep.data = FALSE the design is not kept: a formula fit that keeps its
# model frame (model = TRUE) builds it again from the frame, and otherwise
# a method that needs it stops and names the argument.

# The problem a fit was solved on, on the data's scale: x (n x p, the
# design as fitted, with its column names), y (the response as given,
# offset included), offset (NULL for none), y_fit (y less the offset, as
# the routine fits it), theta (the parameters on the routine's scale),
# scaling, span (w~ with x~ w~ = 1 on the routine's scale, NULL where the
# columns do not span the constant), lambda, control and standardize.
# `what` names the method in the error of a fit that keeps no design.
fit_problem <- function(object, what = "this method")
{
    kept <- object$internal$problem
    y <- fit_response(object)
    list(x = fit_design(object, what), y = y, offset = object$offset,
         y_fit = less_offset(y, object$offset), theta = kept$theta,
         scaling = object$internal$scaling, span = kept$span,
         lambda = object$lambda, control = object$control,
         standardize = object$standardize)
}

# The design as fitted (for fit_problem() only): the one the fit keeps,
# else the model matrix of the model frame it keeps; a fit with neither
# stops, naming keep.data.
fit_design <- function(object, what = "this method")
{
    x <- object$internal$problem$x
    if (!is.null(x)) return(x)
    if (!is.null(object$model) && !is.null(object$terms))
        return(stats::model.matrix(object$terms, object$model,
                                   contrasts.arg = object$contrasts))
    stop_arg("the data the fit was made from are needed by ", what,
             ", and the fit keeps none (it was fitted with keep.data = FALSE",
             if (!is.null(object$terms)) " and model = FALSE", "); ",
             "fit again with keep.data = TRUE (the default)")
}

# Whether the fit keeps the data its methods read (its design, or the
# model frame it comes from).
keeps_data <- function(object)
    !is.null(object$internal$problem$x) ||
        (!is.null(object$model) && !is.null(object$terms))

# The response of the fit's own rows (those its na.action kept), offset
# included: the one the fit keeps (keep.response = TRUE), else each
# expert's mean plus its residual.
fit_response <- function(object)
{
    y <- object[["y", exact = TRUE]]
    if (!is.null(y)) return(as.vector(y))
    as.vector(object$fitted.experts[, 1L] + object$residuals.experts[, 1L])
}

# The model frame, design, terms and formula of a fit, as for lm and glm.
# A formula fit keeps its model frame (model = TRUE, the default); one
# without it builds the frame again from its call as model.frame.lm()
# does, in the formula's environment.  model.matrix() is the design the
# fit keeps.
model.frame.ridge_moe <- function(formula, ...)
{
    fit <- formula
    if (!is.null(fit$model)) return(fit$model)
    if (is.null(fit$terms))
        stop_arg("a fit of the matrix interface has no model frame: its ",
                 "data are the call's 'x' and 'y' (model.matrix() gives ",
                 "the design it keeps)")
    env <- environment(fit$terms)
    if (is.null(env)) env <- parent.frame()
    mf <- tryCatch(eval(model_frame_call(fit), env), error = function(e) e)
    if (inherits(mf, "error") || nrow(mf) != fit$n)
        stop_arg("the model frame of the fit is not kept (model = FALSE) ",
                 "and could not be built again from its call (",
                 if (inherits(mf, "error")) conditionMessage(mf)
                 else "it gives another number of rows",
                 "); fit with model = TRUE")
    mf
}

model.matrix.ridge_moe <- function(object, ...)
{
    if (keeps_data(object) || is.null(object$terms))
        return(fit_problem(object, "model.matrix()")$x)
    stats::model.matrix(object$terms, model.frame.ridge_moe(object),
                        contrasts.arg = object$contrasts)
}

terms.ridge_moe <- function(x, ...)
{
    if (is.null(x$terms))
        stop_arg("a fit of the matrix interface has no terms: it was not ",
                 "fitted from a formula")
    x$terms
}

formula.ridge_moe <- function(x, ...) stats::formula(terms.ridge_moe(x))

# The call that builds a formula fit's model frame again from its call,
# with the fit's terms and factor levels, as lm() built it.
model_frame_call <- function(object)
{
    cl <- object$call
    fcall <- cl[c(1L, match(c("formula", "data", "subset", "na.action"),
                            names(cl), 0L))]
    fcall$drop.unused.levels <- TRUE
    fcall$xlev <- object$xlevels
    fcall$formula <- object$terms
    fcall[[1L]] <- quote(stats::model.frame)
    fcall
}
