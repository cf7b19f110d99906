# Methods for the "ridge_moe" class.

# The head of a fit's printed forms (the fit and its summary): the call
# and the model.
print_model_head <- function(x, digits)
{
    cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"),
        "\n\n", sep = "")
    cat("Mixture of two linear experts, logistic gate with ridge penalty ",
        format(x$lambda, digits = digits),
        if (isTRUE(x$standardize)) " (on standardised covariates)", "\n",
        sep = "")
}

print.ridge_moe <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    print_model_head(x, digits)
    cat("n = ", x$n, " observation", if (x$n != 1L) "s", ", p = ", x$p,
        " covariate", if (x$p != 1L) "s", sep = "")
    if (length(x$na.action))
        cat(" (", stats::naprint(x$na.action), ")", sep = "")
    cat("\n\nExpert coefficients:\n")
    print.default(x$coefficients, digits = digits, print.gap = 2L)
    cat("\nGate (log-odds of expert1 against expert2):\n")
    print.default(x$gate, digits = digits, print.gap = 2L)
    cat("\nResidual sd: ", format(x$sigma, digits = digits),
        "   log-likelihood: ", format(x$loglik, digits = digits),
        " (df = ", x$df, ")\n", sep = "")
    v <- verdict(x)
    if (v$condition == "failed") {
        cat("\nThe fit ended with non-finite coefficients or a zero error sd.\n")
        if (!is.null(x$failure))
            cat(strwrap(paste0("Cause: ", x$failure), exdent = 2L), sep = "\n")
    } else if (v$condition == "stationary" && is.null(v$cause))
        cat("Converged (Newton decrement ", format(x$decrement, digits = 3L),
            ").\n", sep = "")
    else
        cat(strwrap(if (v$condition == "not stationary")
                        paste0("Not converged: ", v$sentence, ".")
                    else paste0(toupper(substr(v$sentence, 1L, 1L)),
                                substring(v$sentence, 2L), "."),
                    exdent = 2L), sep = "\n")
    cat("\n")
    invisible(x)
}

# The gate's log-odds coefficients whole, from the routine's split of them
# into its own intercept c and one slope per column (`split`, a list of
# intercept and coef on the data's scale): where the columns span the
# constant (x w = 1) the likelihood sees only g + c w, one coefficient per
# column, so that plogis(x %*% coefficients) is the gate; otherwise the
# gate's own intercept comes first.
gate_whole <- function(split, w)
{
    if (!is.null(w) && any(w != 0)) split$coef + split$intercept * w
    else c("(gate intercept)" = split$intercept, split$coef)
}

# The gate's linear predictor c + x g at the rows of x.
gate_predictor <- function(object, x)
    object$gate_split$intercept + as.vector(x %*% object$gate_split$coef)

# Every reported parameter by default, named and ordered as vcov() names
# them (so that coef(fit) / sqrt(diag(vcov(fit))) are the z values); the
# experts' p x 2 matrix or the gate's coefficients by part.
coef.ridge_moe <- function(object, part = c("all", "experts", "gate"), ...)
{
    check_dots(...)
    part <- check_choice(part, c("all", "experts", "gate"), "part")
    switch(part, all = reported_parameters(object)$estimate,
           experts = object$coefficients, gate = object$gate)
}

sigma.ridge_moe <- function(object, ...) object$sigma

nobs.ridge_moe <- function(object, ...) object$n

logLik.ridge_moe <- function(object, ...)
    structure(object$loglik, df = object$df, nobs = object$n,
              class = "logLik")

fitted.ridge_moe <- function(object, type = c("response", "experts"), ...)
{
    type <- check_choice(type, c("response", "experts"), "type")
    check_dots(...)
    check_computable(object, type, "fitted values")
    v <- if (type == "response") object$fitted.values
         else object$fitted.experts
    napredict(object$na.action, v)
}

# "response": the response less the mixture's mean (fit$residuals, as
# lm's); "experts": less each expert's mean; "quantile": the fitted
# mixture's CDF at each response mapped to the normal scale.
residuals.ridge_moe <- function(object,
                                type = c("response", "experts", "quantile"),
                                ...)
{
    type <- check_choice(type, c("response", "experts", "quantile"), "type")
    check_dots(...)
    check_computable(object, type, "residuals")
    r <- switch(type, response = object$residuals,
                experts = object$residuals.experts,
                quantile = fit_quantile_residuals(object))
    naresid(object$na.action, r)
}

# The quantile residuals of a fit's own rows.
fit_quantile_residuals <- function(object)
{
    means <- object$fitted.experts
    y <- object$y
    if (is.null(y)) y <- means[, 1L] + object$residuals.experts[, 1L]
    r <- quantile_residuals(y, log(object$gate_prob[, 1L]),
                            log(object$gate_prob[, 2L]), means[, 1L],
                            means[, 2L], object$sigma)
    names(r) <- rownames(means)
    r
}

# The mixture's mean, q0 mu1 + q1 mu2, row by row.
mixture_mean <- function(prob, means)
{
    m <- prob[, 1L] * means[, 1L] + prob[, 2L] * means[, 2L]
    names(m) <- rownames(means)
    m
}

predict.ridge_moe <- function(object, newdata,
                              type = c("response", "experts", "gate",
                                       "posterior"),
                              y = NULL, na.action = na.pass, se.fit = FALSE,
                              interval = c("none", "confidence",
                                           "prediction"),
                              level = 0.95, ...)
{
    type <- check_choice(type, c("response", "experts", "gate", "posterior"),
                         "type")
    interval <- check_choice(interval, c("none", "confidence", "prediction"),
                             "interval")
    check_dots(...)
    level <- check_predict_request(type, se.fit, interval, level)
    # se.fit and the confidence interval need the covariance
    uncertain <- se.fit || interval == "confidence"
    new <- !missing(newdata) && !is.null(newdata)
    check_predict_args(object, type, y, na.action, new)
    if (interval == "prediction")
        check_computable(object, "quantile", "prediction intervals")
    if (!new && !uncertain && interval == "none") {
        v <- switch(type,
                    response = object$fitted.values,
                    experts = object$fitted.experts,
                    gate = object$gate_prob,
                    posterior = object$posterior)
        return(napredict(object$na.action, v))
    }
    if (!new) {
        # the fit's own rows: their design found again, as summary() finds it
        x <- fit_design(object, parent.frame())
        nd <- list(x = x, offset = object$offset,
                   na.action = object$na.action)
    } else
        nd <- new_design(object, newdata, response = type == "posterior",
                         y = y, na.action = na.action)
    x <- nd$x
    experts <- c("expert1", "expert2")
    # Both experts' means carry the offset; the posterior is that of the
    # response less it.
    if (!is.null(nd$offset) && !is.null(nd$y)) nd$y <- nd$y - nd$offset
    if (type == "posterior") {
        ok <- stats::complete.cases(x) & !is.na(nd$y)
        v <- matrix(NA_real_, nrow(x), 2L)
        if (any(ok))
            v[ok, ] <- mixture_rows(x[ok, , drop = FALSE], nd$y[ok],
                                    object$coefficients, object$sigma,
                                    object$gate_split$intercept,
                                    object$gate_split$coef)$posterior
        dimnames(v) <- list(rownames(x), experts)
    } else {
        means <- x %*% object$coefficients
        if (!is.null(nd$offset)) means <- means + nd$offset
        dimnames(means) <- list(rownames(x), experts)
        eta <- gate_predictor(object, x)
        q0 <- stats::plogis(eta)
        prob <- cbind(expert1 = q0, expert2 = 1 - q0)
        rownames(prob) <- rownames(x)
        v <- switch(type, response = mixture_mean(prob, means),
                    experts = means, gate = prob)
    }
    if (interval == "prediction")
        v <- mixture_interval(v, prob, means, object$sigma, eta, level)
    if (uncertain) {
        se <- prediction_se(object, x, means, prob, eta, type,
                            parent.frame())
        names(se$se) <- rownames(x)
        if (interval == "confidence")
            v <- prediction_interval(v, se, type, level)
        if (se.fit) {
            pad <- function(v) if (is.null(nd$na.action)) v
                               else napredict(nd$na.action, v)
            return(list(fit = pad(v), se.fit = pad(se$se),
                        residual.scale = object$sigma))
        }
    }
    if (!is.null(nd$na.action)) v <- napredict(nd$na.action, v)
    v
}

# What predict() is asked for beyond the type: se.fit, an interval and
# its level, checked together; returns the level.
check_predict_request <- function(type, se.fit, interval, level)
{
    if (!is.logical(se.fit) || length(se.fit) != 1L || is.na(se.fit))
        stop_arg("'se.fit' must be TRUE or FALSE, not ", describe(se.fit))
    if (interval == "prediction" && type != "response")
        stop_arg("interval = \"prediction\" is for type = \"response\" (a ",
                 "new observation's response), not type = \"", type, "\"")
    if (!se.fit && interval == "none") return(level)
    if (!type %in% c("response", "gate"))
        stop_arg("'se.fit' and 'interval' are available for type = ",
                 "\"response\" and type = \"gate\", not type = \"",
                 type, "\"")
    check_level(level)
}

# Delta-method standard errors of the mixture's mean (type "response") or
# of the gate probability of expert 1 (type "gate") at the rows of x, from
# the covariance of theta = (beta1, beta2, sigma, c, gate) on the data's
# scale; se_eta is that of the gate's linear predictor, from which the
# gate's interval is built.  With q0 = plogis(eta), eta = c + x'gate, and
# the mixture's mean m = q0 mu1 + q1 mu2,
#     dm/dbeta1 = q0 x,  dm/dbeta2 = q1 x,  dm/d(c, gate) = q0 q1 (mu1 - mu2) (1, x),
#     dq0/d(c, gate) = q0 q1 (1, x).
# NA, with a warning, where the rule of inference_barrier() withholds it.
prediction_se <- function(object, x, means, prob, eta, type, env)
{
    n <- nrow(x)
    parts <- inference_parts(object, env)
    if (!is.null(parts$barrier)) {
        warn_barrier(parts$barrier, "standard errors and intervals are")
        return(list(se = rep(NA_real_, n), se_eta = rep(NA_real_, n),
                    eta = eta))
    }
    V <- parts$Vtheta
    p <- object$p
    gi <- 2L * p + 1L + seq_len(p + 1L)
    z <- cbind(1, x)
    Vg <- V[gi, gi, drop = FALSE]
    se_eta <- sqrt(pmax(rowSums((z %*% Vg) * z), 0))
    dq <- prob[, 1L] * prob[, 2L]
    if (type == "gate")
        return(list(se = dq * se_eta, se_eta = se_eta, eta = eta))
    G <- cbind(prob[, 1L] * x, prob[, 2L] * x, 0,
               (dq * (means[, 1L] - means[, 2L])) * z)
    list(se = sqrt(pmax(rowSums((G %*% V) * G), 0)), se_eta = se_eta,
         eta = eta)
}

# fit, lwr, upr: for the mixture's mean the estimate plus or minus the
# normal quantile times its standard error; for the gate, that interval of
# the linear predictor carried through plogis(), so that it stays in
# (0, 1), as the probability of expert 1.
prediction_interval <- function(v, se, type, level)
{
    q <- stats::qnorm(1 - (1 - level) / 2)
    if (type == "response")
        return(cbind(fit = v, lwr = v - q * se$se, upr = v + q * se$se))
    eta <- se$eta
    out <- cbind(fit = v[, 1L], lwr = stats::plogis(eta - q * se$se_eta),
                 upr = stats::plogis(eta + q * se$se_eta))
    rownames(out) <- rownames(v)
    out
}

# fit, lwr, upr for a new observation at each row: the mean m and the
# fitted mixture's quantiles at (1 - level)/2 and (1 + level)/2, the
# mixture of the experts' normals at the row's gate probabilities, whose
# log the gate's predictor eta gives in full precision.  The parameters
# are taken as known: the interval leaves out their own uncertainty.
mixture_interval <- function(m, prob, means, sigma, eta, level)
{
    lq0 <- stats::plogis(eta, log.p = TRUE)
    lq1 <- stats::plogis(-eta, log.p = TRUE)
    a <- (1 - level) / 2
    end <- function(p) mixture_quantile(p, lq0, lq1, means[, 1L],
                                        means[, 2L], sigma)
    out <- cbind(fit = m, lwr = end(a), upr = end(1 - a))
    rownames(out) <- rownames(means)
    out
}

# The covariates (and, if asked, the response) of new data: a formula fit
# rebuilds its model matrix from the stored terms, levels and contrasts, as
# predict.lm does; a matrix fit takes a numeric matrix with its columns.
new_design <- function(object, newdata, response, y, na.action)
{
    p <- object$p
    if (is.null(object$terms)) {
        if (!is.matrix(newdata) || !is.numeric(newdata) ||
            is.object(newdata) || ncol(newdata) != p)
            stop_arg("'newdata' must be a numeric matrix with ", p,
                     " column", if (p != 1L) "s", " (as the fit's 'x'), not ",
                     describe(newdata))
        if (response) {
            if (is.null(y))
                stop_arg("type = \"posterior\" needs the response of ",
                         "'newdata': give it as 'y'")
            check_y(y, nrow(newdata))
            y <- as.vector(y)
        }
        return(check_newdata_matrix(newdata, object, y, na.action))
    }
    tt <- if (response) object$terms else stats::delete.response(object$terms)
    check_newdata_vars(tt, newdata)
    mf <- tryCatch(stats::model.frame(tt, newdata, na.action = na.action,
                                      xlev = object$xlevels),
                   error = function(e)
                       stop_arg("cannot build the model frame from ",
                                "'newdata'", if (response)
                                    " (type = \"posterior\" needs the response)",
                                ": ", conditionMessage(e)))
    if (!is.null(cl <- attr(tt, "dataClasses")))
        tryCatch(stats::.checkMFClasses(cl, mf), error = function(e)
            stop_arg("'newdata' does not match the fit's variables: ",
                     conditionMessage(e)))
    x <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
    check_newdata_design(x)
    list(x = x, y = if (response) as.vector(stats::model.response(mf)),
         offset = model.offset(mf), na.action = attr(mf, "na.action"))
}

# The model frame, design, terms and formula of a fit, as for lm and glm.
# A formula fit keeps its model frame (model = TRUE, the default); one
# without it, and a matrix fit's design, are found again from the call
# (fit_design(), R/summary.R).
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
