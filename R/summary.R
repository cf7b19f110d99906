# summary() of a fit, with its print method: the coefficient table with
# standard errors (R/inference.R), the fit's condition and its numbers.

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

summary.ridge_moe <- function(object, ...)
{
    check_dots(...)
    parts <- inference_parts(object, parent.frame())
    pd <- is.null(parts$barrier)
    if (!pd) warn_barrier(parts$barrier, "standard errors are")
    V <- parts$V
    est <- parts$estimate
    se <- parts$se
    z <- est / se
    tab <- cbind(Estimate = est, "Std. Error" = se, "z value" = z,
                 "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)))
    ll <- stats::logLik(object)
    structure(list(call = object$call,
                   coefficients = tab,
                   sigma = c(Estimate = est[["sigma"]],
                             "Std. Error" = se[["sigma"]]),
                   pull = parts$move / se,
                   pull_limit = pull_limit,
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
                   no_inference = parts$barrier,
                   no_pull = if (pd) parts$unpenalised,
                   na.action = object$na.action,
                   starts = object$starts,
                   one_line = if (pd) one_line_check(object, parent.frame()),
                   cov = V),
              class = "summary.ridge_moe")
}

print.summary.ridge_moe <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    signif.stars = getOption("show.signif.stars"),
                                    ...)
{
    print_model_head(x, digits)
    if (!is.null(x$one_line))
        cat("", strwrap(one_line_note(x$one_line), exdent = 2L), sep = "\n")
    heads <- c(expert1 = "Expert 1 coefficients:",
               expert2 = "Expert 2 coefficients:",
               gate = "Gate coefficients (log-odds of expert 1 against expert 2):")
    pulls <- x$pull
    show_pull <- !is.null(pulls) && is.null(x$no_inference) &&
        is.null(x$no_pull)
    # the table's rows grouped by their part, shown without its prefix
    part <- sub(":.*", "", rownames(x$coefficients))
    for (k in names(heads)) {
        cat("\n", heads[[k]], "\n", sep = "")
        rows <- part == k
        tab <- x$coefficients[rows, , drop = FALSE]
        rownames(tab) <- sub("^[^:]*:", "", rownames(tab))
        # the pull goes before the p-value, which printCoefmat() takes
        # from the last column
        if (show_pull)
            tab <- cbind(tab[, 1:3, drop = FALSE],
                         Pull = round(unname(pulls[rows]), 2L),
                         tab[, 4L, drop = FALSE])
        # the z value is the test statistic wherever the pull stands
        stats::printCoefmat(tab, digits = digits,
                            signif.stars = signif.stars,
                            signif.legend = k == "gate" && signif.stars,
                            has.Pvalue = TRUE, P.values = TRUE, na.print = "NA",
                            cs.ind = 1:2, tst.ind = 3L)
    }
    cat("\nResidual standard deviation (sigma): ",
        format(x$sigma[["Estimate"]], digits = digits), " (SE ",
        format(x$sigma[["Std. Error"]], digits = digits),
        if (show_pull) paste0(", pull ", format(round(pulls[["sigma"]], 3L))),
        ")\n", sep = "")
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
    if (!is.null(x$no_inference)) {
        cat(strwrap(paste0("The estimates cannot be trusted and carry no ",
                           "standard errors: ", x$no_inference, "."),
                    exdent = 2L), sep = "\n")
    } else {
        cat("Standard errors: inverse observed information of the penalised ",
            "log-likelihood,\nconditional on lambda.\n", sep = "")
        if (show_pull) {
            cat("Pull: the penalty's pull on each estimate in standard ",
                "errors (one Newton step\nof the unpenalised log-likelihood ",
                "from the estimate).\n", sep = "")
            big <- names(pulls)[!is.na(pulls) & abs(pulls) > x$pull_limit]
            if (length(big))
                cat(strwrap(paste0(
                    "The penalty pulls ", length(big), " estimate",
                    if (length(big) > 1L) "s", " (", paste(big, collapse = ", "),
                    ") by more than ", x$pull_limit, " standard errors: ",
                    "Wald intervals centred there cover less than their ",
                    "level; confint(fit, target = \"unpenalised\") gives ",
                    "intervals for the unpenalised parameters."),
                    exdent = 2L), sep = "\n")
        } else if (!is.null(x$no_pull))
            cat(strwrap(paste0("No pull of the penalty: ", x$no_pull, "."),
                        exdent = 2L), sep = "\n")
    }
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
