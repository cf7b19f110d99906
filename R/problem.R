# The problem a fit solves: what the routine sees, the covariates scaled
# (and centred where the experts can absorb the shift) and the response
# scaled, with the facts of the design that decide it.  The map of the
# parameters between that scale and the data's own is in R/theta.R.
#
# The ridge acts on the gate's coefficients as the routine sees the
# covariates, its intercept included, so that a covariate measured far
# from 0 (a year, a temperature) would pull the log-odds intercept towards
# 0 and cost the fit far more than the penalty means to.  Seen by the
# routine, column j is
#     x~_j = (x_j - m_j) / s_j,      y~ = y / s_y,
# s_j the root mean square of x_j - m_j, s_y that of y about its mean,
# each formed without overflow or underflow (R/scales.R).
# Constant columns are left as they are, unless their value lies beyond
# 1e-100 to 1e100, where they are scaled to +-1.  m_j is the mean of x_j when the
# columns span the constant (x w = 1: an intercept column, or a full set
# of dummies), for the columns outside the support of w; otherwise 0.
# Centring such a column moves every expert's mean by -m_j beta_j, which
# the support columns take up exactly (they are scaled, never centred, so
# the span survives), and the gate's log-odds by -m_j gate_j, of which half
# goes to the gate intercept c and half to the support columns along w.
# Every such map is linear, so a delta-method covariance follows from its
# matrix.

# Ranks of x and of the gate's design (1, x), the value of each constant
# column (NA for the others), the column sums and the centred sums of
# squares, and w with x w = 1 when the columns span the constant (NULL
# otherwise).  Everything comes from the cross products of (1, x), which
# crossprod() and colSums() form without a copy of x; only a column that
# the cross products show as constant is read again, to confirm it exactly.
# The ranks are those of the cross products' eigenvalues above 1e-14 of the
# largest after scaling to unit diagonal: the square of qr()'s relative
# tolerance 1e-7 on x itself.
#
# Columns too large or too small for their squares (beyond about 1e140 or
# below 1e-125, see R/scales.R) are first divided by their largest
# magnitude, `unit`; sums, css and ss are then those of the divided
# columns, the constants and w those of x itself.  unit is 1 otherwise.
design_facts <- function(x)
{
    G <- crossprod(x)
    if (products_safe(G, x))
        return(c(design_facts_of(x, G), list(unit = rep(1, ncol(x)))))
    unit <- column_extent(x)
    unit[unit == 0] <- 1
    xs <- x / rep(unit, each = nrow(x))
    f <- design_facts_of(xs, crossprod(xs))
    f$constant <- f$constant * unit
    if (!is.null(f$span)) f$span <- f$span / unit
    f$unit <- unit
    f
}

design_facts_of <- function(x, G)
{
    n <- nrow(x)
    p <- ncol(x)
    sums <- colSums(x)
    css <- pmax(diag(G) - sums * sums / n, 0)
    const <- rep(NA_real_, p)
    for (j in which(css <= 1e-20 * diag(G))) {
        v1 <- x[1L, j]
        same <- TRUE
        for (rows in row_chunks(n, 65536L)) {
            v <- x[rows, j]
            if (min(v) != v1 || max(v) != v1) { same <- FALSE; break }
        }
        if (same) const[j] <- v1
    }
    Z <- rbind(c(n, sums), cbind(sums, G))
    rank_of <- function(M) {
        d <- sqrt(diag(M))
        d[d == 0] <- 1
        ev <- tryCatch(eigen(M / outer(d, d), symmetric = TRUE,
                             only.values = TRUE)$values,
                       error = function(e) stop(
                           "the rank of the covariates cannot be found: ",
                           "their cross products are not finite (",
                           conditionMessage(e), ")", call. = FALSE))
        sum(ev > 1e-14 * max(ev))
    }
    rank_x <- rank_of(G)
    rank_1x <- rank_of(Z)
    span <- NULL
    # A constant non-zero column is the span itself; otherwise the least
    # squares fit of 1 on x, kept only if x w reproduces 1 in every row.
    nonzero <- which(!is.na(const) & const != 0)
    if (length(nonzero)) {
        span <- replace(double(p), nonzero[1L], 1 / const[nonzero[1L]])
    } else if (rank_x == p && rank_1x == p) {
        w <- tryCatch(as.vector(solve(G, sums)), error = function(e) NULL)
        if (!is.null(w) && all(is.finite(w)) &&
            max(abs(x %*% w - 1)) <= 1e-9) {
            w[abs(w) <= 1e-9 * max(abs(w))] <- 0
            span <- w
        }
    }
    list(rank_x = rank_x, rank_1x = rank_1x, span = span, constant = const,
         sums = sums, css = css, ss = diag(G))
}

# The routine's x~ and y~, and the scaling that maps its parameters back.
# With standardize = FALSE the routine sees the data as given.
standardize_design <- function(x, y, standardize, facts, chunk = 4096L)
{
    n <- nrow(x)
    p <- ncol(x)
    center <- double(p)
    scale <- rep(1, p)
    y_scale <- 1
    span <- facts$span
    if (standardize) {
        vary <- is.na(facts$constant)
        centre <- vary & (if (is.null(span)) FALSE else span == 0)
        unit <- if (is.null(facts$unit)) rep(1, p) else facts$unit
        center[centre] <- facts$sums[centre] / n * unit[centre]
        scale[vary] <- sqrt(ifelse(centre, facts$css, facts$ss)[vary] / n) *
            unit[vary]
        # A scale lost to cancellation (a column far from 0 and nearly
        # constant) is recomputed from the column itself.
        for (j in which(vary & !(scale > 0))) {
            v <- x[, j]
            scale[j] <- sqrt(mean((v - center[j])^2))
            if (!in_square_range(scale[j]))
                scale[j] <- rms_about(v, center[j])
        }
        # A constant column far from unit size (beyond 1e-100 to 1e100)
        # would overflow the gate's products: it is scaled to +-1.
        big <- !vary & is.finite(facts$constant) & facts$constant != 0 &
            (abs(facts$constant) > 1e100 | abs(facts$constant) < 1e-100)
        scale[big] <- abs(facts$constant[big])
        # x~ by row chunks, the one full-size matrix made: every
        # temporary is a chunk, and the centres and scales are spread to a
        # chunk's shape once.
        xs <- matrix(0, n, p)
        k <- min(n, chunk)
        cm <- rep(center, each = k)
        sm <- rep(scale, each = k)
        for (rows in row_chunks(n, chunk)) {
            if (length(rows) < k) {
                cm <- rep(center, each = length(rows))
                sm <- rep(scale, each = length(rows))
            }
            xs[rows, ] <- (x[rows, , drop = FALSE] - cm) / sm
        }
        y_scale <- sqrt(mean((y - mean(y))^2))
        if (!in_square_range(y_scale)) y_scale <- rms_about(y, mean(y))
        if (!is.finite(y_scale) || y_scale <= 0) y_scale <- rms_about(y)
        if (!is.finite(y_scale) || y_scale <= 0) y_scale <- 1
        x <- xs
        y <- y / y_scale
    }
    list(x = x, y = y,
         scaling = list(standardize = standardize, center = center,
                        scale = scale, y_scale = y_scale,
                        span = if (is.null(span)) double(p) else span))
}

# The problem a fit solves, built once: the design and response as the
# routine sees them (standardize_design()), the scaling that maps its parameters
# back, w with x w = 1 on that scale (`span`, NULL when the columns do not
# span the constant), the penalty and the control list.  Every stage of the
# pipeline takes the problem and a few arguments of its own.
moe_problem <- function(x, y, lambda, control, standardize, facts)
{
    std <- standardize_design(x, y, standardize, facts)
    list(x = std$x, y = std$y, n = nrow(x), p = ncol(x),
         scaling = std$scaling,
         span = if (!is.null(facts$span)) facts$span * std$scaling$scale,
         lambda = lambda, control = control,
         y_rms = rms_about(std$y))
}

# The same problem on some of its rows, with its own penalty.
problem_rows <- function(prob, rows, lambda)
{
    prob$x <- prob$x[rows, , drop = FALSE]
    prob$y <- prob$y[rows]
    prob$n <- length(rows)
    prob$lambda <- lambda
    prob$y_rms <- rms_about(prob$y)
    prob
}
