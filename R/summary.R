# Standard errors of a fit: vcov(), summary() with its print method, and
# Wald intervals by confint().
#
# The covariance is the inverse of the observed information J of the
# penalised log-likelihood (moe_information), evaluated where the routine
# worked: on the standardised scale when the fit was standardised, where
# the penalty acts.  The map to the data's scale is affine,
# theta_orig = A theta + b, so the covariance there is A J^-1 A'.  The
# reported parameters are a linear map L of theta_orig, and their
# covariance L A J^-1 A' L'.

# The reported parameters of a fit: estimates, names, and the matrix L that
# takes the original-scale theta to them.  The gate is reported as print()
# shows it: where the columns span the constant (x w = 1) only g + c w is
# determined by the likelihood, so c is folded into the slopes; otherwise c
# is listed first.
reported_parameters <- function(object)
{
    p <- object$p
    beta <- object$coefficients
    xnames <- rownames(beta)
    m <- 3L * p + 2L
    theta <- c(beta[, 1L], beta[, 2L], object$sigma, object$gate_intercept,
               object$gate)
    w <- object$scaling$span
    spans <- !is.null(w) && any(w != 0)
    L <- diag(m)
    if (spans) {
        L[2L * p + 2L + seq_len(p), 2L * p + 2L] <- w
        L <- L[-(2L * p + 2L), , drop = FALSE]
        gnames <- xnames
    } else gnames <- c("(gate intercept)", xnames)
    nm <- c(paste0("expert1:", xnames), paste0("expert2:", xnames), "sigma",
            paste0("gate:", gnames))
    dimnames(L) <- list(nm, NULL)
    list(estimate = setNames(as.vector(L %*% theta), nm), L = L)
}

# The fit's covariates as given (before standardisation), found again as
# model.frame() finds an lm fit's data when the fit does not keep them: a
# formula fit rebuilds its model matrix from the call's data, evaluated in
# the formula's environment or else in `env` (the caller's frame); a
# matrix fit evaluates the call's x in `env`, as update() does, and drops
# the rows its na.action dropped.  Data are accepted only if they give the
# fit's fitted values.
fit_design <- function(object, env)
{
    if (!is.null(object[["x", exact = TRUE]])) return(object[["x"]])
    # a formula fit that keeps its model frame needs no search
    if (!is.null(object$terms) && !is.null(object$model))
        return(stats::model.matrix(object$terms, object$model,
                                   contrasts.arg = object$contrasts))
    cl <- object$call
    rebuild <- function(where) {
        if (is.null(object$terms)) {
            x <- eval(cl$x, where)
            if (length(object$na.action))
                x <- x[-as.vector(object$na.action), , drop = FALSE]
            return(x)
        }
        fcall <- cl[c(1L, match(c("formula", "data", "subset", "na.action"),
                                names(cl), 0L))]
        fcall$drop.unused.levels <- TRUE
        fcall$xlev <- object$xlevels
        fcall$formula <- object$terms
        fcall[[1L]] <- quote(stats::model.frame)
        mf <- eval(fcall, where)
        stats::model.matrix(object$terms, mf, contrasts.arg = object$contrasts)
    }
    places <- if (is.null(object$terms)) list(env)
              else unique(list(environment(object$terms), env))
    why <- "nothing to evaluate"
    for (where in places) {
        if (is.null(where)) next
        x <- tryCatch(rebuild(where), error = function(e) e)
        why <- if (inherits(x, "error")) conditionMessage(x)
               else design_mismatch(object, x)
        if (is.null(why)) return(x)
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
    want <- object$fitted.experts
    if (!is.null(object$offset)) want <- want - object$offset
    scale <- max(1, abs(want))
    if (!all(is.finite(f)) || max(abs(f - want)) > 1e-8 * scale)
        return("their fitted values differ from the fit's")
    NULL
}

# The data and parameters on the routine's scale, where the penalty acts
# (the covariates as x with the centres and scales that take them there),
# and the matrix A of the affine map theta_orig = A theta + b.
working_scale <- function(object, env)
{
    x <- fit_design(object, env)
    sc <- object$scaling
    # the response the routine fitted: the kept one (else the experts'
    # means plus their residuals) less the offset, if any
    y <- if (!is.null(object$y)) object$y
         else object$fitted.experts[, 1L] + object$residuals[, 1L]
    if (!is.null(object$offset)) y <- y - object$offset
    y <- unname(y / sc$y_scale)
    p <- object$p
    m <- 3L * p + 2L
    theta <- theta_to_routine(c(object$coefficients, object$sigma,
                                object$gate_intercept, object$gate), sc)
    A <- scale_map(sc, m)
    std <- isTRUE(sc$standardize)
    list(x = x, y = y, center = if (std) sc$center,
         scale = if (std) sc$scale,
         beta = matrix(theta[seq_len(2L * p)], p, 2L),
         sigma = theta[2L * p + 1L], c = theta[2L * p + 2L],
         gate = theta[2L * p + 2L + seq_len(p)], A = A)
}

# The linear part of the map from the routine's theta to the data's.
scale_map <- function(scaling, m)
    theta_to_original(diag(m), scaling) - theta_to_original(double(m), scaling)

vcov.ridge_moe <- function(object, ...)
{
    check_dots(...)
    V <- covariance(object, parent.frame())
    if (!attr(V, "positive_definite"))
        warning("the observed information of the penalised log-likelihood ",
                "is not positive definite at the estimate, so the fit is not ",
                "at a maximum: the covariance is NA", call. = FALSE)
    attr(V, "positive_definite") <- NULL
    V
}

# The covariance of the reported parameters, with the attribute
# "positive_definite" telling whether the information could be inverted.
covariance <- function(object, env)
{
    rp <- reported_parameters(object)
    nm <- names(rp$estimate)
    V <- matrix(NA_real_, length(nm), length(nm), dimnames = list(nm, nm))
    attr(V, "positive_definite") <- FALSE
    if (!all(is.finite(rp$estimate))) return(V)
    # The fit keeps the information it judged convergence by; only a fit
    # without it needs its data found again.
    J <- object$information
    if (is.null(J)) {
        w <- working_scale(object, env)
        J <- moe_information(w$x, w$y, beta = w$beta, sigma = w$sigma,
                             c = w$c, gate = w$gate, lambda = object$lambda,
                             center = w$center, scale = w$scale)$info
        A <- w$A
    } else A <- scale_map(object$scaling, 3L * object$p + 2L)
    R <- tryCatch(chol(J), error = function(e) NULL)
    if (is.null(R)) return(V)
    Vw <- chol2inv(R)
    LA <- rp$L %*% A
    V[] <- LA %*% Vw %*% t(LA)
    V <- (V + t(V)) / 2
    attr(V, "positive_definite") <- TRUE
    V
}

summary.ridge_moe <- function(object, ...)
{
    check_dots(...)
    rp <- reported_parameters(object)
    V <- covariance(object, parent.frame())
    pd <- attr(V, "positive_definite")
    attr(V, "positive_definite") <- NULL
    if (!pd)
        warning("the observed information of the penalised log-likelihood ",
                "is not positive definite at the estimate, so the fit is not ",
                "at a maximum: standard errors are NA", call. = FALSE)
    est <- rp$estimate
    se <- sqrt(diag(V))
    z <- est / se
    tab <- cbind(Estimate = est, "Std. Error" = se, "z value" = z,
                 "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)))
    part <- sub(":.*", "", rownames(tab))
    table_of <- function(which) {
        t <- tab[part == which, , drop = FALSE]
        rownames(t) <- sub("^[^:]*:", "", rownames(t))
        t
    }
    ll <- stats::logLik(object)
    structure(list(call = object$call,
                   coefficients = list(expert1 = table_of("expert1"),
                                       expert2 = table_of("expert2"),
                                       gate = table_of("gate")),
                   sigma = c(Estimate = est[["sigma"]],
                             "Std. Error" = se[["sigma"]]),
                   loglik = ll,
                   aic = stats::AIC(ll),
                   bic = stats::BIC(ll),
                   objective = object$objective,
                   lambda = object$lambda,
                   standardize = object$standardize,
                   n = object$n,
                   converged = object$converged,
                   decrement = object$decrement,
                   positive_definite = pd,
                   na.action = object$na.action,
                   starts = object$starts,
                   cov = V),
              class = "summary.ridge_moe")
}

print.summary.ridge_moe <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    signif.stars = getOption("show.signif.stars"),
                                    ...)
{
    print_model_head(x, digits)
    heads <- c(expert1 = "Expert 1 coefficients:",
               expert2 = "Expert 2 coefficients:",
               gate = "Gate coefficients (log-odds of expert 1 against expert 2):")
    for (k in names(heads)) {
        cat("\n", heads[[k]], "\n", sep = "")
        stats::printCoefmat(x$coefficients[[k]], digits = digits,
                            signif.stars = signif.stars,
                            signif.legend = k == "gate" && signif.stars,
                            has.Pvalue = TRUE, P.values = TRUE, na.print = "NA")
    }
    cat("\nResidual standard deviation (sigma): ",
        format(x$sigma[["Estimate"]], digits = digits), " (SE ",
        format(x$sigma[["Std. Error"]], digits = digits), ")\n", sep = "")
    cat("n = ", x$n, if (length(x$na.action))
        paste0(" (", stats::naprint(x$na.action), ")"),
        ", log-likelihood ", format(as.numeric(x$loglik), digits = digits),
        " on ", format(attr(x$loglik, "df")), " df, AIC ",
        format(x$aic, digits = digits), ", BIC ",
        format(x$bic, digits = digits), "\n", sep = "")
    cat("Penalised log-likelihood ", format(x$objective, digits = digits),
        "; ", if (isTRUE(x$converged)) "converged" else "NOT converged",
        " (Newton decrement ", format(x$decrement, digits = 3L), ")\n",
        sep = "")
    if (!isTRUE(x$converged))
        cat("The fit is not at a stationary point: its estimates and ",
            "standard errors cannot be trusted.\n", sep = "")
    if (!isTRUE(x$positive_definite))
        cat("The information is not positive definite: no standard errors.\n")
    cat("Standard errors: inverse observed information of the penalised ",
        "log-likelihood,\nconditional on lambda.\n", sep = "")
    # With several starts, every start's end: the local optima the fit
    # chose among, and which starts ran only short.
    st <- x$starts
    if (!is.null(st) && nrow(st) > 1L) {
        cat("\nStarts (", sum(st$chosen), " chosen of ", nrow(st), "):\n",
            sep = "")
        show <- st[, intersect(c("start", "kind", "run", "objective",
                                 "loglik", "converged", "chosen"),
                               names(st))]
        print(show, digits = digits, row.names = FALSE)
    }
    cat("\n")
    invisible(x)
}

confint.ridge_moe <- function(object, parm, level = 0.95, ...)
{
    check_dots(...)
    level <- check_number(level, "level", lower = 0, strict = TRUE)
    if (level >= 1) stop_arg("'level' must be below 1, not ", format(level))
    est <- reported_parameters(object)$estimate
    V <- covariance(object, parent.frame())
    if (!attr(V, "positive_definite"))
        warning("the observed information is not positive definite at the ",
                "estimate: intervals are NA", call. = FALSE)
    nm <- names(est)
    if (missing(parm)) parm <- nm
    else if (is.numeric(parm)) {
        if (any(!parm %in% seq_along(nm)))
            stop_arg("'parm' must index the parameters 1 to ", length(nm))
        parm <- nm[parm]
    } else if (!is.character(parm) || any(!parm %in% nm))
        stop_arg("'parm' must name parameters among: ",
                 paste(nm, collapse = ", "))
    a <- (1 - level) / 2
    pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                        digits = 3L), "%")
    se <- sqrt(diag(V))[parm]
    q <- stats::qnorm(1 - a)
    ci <- cbind(est[parm] - q * se, est[parm] + q * se)
    dimnames(ci) <- list(parm, pct)
    ci
}
