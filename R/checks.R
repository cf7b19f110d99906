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
    # The omitted rows are recorded under the data's row names, which
    # fitted() and its na.exclude padding then show.
    rn <- rownames(x)
    if (!is.null(rn) && !anyNA(rn) && !anyDuplicated(rn)) row.names(d) <- rn
    d <- tryCatch(na_fun(d), error = function(e)
        stop_arg("'x' or 'y' has missing values and 'na.action' failed: ",
                 conditionMessage(e)))
    if (!is.data.frame(d) || anyNA(d$y) || anyNA(d$x))
        stop_arg("'x' or 'y' has missing values that 'na.action' left in place")
    list(y = d$y, x = d$x, na_action = attr(d, "na.action"))
}

# What a value given for a single number is, in a message: the number
# itself where it is one, else its kind, with the dimensions of a matrix
# or array (a 1 x 1 matrix holds one number but is not one) and "empty"
# for a vector of length 0.
describe_number <- function(v)
{
    if (is.numeric(v) && !is.object(v) && length(v) == 1L && is.null(dim(v)))
        return(format(v))
    what <- describe(v)
    if (!is.null(dim(v)) && !is.object(v))
        return(paste0(what, " (", paste(dim(v), collapse = " x "), ")"))
    if (!length(v) && !is.null(v) && !is.object(v))
        return(paste("an empty", sub("^an? ", "", what)))
    what
}

check_number <- function(v, name, lower, strict = FALSE)
{
    ok <- is.numeric(v) && !is.object(v) && length(v) == 1L &&
        is.null(dim(v)) && is.finite(v) && (if (strict) v > lower else v >= lower)
    if (!ok)
        stop_arg("'", name, "' must be a single finite number ",
                 if (strict) ">" else ">=", " ", lower, ", not ",
                 describe_number(v))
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

# A whole number from `lower` to the largest integer.
check_limit <- function(v, name, lower = 0L)
{
    ok <- is.numeric(v) && !is.object(v) && length(v) == 1L &&
        is.null(dim(v)) && is.finite(v) && v >= lower && v == floor(v) &&
        v <= .Machine$integer.max
    if (!ok)
        stop_arg("'", name, "' must be a whole number between ", lower,
                 " and ", .Machine$integer.max, ", not ", describe_number(v))
    as.integer(v)
}

# `count` draws of n values each (nsim data sets, R replicates) are held
# in one vector of n * count values, which R indexes by integers here: a
# count past that is refused before any work, naming its argument.
check_size <- function(n, count, name)
{
    most <- .Machine$integer.max %/% n
    if (count > most)
        stop_arg("'", name, "' = ", format(count, big.mark = ","), " data ",
                 "sets of the fit's ", format(n, big.mark = ","), " rows ",
                 "would be ", format(n * as.double(count), big.mark = ",",
                                     scientific = FALSE),
                 " values, more than the ", format(.Machine$integer.max,
                                                   big.mark = ","),
                 " one call draws; use at most ",
                 format(most, big.mark = ","), " (or several calls)")
    invisible()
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
    penalty_rank(facts, n, p, lambda, xname)
    invisible(facts)
}

# The part of check_rank() that depends on the penalty, from the design's
# facts: with lambda = 0 the gate's design (1, x) must have full rank.
penalty_rank <- function(facts, n, p, lambda, xname)
{
    if (lambda == 0 && (p + 1L > n || facts$rank_1x < p + 1L))
        stop_arg("'lambda' = 0 needs the gate design (1, x) to have full ",
                 "column rank, but ", xname, " has a constant column (such ",
                 "as an intercept) or too few rows; use lambda > 0")
    invisible()
}

# Two experts of p coefficients each, their common error sd and the gate's
# intercept are 2p + 2 numbers that only the data determine (the gate's
# slopes are held by the ridge penalty).  With fewer rows than that, and in
# particular with 2p or fewer, each expert can pass exactly through rows of
# its own: sigma then falls towards 0, the likelihood has no maximum and the
# fit ends in NaN.
check_sample_size <- function(n, p, xname)
{
    need <- 2 * p + 2
    if (n < need)
        stop_arg(xname, " has ", n, " complete row", if (n != 1L) "s",
                 " for ", p, " column", if (p != 1L) "s", ": two experts of ",
                 p, " coefficient", if (p != 1L) "s", " each, their error sd ",
                 "and the gate need at least 2p + 2 = ", need, " rows ",
                 "(more rows, or fewer columns)")
    invisible()
}

# A starting vector of one value per column.  Named values are taken by
# name, in the order of the columns; unnamed ones by position.
check_start <- function(v, name, xnames, xname)
{
    out <- check_vector(v, name, length(xnames))
    nm <- names(v)
    if (is.null(nm)) return(out)
    if (anyNA(nm) || any(nm == ""))
        stop_arg("'", name, "' names some of its values but not all: name ",
                 "every value after a column of ", xname, ", or none")
    if (anyDuplicated(nm))
        stop_arg("'", name, "' names ", nm[anyDuplicated(nm)], " twice")
    unknown <- setdiff(nm, xnames)
    if (length(unknown))
        stop_arg("'", name, "' names ",
                 paste0("'", unknown, "'", collapse = ", "),
                 if (length(unknown) > 1L) ", which are not columns"
                 else ", which is not a column", " of ", xname,
                 " (columns: ", paste0("'", xnames, "'", collapse = ", "), ")")
    out[match(xnames, nm)]
}

# The offset of a formula, offset() terms summed by model.offset(); NULL
# when there is none.  Missing values were handled with the other
# variables by na.action.
check_offset <- function(offset, n)
{
    if (is.null(offset)) return(NULL)
    if (!is.numeric(offset) || length(offset) != n)
        stop_arg("the offset of 'formula' must be numeric with one value ",
                 "per observation (", n, "), not ", describe(offset),
                 " of length ", length(offset))
    if (any(!is.finite(offset)))
        stop_arg("the offset of 'formula' contains infinite values")
    as.vector(offset)
}

# One of `choices`, by exact or partial name; the whole vector, as a
# function's default, means the first.
check_choice <- function(v, choices, name)
{
    if (identical(v, choices)) return(choices[1L])
    if (!is.character(v) || length(v) != 1L || is.na(v) || v == "")
        stop_arg("'", name, "' must be one of ",
                 paste0("\"", choices, "\"", collapse = ", "), ", not ",
                 if (is.character(v) && length(v) == 1L) "\"\""
                 else describe(v))
    hit <- pmatch(v, choices)
    if (is.na(hit))
        stop_arg("'", name, "' must be one of ",
                 paste0("\"", choices, "\"", collapse = ", "), ", not \"",
                 v, "\"")
    choices[hit]
}

# A fit whose numbers are not finite cannot give what needs them: experts'
# means need the coefficients, the gate and the mixture's mean the gate as
# well, posterior weights and quantile residuals also a positive sd.
check_computable <- function(object, type, what)
{
    ok <- all(is.finite(object$coefficients))
    if (type != "experts")
        ok <- ok && all(is.finite(object$gate))
    if (type %in% c("posterior", "quantile"))
        ok <- ok && isTRUE(is.finite(object$sigma) && object$sigma > 0)
    if (!ok)
        stop_arg("cannot compute ", what, " (type = \"", type, "\"): ",
                 if (!is.null(object$failure)) object$failure
                 else "the fit's numbers are not finite")
    invisible()
}

# A response without variation leaves nothing for two experts to tell
# apart: every line through it fits exactly, the error sd falls to 0 and
# the fit could only end in NaN.  Refused before any work.
check_varying_response <- function(y, yname)
{
    if (min(y) == max(y))
        stop_arg(yname, " is constant (every value is ", format(y[1L]),
                 "): there is no variation for the experts to fit")
    invisible()
}

# With standardize = FALSE the routine squares the data as given: residuals
# and covariates beyond about 1e154 overflow and below 1e-154 underflow in
# its normal equations and its sd, so such data cannot be fitted that way.
# Refused before any work, with the remedy that works for any scale.
check_routine_scale <- function(x, y, standardize, xname, yname)
{
    if (standardize) return(invisible())
    sy <- rms_about(y, mean(y))
    ex <- column_extent(x)
    ex <- ex[ex > 0]
    bad <- function(v) any(v > 1e150 | v < 1e-150)
    if (bad(sy) || bad(ex))
        stop_arg("with standardize = FALSE the routine works on the data as ",
                 "given, and ", if (bad(sy)) paste0(yname, " (its sd is ",
                 format(signif(sy, 3L)), ")") else paste0(xname, " (its ",
                 "columns' largest magnitudes run from ",
                 paste(format(signif(range(ex), 3L)), collapse = " to "), ")"),
                 " lies beyond the 1e-150 to 1e150 whose squares doubles ",
                 "hold; use standardize = TRUE (the default), which fits ",
                 "data of any scale")
    invisible()
}

# The number of Newton steps of the debiased estimate.
check_steps <- function(steps)
{
    if (!is.numeric(steps) || is.object(steps) || length(steps) != 1L ||
        !is.null(dim(steps)) || !is.finite(steps) ||
        steps < 1 || steps != round(steps) || steps > 100)
        stop_arg("'steps' must be a whole number from 1 to 100, not ",
                 describe_number(steps))
    as.integer(steps)
}

check_level <- function(level)
{
    level <- check_number(level, "level", lower = 0, strict = TRUE)
    if (level >= 1) stop_arg("'level' must be below 1, not ", format(level))
    level
}

check_flag <- function(v, name)
{
    if (!is.logical(v) || length(v) != 1L || is.na(v))
        stop_arg("'", name, "' must be TRUE or FALSE, not ", describe(v))
    invisible(v)
}

# Names or indices of parameters, checked against `nm`.
match_parm <- function(parm, nm)
{
    if (is.numeric(parm)) {
        if (any(!parm %in% seq_along(nm)))
            stop_arg("'parm' must index the parameters 1 to ", length(nm))
        return(nm[parm])
    }
    if (!is.character(parm) || any(!parm %in% nm))
        stop_arg("'parm' must name parameters among: ",
                 paste(nm, collapse = ", "))
    parm
}
