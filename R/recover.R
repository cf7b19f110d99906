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

# `span` is w, or NULL when x does not span the constant; `sigma` and `c`
# start the iteration.  Returns sigma, c, the Newton iterations and whether
# they met their test.
recover_sigma_intercept <- function(x, y, beta, gate, lambda, span = NULL,
                                    sigma = NULL, c = 0, maxit = 100L)
{
    n <- length(y)
    c_given <- c
    lin <- x %*% cbind(matrix(as.double(beta), ncol(x), 2L), as.double(gate))
    e1 <- y - lin[, 1L]
    e2 <- y - lin[, 2L]
    eta <- lin[, 3L]
    rm(lin)
    e2sq <- e2 * e2
    D <- e1 * e1 - e2sq
    rm(e1, e2)
    if (!is.null(span)) c <- sum(span * gate)
    # Without a usable start, the sd of the closer expert's residuals:
    # below the mixture's, and positive unless one expert fits exactly.
    v <- if (!is.null(sigma) && is.finite(sigma) && sigma > 0) sigma * sigma
         else mean(pmin(e2sq, e2sq + D))
    if (!is.finite(v) || v <= 0) v <- 1

    equations <- function(v, c) {
        # Each evaluation makes a few n-vectors; collected here, they are
        # reused by the next instead of piling up.
        gc(verbose = FALSE, full = FALSE)
        a <- eta + c - D / (2 * v)
        r1 <- stats::plogis(a)
        r12 <- r1 * stats::plogis(-a)
        f <- c(v - sum(e2sq + r1 * D) / n, 0)
        jac <- matrix(0, 2L, 2L)
        jac[1L, 1L] <- 1 - sum(r12 * D * D) / (2 * v * v * n)
        if (is.null(span)) {
            q1 <- stats::plogis(eta + c)
            f[2L] <- sum(r1 - q1) - lambda * c
            jac[1L, 2L] <- -sum(r12 * D) / n
            jac[2L, 1L] <- sum(r12 * D) / (2 * v * v)
            jac[2L, 2L] <- sum(r12 - q1 * stats::plogis(-(eta + c))) - lambda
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
        again <- recover_sigma_intercept(x, y, beta, gate, lambda, span,
                                         sigma = NULL, c = c_given,
                                         maxit = maxit)
        if (again$converged) return(again)
    }
    list(sigma = sqrt(v), c = c, iterations = iter, converged = done)
}
