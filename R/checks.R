# Argument checks.  Each stops with a message that names the argument.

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

# The routine stops on a summed squared change of its parameters, on the
# standardised scale by default; the remaining distance to the optimum, in
# standard errors, grows with sqrt(n) at a fixed tol, and 1e-12 leaves a
# Newton decrement near 2e-5 at n = 10^6 (1e-8 gave 0.12).  Slow fits need
# several hundred passes at that tol (Old Faithful: 372).
control_defaults <- list(tol = 1e-12, maxit = 1000L, maxit_inner = 20L)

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
    facts <- design_facts(x)
    if (facts$rank_x < p)
        stop_arg("the columns of ", xname, " are collinear (rank ",
                 facts$rank_x, " < ", p, "): the experts' coefficients are ",
                 "not determined")
    if (lambda == 0 && (p + 1L > n || facts$rank_1x < p + 1L))
        stop_arg("'lambda' = 0 needs the gate design (1, x) to have full ",
                 "column rank, but ", xname, " has a constant column (such ",
                 "as an intercept) or too few rows; use lambda > 0")
    invisible(facts)
}
