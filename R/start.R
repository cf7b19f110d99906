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
    list(beta1 = half(high), beta2 = half(low), gate_intercept = 0,
         gate_coef = rep(0, p), sigma = residual_sigma(r, y, p))
}

# sigma of the starts: from the residuals r of the full least-squares fit
# on n - p degrees of freedom, else the sd of y, else 1.
residual_sigma <- function(r, y, p)
{
    n <- length(y)
    sigma <- sqrt(sum(r * r) / max(n - p, 1L))
    if (!is.finite(sigma) || sigma <= 0) {
        sigma <- if (n > 1L) stats::sd(y) else 0
        if (!is.finite(sigma) || sigma <= 0) sigma <- 1
    }
    sigma
}

# Least-squares coefficients.  Those that a rank-deficient half cannot
# determine come back NA; the full fit has none, x having full rank.
ls_coef <- function(x, y)
    ls_fit(x, y)$coefficients

# The least-squares fit as lm.fit() computes it (the same QR, tolerance
# and pivoting, so the same bits), without its names, effects and qr
# object: the screen makes two of these for every candidate.
# Coefficients that a rank-deficient x cannot determine are NA, in
# the columns' own order.
ls_fit <- function(x, y)
{
    z <- stats::.lm.fit(x, y)
    b <- z$coefficients
    p <- ncol(x)
    if (z$rank < p) {
        b[seq.int(z$rank + 1L, p)] <- NA
        b[z$pivot] <- b
    }
    list(coefficients = b, residuals = z$residuals,
         fitted.values = y - z$residuals, rank = z$rank)
}

# The screen behind the default start.
#
# EM from the residual split alone can settle in a poor basin: on data
# where the regimes differ by a covariate rather than by the sign of the
# residual it ends with two nearly parallel experts and a flat gate.  The
# screen tries a few deterministic two-group splits of the rows, each
# turned into a start by the least-squares fits of its two groups, with
# the gate at 0 (at the tail's share for a tail split) and sigma from the
# residuals of the full least-squares fit
# (larger than the groups' own, so that the first E-step does not commit
# the rows to the split; the residual split is then exactly the start of
# default_start()):
#
#   residual   rows above the median residual of the least-squares fit
#   fitted     rows above the median fitted value
#   crossing   rows whose residual and fitted value lie on the same side
#              of their medians: a steeper and a flatter line that cross
#   leading    rows above the median of the leading principal component of
#              the non-constant covariates (each scaled to unit sd)
#
#   top q, bottom q
#              every row but the share q of rows with the largest
#              (smallest) residuals, for q in tail_shares: the second expert
#              starts on that tail alone, the first on the rest.  A regime
#              of a few percent of the rows several sds off the line of the
#              rest hides in every median split (it moves the lines fitted
#              to half the rows by a fraction of an sd) and EM from those
#              starts keeps it hidden; the tail's own line sits on it.
#
# (The crossing split is taken along the fitted values rather than the
# leading component.  Each candidate costs as much as any other, a quarter
# of the four median splits' short runs; the tails come last, so that on
# ties a median split wins.)
#
# A split is dropped when its tail has fewer than tail_rows rows, or fewer
# than an expert needs not to be degenerate (p + degenerate_rows:
# R/degenerate.R), when a group's covariates are collinear (a rank-
# deficient start), when it repeats an earlier split or its mirror image
# (the same start with the experts swapped), or when its two experts come
# out as the same line (a symmetric start, from which EM cannot separate
# them).  The splits use no random numbers.
screen_splits <- function(x, y)
{
    n <- nrow(x)
    ls <- ls_fit(x, y)
    fit <- as.vector(ls$fitted.values)
    r <- as.vector(ls$residuals)
    above <- function(v) {
        # ranks break ties by row index (the radix sort is stable), so
        # exactly n %/% 2 rows are below
        rk <- integer(n)
        rk[order(v, method = "radix")] <- seq_len(n)
        rk > n %/% 2L
    }
    up_r <- above(r)
    up_f <- above(fit)
    splits <- list(residual = up_r, fitted = up_f, crossing = up_r == up_f)
    # the starts' sigma, from the same least-squares fit (its residuals
    # formed as default_start() forms them)
    attr(splits, "sigma") <- residual_sigma(
        as.vector(y - x %*% unname(ls$coefficients)), y, ncol(x))
    # the non-constant columns, centred; scaled to unit sd as scale()
    # scales them, without its sweep()s
    z <- x - rep(colMeans(x), each = n)
    ss <- colSums(z^2)
    varying <- which(ss > 0)
    if (length(varying) && n > 1L) {
        z <- z[, varying, drop = FALSE]
        z <- z / rep(sqrt(ss[varying] / max(1, n - 1L)), each = n)
        lead <- if (ncol(z) == 1L) as.vector(z)
                else as.vector(z %*% svd(z, nu = 0L, nv = 1L)$v)
        splits$leading <- above(lead)
    }
    # the tails, by the same ranks of the residuals (ties to the row index)
    rk <- integer(n)
    rk[order(r, method = "radix")] <- seq_len(n)
    need <- max(tail_rows, ncol(x) + degenerate_rows)
    tails <- character()
    for (q in tail_shares) {
        m <- ceiling(q * n)
        few <- if (m < need) "too few rows"
        splits[[paste0("top ", 100 * q, "%")]] <-
            if (is.null(few)) rk <= n - m else few
        splits[[paste0("bottom ", 100 * q, "%")]] <-
            if (is.null(few)) rk > m else few
        tails <- c(tails, paste0(c("top ", "bottom "), 100 * q, "%"))
    }
    attr(splits, "tails") <- tails
    splits
}

# The shares of the residuals' tails that the screen gives the second
# expert.  One share of 2 % finds regimes of 1 - 3 % of the rows as often
# as 1 % and 3 % together or all three (bench/README.md, "Heavy tails and
# small far regimes"), at two candidates' cost.
tail_shares <- 0.02

# The fewest rows a tail split gives the second expert: a line through
# fewer is no regime that a default fit should pick out of the tail of one
# line (on small data sets a tail's start wins the short runs and then ends
# at the wall or in a lower basin, GAGurine of ?quorvane_defaults among
# them).  With the 2 % share, tails run on screens of 500 rows, the default
# control$screen_rows: the data sets of 500 rows or more.
tail_rows <- 10L

# A start from a two-group split, or a character string saying why the
# split gives none.
split_start <- function(x, y, group, sigma, gate_intercept = 0)
{
    p <- ncol(x)
    fits <- lapply(list(group, !group), function(rows) {
        if (sum(rows) < p) return(NULL)
        f <- ls_fit(x[rows, , drop = FALSE], y[rows])
        if (f$rank < p) NULL else f
    })
    if (is.null(fits[[1L]]) || is.null(fits[[2L]]))
        return("rank-deficient")
    b1 <- unname(fits[[1L]]$coefficients)
    b2 <- unname(fits[[2L]]$coefficients)
    # same line: the two fits agree to rounding error in every fitted value
    d <- x %*% (b1 - b2)
    if (max(abs(d)) <= 1e-8 * max(abs(x %*% b1), abs(x %*% b2), 1e-300))
        return("symmetric")
    list(beta1 = b1, beta2 = b2, gate_intercept = gate_intercept,
         gate_coef = rep(0, p), sigma = sigma)
}

# The candidate starts of the screen, named by their split, with the
# reasons for the splits that were dropped in attribute "dropped".
screen_candidates <- function(x, y)
{
    splits <- screen_splits(x, y)
    sigma <- attr(splits, "sigma")
    keep <- list()
    dropped <- character()
    seen <- list()
    for (nm in names(splits)) {
        g <- splits[[nm]]
        if (is.character(g)) {
            dropped[nm] <- g
            next
        }
        if (any(vapply(seen, function(h) all(h == g) || all(h != g),
                       logical(1L)))) {
            dropped[nm] <- "duplicate"
            next
        }
        seen[[nm]] <- g
        # a tail's gate starts at the tail's share: at 1/2 the small
        # expert would claim as many rows as the large one in the first
        # E-step, and on data whose regimes are large a short run from
        # there can outscore the median splits and still end lower
        gate <- if (nm %in% attr(splits, "tails")) log(sum(g) / sum(!g))
                else 0
        s <- split_start(x, y, g, sigma, gate)
        if (is.character(s)) dropped[nm] <- s else keep[[nm]] <- s
    }
    structure(keep, dropped = dropped, tails = attr(splits, "tails"))
}

# Passes each candidate makes before they are compared: equal for all, so
# that a candidate that merely converges fast gains nothing.
screen_passes <- 5L

# Accepted Newton trials of the gate within each of those passes, on more
# than screen_small rows.  From a split's start the gate begins at 0 and
# the routine's inner loop would otherwise run to its limit in every pass,
# at several times the cost of the experts' update (the screen cost twice
# a whole fit at n = 1000); on that many rows a few trials rank the
# candidates alike.  On fewer rows the screen is cheap and the gate's full
# trials can decide (31 rows of datasets::trees rank otherwise).
screen_inner <- 2L
screen_small <- 250L

# The penalised log-likelihood after a short run from start `s` (on the
# routine's scale): NA when the run ends non-finite, Inf when the experts
# fit the data exactly (the likelihood's supremum, which no other start
# can beat).
short_objective <- function(prob, s, control)
{
    obj <- refit(prob, on_routine_scale(s), control = control,
                 report = "objective")$objective
    if (is.nan(obj)) NA_real_ else obj
}

# The default start: the candidate with the highest penalised
# log-likelihood after screen_passes passes on at most control$screen_rows
# rows (ties to the earlier one in the list above).  Falls back to the
# residual split of default_start() when no candidate is left or no short
# run gave a finite objective.  Returns the start, on the routine's scale,
# with attribute "screen", a data frame of the candidates: their short-run
# objectives (on the routine's scale: comparable with each other, not with
# a fit's objective) and why a split was dropped.  When a tail split wins,
# attribute "median" holds the start of the best median split and
# "median_split" its name: a tail's start can win the short runs and
# still end lower than the median split's (a small regime's line has
# more than one basin, or the gate runs to the wall), so the fit runs
# from both and keeps the better (several_starts()), and a default fit
# never ends below the best median split's own.
screened_start <- function(prob)
{
    control <- prob$control
    short <- control
    short$maxit <- min(control$maxit, screen_passes)
    # the candidates are compared after equal plain passes
    short$accelerate <- FALSE
    # On many rows the screen sees an evenly spaced subset of them, its
    # splits and their least-squares fits as well as its short runs, with
    # the penalty scaled to keep its weight against the log-likelihood, so
    # that the screen costs a fixed amount rather than several fits.
    n <- prob$n
    sub <- if (n > control$screen_rows) {
        rows <- unique(round(seq(1, n, length.out = control$screen_rows)))
        problem_rows(prob, rows, prob$lambda * length(rows) / n)
    } else prob
    cand <- screen_candidates(sub$x, sub$y)
    if (sub$n > screen_small)
        short$maxit_inner <- min(control$maxit_inner, screen_inner)
    obj <- vapply(cand, function(s)
        tryCatch(short_objective(sub, s, short),
                 error = function(e) NA_real_), numeric(1L))
    # A tail competes only where its short run lies above one line by more
    # than two experts gain on one-line data (the point of the one-line
    # note, R/identifiable.R, halved to the log-likelihood's scale): on
    # one-line data a tail's start, a small expert that barely moves the
    # line, often outscores the median splits, which start far from it,
    # and would cost a second full fit that ends no higher.
    tails <- names(cand) %in% attr(cand, "tails")
    weak <- logical(length(cand))
    if (any(tails))
        weak <- tails & !is.na(obj) & obj <= line_loglik(sub$x, sub$y) +
            stats::qchisq(one_line_level, df = 3L * sub$p) / 2
    dropped <- attr(cand, "dropped")
    table <- plain_frame(split = c(names(cand), names(dropped)),
                         objective = c(unname(obj), rep(NA_real_,
                                                        length(dropped))),
                         dropped = c(ifelse(weak, "no gain on one line", ""),
                                     unname(dropped)))
    eligible <- !is.na(obj) & !weak
    win <- if (any(eligible))
        which.max(ifelse(eligible, obj, -Inf)) else NA_integer_
    start <- if (is.na(win)) default_start(prob$x, prob$y) else cand[[win]]
    table$chosen <- seq_len(nrow(table)) == (if (is.na(win)) 0L else win)
    attr(start, "screen") <- table
    if (!is.na(win) && tails[win] && any(!tails & !is.na(obj))) {
        med <- which(!tails & !is.na(obj))
        med <- med[which.max(obj[med])]
        attr(start, "median") <- cand[[med]]
        attr(start, "median_split") <- names(cand)[med]
    }
    start
}
