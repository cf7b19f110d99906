# Deterministic starting values computed from the data.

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
