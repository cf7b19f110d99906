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

# The terms of one chunk of rows from their expert means mu1, mu2, the
# gate's linear predictor eta (its intercept included) and the response:
# each row's log-likelihood `l` and the difference `d` of its two log
# terms, from which the posterior follows.
mixture_terms <- function(mu1, mu2, eta, yc, sigma)
{
    a1 <- stats::plogis(eta, log.p = TRUE) +
        stats::dnorm(yc, mu1, sigma, log = TRUE)
    a2 <- stats::plogis(-eta, log.p = TRUE) +
        stats::dnorm(yc, mu2, sigma, log = TRUE)
    top <- pmax(a1, a2)
    # An observation whose terms are both -Inf contributes -Inf; the
    # shift by `top` would turn that into NaN.
    top[top == -Inf] <- 0
    list(l = top + log(exp(a1 - top) + exp(a2 - top)), d = a1 - a2)
}

# The log-likelihood, posterior and gate probabilities of given parameters
# at rows x, y.  Rows are visited in chunks of `chunk` rows: every working
# vector is chunk-sized whatever n, and only the n x 2 results are full
# length.  With `weights = FALSE` only the log-likelihood is computed
# (posterior and prob come back NULL).  A fit's own rows go through the
# fit's one pass (R/fit.R) instead, which shares its products with the
# recovery and the information.
mixture_rows <- function(x, y, beta, sigma, c, gate, chunk = 8192L,
                         weights = TRUE)
{
    n <- nrow(x)
    p <- ncol(x)
    coefs <- cbind(matrix(as.double(beta), p, 2L), as.double(gate))
    posterior <- if (weights) matrix(0, n, 2L)
    prob <- if (weights) matrix(0, n, 2L)
    loglik <- 0
    for (rows in row_chunks(n, chunk)) {
        lin <- x[rows, , drop = FALSE] %*% coefs
        eta <- c + lin[, 3L]
        tm <- mixture_terms(lin[, 1L], lin[, 2L], eta, y[rows], sigma)
        loglik <- loglik + sum(tm$l)
        if (!weights) next
        # The posterior of expert1 from the difference of the two terms,
        # each weight on its own side of the logistic.
        posterior[rows, 1L] <- stats::plogis(tm$d)
        posterior[rows, 2L] <- stats::plogis(-tm$d)
        prob[rows, 1L] <- stats::plogis(eta)
        prob[rows, 2L] <- stats::plogis(-eta)
    }
    list(loglik = loglik, posterior = posterior, prob = prob)
}

# The objective that the routine's EM increases: the log-likelihood minus
# the ridge on every gate parameter, the intercept included.
penalised_objective <- function(loglik, c, gate, lambda)
    loglik - lambda / 2 * (c * c + sum(gate * gate))
