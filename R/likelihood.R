# The observed-data log-likelihood of the two-expert mixture, its
# posterior weights and gate probabilities, and the penalised objective.
#
# Observation i has the gate probability q0 = plogis(eta), eta = c + x'gate,
# of expert1 and q1 = plogis(-eta) of expert2, and the log-likelihood
#     l_i = log(q0 phi(y; x'beta1, sigma) + q1 phi(y; x'beta2, sigma)),
# summed as a log-sum-exp, so that an observation far from both experts
# (whose densities underflow) still contributes a finite term.  Both gate
# probabilities are formed on their own side of eta rather than one as
# 1 - q0, which would lose the small one to cancellation.

# The terms of one chunk of rows from their expert means mu1, mu2, the
# gate's linear predictor eta (its intercept included) and the response:
# each row's log-likelihood `l` and the difference `d` of its two log
# terms, from which the posterior follows; with `weights = TRUE` also the
# posterior weights w1, w2 and gate probabilities q0, q1.
#
# Each logistic pair comes from one exponential: with e = exp(-|t|),
#     log plogis(t)  = min(t, 0) - log1p(e),
#     log plogis(-t) = min(-t, 0) - log1p(e),
# and the larger of plogis(t), plogis(-t) is 1 / (1 + e), the smaller
# e / (1 + e); the log-sum-exp of a1, a2 is
#     max(a1, a2) + log1p(exp(-|a1 - a2|)).
# The normal log density is written out as dnorm() forms it,
# -(log(sqrt(2 pi)) + z^2 / 2 + log(sigma)), z = (y - mu) / sigma.
mixture_terms <- function(mu1, mu2, eta, yc, sigma, weights = FALSE)
{
    e <- exp(-abs(eta))
    l1p <- log1p(e)
    base <- 0.918938533204672741780329736406 + log(sigma)
    z1 <- (yc - mu1) / sigma
    z2 <- (yc - mu2) / sigma
    a1 <- pmin(eta, 0) - l1p - (base + 0.5 * z1 * z1)
    a2 <- -pmax(eta, 0) - l1p - (base + 0.5 * z2 * z2)
    d <- a1 - a2
    ed <- exp(-abs(d))
    l <- pmax(a1, a2) + log1p(ed)
    # An observation whose terms are both -Inf contributes -Inf (d is NaN).
    both <- a1 == -Inf & a2 == -Inf
    if (any(both, na.rm = TRUE)) l[which(both)] <- -Inf
    res <- list(l = l, d = d)
    if (!weights) return(res)
    pair <- function(t, et) {
        big <- 1 / (1 + et)
        small <- et * big
        up <- which(t > 0)
        first <- small
        first[up] <- big[up]
        second <- big
        second[up] <- small[up]
        list(first, second)
    }
    w <- pair(d, ed)
    q <- pair(eta, e)
    res$w1 <- w[[1L]]
    res$w2 <- w[[2L]]
    res$q0 <- q[[1L]]
    res$q1 <- q[[2L]]
    res
}

# The log-likelihood, posterior and gate probabilities of given parameters
# at rows x, y.  Rows are visited in chunks of `chunk` rows: every working
# vector is chunk-sized whatever n, and only the n x 2 results are full
# length.  With `weights = FALSE` only the log-likelihood is computed
# (posterior and prob come back NULL).  A fit's own rows go through the
# fit's one pass (row_pass(), R/numbers.R) instead, which shares its
# products with the recovery and the information.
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
        tm <- mixture_terms(lin[, 1L], lin[, 2L], eta, y[rows], sigma,
                            weights)
        loglik <- loglik + sum(tm$l)
        if (!weights) next
        # The posterior of expert1 from the difference of the two terms,
        # each weight on its own side of the logistic.
        posterior[rows, 1L] <- tm$w1
        posterior[rows, 2L] <- tm$w2
        prob[rows, 1L] <- tm$q0
        prob[rows, 2L] <- tm$q1
    }
    list(loglik = loglik, posterior = posterior, prob = prob)
}

# The objective that the routine's EM increases: the log-likelihood minus
# the ridge on every gate parameter, the intercept included.
penalised_objective <- function(loglik, c, gate, lambda)
    loglik - lambda / 2 * (c * c + sum(gate * gate))
