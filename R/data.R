# Data kept and found again: the covariates and response of a fit, from
# what it keeps or, as lm does, from its call; and the model frame,
# design, terms and formula methods built on them.

# The fit's covariates as given (before standardisation), found again as
# model.frame() finds an lm fit's data when the fit does not keep them: a
# formula fit rebuilds its model matrix from the call's data, evaluated in
# the formula's environment or else in `env` (the caller's frame); a
# matrix fit evaluates the call's x in `env`, as update() does, and drops
# the rows its na.action dropped.  Data are accepted only if they give the
# fit's fitted values.
fit_design <- function(object, env) fit_data(object, env)$x

# The same search, returning the design x and, for a formula fit, the
# model frame it came from (NULL for a matrix fit).
fit_data <- function(object, env)
{
    if (!is.null(object[["x", exact = TRUE]]))
        return(list(x = object[["x"]], frame = object[["model", exact = TRUE]]))
    if (!is.null(object[["model", exact = TRUE]]) && !is.null(object$terms))
        return(list(x = stats::model.matrix(object$terms, object$model,
                                            contrasts.arg = object$contrasts),
                    frame = object$model))
    cl <- object$call
    rebuild <- function(where) {
        if (is.null(object$terms)) {
            x <- eval(cl$x, where)
            if (length(object$na.action))
                x <- x[-as.vector(object$na.action), , drop = FALSE]
            return(list(x = x, frame = NULL))
        }
        mf <- eval(model_frame_call(object), where)
        list(x = stats::model.matrix(object$terms, mf,
                                     contrasts.arg = object$contrasts),
             frame = mf)
    }
    places <- if (is.null(object$terms)) list(env)
              else unique(list(environment(object$terms), env))
    why <- "nothing to evaluate"
    for (where in places) {
        if (is.null(where)) next
        d <- tryCatch(rebuild(where), error = function(e) e)
        why <- if (inherits(d, "error")) conditionMessage(d)
               else design_mismatch(object, d$x)
        if (is.null(why)) return(d)
    }
    stop_arg("the data of the fit are needed and could not be found again ",
             "from its call (", why, "); call this where the data of the ",
             "call are visible and unchanged")
}

# NULL when x is a design of the fit's size that gives its fitted values,
# otherwise what is wrong with it.
design_mismatch <- function(object, x)
{
    if (!is.matrix(x) || !is.numeric(x) || nrow(x) != object$n ||
        ncol(x) != object$p)
        return("they are not a numeric matrix of the fit's size")
    f <- x %*% object$coefficients
    e <- expert_means(object)
    if (!is.null(object$offset)) e <- e - object$offset
    scale <- max(1, abs(e))
    if (!all(is.finite(f)) || max(abs(f - e)) > 1e-8 * scale)
        return("their fitted values differ from the fit's")
    NULL
}

# Each expert's mean and the response of the fit's own rows (those its
# na.action kept), as the fit gives them: both include any offset.
expert_means <- function(object)
    drop_excluded(object, stats::fitted(object, type = "experts"))

fit_response <- function(object)
{
    y <- object[["y", exact = TRUE]]
    if (!is.null(y)) return(as.vector(y))
    drop_excluded(object, stats::fitted(object, type = "experts")[, 1L] +
                              stats::residuals(object, type = "experts")[, 1L])
}

# A result padded by napredict() cut back to the fit's rows.
drop_excluded <- function(object, v)
{
    na <- object$na.action
    if (!inherits(na, "exclude") || !length(na)) return(v)
    if (is.matrix(v)) v[-as.vector(na), , drop = FALSE] else v[-as.vector(na)]
}

# The data a fit was made from, on the data's scale: the design x (n x p,
# with the fit's column names), the response y as given (offset included),
# the offset (NULL for none) and y_fit, the response less the offset, as
# the routine fits it; the rows are those the fit used.  The
# response is the one the fit keeps (else each expert's mean plus its
# residual), the design the one fit_design() finds.  Every refit of
# R/simulate.R, R/bootstrap.R, R/mixture_test.R and R/anova.R reads its
# data here.
refit_data <- function(object, env)
{
    y <- fit_response(object)
    list(x = fit_design(object, env), y = y, offset = object$offset,
         y_fit = less_offset(y, object$offset))
}

# The model frame, design, terms and formula of a fit, as for lm and glm.
# A formula fit keeps its model frame (model = TRUE, the default); one
# without it, and a matrix fit's design, are found again from the call
# (fit_design() above).
model.frame.ridge_moe <- function(formula, ...)
{
    fit <- formula
    if (!is.null(fit$model)) return(fit$model)
    if (is.null(fit$terms))
        stop_arg("a fit of the matrix interface has no model frame: its ",
                 "data are the call's 'x' and 'y'")
    mf_of_call(fit, parent.frame())
}

model.matrix.ridge_moe <- function(object, ...)
{
    if (is.null(object$terms)) return(fit_design(object, parent.frame()))
    mf <- if (!is.null(object$model)) object$model
          else mf_of_call(object, parent.frame())
    stats::model.matrix(object$terms, mf, contrasts.arg = object$contrasts)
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

# The model frame of a formula fit rebuilt from its call, evaluated in the
# formula's environment or else in `env`.
mf_of_call <- function(object, env)
{
    fcall <- model_frame_call(object)
    why <- "nothing to evaluate"
    for (where in unique(list(environment(object$terms), env))) {
        if (is.null(where)) next
        mf <- tryCatch(eval(fcall, where), error = function(e) e)
        if (!inherits(mf, "error")) {
            if (nrow(mf) == object$n) return(mf)
            why <- "they give another number of rows"
        } else why <- conditionMessage(mf)
    }
    stop_arg("the model frame of the fit is not kept (model = FALSE) and ",
             "could not be built again from its call (", why, "); fit ",
             "with model = TRUE or call this where the data are visible")
}
