# Why a fit ended with non-finite numbers, told in terms of the data.
#
# The routine stops after the first pass whose change is NaN and returns
# that pass's coefficients, so the values that went wrong are gone.  Rerun
# with fewer passes, it is deterministic: a limit of m passes returns
# exactly the state after pass m, finite up to the pass before the one
# that failed.  That last finite state shows the cause: its E-step (the
# first of the failing pass) weights each expert's normal density by its
# gate probability and divides by their sum, which is 0/0 in a row whose
# densities both underflow (a response about 38.6 error sds or more from
# both experts) or whose gate probabilities overflowed.

# A message naming the cause, or NULL where the numbers are finite.  The
# arguments are the fit's problem (R/problem.R) and its start on the routine's
# scale; `num` the numbers of the failed fit and `labels` how to name each
# row to the user.  `given` holds the parts of that start that the user gave
# (on the data's scale), the only ones a breakdown may be blamed on as the
# user's start: the rest, and a start of the package's own (the screen's,
# a random one, the accelerated drive's point), are the package's, and
# where such a start breaks down the rows are named instead.  `nstart` is
# the number of starts the fit made.
diagnose_failure <- function(prob, start, num, labels, given = list(),
                             nstart = 1L)
{
    x <- prob$x
    y <- prob$y
    control <- prob$control
    n <- nrow(x)
    p <- ncol(x)
    line <- one_line(x, y)
    if (all(is.finite(num$beta)) && all(is.finite(num$gate))) {
        if (identical(num$sigma, 0))
            return(exact_message(line))
        return(NULL)
    }
    state_after <- function(m) {
        control$maxit <- m
        out <- run_routine(y, x, start, prob$lambda, control, job = prob$job)
        list(beta = matrix(out$out_beta, p, 2L, byrow = TRUE),
             gate = out$out_gate_coef)
    }
    # With a pass limit of 0 the routine returns its starting values, unless
    # it could not obtain its working state: then every output is NaN.
    if (all(is.nan(unlist(state_after(0L)))))
        return(paste0("the compiled routine could not obtain its working ",
                      "memory, about ", format_bytes(routine_bytes(n, p)),
                      " for ", n, " rows and ", p, " column",
                      if (p != 1L) "s", ", and returned NaN without running ",
                      "a pass; free memory (or fit fewer rows) and fit again"))
    if (line$exact) return(exact_message(line))
    found <- last_finite_pass(state_after, start, control$maxit)
    if (is.null(found)) return(NULL)
    breakdown_cause(prob, start, num, labels, found, line, given, nstart)
}

# The last finite state of a failing fit and the passes where it failed:
# `state_after(m)` reruns the routine with a limit of m passes; `maxit`
# is the fit's own limit.  A list of lo (the last finite pass, 0 for the
# start), hi (the failing pass lies in (lo, hi]) and good (the experts and
# gate after pass lo); NULL when no limit up to maxit fails.
last_finite_pass <- function(state_after, start, maxit)
{
    finite_state <- function(s) all(is.finite(s$beta)) && all(is.finite(s$gate))
    # The first failing pass, by doubling and then halving the limit.  The
    # doubling costs about twice the fit; each halving step about the fit
    # again, so the halving stops once the reruns have cost 8 fits, leaving
    # the failing pass known to lie in (lo, hi].
    spent <- 0
    lo <- 0L
    good <- list(beta = cbind(start$beta1, start$beta2), gate = start$gate_coef)
    hi <- 1L
    repeat {
        s <- state_after(hi)
        spent <- spent + hi
        if (!finite_state(s)) break
        lo <- hi
        good <- s
        if (hi >= maxit) return(NULL)
        hi <- as.integer(min(2 * hi, maxit))
    }
    budget <- spent + 8 * as.double(hi)
    while (hi - lo > 1L && spent < budget) {
        mid <- lo + (hi - lo) %/% 2L
        s <- state_after(mid)
        spent <- spent + mid
        if (finite_state(s)) { lo <- mid; good <- s } else hi <- mid
    }
    list(lo = lo, hi = hi, good = good)
}

# The cause of a breakdown found by last_finite_pass() (`found`), told in
# terms of the data: `line` is the one-line fit of one_line(); `given` and
# `nstart` as diagnose_failure() takes them.
breakdown_cause <- function(prob, start, num, labels, found, line,
                            given = list(), nstart = 1L)
{
    x <- prob$x
    y <- prob$y
    p <- ncol(x)
    lo <- found$lo
    hi <- found$hi
    good <- found$good
    # The sd and gate intercept of the last finite pass: the starting ones
    # before any pass, otherwise those consistent with its experts and gate
    # (the routine keeps them to itself).
    lin <- x %*% cbind(good$beta, good$gate)
    sigma <- start$sigma
    c <- start$gate_intercept
    if (lo > 0L) {
        rec <- recover_sigma_intercept(lin, y, good$gate, prob$lambda,
                                       span = prob$span, sigma = start$sigma,
                                       c = start$gate_intercept)
        sigma <- rec$sigma
        c <- rec$c
    }
    eta <- c + lin[, 3L]
    e <- y - lin[, 1:2, drop = FALSE]
    pass <- if (hi - lo == 1L) paste0("EM pass ", hi)
            else paste0("EM passes ", lo + 1L, " to ", hi)
    # A call of the accelerated drive from a point of its own (after plain
    # passes and Newton steps) is not the start the user gave or the
    # default gave: its passes are counted from that point.
    from_start <- !isFALSE(num$call$from_start)
    if (!from_start)
        pass <- paste0(pass, " of the routine's call from the accelerated ",
                       "fit's own point after ", num$call$before, " passes ",
                       "and Newton steps")
    at_start <- lo == 0L && from_start
    # what the messages of a start's or a row's blame need
    blame <- list(labels = labels, pass = pass, at_start = at_start,
                  given = given, nstart = nstart)
    overflow <- which(!is.finite(exp(eta)))
    if (length(overflow))
        return(gate_overflow_message(eta, overflow, blame, prob))
    # The routine's own weighted densities, not the row kernel's log
    # terms: what underflowed in its E-step is what the diagnosis names.
    q1 <- 1 / (1 + exp(-eta))
    dens <- cbind(stats::dnorm(e[, 1L], 0, sigma) * q1,
                  stats::dnorm(e[, 2L], 0, sigma) * (1 - q1))
    under <- which(dens[, 1L] + dens[, 2L] == 0)
    # Experts that fit some rows exactly drive the sd towards 0 over the
    # passes, until every other row's densities underflow.
    # An expert left with about as many rows as coefficients passes
    # through them: its least-squares system turns singular, or the sd
    # falls with it until the other rows' densities underflow.
    tot <- dens[, 1L] + dens[, 2L]
    # (a row whose densities both underflowed counts for the closer expert)
    closer1 <- abs(e[, 1L]) <= abs(e[, 2L])
    r1 <- ifelse(tot > 0, dens[, 1L] / tot, closer1)
    r2 <- 1 - r1
    eff <- c(sum(r1), sum(r2))
    lost <- which(colSums(!is.finite(num$beta)) > 0L)
    k <- if (length(lost) == 1L) lost else which.min(eff)
    if (lo > 0L && isTRUE(eff[k] >= 0.5 && eff[k] < p + degenerate_rows) &&
        (length(under) || length(lost) == 1L))
        return(capture_message(if (k == 1L) r1 else r2, k, eff[k], p, pass,
                               labels, singular = length(lost) == 1L))
    if (length(under) && lo > 0L &&
        (exact_fit(x, y, good$beta, 0) || sigma < 1e-6 * line$sd))
        return(exact_message(line, collapse = TRUE))
    if (length(under))
        return(underflow_message(e, under, sigma, line, blame, x, y))
    if (length(lost) == 1L) {
        r <- dens[, lost] / (dens[, 1L] + dens[, 2L])
        eff <- sum(r)
        if (!(eff >= 0.5))
            return(lost_expert_message(lost, blame,
                                       if (lost == 1L) q1 else 1 - q1))
        if (eff < p + degenerate_rows)
            return(capture_message(r, lost, eff, p, pass, labels,
                                   singular = TRUE))
    }
    paste0("the fit broke down in ", pass, ": its numbers became ",
           "non-finite, with no row, start or exact fit to blame; try ",
           more_starts(nstart))
}

# Other starts as a remedy, beyond the `nstart` a fit made already.
more_starts <- function(nstart)
{
    if (nstart < 10L)
        return("other starting values or several starts (nstart = 10, say)")
    paste0("a start nearer the data, or more starts than the nstart = ",
           nstart, " of this fit")
}

# The given parts `given` of a start (on the data's scale) as a call
# would give them, e.g. "gate_intercept = 800, gate_coef = c(0, 1)".
given_values <- function(given)
{
    one <- function(v) {
        v <- vapply(signif(v, 3L), format, "")
        if (length(v) == 1L) v else paste0("c(", paste(v, collapse = ", "), ")")
    }
    paste(paste(names(given), "=", vapply(given, one, "")), collapse = ", ")
}

# Names of parts of a start, quoted and joined ("'beta1' and 'beta2'").
part_names <- function(parts)
{
    q <- paste0("'", parts, "'")
    if (length(q) == 1L) return(q)
    paste(paste(q[-length(q)], collapse = ", "), "and", q[length(q)])
}

# A gate whose log-odds `eta` overflowed exp() in rows `rows` (above about
# 709.78), which makes its probabilities Inf/Inf = NaN.  Before any pass
# (`blame$at_start`) the starting gate is the cause: the user's where
# `blame$given` holds it (`blame` as breakdown_cause() makes it).  After passes the gate grew on its own towards a separation of
# the experts, which a larger penalty keeps it from, and unscaled
# covariates make it grow faster.
gate_overflow_message <- function(eta, rows, blame, prob)
{
    labels <- blame$labels
    pass <- blame$pass
    given <- blame$given
    top <- format(signif(max(eta[rows]), 3L))
    if (blame$at_start) {
        mine <- intersect(c("gate_intercept", "gate_coef"), names(given))
        head <- if (length(mine))
            paste0("the start makes the first EM pass non-finite: its gate ",
                   "values (", given_values(given[mine]), ") put")
        else paste0("the fit broke down in ", pass, ": the gate values it ",
                    "started from put")
        return(paste0(
            head, " the gate's log-odds as high as ", top, " in ",
            name_rows(labels[rows]), ", beyond the range of exp() (about ",
            "709.8), which made its probabilities NaN; ",
            if (length(mine))
                paste0("leave ", part_names(mine), " out of 'start' to use ",
                       "the default gate (log-odds 0), or give")
            else "give",
            " starting gate values that keep the log-odds within about ",
            "+-30 in every row"))
    }
    paste0("the fit broke down in ", pass, ": the gate's log-odds grew over ",
           "the passes until they overflowed exp() in ",
           name_rows(labels[rows]), " (as high as ", top, "), which made ",
           "its probabilities NaN; use a larger 'lambda' (this fit's is ",
           format(signif(prob$lambda, 3L)), ")",
           if (!isTRUE(prob$scaling$standardize)) " or standardize = TRUE")
}

# An expert `k` whose responsibilities are all but 0 in the pass that
# broke down; `q` its gate probabilities there.  At the start the user's
# starting gate is named where it alone gives the expert no row, else the
# user's starting experts.
lost_expert_message <- function(k, blame, q)
{
    pass <- blame$pass
    at_start <- blame$at_start
    given <- blame$given
    head <- paste0("the fit broke down in ", pass, ": expert", k,
                   " lost every observation (its responsibilities are all ",
                   "but 0, so its least-squares system is empty)")
    gate <- intersect(c("gate_intercept", "gate_coef"), names(given))
    # a gate that gives the expert rows of its own is not the cause
    mine <- intersect(c("beta1", "beta2", "sigma"), names(given))
    if (at_start && length(gate) && !(sum(q) >= 0.5))
        return(paste0(head, " at the start: its starting gate values (",
                      given_values(given[gate]), ") give it a gate ",
                      "probability of ", if (max(q) > 0)
                          paste("at most", format(signif(max(q), 2L))) else "0",
                      " in every row; leave ", part_names(gate), " out of ",
                      "'start' to use the default gate (log-odds 0), or ",
                      "give starting gate values that keep the log-odds ",
                      "within about +-30 in every row"))
    if (at_start && length(mine))
        return(paste0(head, " at the start: the starting ", part_names(mine),
                      if (length(mine) == 1L) " gives" else " give",
                      " it no row; leave ",
                      if (length(mine) == 1L) "it" else "them",
                      " out of 'start' to use the default start, or give ",
                      "others"))
    paste0(head, "; try ", more_starts(blame$nstart))
}

# The cause of a breakdown in which both densities of rows `under`
# underflowed, which the EM passes on the log scale (R/logscale.R) did not
# carry through either: the start's sd or experts where the user gave
# them (`blame$at_start`: the fit's own start, before any pass;
# `blame$given` the parts the user gave), else the rows' distance from the
# experts (`blame` as breakdown_cause() makes it).  `e` holds the rows'
# residuals from both experts, (x, y) are the problem's.
underflow_message <- function(e, under, sigma, line, blame, x = NULL,
                              y = NULL)
{
    labels <- blame$labels
    given <- blame$given
    nstart <- blame$nstart
    z <- apply(abs(e[under, , drop = FALSE]) / sigma, 1L, min)
    k <- length(under)
    # At the start, rows near the line of the data that would lie within
    # reach of the starting experts with the one-line fit's sd blame the
    # user's starting sd; rows near that line but far from both starting
    # experts blame the user's starting experts.  A row far from that line
    # is the row's own, whatever the start, as is every row where the start
    # is the package's.
    near <- if (is.null(x)) abs(line$residuals[under]) <= 30 * line$sd
            else near_line(x, y, under, line)
    if (blame$at_start && all(near)) {
        if ("sigma" %in% names(given) && all(z * sigma / line$sd <= 30))
            return(paste0(
                "the start makes the first EM pass non-finite: its sigma ",
                "is ", format(signif(sigma / line$sd, 2L)), " times the ",
                "residual sd of the one-line least-squares fit, too ",
                "small, so that ", name_rows(labels[under]),
                if (k == 1L) " lies " else " lie ",
                format_sds(z), " starting sds from both starting ",
                "experts and both normal densities underflow to 0; give ",
                "a starting 'sigma' near the one-line fit's residual sd ",
                "(about ", format(signif(line$sd / sigma, 2L)), " times ",
                "this one), or leave it out to use the default start"))
        if (any(c("beta1", "beta2") %in% names(given)))
            return(paste0(
                "the start makes the first EM pass non-finite: ",
                name_rows(labels[under]),
                if (k == 1L) " lies " else " lie ",
                "close to the one-line least-squares fit but ",
                format_sds(z), " starting sds from both starting experts, ",
                "so that both normal densities underflow to 0; give ",
                "starting experts nearer the data, or leave ",
                part_names(intersect(c("beta1", "beta2"), names(given))),
                " out to use the default start"))
    }
    them <- if (k == 1L) "it" else "them"
    paste0("the fit broke down in ", blame$pass, ": ",
           name_rows(labels[under]),
           if (k == 1L) " lies " else " lie ", format_sds(z),
           " error sds from both experts, beyond the range of the normal ",
           "densities (both underflow to 0 and the responsibilities are ",
           "0/0), and the EM passes on the log scale that take such fits ",
           "on broke down as well; ",
           if (all(near))
               paste0("the rows lie close to the one-line least-squares ",
                      "fit, so other starting values reach them: try ",
                      if (nstart < 10L) "nstart = 10 or " else
                          paste0("more starts than the nstart = ", nstart,
                                 " of this fit, or "),
                      "a start nearer the data")
           else paste0(if (k == 1L) "that row lies" else "those rows lie",
                       " far from the line of the other rows too: check ",
                       them, " (a typing error?); if the responses are ",
                       "right the data have heavier tails than two normal ",
                       "experts allow, and fitting without ", them,
                       " (or with ", them, " corrected) runs"))
}

# Whether rows `rows` of (x, y) lie within 30 residual sds of the least-
# squares line of the other rows, where those are more than half the data
# and more than the columns; else of the line of every row (`line`,
# one_line()).  One far row pulls the line of every row towards itself and
# inflates its residual sd about as much as its own residual (a row alone
# at 1e100 lies about sqrt(n) of that sd from the line): by that line no
# single row is ever far.
near_line <- function(x, y, rows, line)
{
    n <- nrow(x)
    m <- n - length(rows)
    if (length(rows) >= n / 2 || m <= ncol(x))
        return(abs(line$residuals[rows]) <= 30 * line$sd)
    f <- stats::lm.fit(x[-rows, , drop = FALSE], y[-rows])
    b <- f$coefficients
    b[is.na(b)] <- 0
    sd <- rms_about(f$residuals) * sqrt(m / max(m - ncol(x), 1))
    res <- y[rows] - as.vector(x[rows, , drop = FALSE] %*% b)
    abs(res) <= 30 * sd
}

# The breakdown of an expert k that came to rest on too few rows; `r` its
# responsibilities at the last finite pass, `eff` their sum.
capture_message <- function(r, k, eff, p, pass, labels, singular)
{
    on <- which(r > 0.5)
    if (!length(on)) on <- which.max(r)
    paste0("the fit broke down in ", pass, ": expert", k, " came to rest on ",
           name_rows(labels[on]), if (length(on) == 1L) " alone", " (",
           format(round(eff, 2L), nsmall = 2L), " effective rows for ", p,
           " coefficient", if (p != 1L) "s", "), ",
           if (singular) "and its least-squares system became singular"
           else "and the error sd fell with its fit until both densities underflowed",
           if (length(on) == 1L)
               paste0("; that row lies far from the line of the other rows: ",
                      "check it (a typing error?), correct or remove it and ",
                      "fit again")
           else paste0("; two experts need more rows than these data have, ",
                       "or other starting values"))
}

# The least-squares fit of one line on the routine's scale: its residuals,
# its residual sd and whether it fits every row to rounding (as
# exact_fit() judges it).
one_line <- function(x, y)
{
    f <- stats::lm.fit(x, y)
    r <- as.vector(f$residuals)
    n <- nrow(x)
    sd <- rms_about(r) * sqrt(n / max(n - ncol(x), 1))
    b <- f$coefficients
    b[is.na(b)] <- 0
    exact <- all(abs(r) <= exact_ulps * .Machine$double.eps *
                     (abs(y) + as.vector(abs(x) %*% abs(b))))
    list(residuals = r, sd = sd, exact = exact)
}

exact_message <- function(line, collapse = FALSE)
{
    if (line$exact)
        return(paste0("the response is an exact linear function of the ",
                      "covariates: one least-squares line passes through ",
                      "every row, so the error sd of the mixture falls to 0 ",
                      "and its likelihood has no maximum; there is no noise ",
                      "to model (fit the line with lm())"))
    paste0("the experts fit ", if (collapse) "some of ", "the data exactly",
           if (collapse) ", driving the error sd towards 0 over the passes",
           ": the error sd ", if (collapse) "becomes" else "reached", " 0 ",
           "and the likelihood has no maximum (more rows, fewer columns, or ",
           "data with noise)")
}

# The bytes of the routine's working state for n rows and p columns: the
# covariates by rows and four n x 2 arrays, the rest small.
routine_bytes <- function(n, p)
    8 * (as.double(n) * (p + 8) + 2 * (p + 1)^2 * 3 + 16 * p + 64)

# Why the gate of a fit that is not stationary never left its start, where
# more passes cannot help: no Newton trial allowed (control$maxit_inner =
# 0), or, where the columns span the constant, a penalty below the
# rounding of the gate's Newton matrix (gate_floor(), R/verdict.R).  NULL
# when the gate moved or neither cause holds; the verdict (R/verdict.R)
# tells it where its gate is the start's.
gate_unmoved <- function(fit)
{
    g <- fit$gate_split
    st <- fit$start
    same <- function(a, b)
        all(is.finite(a)) && max(abs(a - b)) <= 1e-12 * max(1, abs(b))
    # the whole gate, which the routine's split of the start keeps
    w <- fit$internal$scaling$span
    whole <- function(c, coef) if (is.null(w)) c(c, coef) else coef + c * w
    if (!same(whole(g$intercept, g$coef),
              whole(st$gate_intercept, st$gate_coef)))
        return(NULL)
    if (fit$control$maxit_inner == 0L)
        return(paste0("the gate never left its start: control$maxit_inner ",
                      "= 0 allows no Newton trial of it, so no number of ",
                      "passes can move it; use control$maxit_inner >= 1 ",
                      "(the default is ", ridge_moe_control()$maxit_inner,
                      ")"))
    if (!below_gate_floor(fit$lambda, fit$n, w)) return(NULL)
    paste0("the gate never left its start: ", rounding_text(fit$lambda,
                                                            fit$n))
}
