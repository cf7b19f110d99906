# What the routine sees: the covariates scaled (and centred where the
# experts can absorb the shift) and the response scaled; the map of the
# parameters between that scale and the data's own.
#
# The ridge acts on the gate's coefficients as the routine sees the
# covariates, its intercept included, so that a covariate measured far
# from 0 (a year, a temperature) would pull the log-odds intercept towards
# 0 and cost the fit far more than the penalty means to.  Seen by the
# routine, column j is
#     x~_j = (x_j - m_j) / s_j,      y~ = y / s_y,
# s_j the root mean square of x_j - m_j, s_y that of y about its mean.
# Constant columns are left as they are.  m_j is the mean of x_j when the
# columns span the constant (x w = 1: an intercept column, or a full set
# of dummies), for the columns outside the support of w; otherwise 0.
# Centring such a column moves every expert's mean by -m_j beta_j, which
# the support columns take up exactly (they are scaled, never centred, so
# the span survives), and the gate's log-odds by -m_j gate_j, of which half
# goes to the gate intercept c and half to the support columns along w.
# Every map below is linear, so a delta-method covariance follows from its
# matrix.

# Ranks of x and of the gate's design (1, x), and w with x w = 1 when the
# columns span the constant (NULL otherwise).  The R factor of (1, x) is
# accumulated over row chunks: each chunk is stacked under the factor so
# far and factored again, which keeps the Gram matrix and the singular
# values of the whole design, and so the ranks qr() would give, without a
# copy of x.
design_facts <- function(x, chunk = 65536L)
{
    n <- nrow(x)
    p <- ncol(x)
    R <- NULL
    first <- 1L
    while (first <= n) {
        rows <- first:min(n, first + chunk - 1L)
        first <- first + chunk
        q <- qr(rbind(R, cbind(1, x[rows, , drop = FALSE])))
        R <- qr.R(q)[, order(q$pivot), drop = FALSE]
    }
    rank_x <- qr(R[, -1L, drop = FALSE])$rank
    rank_1x <- qr(R)$rank
    span <- NULL
    # A constant non-zero column is the span itself; otherwise the least
    # squares fit of 1 on x through the factor, kept only if exact.
    const <- constant_columns(x)
    const[!is.na(const) & const == 0] <- NA
    if (any(!is.na(const))) {
        a <- which(!is.na(const))[1L]
        span <- replace(double(p), a, 1 / const[a])
    } else if (rank_x == p && rank_1x == p) {
        qx <- qr(R[, -1L, drop = FALSE])
        w <- unname(qr.coef(qx, R[, 1L]))
        if (all(is.finite(w)) &&
            sqrt(sum(qr.resid(qx, R[, 1L])^2)) <= 1e-9 * sqrt(n)) {
            w[abs(w) <= 1e-9 * max(abs(w))] <- 0
            span <- w
        }
    }
    list(rank_x = rank_x, rank_1x = rank_1x, span = span)
}

# The value of each constant column, NA for the others.
constant_columns <- function(x)
{
    vapply(seq_len(ncol(x)), function(j) {
        v <- x[, j]
        if (all(v == v[1L])) v[1L] else NA_real_
    }, double(1L))
}

# The routine's x~ and y~, and the scaling that maps its parameters back.
# With standardize = FALSE the routine sees the data as given.
standardize_design <- function(x, y, standardize, span)
{
    n <- nrow(x)
    p <- ncol(x)
    center <- double(p)
    scale <- rep(1, p)
    y_scale <- 1
    if (standardize) {
        const <- constant_columns(x)
        xs <- matrix(0, n, p)
        for (j in seq_len(p)) {
            v <- x[, j]
            if (!is.na(const[j])) { xs[, j] <- v; next }
            if (!is.null(span) && span[j] == 0) center[j] <- mean(v)
            s <- sqrt(mean((v - center[j])^2))
            scale[j] <- s
            xs[, j] <- (v - center[j]) / s
        }
        y_scale <- sqrt(mean((y - mean(y))^2))
        if (!is.finite(y_scale) || y_scale <= 0) y_scale <- sqrt(mean(y * y))
        if (!is.finite(y_scale) || y_scale <= 0) y_scale <- 1
        x <- xs
        y <- y / y_scale
    }
    list(x = x, y = y,
         scaling = list(standardize = standardize, center = center,
                        scale = scale, y_scale = y_scale,
                        span = if (is.null(span)) double(p) else span))
}

# theta = c(beta1, beta2, sigma, c, gate) on the routine's scale mapped to
# the data's (a vector, or a matrix with one theta per column).
theta_to_original <- function(theta, scaling)
{
    if (is.matrix(theta))
        return(apply(theta, 2L, theta_to_original, scaling = scaling))
    p <- length(scaling$scale)
    s <- scaling$scale
    m <- scaling$center
    w <- scaling$span
    b <- matrix(theta[seq_len(2L * p)], p, 2L) * scaling$y_scale / s
    b <- b - outer(w, colSums(m * b))
    g <- theta[2L * p + 2L + seq_len(p)] / s
    shift <- -sum(m * g)
    c(b, theta[2L * p + 1L] * scaling$y_scale,
      theta[2L * p + 2L] + shift / 2, g + w * shift / 2)
}

# The inverse map: a theta on the data's scale (a user's start) to the
# routine's.
theta_to_routine <- function(theta, scaling)
{
    p <- length(scaling$scale)
    s <- scaling$scale
    m <- scaling$center
    w <- scaling$span
    b <- matrix(theta[seq_len(2L * p)], p, 2L)
    b <- (b + outer(w, colSums(m * b))) * s / scaling$y_scale
    g <- theta[2L * p + 2L + seq_len(p)]
    shift <- -sum(m * g)
    c(b, theta[2L * p + 1L] / scaling$y_scale,
      theta[2L * p + 2L] - shift / 2, (g - w * shift / 2) * s)
}
