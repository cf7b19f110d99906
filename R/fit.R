# The fit behind both interfaces: checks of the remaining arguments,
# starting values, the routine's call and the fit object.

# `xname` and `yname` name x and y in messages.
fit_ridge_moe <- function(x, y, beta1, beta2, gate_intercept, gate_coef,
                          sigma, lambda, control, call, na_action,
                          xname = "'x'", yname = "'y'", nstart = 1L)
{
    n <- nrow(x)
    p <- ncol(x)
    if (n < 1L)
        stop_arg("no observation left: ", xname, " and ", yname, " need at ",
                 "least one complete row (after removing missing values)")
    if (anyNA(x) || anyNA(y))
        stop_arg(xname, " or ", yname, " has missing values that ",
                 "'na.action' left in place")
    if (any(!is.finite(x))) stop_arg(xname, " contains infinite values")
    if (any(!is.finite(y))) stop_arg(yname, " contains infinite values")

    xnames <- colnames(x)
    if (is.null(xnames) || anyNA(xnames) || any(xnames == ""))
        xnames <- paste0("x", seq_len(p))
    x <- matrix(as.double(x), n, p, dimnames = list(NULL, xnames))
    y <- as.double(y)

    lambda <- check_number(lambda, "lambda", lower = 0)
    control <- check_control(control)
    nstart <- check_nstart(nstart)
    check_rank(x, lambda, xname)

    # Given starting values are checked first; the least-squares fits behind
    # the defaults run only for values that were not given.
    given <- list(
        beta1 = if (!is.null(beta1)) check_vector(beta1, "beta1", p),
        beta2 = if (!is.null(beta2)) check_vector(beta2, "beta2", p),
        gate_intercept = check_vector(gate_intercept, "gate_intercept", 1L,
                                      per = "gate"),
        gate_coef = if (!is.null(gate_coef))
            check_vector(gate_coef, "gate_coef", p) else rep(0, p),
        sigma = if (!is.null(sigma))
            check_number(sigma, "sigma", lower = 0, strict = TRUE))
    start <- if (is.null(beta1) && is.null(beta2) && is.null(sigma))
        screened_start(x, y, lambda, control)
    else if (is.null(beta1) || is.null(beta2) || is.null(sigma))
        default_start(x, y) else list()
    screen <- attr(start, "screen")
    for (nm in names(given))
        if (!is.null(given[[nm]])) start[[nm]] <- given[[nm]]
    start <- lapply(start[c("beta1", "beta2", "gate_intercept", "gate_coef",
                            "sigma")], function(v) { names(v) <- NULL; v })

    many <- several_starts(x, y, start,
                           if (is.null(screen)) "given" else "default",
                           nstart, lambda, control)
    # With no finite objective among the starts, the first that ran is
    # returned, and its non-finite coefficients warn below.
    best <- many$best
    if (is.na(best)) {
        ran <- which(!vapply(many$numbers, is.null, logical(1L)))
        if (!length(ran))
            stop("every start's fit failed; the first error: ",
                 many$table$error[1L], call. = FALSE)
        best <- ran[1L]
    }
    num <- many$numbers[[best]]
    start <- many$starts[[best]]

    experts <- c("expert1", "expert2")
    beta <- matrix(num$beta, p, 2L, dimnames = list(xnames, experts))
    gate <- setNames(num$gate, xnames)
    warn_same_line(x, y, beta, nstart)
    if (any(!is.finite(beta)) || any(!is.finite(gate)))
        warning("the fit ended with non-finite coefficients (an expert lost ",
                "every observation, the experts fit the data exactly so ",
                "that the error sd reached 0, or the data overflowed)",
                call. = FALSE)
    fitted_values <- x %*% beta
    dimnames(fitted_values) <- list(rownames(x), experts)

    structure(list(coefficients = beta,
                   gate = gate,
                   gate_intercept = num$c,
                   sigma = num$sigma,
                   objective = num$objective,
                   converged = num$converged,
                   fitted.values = fitted_values,
                   start = start,
                   starts = many$table,
                   screen = screen,
                   lambda = lambda,
                   control = control,
                   n = n,
                   p = p,
                   na.action = na_action,
                   call = call),
              class = "ridge_moe")
}
