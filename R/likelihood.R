# The observed-data log-likelihood of the two-expert mixture, its
# posterior weights and gate probabilities, and the penalised objective.
#
# Observation i has the gate probability q0 = plogis(eta), eta = c + x'gate,
# of expert1 and q1 = plogis(-eta) of expert2, and the log-likelihood
#     l_i = log(q0 phi(y; x'beta1, sigma) + q1 phi(y; x'beta2, sigma)),
# summed as a log-sum-exp, so that an observation far from both experts
# (whose densities underflow) still contributes a finite term.  Both gate
# probabilities come from plogis on either side of eta rather than as
# 1 - q0, which would lose the small one to cancellation.

# Rows are visited in chunks of `chunk` rows: every working vector is
# chunk-sized whatever n, and only the n x 2 results are full length.  The
# collector runs every few chunks, so that the chunks' temporaries are
# reused instead of piling up to R's collection threshold.  With
# `weights = FALSE` only the log-likelihood is computed (posterior and
# prob come back NULL).
mixture_rows <- function(x, y, beta, sigma, c, gate, chunk = 8192L,
                         weights = TRUE)
{
    n <- nrow(x)
    p <- ncol(x)
    beta <- matrix(as.double(beta), p, 2L)
    coefs <- cbind(beta, as.double(gate))
    posterior <- if (weights) matrix(0, n, 2L)
    prob <- if (weights) matrix(0, n, 2L)
    loglik <- 0
    first <- 1L
    k <- 0L
    while (first <= n) {
        rows <- first:min(n, first + chunk - 1L)
        first <- first + chunk
        k <- k + 1L
        if (k %% 8L == 0L) gc(verbose = FALSE, full = FALSE)
        lin <- x[rows, , drop = FALSE] %*% coefs
        yc <- y[rows]
        eta <- c + lin[, 3L]
        a1 <- stats::plogis(eta, log.p = TRUE) +
            stats::dnorm(yc, lin[, 1L], sigma, log = TRUE)
        a2 <- stats::plogis(-eta, log.p = TRUE) +
            stats::dnorm(yc, lin[, 2L], sigma, log = TRUE)
        top <- pmax(a1, a2)
        # An observation whose terms are both -Inf contributes -Inf; the
        # shift by `top` would turn that into NaN.
        top[top == -Inf] <- 0
        l <- top + log(exp(a1 - top) + exp(a2 - top))
        loglik <- loglik + sum(l)
        if (!weights) next
        # The posterior of expert1 from the difference of the two terms,
        # each weight on its own side of the logistic.
        d <- a1 - a2
        posterior[rows, 1L] <- stats::plogis(d)
        posterior[rows, 2L] <- stats::plogis(-d)
        prob[rows, 1L] <- stats::plogis(eta)
        prob[rows, 2L] <- stats::plogis(-eta)
    }
    list(loglik = loglik, posterior = posterior, prob = prob)
}

# The objective that the routine's EM increases: the log-likelihood minus
# the ridge on every gate parameter, the intercept included.
penalised_objective <- function(loglik, c, gate, lambda)
    loglik - lambda / 2 * (c * c + sum(gate * gate))
