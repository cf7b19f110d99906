# Fits that are stationary but say nothing: degenerate fits, and exact ones.
#
# With few rows, or one row far from the rest, EM can settle where an
# expert rests on about as many rows as it has coefficients.  That expert
# then passes (almost) through its rows, the error sd is estimated from the
# residual degrees of freedom that remain (next to none), and the
# information is that of a fit much tighter than the data support: on pure
# noise at n = 2p + 2 the sd comes out near a tenth of the true one and
# zero slopes get p-values near 0.  Such a fit can be a proper stationary
# point (`converged` says so), but it is degenerate:
#   - an expert whose posterior weights sum to fewer than p +
#     degenerate_rows rows (its effective rows), or
#   - an error sd below degenerate_sigma times the residual sd of the
#     least-squares fit of one line (the collapse towards an exact fit).
# The values are chosen by simulation
# (bench/calibration/degenerate_threshold.R, whose results are in
# bench/README.md): p + 2 rows flags the fits of pure noise at the
# smallest sizes and of one line with one row far off it, and leaves the
# fits of two true regimes alone; the sd ratio 1e-4 leaves alone true
# regimes whose sd is far below the one-line fit's.
degenerate_rows <- 2
degenerate_sigma <- 1e-4

# NULL, or the description of why the fit is degenerate: `reason`, one line
# kept in fit$degenerate, and `message`, the warning.  `posterior` and
# `sigma` are the fit's, x and y the data, `labels` the rows' names.
find_degenerate <- function(posterior, sigma, x, y, labels)
{
    if (any(!is.finite(posterior)) || !is.finite(sigma)) return(NULL)
    n <- nrow(x)
    p <- ncol(x)
    need <- p + degenerate_rows
    rows <- colSums(posterior)
    k <- which.min(rows)
    if (rows[k] < need) {
        w <- posterior[, k]
        on <- which(w > 0.5)
        # An expert that no row leans to has not captured a row: naming
        # the row of its largest weight would blame a row for nothing.
        if (!length(on) && rows[k] < 0.5) {
            reason <- paste0("expert", k, " carries almost no weight (",
                             format(round(rows[k], 2L), nsmall = 2L),
                             " effective rows, no row with a posterior ",
                             "weight above 1/2)")
            return(list(reason = reason, message = paste0(
                "the fit is degenerate: ", reason, ", so the other expert ",
                "carries every row, the fit is one regression and no ",
                "standard error or test of this fit holds; fit from other ",
                "starting values or several starts (nstart = 10, say), or ",
                "fit one line with lm()")))
        }
        if (!length(on))
            on <- order(-w)[seq_len(max(1L, min(n, ceiling(rows[k]))))]
        on <- sort(on)
        eff <- format(round(rows[k], 2L), nsmall = 2L)
        expert <- paste0("expert", k)
        coefs <- paste0(p, " coefficient", if (p != 1L) "s")
        if (length(on) == 1L && rows[k] < 1.5) {
            reason <- paste0(expert, " rests on ", name_rows(labels[on]),
                             " alone (", eff, " effective rows for ", coefs,
                             ")")
            return(list(reason = reason, message = paste0(
                "the fit is degenerate: ", reason, "; that row lies far ",
                "from the line of the other rows and captured an expert of ",
                "its own, so the other expert carries everything else and ",
                "no standard error or test of this fit holds; check that ",
                "row: a mistyped response is corrected or removed, and ",
                "if it is right the errors have heavier tails than normal ",
                "experts allow, and the fit without it describes the other ",
                "rows")))
        }
        reason <- paste0(expert, " rests on ", eff, " effective rows (",
                         name_rows(labels[on]), ") for ", coefs)
        # Where the data have many times the rows two experts need, the
        # few an expert rests on lie apart from the rest, as heavy tails
        # or mistyped responses put them.
        apart <- n >= 10 * (2 * p + 2)
        return(list(reason = reason, message = paste0(
            "the fit is degenerate: ", reason, ", fewer than the p + ",
            degenerate_rows, " = ", need, " an expert needs, so it passes ",
            "almost through its rows, the error sd is too small and no ",
            "standard error or test of this fit holds; ",
            if (apart)
                paste0("those rows lie apart from the others: check them; ",
                       "if their responses are right the errors have ",
                       "heavier tails than normal experts allow, and the fit ",
                       "without them describes the other rows")
            else paste0("two experts need more rows than these data have ",
                        "(or the data hold one line: lm())"))))
    }
    # The one-line fit's residual sd is at most that of y about its mean
    # times sqrt(n / (n - p)); the least-squares fit runs only below that.
    bound <- degenerate_sigma * rms_about(y, mean(y)) * sqrt(n / max(n - p, 1))
    if (!(sigma < bound)) return(NULL)
    r <- stats::lm.fit(x, y)$residuals
    s_line <- rms_about(r) * sqrt(n / max(n - p, 1))
    if (!(sigma < degenerate_sigma * s_line)) return(NULL)
    reason <- paste0("the error sd collapsed to ", format(signif(sigma / s_line, 2L)),
                     " of the one-line fit's residual sd")
    list(reason = reason, message = paste0(
        "the fit is degenerate: ", reason, " (", format(signif(sigma, 3L)),
        " against ", format(signif(s_line, 3L)), "), the experts approach ",
        "an exact fit of some rows and no standard error or test of this ",
        "fit holds; more rows, fewer columns, or several starts ",
        "(nstart = 10, say) may find a proper fit"))
}

# Why no inference may be drawn from `fit` because it is degenerate: NULL,
# or a one-line reason.
degenerate_reason <- function(fit)
{
    r <- fit$degenerate
    if (is.character(r) && length(r) == 1L) r else NULL
}

# Whether experts `beta` (p x 2) fit every row of (x, y) exactly, to
# rounding: each row's residual from the closer expert at most 64 units in
# the last place of the sizes it is computed from (|y| and that expert's
# sum of |x_j beta_j|).  (2^20 units took y + 1e12, whose noise of 0.7 is 3000
# units in the last place of 1e12, for exact.)  A residual scale from the data themselves, centred or not,
# would count a response far from 0 (y + 1e8), or one far-out row, as an
# exact fit of the others.  `sigma` below 1e-8 of the root mean square of
# y is necessary, and is tested first.
exact_ulps <- 64

exact_fit <- function(x, y, beta, sigma, y_rms = rms_about(y))
{
    if (!is.finite(sigma) || sigma < 0) return(FALSE)
    if (sigma > 1e-8 * y_rms) return(FALSE)
    if (any(!is.finite(beta))) return(FALSE)
    f <- x %*% beta
    e1 <- abs(y - f[, 1L])
    e2 <- abs(y - f[, 2L])
    size <- abs(x) %*% abs(beta)
    # the sizes of the closer expert's own computation
    one <- e1 <= e2
    all(ifelse(one, e1, e2) <= exact_ulps * .Machine$double.eps *
            (abs(y) + ifelse(one, size[, 1L], size[, 2L])))
}
