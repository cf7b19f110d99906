# Methods for the "ridge_moe" class.

print.ridge_moe <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"),
        "\n\n", sep = "")
    cat("Mixture of two linear experts, logistic gate with ridge penalty ",
        format(x$lambda, digits = digits), "\n", sep = "")
    cat("n = ", x$n, " observation", if (x$n != 1L) "s", ", p = ", x$p,
        " covariate", if (x$p != 1L) "s", sep = "")
    if (length(x$na.action))
        cat(" (", stats::naprint(x$na.action), ")", sep = "")
    cat("\n\nExpert coefficients:\n")
    print.default(x$coefficients, digits = digits, print.gap = 2L)
    cat("\nGate coefficients (log-odds of expert1 against expert2):\n")
    print.default(x$gate, digits = digits, print.gap = 2L)
    if (!all(is.finite(x$coefficients)) || !all(is.finite(x$gate)) ||
        !is.finite(x$sigma) || x$sigma <= 0 || !is.finite(x$loglik))
        cat("\nThe fit ended with non-finite coefficients or a zero error sd.\n")
    cat("\n")
    invisible(x)
}

coef.ridge_moe <- function(object, part = c("experts", "gate"), ...)
{
    part <- match.arg(part)
    if (part == "experts") object$coefficients else object$gate
}

fitted.ridge_moe <- function(object, ...)
{
    napredict(object$na.action, object$fitted.values)
}
