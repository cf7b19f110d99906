# The two-expert mixture's rows written out from dnorm() and plogis(),
# independently of the package's code: the oracle of the tests of
# log-likelihoods, posteriors and objectives.  x is the design of the
# experts and of the gate alike, beta its p x 2 expert coefficients, sigma
# the common error sd, c and gate the intercept and slopes of the first
# expert's gate probability plogis(c + x gate).
direct_rows <- function(x, y, beta, sigma, c, gate)
{
    q0 <- plogis(c + drop(x %*% gate))
    w1 <- q0 * dnorm(y, drop(x %*% beta[, 1]), sigma)
    w2 <- (1 - q0) * dnorm(y, drop(x %*% beta[, 2]), sigma)
    list(loglik = sum(log(w1 + w2)), posterior = cbind(w1, w2) / (w1 + w2),
         prob = cbind(q0, 1 - q0))
}

# The log-likelihood at theta = c(beta1, beta2, sigma, c, gate).
theta_loglik <- function(theta, x, y)
{
    p <- ncol(x)
    direct_rows(x, y, beta = matrix(theta[seq_len(2 * p)], p),
                sigma = theta[2 * p + 1], c = theta[2 * p + 2],
                gate = theta[2 * p + 2 + seq_len(p)])$loglik
}

# The rows of a fit's own parameters (the gate as the routine splits it)
# on the data (x, y).
fit_rows <- function(fit, x, y)
    direct_rows(x, y, coef(fit, "experts"), sigma(fit), fit$gate_split$intercept,
                fit$gate_split$coef)

fit_loglik <- function(fit, x, y) fit_rows(fit, x, y)$loglik
