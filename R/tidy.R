# The tidy verbs of the generics package for a fit: tidy() the table of
# coefficients, glance() one row of the fit's figures, augment() the data
# with what the fit says of each row.  They are registered on generics'
# generics when that package is loaded (NAMESPACE), so generics stays a
# suggestion.

tidy.ridge_moe <- function(x, conf.int = FALSE, conf.level = 0.95,
                           target = c("penalised", "unpenalised"),
                           steps = 2L, ...)
{
    check_dots(...)
    check_flag(conf.int, "conf.int")
    target <- check_choice(target, c("penalised", "unpenalised"), "target")
    conf.level <- check_level(conf.level)
    steps <- check_steps(steps)
    unpen <- target == "unpenalised"
    parts <- inference_parts(x, if (unpen) steps else 1L)
    why <- if (unpen) c(parts$unpenalised, parts$unpenalised_steps)[1L]
           else parts$barrier
    if (!is.null(why)) warn_barrier(why, "standard errors are")
    nm <- names(parts$estimate)
    est <- if (unpen) parts$debiased else parts$estimate
    V <- if (unpen) parts$Vd else parts$V
    se <- if (unpen) sqrt(diag(V)) else parts$se
    out <- data.frame(term = sub("^[^:]*:", "", nm),
                      component = ifelse(nm == "sigma", "sigma",
                                         sub(":.*", "", nm)),
                      estimate = unname(est), std.error = unname(se),
                      statistic = unname(est / se),
                      p.value = unname(2 * stats::pnorm(-abs(est / se))),
                      pull = unname(parts$move / parts$se),
                      stringsAsFactors = FALSE)
    if (conf.int) {
        q <- stats::qnorm(1 - (1 - conf.level) / 2)
        out$conf.low <- out$estimate - q * out$std.error
        out$conf.high <- out$estimate + q * out$std.error
        # sigma's interval as confint() gives it (R/identifiable.R)
        k <- which(nm == "sigma")
        if (is.finite(se[[k]]))
            out[k, c("conf.low", "conf.high")] <- sigma_interval(
                est[[k]], se[[k]], x$n, x$p, conf.level)
    }
    out
}

glance.ridge_moe <- function(x, ...)
{
    check_dots(...)
    ll <- stats::logLik(x)
    data.frame(
        logLik = as.numeric(ll), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
        nobs = x$n, df = x$df, sigma = x$sigma, lambda = x$lambda,
        objective = x$objective, converged = isTRUE(x$converged),
        decrement = x$decrement)
}

# `data` defaults to the fit's own data: its model frame for a formula
# fit, x and y for a matrix fit (found as summary() finds them).  With
# `newdata`, .fitted is predicted there, and the response, when newdata
# has it, gives .resid, the posterior and the cluster.
augment.ridge_moe <- function(x, data = NULL, newdata = NULL, ...)
{
    check_dots(...)
    fit <- x
    if (!is.null(newdata)) {
        out <- as.data.frame(newdata)
        out$.fitted <- unname(stats::predict(fit, newdata))
        yname <- if (!is.null(fit$terms)) all.vars(fit$terms[[2L]])
        if (length(yname) && all(yname %in% names(out))) {
            yv <- stats::model.response(stats::model.frame(
                fit$terms, out, na.action = stats::na.pass,
                xlev = fit$xlevels))
            post <- stats::predict(fit, newdata, type = "posterior",
                                   y = as.vector(yv))
            out$.resid <- as.vector(yv) - out$.fitted
            out <- add_posterior(out, post)
        }
        return(out)
    }
    if (is.null(data)) data <- fit_data_frame(fit)
    data <- as.data.frame(data)
    fitted <- stats::fitted(fit)
    if (nrow(data) != length(fitted))
        stop_arg("'data' has ", nrow(data), " rows where the fit has ",
                 length(fitted), " (with the rows its na.action excluded)")
    data$.fitted <- unname(fitted)
    data$.resid <- unname(stats::residuals(fit))
    add_posterior(data, napredict(fit$na.action, fit$posterior))
}

add_posterior <- function(out, post)
{
    out$.posterior1 <- unname(post[, 1L])
    out$.posterior2 <- unname(post[, 2L])
    out$.cluster <- ifelse(is.na(post[, 1L]), NA_integer_,
                           1L + (post[, 2L] > post[, 1L]))
    out
}

# The fit's data as a data frame: the model frame of a formula fit (built
# again from its call, as lm's, where model = FALSE), the matrix fit's x
# beside its response; rows its na.action excluded come back as NA rows.
fit_data_frame <- function(fit)
{
    out <- if (!is.null(fit$terms)) as.data.frame(model.frame.ridge_moe(fit))
           else with(fit_problem(fit, "augment()"),
                     data.frame(x, y = y, check.names = FALSE))
    if (inherits(fit$na.action, "exclude") && length(fit$na.action)) {
        keep <- napredict(fit$na.action, seq_len(nrow(out)))
        out <- out[keep, , drop = FALSE]
    }
    out
}
