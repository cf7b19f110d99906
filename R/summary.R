# summary() of a fit, with its print method: the coefficient table with
# standard errors (R/inference.R), the fit's condition and its numbers.

summary.ridge_moe <- function(object, ...)
{
    check_dots(...)
    parts <- inference_parts(object)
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
                   verdict = verdict(object),
                   positive_definite = pd,
                   no_inference = parts$barrier,
                   no_pull = if (pd) parts$unpenalised,
                   na.action = object$na.action,
                   starts = object$starts,
                   path = object$path,
                   far_rows = object$far_rows,
                   one_line = if (pd) one_line_check(object),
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
    pulls <- x$pull
    show_pull <- !is.null(pulls) && is.null(x$no_inference) &&
        is.null(x$no_pull)
    print_coef_tables(x, digits, signif.stars, show_pull)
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
        "; ", tolower(sub(" \\(.*", "",
                          verdict_table[[x$verdict$state]]$head)),
        " (Newton decrement ", format(x$decrement, digits = 3L), ")\n",
        sep = "")
    print_path_note(x)
    print_inference_note(x, show_pull)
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

# The coefficient tables of a summary, one per part (the experts, the
# gate), with the penalty's pull beside the estimates when it is shown.
print_coef_tables <- function(x, digits, signif.stars, show_pull)
{
    heads <- c(expert1 = "Expert 1 coefficients:",
               expert2 = "Expert 2 coefficients:",
               gate = "Gate coefficients (log-odds of expert 1 against expert 2):")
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
                         Pull = round(unname(x$pull[rows]), 2L),
                         tab[, 4L, drop = FALSE])
        # the z value is the test statistic wherever the pull stands
        stats::printCoefmat(tab, digits = digits,
                            signif.stars = signif.stars,
                            signif.legend = k == "gate" && signif.stars,
                            has.Pvalue = TRUE, P.values = TRUE, na.print = "NA",
                            cs.ind = 1:2, tst.ind = 3L)
    }
}

# What the standard errors are, the pull's note, or why there are none.
print_inference_note <- function(x, show_pull)
{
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
            big <- names(x$pull)[!is.na(x$pull) & abs(x$pull) > x$pull_limit]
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
}
