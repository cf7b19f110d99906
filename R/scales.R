# Sizes of data whose magnitude may lie anywhere in the doubles' range.
#
# A root mean square formed from the squares themselves overflows for
# values above about 1e154 and loses every digit below about 1e-162; lm()
# never squares the data (its QR factorisation works with Householder
# reflections), so it copes with both.  Here each vector is divided by its
# largest magnitude first, and the squares are those of numbers at most 1.

# The root mean square of v - centre, without overflow or underflow; 0 for
# a vector equal to `centre` everywhere.
rms_about <- function(v, centre = 0)
{
    d <- v - centre
    m <- max(abs(range(d)))
    if (!is.finite(m) || m == 0) return(m)
    u <- d / m
    m * sqrt(mean(u * u))
}

# Whether a root mean square formed from squares kept its digits.
in_square_range <- function(s)
    is.finite(s) && s >= 1e-140 && s <= 1e140

# The largest magnitude of each column of x, read one column at a time.
column_extent <- function(x)
    vapply(seq_len(ncol(x)), function(j) max(abs(range(x[, j]))), numeric(1L))

# Whether the cross products G = x'x of x (and the n of the gate design)
# kept the digits of x: finite, well below overflow, and no column's sum of
# squares so small that its squares lost digits to underflow.  A column
# whose sum of squares is 0 must be 0 itself.
products_safe <- function(G, x)
{
    ss <- diag(G)
    if (!all(is.finite(G)) || max(ss) > 1e280) return(FALSE)
    if (any(ss > 0 & ss < 1e-250)) return(FALSE)
    for (j in which(ss == 0))
        if (any(x[, j] != 0)) return(FALSE)
    TRUE
}

# Rows of v far beyond the spread of the others: more than extreme_ratio
# times the median of the positive distances from the median (a spread
# that no few rows can move, and that counts only the varying rows of a
# mostly constant column).  Beside such a row the others keep fewer than
# 16 - 12 = 4 of their digits once a column is scaled by its sd, and the
# fit's coefficients of that column rest on the row alone.  A cheap screen
# runs first, from the column's mean and sd (`moments`, when known) and
# its range: a column whose largest distance from its mean is below a
# quarter of sqrt(n) sds has no such row.  Returns the rows' indices.
extreme_ratio <- 1e12

extreme_rows <- function(v, moments = NULL)
{
    n <- length(v)
    if (n < 3L) return(integer())
    r <- range(v)
    if (r[1L] == r[2L]) return(integer())
    m <- if (is.null(moments)) mean(v) else moments[["mean"]]
    s <- if (is.null(moments)) rms_about(v, m) else moments[["sd"]]
    if (is.finite(s) && s > 0 && max(r[2L] - m, m - r[1L]) <= sqrt(n) / 4 * s)
        return(integer())
    dev <- abs(v - stats::median(v))
    spread <- stats::median(dev[dev > 0])
    which(dev > extreme_ratio * spread)
}

# The warning text for extreme rows `rows` of a column `what` (NULL for
# none): the rows, their values and how far they lie.
extreme_message <- function(v, rows, what, labels)
{
    if (!length(rows)) return(NULL)
    dev <- abs(v - stats::median(v))
    spread <- stats::median(dev[dev > 0])
    shown <- rows[seq_len(min(3L, length(rows)))]
    paste0(what, " has ", if (length(rows) == 1L) "a value" else "values",
           " far beyond its other values: ", name_rows(labels[rows]), " (",
           paste(vapply(signif(v[shown], 3L), format, ""), collapse = ", "),
           if (length(rows) > 3L) ", ...", "), up to ",
           format(signif(max(dev[rows]) / spread, 2L)), " times the others' ",
           "spread about their median; beside ",
           if (length(rows) == 1L) "it" else "them", " the other rows' ",
           "values lose their digits and the fit rests on ",
           if (length(rows) == 1L) "that row" else "those rows",
           " alone: check ", if (length(rows) == 1L) "it" else "them",
           " (a typing error?), correct or remove ",
           if (length(rows) == 1L) "it" else "them", " and fit again")
}

# Extreme rows of the covariates (each column) and, with standardize =
# FALSE, of the response: with standardize = FALSE the routine cannot fit
# them as given, so they stop the call (before the scale check would blame
# the data's scale as a whole); with standardize = TRUE a covariate's
# warns, and the response's is left to the fit's own diagnosis, which
# names the row an expert came to rest on, unless the response's scaling
# by its sd leaves the other rows' spread with squares below the smallest
# normal double: their residuals' squares then underflow in the routine's
# sd, which breaks down before an expert can come to rest anywhere, so
# the row stops the call as it does unscaled.
check_extreme_rows <- function(x, y, standardize, facts, xname, yname,
                               labels)
{
    msgs <- character()
    cn <- colnames(x)
    n <- nrow(x)
    # the columns' means and sds from the cross products check_rank()
    # formed; a column within a quarter of sqrt(n) sds of its mean even at
    # the extremes of all of x (read in place) is not read again
    unit <- if (is.null(facts$unit)) rep(1, ncol(x)) else facts$unit
    mean_x <- facts$sums / n * unit
    sd_x <- sqrt(facts$css / n) * unit
    lo <- min(x)
    hi <- max(x)
    near <- is.finite(sd_x) & sd_x > 0 &
        pmax(hi - mean_x, mean_x - lo) <= sqrt(n) / 4 * sd_x
    for (j in which(!near & facts$css > 0)) {
        rows <- extreme_rows(x[, j], list(mean = mean_x[[j]], sd = sd_x[[j]]))
        what <- paste0("column ", if (!is.null(cn)) paste0("'", cn[j], "'")
                       else j, " of ", xname)
        msgs <- c(msgs, extreme_message(x[, j], rows, what, labels))
    }
    if (!standardize)
        msgs <- c(msgs, extreme_message(y, extreme_rows(y), yname, labels))
    else {
        far <- extreme_rows(y)
        if (length(far) && spread_underflows(y))
            stop_arg(extreme_message(y, far, yname, labels))
    }
    if (!length(msgs)) return(invisible())
    if (!standardize) stop_arg(msgs[1L])
    warning(msgs[1L], call. = FALSE)
    invisible()
}

# Whether the spread of v about its median (as extreme_rows() measures
# it), divided by v's sd as standardize_design() scales it, has a square
# below the smallest normal double.
spread_underflows <- function(v)
{
    dev <- abs(v - stats::median(v))
    spread <- stats::median(dev[dev > 0])
    s <- rms_about(v, mean(v))
    is.finite(s) && s > 0 && spread / s < sqrt(.Machine$double.xmin)
}
