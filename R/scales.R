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
