# ridge_moe(): a validated front end to the compiled routine Ridge_MOE_EM.
#
# The routine validates nothing and trusts every buffer length, so all the
# checking happens here, before the one .C call: every argument is checked
# and coerced to the exact storage mode and length the routine reads, and a
# call that fails a check stops before anything is computed.

ridge_moe <- function(x, ...) UseMethod("ridge_moe")

ridge_moe.default <- function(x, y, beta1 = NULL, beta2 = NULL,
                              gate_intercept = 0, gate_coef = NULL,
                              sigma = NULL, lambda = 1, control = list(),
                              na.action, ...)
{
    call <- match.call()
    call[[1L]] <- as.name("ridge_moe")
    check_dots(...)
    if (missing(x)) stop_arg("'x' is missing")
    if (missing(y)) stop_arg("'y' is missing")
    check_x(x)
    check_y(y, nrow(x))
    if (missing(na.action)) na.action <- getOption("na.action", "na.omit")
    cc <- apply_na_action(y, x, na.action)
    fit_ridge_moe(cc$x, cc$y, beta1 = beta1, beta2 = beta2,
                  gate_intercept = gate_intercept, gate_coef = gate_coef,
                  sigma = sigma, lambda = lambda, control = control,
                  call = call, na_action = cc$na_action)
}

ridge_moe.formula <- function(formula, data, subset, na.action,
                              beta1 = NULL, beta2 = NULL, gate_intercept = 0,
                              gate_coef = NULL, sigma = NULL, lambda = 1,
                              control = list(), ...)
{
    call <- match.call()
    call[[1L]] <- as.name("ridge_moe")
    check_dots(...)
    mf <- match.call(expand.dots = FALSE)
    mf <- mf[c(1L, match(c("formula", "data", "subset", "na.action"),
                         names(mf), 0L))]
    mf$drop.unused.levels <- TRUE
    mf[[1L]] <- quote(stats::model.frame)
    mf <- tryCatch(eval(mf, parent.frame()), error = function(e)
        stop_arg("cannot build the model frame from 'formula' and 'data': ",
                 conditionMessage(e)))
    mt <- attr(mf, "terms")
    y <- model.response(mf)
    if (is.null(y)) stop_arg("'formula' has no response (left-hand side)")
    if (!is.numeric(y) || is.object(y))
        stop_arg("the response of 'formula' must be numeric, not ", describe(y))
    x <- model.matrix(mt, mf)
    check_y(y, nrow(x), what = "the response of 'formula'")
    if (ncol(x) < 1L)
        stop_arg("'formula' gives no covariate: the model needs at least ",
                 "one column (an intercept counts as one)")
    if (nrow(x) < 1L)
        stop_arg("'formula' and 'data' give no observation ",
                 "(after removing missing values)")
    check_x(x, what = "the model matrix of 'formula'")
    fit <- fit_ridge_moe(x, as.vector(y), beta1 = beta1, beta2 = beta2,
                         gate_intercept = gate_intercept,
                         gate_coef = gate_coef, sigma = sigma,
                         lambda = lambda, control = control, call = call,
                         na_action = attr(mf, "na.action"),
                         xname = "the model matrix of 'formula'",
                         yname = "the response of 'formula'")
    fit$terms <- mt
    fit
}

# ---------------------------------------------------------------------------
# The fit: checks of the remaining arguments, defaults, the .C call.

# `xname` and `yname` name x and y in messages.
fit_ridge_moe <- function(x, y, beta1, beta2, gate_intercept, gate_coef,
                          sigma, lambda, control, call, na_action,
                          xname = "'x'", yname = "'y'")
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
    start <- if (is.null(beta1) || is.null(beta2) || is.null(sigma))
        default_start(x, y) else list()
    for (nm in names(given))
        if (!is.null(given[[nm]])) start[[nm]] <- given[[nm]]
    start <- lapply(start[c("beta1", "beta2", "gate_intercept", "gate_coef",
                            "sigma")], function(v) { names(v) <- NULL; v })

    out <- ridge_moe_em(y, x, start, lambda, control)

    experts <- c("expert1", "expert2")
    beta <- matrix(out$out_beta, p, 2L, byrow = TRUE,
                   dimnames = list(xnames, experts))
    gate <- setNames(out$out_gate_coef, xnames)
    if (any(!is.finite(beta)) || any(!is.finite(gate)))
        warning("the fit ended with non-finite coefficients (an expert lost ",
                "every observation, the experts fit the data exactly so ",
                "that the error sd reached 0, or the data overflowed)",
                call. = FALSE)
    fitted_values <- x %*% beta
    dimnames(fitted_values) <- list(rownames(x), experts)

    structure(list(coefficients = beta,
                   gate = gate,
                   fitted.values = fitted_values,
                   start = start,
                   lambda = lambda,
                   control = control,
                   n = n,
                   p = p,
                   na.action = na_action,
                   call = call),
              class = "ridge_moe")
}

# The one call of the compiled routine.  Every buffer has the storage mode
# and length that Ridge_MOE_EM reads or writes: y[n], x[n*p] column-major,
# dims[8], gate_icpt_init[1], gate_coef_init[p], beta1_init[p],
# beta2_init[p], sigma_init[1], lambda[1], tol[1]; out_gate_coef[p],
# out_beta[2p].  dims[2..4] are not read by the routine and are passed as 0.
ridge_moe_em <- function(y, x, start, lambda, control)
{
    n <- nrow(x)
    p <- ncol(x)
    dims <- c(n, p, 0L, 0L, 0L, 2L, control$maxit, control$maxit_inner)
    res <- .C("Ridge_MOE_EM",
              y = as.double(y),
              x = as.double(x),
              dims = as.integer(dims),
              gate_icpt_init = as.double(start$gate_intercept),
              gate_coef_init = as.double(start$gate_coef),
              beta1_init = as.double(start$beta1),
              beta2_init = as.double(start$beta2),
              sigma_init = as.double(start$sigma),
              lambda = as.double(lambda),
              tol = as.double(control$tol),
              out_gate_coef = double(p),
              out_beta = double(2L * p),
              PACKAGE = "quorvane")
    res[c("out_gate_coef", "out_beta")]
}

# Starting values computed from the data, deterministically (no random
# numbers): the least-squares fit of y on x, its residuals split at the
# median, each half refitted by least squares; sigma from the residuals of
# the full fit; the gate at 0 (probability 1/2 for either expert).
default_start <- function(x, y)
{
    n <- nrow(x)
    p <- ncol(x)
    ls <- ls_coef(x, y)
    r <- as.vector(y - x %*% ls)
    ord <- order(r, seq_len(n))
    low <- ord[seq_len(n %/% 2L)]
    high <- ord[seq.int(n %/% 2L + 1L, length.out = n - n %/% 2L)]
    half <- function(rows) {
        if (length(rows) == 0L) return(ls)
        b <- ls_coef(x[rows, , drop = FALSE], y[rows])
        b[is.na(b)] <- ls[is.na(b)]
        b
    }
    df <- max(n - p, 1L)
    sigma <- sqrt(sum(r * r) / df)
    if (!is.finite(sigma) || sigma <= 0) {
        sigma <- if (n > 1L) stats::sd(y) else 0
        if (!is.finite(sigma) || sigma <= 0) sigma <- 1
    }
    list(beta1 = half(high), beta2 = half(low), gate_intercept = 0,
         gate_coef = rep(0, p), sigma = sigma)
}

# Least-squares coefficients.  Those that a rank-deficient half cannot
# determine come back NA; the full fit has none, x having full rank.
ls_coef <- function(x, y)
{
    b <- lm.fit(x, y)$coefficients
    names(b) <- NULL
    b
}

# ---------------------------------------------------------------------------
# Checks.  Each stops with a message that names the argument.

stop_arg <- function(...) stop(paste0(...), call. = FALSE)

describe <- function(v)
{
    if (is.data.frame(v)) return("a data frame")
    if (is.factor(v)) return("a factor")
    if (is.null(v)) return("NULL")
    if (is.object(v))
        return(paste0("an object of class '", class(v)[1L], "'"))
    cls <- if (is.matrix(v)) "matrix" else if (!is.null(dim(v))) "array"
           else if (is.list(v)) "list" else "vector"
    kind <- typeof(v)
    kind <- switch(kind, double = "numeric", integer = "integer",
                   closure = , builtin = , special = "function", kind)
    if (kind == "function") return("a function")
    paste0(if (kind == "integer") "an " else "a ",
           kind, " ", cls)
}

# Arguments that no formal matched end in `...`; they are named in the
# error without being evaluated.
check_dots <- function(...)
{
    if (...length() == 0L) return(invisible())
    extra <- names(substitute(list(...)))[-1L]
    if (is.null(extra)) extra <- rep("", ...length())
    extra[extra == ""] <- "<unnamed>"
    stop_arg("unknown argument", if (length(extra) > 1L) "s", ": ",
             paste(extra, collapse = ", "))
}

check_x <- function(x, what = "'x'")
{
    if (is.data.frame(x))
        stop_arg(what, " must be a numeric matrix, not a data frame ",
                 "(use the formula interface, ridge_moe(y ~ ., data))")
    if (!is.matrix(x) || !is.numeric(x) || is.object(x))
        stop_arg(what, " must be a numeric matrix, not ", describe(x))
    if (ncol(x) < 1L) stop_arg(what, " has no column: at least one covariate ",
                               "is needed")
    if (nrow(x) < 1L) stop_arg(what, " has no row: at least one observation ",
                               "is needed")
    if (nrow(x) > .Machine$integer.max %/% ncol(x))
        stop_arg(what, " is too large: nrow(x) * ncol(x) must not exceed ",
                 .Machine$integer.max)
    invisible()
}

check_y <- function(y, n, what = "'y'")
{
    if (is.null(y) || !is.numeric(y) || is.object(y) ||
        (!is.null(dim(y)) && !(length(dim(y)) == 2L && ncol(y) == 1L)))
        stop_arg(what, " must be a numeric vector, not ", describe(y))
    if (length(y) != n)
        stop_arg(what, " has length ", length(y), " but 'x' has ", n, " row",
                 if (n != 1L) "s")
    invisible()
}

# Rows with a missing value in y or x are handled as lm() handles them:
# na.action (na.omit by default, from getOption("na.action")) is applied
# to the data, and what it records is kept for fitted() and print().
apply_na_action <- function(y, x, na.action)
{
    na_fun <- if (is.function(na.action)) na.action
              else if (is.character(na.action) && length(na.action) == 1L)
                  tryCatch(get(na.action, mode = "function"),
                           error = function(e) NULL)
    if (is.null(na_fun))
        stop_arg("'na.action' must be a function or the name of one")
    y <- as.vector(y)
    if (!anyNA(y) && !anyNA(x)) return(list(y = y, x = x, na_action = NULL))
    d <- data.frame(y = y)
    d$x <- x
    d <- tryCatch(na_fun(d), error = function(e)
        stop_arg("'x' or 'y' has missing values and 'na.action' failed: ",
                 conditionMessage(e)))
    if (!is.data.frame(d) || anyNA(d$y) || anyNA(d$x))
        stop_arg("'x' or 'y' has missing values that 'na.action' left in place")
    list(y = d$y, x = d$x, na_action = attr(d, "na.action"))
}

check_number <- function(v, name, lower, strict = FALSE)
{
    ok <- is.numeric(v) && !is.object(v) && length(v) == 1L &&
        is.null(dim(v)) && is.finite(v) && (if (strict) v > lower else v >= lower)
    if (!ok) {
        got <- if (is.numeric(v) && length(v) == 1L) format(v)
               else describe(v)
        stop_arg("'", name, "' must be a single finite number ",
                 if (strict) ">" else ">=", " ", lower, ", not ", got)
    }
    as.double(v)
}

check_vector <- function(v, name, len, per = "covariate")
{
    if (!is.numeric(v) || is.object(v) || length(v) != len) {
        got <- if (is.numeric(v)) paste("length", length(v)) else describe(v)
        stop_arg("'", name, "' must be a numeric vector of length ", len,
                 " (one value per ", per, "), not ", got)
    }
    if (any(!is.finite(v))) stop_arg("'", name, "' must be finite")
    as.double(v)
}

control_defaults <- list(tol = 1e-8, maxit = 100L, maxit_inner = 20L)

check_control <- function(control)
{
    if (!is.list(control) || is.object(control))
        stop_arg("'control' must be a list, not ", describe(control))
    nms <- names(control)
    if (length(control) > 0L && (is.null(nms) || any(nms == "")))
        stop_arg("every element of 'control' must be named ",
                 "(tol, maxit, maxit_inner)")
    unknown <- setdiff(nms, names(control_defaults))
    if (length(unknown))
        stop_arg("unknown 'control' element", if (length(unknown) > 1L) "s",
                 ": ", paste(unknown, collapse = ", "),
                 " (known: tol, maxit, maxit_inner)")
    if (anyDuplicated(nms))
        stop_arg("'control' names ", nms[anyDuplicated(nms)], " twice")
    ctl <- control_defaults
    ctl[nms] <- control
    ctl$tol <- check_number(ctl$tol, "control$tol", lower = 0)
    ctl$maxit <- check_limit(ctl$maxit, "control$maxit")
    ctl$maxit_inner <- check_limit(ctl$maxit_inner, "control$maxit_inner")
    ctl
}

check_limit <- function(v, name)
{
    ok <- is.numeric(v) && !is.object(v) && length(v) == 1L &&
        is.null(dim(v)) && is.finite(v) && v >= 0 && v == floor(v) &&
        v <= .Machine$integer.max
    if (!ok) {
        got <- if (is.numeric(v) && length(v) == 1L) format(v)
               else describe(v)
        stop_arg("'", name, "' must be a whole number between 0 and ",
                 .Machine$integer.max, ", not ", got)
    }
    as.integer(v)
}

# The routine solves the experts' weighted normal equations and the gate's
# penalised Newton systems without pivoting out dependent columns, so
# collinear covariates would give NaN or meaningless coefficients.  The
# gate's design is (1, x): with lambda = 0 nothing regularises it, and a
# constant column of x (an intercept) duplicates the gate's own intercept.
check_rank <- function(x, lambda, xname)
{
    n <- nrow(x)
    p <- ncol(x)
    if (p > n)
        stop_arg(xname, " has more columns (", p, ") than complete rows (", n,
                 "): the experts' coefficients are not determined")
    rank <- qr(x)$rank
    if (rank < p)
        stop_arg("the columns of ", xname, " are collinear (rank ", rank,
                 " < ", p, "): the experts' coefficients are not determined")
    if (lambda == 0 && (p + 1L > n || qr(cbind(1, x))$rank < p + 1L))
        stop_arg("'lambda' = 0 needs the gate design (1, x) to have full ",
                 "column rank, but ", xname, " has a constant column (such ",
                 "as an intercept) or too few rows; use lambda > 0")
    invisible()
}
