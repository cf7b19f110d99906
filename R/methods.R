# The small methods of a "ridge_moe" fit: print(), coef(), sigma(), nobs(),
# logLik(), fitted() and residuals().  predict() is in R/predict.R, the
# model frame methods in R/data.R, summary() in R/summary.R, vcov() and
# confint() in R/inference.R, plot() in R/plot.R.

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
    print_path_note(x)
    cat(strwrap(verdict_line(x), exdent = 2L), sep = "\n")
    cat(strwrap(paste0("Passes: ", iter_text(x$iter)),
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
    if (!is.null(w) && any(w != 0)) return(split$coef + split$intercept * w)
    xn <- names(split$coef)
    if (is.null(xn)) xn <- rep("", length(split$coef))
    out <- c(split$intercept, split$coef)
    names(out) <- c(gate_intercept_name(xn), xn)
    out
}

# The name of the gate's own intercept beside columns named `xnames`:
# "(gate intercept)", unless a column has that name, when it takes the
# first of "(gate intercept).1", ".2", ... that no column has, as
# make.unique() makes names unique, so that no two parameters share a
# name and the columns keep theirs.
gate_intercept_name <- function(xnames)
    make.unique(c(as.character(xnames), "(gate intercept)"))[length(xnames) + 1L]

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
