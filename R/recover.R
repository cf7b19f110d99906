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
# Otherwise both are solved together by Newton's method, a fixed-point loop
# on the two updates being slow where the gate is flat.

# `lin` holds each row's expert means x'beta_1, x'beta_2 and the gate's
# slope part x'gate (n x 3, from the fit's one pass); `gate` is the slopes,
# `span` is w, or NULL when x does not span the constant; `sigma` and `c`
# start the iteration.  Every evaluation visits the rows in chunks, so its
# working vectors are `chunk` long whatever n.  Returns sigma, c, the
# Newton iterations and whether they met their test.
recover_sigma_intercept <- function(lin, y, gate, lambda, span = NULL,
                                    sigma = NULL, c = 0, maxit = 100L,
                                    chunk = 65536L)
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
                                        span, sigma, c, maxit, chunk)
        if (near$converged) {
            sigma <- near$sigma
            c <- near$c
        }
    }
    if (!is.null(span)) c <- sum(span * gate)
    # What the evaluations share, formed once: D and D^2 per row, the sum
    # of e_2^2, and the gate's predictor (with c where c is fixed).
    e2sum <- 0
    D <- double(n)
    usable <- !is.null(sigma) && is.finite(sigma) && sigma > 0
    closer <- 0
    chunks <- row_chunks(n, chunk)
    for (rows in chunks) {
        e1 <- y[rows] - lin[rows, 1L]
        e2 <- y[rows] - lin[rows, 2L]
        e2sq <- e2 * e2
        Dc <- e1 * e1 - e2sq
        D[rows] <- Dc
        e2sum <- e2sum + sum(e2sq)
        if (!usable) closer <- closer + sum(pmin(e2sq, e2sq + Dc))
    }
    D2 <- D * D
    whole <- length(chunks) == 1L
    eta <- if (is.null(span)) lin[, 3L] else lin[, 3L] + c
    # Without a usable start, the sd of the closer expert's residuals:
    # below the mixture's, and positive unless one expert fits exactly.
    v <- if (usable) sigma * sigma else closer / n
    if (!is.finite(v) || v <= 0) v <- 1

    equations <- function(v, c) {
        s <- double(6L)
        s[1L] <- e2sum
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
            a <- (if (is.null(span)) ec + c else ec) - Dc / (2 * v)
            r1 <- stats::plogis(a)
            # r1 r2 and q1 q2 enter only the Jacobian, where 1 - r1 is
            # precise enough and costs no second logistic
            r12 <- r1 * (1 - r1)
            s[1L] <- s[1L] + sum(r1 * Dc)
            s[2L] <- s[2L] + sum(r12 * D2c)
            if (is.null(span)) {
                q1 <- stats::plogis(ec + c)
                s[3L] <- s[3L] + sum(r1 - q1)
                s[4L] <- s[4L] + sum(r12 * Dc)
                s[5L] <- s[5L] + sum(r12 - q1 * (1 - q1))
            }
        }
        f <- c(v - s[1L] / n, 0)
        jac <- matrix(0, 2L, 2L)
        jac[1L, 1L] <- 1 - s[2L] / (2 * v * v * n)
        if (is.null(span)) {
            f[2L] <- s[3L] - lambda * c
            jac[1L, 2L] <- -s[4L] / n
            jac[2L, 1L] <- s[4L] / (2 * v * v)
            jac[2L, 2L] <- s[5L] - lambda
        }
        list(f = f, jac = jac)
    }
    # A step is kept only when it shrinks the residuals, each measured in
    # a fixed unit (the sd equation in the starting v, the intercept score
    # per observation); otherwise it is halved.
    v_unit <- v
    merit <- function(eq, v) (eq$f[1L] / v_unit)^2 + (eq$f[2L] / n)^2

    eq <- equations(v, c)
    done <- FALSE
    iter <- 0L
    while (iter < maxit && !done) {
        iter <- iter + 1L
        step <- if (is.null(span)) tryCatch(solve(eq$jac, eq$f),
                                            error = function(e) c(NaN, NaN))
                else c(eq$f[1L] / eq$jac[1L, 1L], 0)
        # Where Newton's step is unusable, the plain sd update instead.
        if (any(!is.finite(step))) step <- c(eq$f[1L], 0)
        # Newton's convergence is quadratic: a step this small leaves the
        # next one below rounding, so it is the last.
        if (abs(step[1L]) <= 1e-13 * v && abs(step[2L]) <= 1e-13 * (1 + abs(c))) {
            v <- v - step[1L]
            c <- c - step[2L]
            done <- TRUE
            break
        }
        m0 <- merit(eq, v)
        f <- 1
        repeat {
            v_new <- v - f * step[1L]
            c_new <- c - f * step[2L]
            if (v_new > 0) {
                eq_new <- equations(v_new, c_new)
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
    # From a start far from the root (a given sd well above the experts'
    # residuals, where the responsibilities are flat) the halved steps can
    # stall; the start of the closer expert's residuals, below the root,
    # then reaches it.
    if (!done && !is.null(sigma)) {
        again <- recover_sigma_intercept(lin, y, gate, lambda, span,
                                         sigma = NULL, c = c_given,
                                         maxit = maxit, chunk = chunk)
        if (again$converged) return(again)
    }
    list(sigma = sqrt(v), c = c, iterations = iter, converged = done)
}

# The rows of the part on which a recovery from at least four times as
# many rows starts.
subset_rows <- 8192L
