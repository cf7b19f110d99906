# predict() for a fit: the means, their standard errors and intervals,
# the new data's design, and its checks.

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
        # the fit's own rows: the design it keeps
        x <- fit_problem(object, paste0("predict() on the fit's own rows ",
                                        "with standard errors or ",
                                        "intervals"))$x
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
        se <- prediction_se(object, x, means, prob, eta, type)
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
prediction_se <- function(object, x, means, prob, eta, type)
{
    n <- nrow(x)
    parts <- inference_parts(object)
    if (!is.null(parts$barrier)) {
        warn_barrier(parts$barrier, "standard errors and intervals are")
        return(list(se = rep(NA_real_, n), se_eta = rep(NA_real_, n),
                    eta = eta))
    }
    V <- parts$Vtheta
    p <- object$p
    gi <- theta_penalised(p)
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

# The arguments of predict() besides newdata, checked before any work.
check_predict_args <- function(object, type, y, na.action, new)
{
    if (!is.null(y) && type != "posterior")
        stop_arg("'y' is used only by type = \"posterior\", not by type = \"",
                 type, "\"")
    if (!is.null(y) && !new)
        stop_arg("'y' needs 'newdata': without it the posterior weights are ",
                 "those of the fit's own data")
    if (new && !is.function(na.action) &&
        !(is.character(na.action) && length(na.action) == 1L &&
          exists(na.action, mode = "function")))
        stop_arg("'na.action' must be a function or the name of one")
    check_computable(object, type, "predictions")
}

# A numeric matrix of new covariates for a fit from a matrix: its columns
# are taken by name where both have names, rows with missing values follow
# `na.action` (along with `y`), infinite values are refused.
check_newdata_matrix <- function(newdata, object, y, na.action)
{
    xnames <- rownames(object$coefficients)
    nn <- colnames(newdata)
    if (!is.null(nn) && !identical(nn, xnames)) {
        if (!setequal(nn, xnames) || anyDuplicated(nn))
            stop_arg("the columns of 'newdata' (",
                     paste0("'", nn, "'", collapse = ", "),
                     ") are not those of the fit (",
                     paste0("'", xnames, "'", collapse = ", "), ")")
        newdata <- newdata[, xnames, drop = FALSE]
    }
    if (any(is.infinite(newdata)))
        stop_arg("'newdata' contains infinite values")
    if (!is.null(y) && any(is.infinite(y)))
        stop_arg("'y' contains infinite values")
    if (!anyNA(newdata) && !anyNA(y))
        return(list(x = newdata, y = y))
    na_fun <- if (is.function(na.action)) na.action
              else get(na.action, mode = "function")
    d <- data.frame(row = seq_len(nrow(newdata)))
    d$x <- newdata
    if (!is.null(y)) d$y <- y
    d <- tryCatch(na_fun(d), error = function(e)
        stop_arg("'newdata'", if (!is.null(y)) " or 'y'", " has missing ",
                 "values and 'na.action' failed: ", conditionMessage(e)))
    list(x = d$x, y = d$y, na.action = attr(d, "na.action"))
}

# The model matrix of new data for a formula fit: infinite values are
# refused, with the variable's column named.
check_newdata_design <- function(x)
{
    bad <- colSums(is.infinite(x)) > 0
    if (any(bad))
        stop_arg("'newdata' gives infinite values in ",
                 paste0("'", colnames(x)[bad], "'", collapse = ", "))
    invisible()
}

# The variables a formula fit needs from new data.  model.frame() would
# take a variable that newdata lacks from the formula's environment (the
# fit's data, or an unrelated global of that name) without a word, so each
# must be a column of newdata; a constant of length 1 in that environment
# (a degree, a knot) may stay there.
check_newdata_vars <- function(tt, newdata)
{
    if (!is.list(newdata)) return(invisible())
    env <- environment(tt)
    vars <- all.vars(stats::delete.response(tt))
    # the response, where type = "posterior" keeps it in the terms
    response <- if (attr(tt, "response") > 0L)
        all.vars(attr(tt, "variables")[[2L]])
    vars <- union(response, vars)
    absent <- setdiff(vars, names(newdata))
    if (!is.null(env))
        absent <- absent[!vapply(absent, function(v)
            exists(v, envir = env) &&
                length(get(v, envir = env)) == 1L, logical(1L))]
    if (length(absent))
        stop_arg("'newdata' has no column ",
                 paste0("'", absent, "'", collapse = ", "),
                 ", which the fit's formula uses",
                 if (any(absent %in% response))
                     " (type = \"posterior\" needs the response)")
    invisible()
}
