# Finite differences and the penalised log-likelihood summed directly from
# dnorm() and plogis() (theta_loglik(), helper-loglik.R), the independent
# computations behind the tests of the score, the information and the
# standard errors.

# theta = c(beta1, beta2, sigma, c, gate); the penalty on c and gate of
# `penalised(theta)`, the parameters on the scale where the ridge acts.
direct_objective <- function(theta, x, y, lambda, penalised = identity)
{
    p <- ncol(x)
    theta_loglik(theta, x, y) -
        lambda / 2 * sum(penalised(theta)[2 * p + 2 + 0:p]^2)
}

# Central differences with step h * max(1, |theta_j|).
numeric_gradient <- function(f, theta, h = 1e-5)
{
    vapply(seq_along(theta), function(j) {
        e <- replace(0 * theta, j, h * max(1, abs(theta[j])))
        (f(theta + e) - f(theta - e)) / (2 * e[j])
    }, 0)
}

numeric_hessian <- function(f, theta, h = 1e-4)
{
    m <- length(theta)
    step <- h * pmax(1, abs(theta))
    H <- matrix(0, m, m)
    for (j in seq_len(m)) for (k in j:m) {
        ej <- replace(0 * theta, j, step[j])
        ek <- replace(0 * theta, k, step[k])
        H[j, k] <- H[k, j] <-
            (f(theta + ej + ek) - f(theta + ej - ek) -
             f(theta - ej + ek) + f(theta - ej - ek)) / (4 * step[j] * step[k])
    }
    H
}

# A fit's theta in the order of direct_objective(), on the data's scale,
# with the gate as the routine splits it.
fit_theta <- function(fit)
    c(coef(fit, "experts"), sigma(fit), fit$gate_split$intercept, fit$gate_split$coef)
