# The error sd and the gate intercept of a fit, recovered from what the
# routine returns (the experts and the gate slopes).
#
# At a fixed point of the routine's EM, with residuals e_k = y - x'beta_k,
# responsibilities r_k and gate probabilities q_k of (beta, sigma, c, gate),
#     sigma^2 = (1/n) sum_i (r_1 e_1^2 + r_2 e_2^2)         (the sd update)
#     sum_i (r_1 - q_1)   = lambda c                         (the gate's
#                                                              intercept score)
# With v = sigma^2 and D = e_1^2 - e_2^2, the responsibility of expert1 is
# r_1 = plogis(eta + c - D / (2 v)), eta = x'gate, which gives the two
# equations
#     F1(v, c) = v - (1/n) sum (e_2^2 + r_1 D) = 0
#     F2(v, c) = sum (r_1 - q_1) - lambda c    = 0
# and their derivatives, with r_1 r_2 = dr_1/d(logit):
#     dF1/dv = 1 - (1/n) sum r_1 r_2 D^2 / (2 v^2),  dF1/dc = -(1/n) sum r_1 r_2 D
#     dF2/dv = sum r_1 r_2 D / (2 v^2),              dF2/dc = sum (r_1 r_2 - q_1 q_2) - lambda.
#
# When the columns of x span the constant (x w = 1 for some w, an intercept
# column or a full set of dummies), the gate slopes' scores summed with
# weights w give sum (r_1 - q_1) = lambda w'gate, so at a stationary gate
# c = w'gate with no equation left to solve; only F1 remains, in v alone.
# The same holds where c is known (`fix_c`: a gate that no trial moved
# keeps its start's c).  Otherwise both are solved together by Newton's
# method, a fixed-point loop on the two updates being slow where the gate
# is flat.
#
# Newton's method can stall at a point where the profile
#     G(c) = F2(v(c), c),   v(c) the root of F1 at that c,
# has a local extremum short of 0 (a flat gate and a well separated pair
# of experts give such bumps).  A bracket then finds the root: for
# lambda > 0, G is positive below c = -n/lambda and negative above
# n/lambda, as |sum (r_1 - q_1)| < n, so a sign change lies within reach
# of any start, and the root found by bisection of the bracket starts a
# last Newton run that meets the test.

# `lin` holds each row's expert means x'beta_1, x'beta_2 and the gate's
# slope part x'gate (n x 3, from the fit's one pass); `gate` is the slopes,
# `span` is w, or NULL when x does not span the constant; `sigma` and `c`
# start the iteration; `fix_c` keeps c as given and solves for sigma
# alone.  Every evaluation visits the rows in chunks, so its working
# vectors are `chunk` long whatever n.  Returns sigma, c, the Newton
# iterations and whether they met their test; where no start met it, the
# last iterate with converged FALSE.  (Its arguments are the equations' own
# quantities and the iteration's settings, so it takes more than eight.)
recover_sigma_intercept <- function(lin, y, gate, lambda, span = NULL,
                                    sigma = NULL, c = 0, maxit = 100L,
                                    chunk = 65536L, fix_c = FALSE)
{
    n <- length(y)
    c_given <- c
    # On many rows the iteration first runs on an evenly spaced part of
    # them (the penalty scaled to its share), whose root lies within a few
    # percent of the whole data's: from there Newton's method needs about
    # two fewer passes over all the rows.
    if (n >= 4L * subset_rows && !is.null(sigma)) {
        part <- seq.int(1L, n, by = n %/% subset_rows)
        near <- recover_sigma_intercept(lin[part, , drop = FALSE], y[part],
                                        gate, lambda * length(part) / n,
                                        span, sigma, c, maxit, chunk, fix_c)
        if (near$converged) {
            sigma <- near$sigma
            if (!fix_c) c <- near$c
        }
    }
    fixed <- fix_c || !is.null(span)
    if (!is.null(span) && !fix_c) c <- sum(span * gate)
    sys <- recovery_system(lin, y, lambda, chunk)
    eqs <- recovery_at(sys, fixed, c)
    # a start whose square overflows (or underflows) gives no v to start
    # from: the closer expert's residuals do
    usable <- !is.null(sigma) && is.finite(sigma * sigma) && sigma * sigma > 0
    v <- if (usable) sigma * sigma else sys$v_closer
    # A root with c free must leave the gate some weight on both experts:
    # one where it gives an expert none is the limit of G at infinity
    # (gate_limit()), which the routine's own c does not reach.
    found <- function(it) it$done && (fixed || !gate_limit(sys, it$c))
    first <- recovery_newton(eqs, v, c, maxit)
    if (found(first)) return(recovery_result(first))
    # From a start far from the root (a given sd well above the experts'
    # residuals, where the responsibilities are flat) the halved steps can
    # stall; the start of the closer expert's residuals, below the root,
    # then reaches it.
    again <- NULL
    if (usable) {
        again <- recovery_newton(eqs, sys$v_closer,
                                 if (fixed) c else c_given, maxit)
        if (found(again)) return(recovery_result(again))
    }
    # Both stalled (or, with c free, slid to the limit): with c fixed, the
    # root of F1 from its bracket; with c free, the root of the profile in
    # c from a bracket.  Where no bracket holds a proper root, a limit
    # point that met the test is returned as the best there is.
    last <- if (fixed) sd_root(sys, eqs, c, maxit)
            else recovery_bracket(sys, eqs, c_given, maxit)
    if (!is.null(last) && found(last)) return(recovery_result(last))
    limit <- Filter(function(it) !is.null(it) && it$done, list(first, again))
    recovery_result(if (length(limit)) limit[[1L]]
                    else if (is.null(last)) first else last)
}

# Without a constant column and with a penalty lambda too small to
# matter, G(c) tends to 0 as c goes to either infinity: the gate then
# gives one expert no weight (q_1 rounds to 0 or 1 on every row), r_1
# follows it, and sum (r_1 - q_1) vanishes without a root.  Newton's
# steps slide down that tail and meet the test to rounding there, at a c
# of 30 or more where the routine's own c lies near the finite root that
# the profile crosses.  A point counts as that limit where the gate's
# prior weight of one expert, summed over the rows, is below
# limit_weight rows: no proper fit gives an expert so little.
limit_weight <- 1e-8

gate_limit <- function(sys, c)
{
    w1 <- 0
    w2 <- 0
    for (rows in sys$chunks) {
        a <- sys$eta[rows] + c
        w1 <- w1 + sum(stats::plogis(a))
        w2 <- w2 + sum(stats::plogis(a, lower.tail = FALSE))
    }
    !is.finite(c) || min(w1, w2) < limit_weight
}

recovery_result <- function(it)
    list(sigma = sqrt(it$v), c = it$c, iterations = it$iter,
         converged = it$done)

# What the evaluations of F1 and F2 share, formed once: D and D^2 per row,
# the sum of e_2^2, the gate's slope part of the predictor and the
# starting v of the closer expert's residuals.
recovery_system <- function(lin, y, lambda, chunk)
{
    n <- length(y)
    e2sum <- 0
    D <- double(n)
    closer <- 0
    farther <- 0
    spread <- 0
    chunks <- row_chunks(n, chunk)
    for (rows in chunks) {
        e1 <- y[rows] - lin[rows, 1L]
        e2 <- y[rows] - lin[rows, 2L]
        e2sq <- e2 * e2
        Dc <- e1 * e1 - e2sq
        D[rows] <- Dc
        e2sum <- e2sum + sum(e2sq)
        closer <- closer + sum(pmin(e2sq, e2sq + Dc))
        farther <- farther + sum(pmax(e2sq, e2sq + Dc))
        spread <- spread + sum(abs(Dc))
    }
    # Without a usable start, the sd of the closer expert's residuals:
    # below the mixture's, and positive unless one expert fits exactly.
    v_closer <- closer / n
    if (!is.finite(v_closer) || v_closer <= 0) v_closer <- 1
    list(n = n, lambda = lambda, D = D, D2 = D * D, e2sum = e2sum,
         eta = lin[, 3L], chunks = chunks, v_closer = v_closer,
         v_farther = farther / n,
         noise = 16 * .Machine$double.eps * c((e2sum + spread) / n, n))
}

# The equations F1 and F2 of `sys` as a function of (v, c), with their
# Jacobian; with `fixed`, F1 alone at the given c (its predictor formed
# once), F2 and the c column left 0.
#
# These sums stay here, on their own arithmetic (r1 as plogis() of the
# difference formed from D, the residuals' squares summed once in
# recovery_system()), rather than on the row kernel (R/rows.R): the root
# they give is the fit's sigma and c, from which the stationarity test, the
# Newton steps and every reported number follow, and the kernel's r1 (from
# the difference of two log terms) differs from this one in the last bits.
# A ulp in the root can flip a later decision of the drive (a start's tie,
# the decrement's test, a Newton step's acceptance), so moving the
# recovery onto the kernel would move fits, not only rounding.
recovery_at <- function(sys, fixed, c)
{
    n <- sys$n
    lambda <- sys$lambda
    chunks <- sys$chunks
    whole <- length(chunks) == 1L
    D <- sys$D
    D2 <- sys$D2
    eta <- if (fixed) sys$eta + c else sys$eta
    equations <- function(v, c) {
        s <- double(6L)
        s[1L] <- sys$e2sum
        for (rows in chunks) {
            # one chunk reads the whole vectors, with no copy of them
            if (whole) {
                Dc <- D
                ec <- eta
                D2c <- D2
            } else {
                Dc <- D[rows]
                ec <- eta[rows]
                D2c <- D2[rows]
            }
            a <- (if (fixed) ec else ec + c) - Dc / (2 * v)
            r1 <- stats::plogis(a)
            # r1 r2 and q1 q2 enter only the Jacobian, where 1 - r1 is
            # precise enough and costs no second logistic
            r12 <- r1 * (1 - r1)
            s[1L] <- s[1L] + sum(r1 * Dc)
            s[2L] <- s[2L] + sum(r12 * D2c)
            if (!fixed) {
                q1 <- stats::plogis(ec + c)
                s[3L] <- s[3L] + sum(r1 - q1)
                s[4L] <- s[4L] + sum(r12 * Dc)
                s[5L] <- s[5L] + sum(r12 - q1 * (1 - q1))
            }
        }
        f <- c(v - s[1L] / n, 0)
        jac <- matrix(0, 2L, 2L)
        jac[1L, 1L] <- 1 - s[2L] / (2 * v * v * n)
        if (!fixed) {
            f[2L] <- s[3L] - lambda * c
            jac[1L, 2L] <- -s[4L] / n
            jac[2L, 1L] <- s[4L] / (2 * v * v)
            jac[2L, 2L] <- s[5L] - lambda
        }
        list(f = f, jac = jac)
    }
    list(n = n, fixed = fixed, equations = equations, noise = sys$noise)
}

# Newton's method on the system from (v, c), each step halved until it
# shrinks the residuals, each measured in a fixed unit (the sd equation in
# the starting v, the intercept score per observation).  Its test: a step
# below rounding (quadratic convergence leaves the next one smaller
# still) at residuals that are themselves that small.  F1 is a difference
# of sums of squared residuals, so where one expert lies far from the
# rows it carries a rounding error of about eps (sum e_2^2 + sum |D|) / n
# that no step can remove: where the steps stop short of the test (no
# halving shrinks the residuals, or the iterations run out), residuals
# within a few times that rounding (and n eps for F2) meet it too.
recovery_newton <- function(eqs, v, c, maxit)
{
    n <- eqs$n
    v_unit <- v
    merit <- function(eq, v) (eq$f[1L] / v_unit)^2 + (eq$f[2L] / n)^2
    eq <- eqs$equations(v, c)
    done <- FALSE
    iter <- 0L
    while (iter < maxit && !done) {
        iter <- iter + 1L
        step <- if (!eqs$fixed) tryCatch(solve(eq$jac, eq$f),
                                         error = function(e) c(NaN, NaN))
                else c(eq$f[1L] / eq$jac[1L, 1L], 0)
        # Where Newton's step is unusable, the plain sd update instead.
        if (any(!is.finite(step))) step <- c(eq$f[1L], 0)
        if (abs(step[1L]) <= 1e-13 * v && abs(step[2L]) <= 1e-13 * (1 + abs(c))) {
            v <- v - step[1L]
            c <- c - step[2L]
            done <- abs(eq$f[1L]) <= 1e-8 * v &&
                abs(eq$f[2L]) <= 1e-8 * max(n, 1)
            break
        }
        m0 <- merit(eq, v)
        f <- 1
        repeat {
            v_new <- v - f * step[1L]
            c_new <- c - f * step[2L]
            if (v_new > 0) {
                eq_new <- eqs$equations(v_new, c_new)
                m1 <- merit(eq_new, v_new)
                if (is.finite(m1) && m1 <= m0) break
            }
            f <- f / 2
            if (f < 1e-6) break
        }
        if (f < 1e-6) break
        v <- v_new
        c <- c_new
        eq <- eq_new
    }
    if (!done)
        done <- all(is.finite(eq$f)) && all(abs(eq$f) <= eqs$noise)
    list(v = v, c = c, iter = iter, done = done)
}

# The root of F1 in v at a fixed c (`at`, from recovery_at()) where
# Newton's method alone stalls.  As F1 = v - (1/n) sum (e_2^2 + r_1 D) and
# the sum lies between the closer and the farther expert's squared
# residuals, F1 <= 0 at v_closer and >= 0 at v_farther: bisection of that
# bracket, then Newton's method from its root for the test.  NULL where
# that fails too.
sd_root <- function(sys, at, c, maxit)
{
    lo <- sys$v_closer
    hi <- sys$v_farther
    if (!is.finite(hi) || !(hi > lo)) return(NULL)
    f1 <- function(v) at$equations(v, c)$f[1L]
    v <- tryCatch(stats::uniroot(f1, c(lo, hi), tol = 1e-12 * hi,
                                 maxiter = 200L)$root,
                  error = function(e) NULL)
    if (is.null(v)) return(NULL)
    it <- recovery_newton(at, v, c, maxit)
    if (it$done) it else NULL
}

# The root of G(c) = F2(v(c), c) nearest the start c0 on a widening scan
# (steps of 1, 2, 4, ... either side), found by bisection of the first
# bracket and refined by Newton's method on both equations; NULL where no
# bracket lies within 2^12 of c0 or the refinement fails.
recovery_bracket <- function(sys, eqs, c0, maxit)
{
    profile <- function(c) {
        at <- recovery_at(sys, TRUE, c)
        it <- recovery_newton(at, sys$v_closer, c, maxit)
        if (!it$done) it <- sd_root(sys, at, c, maxit)
        if (is.null(it)) return(list(g = NaN, v = NaN))
        list(g = eqs$equations(it$v, c)$f[2L], v = it$v)
    }
    at0 <- profile(c0)
    if (!is.finite(at0$g)) return(NULL)
    lo <- hi <- NULL
    for (k in 0:12) {
        for (side in c(-1, 1)) {
            ck <- c0 + side * 2^k
            pk <- profile(ck)
            # a strict change of sign: G is exactly 0 only far out on
            # its tails, which hold no root
            if (is.finite(pk$g) && pk$g * at0$g < 0) {
                near <- c0 + side * (if (k == 0L) 0 else 2^(k - 1L))
                lo <- min(near, ck)
                hi <- max(near, ck)
                break
            }
        }
        if (!is.null(lo)) break
    }
    if (is.null(lo)) return(NULL)
    g <- function(c) profile(c)$g
    root <- tryCatch(stats::uniroot(g, c(lo, hi),
                                    tol = 4 * .Machine$double.eps *
                                        (1 + max(abs(lo), abs(hi))),
                                    maxiter = 200L)$root,
                     error = function(e) NULL)
    if (is.null(root)) return(NULL)
    v <- profile(root)$v
    if (!is.finite(v)) return(NULL)
    # The bisection's root solves F1 by construction and F2 to the
    # bisection's width: within rounding, it is the answer; otherwise
    # Newton's method on both equations finishes.
    f <- eqs$equations(v, root)$f
    if (all(is.finite(f)) && all(abs(f) <= eqs$noise))
        return(list(v = v, c = root, iter = 0L, done = TRUE))
    it <- recovery_newton(eqs, v, root, maxit)
    if (it$done) it else NULL
}

# The rows of the part on which a recovery from at least four times as
# many rows starts.
subset_rows <- 8192L

# What a fit whose sd and gate intercept could not be recovered says, in
# its warning and its print; `short`, in the table of starts.
recovery_message <- function(short = FALSE)
{
    if (short)
        return("its error sd and gate intercept could not be recovered")
    paste0("the error sd and the gate intercept could not be recovered ",
           "from the routine's coefficients (no root of their fixed-point ",
           "equations was found), so the fit is not known to be stationary ",
           "and no inference is reported; fit from other starting values ",
           "or from several starts (nstart = 10, say)")
}
