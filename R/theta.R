# The parameters as one vector, and their map between the routine's scale
# and the data's.
#
# theta = c(beta1, beta2, sigma, c, gate), the one order of the
# parameters on either scale: packed from a start list, from the numbers
# of a run, from a fit; unpacked into its parts.
pack_theta <- function(beta, sigma, c, gate) c(beta, sigma, c, gate)

start_to_theta <- function(s)
    pack_theta(c(s$beta1, s$beta2), s$sigma, s$gate_intercept, s$gate_coef)

numbers_theta <- function(num) pack_theta(num$beta, num$sigma, num$c, num$gate)

fit_theta <- function(fit)
    pack_theta(fit$coefficients, fit$sigma, fit$gate_split$intercept,
               fit$gate_split$coef)

unpack_theta <- function(theta, p)
    list(beta = matrix(theta[seq_len(2L * p)], p, 2L),
         sigma = theta[2L * p + 1L], c = theta[2L * p + 2L],
         gate = theta[2L * p + 2L + seq_len(p)])

start_from_theta <- function(theta)
{
    p <- (length(theta) - 2L) %/% 3L
    u <- unpack_theta(theta, p)
    list(beta1 = u$beta[, 1L], beta2 = u$beta[, 2L],
         gate_intercept = u$c, gate_coef = u$gate, sigma = u$sigma)
}

# A start on the data's scale taken to the routine's, and one on the
# routine's scale (the screen's, the random starts') to the data's.
routine_start <- function(start, scaling)
    start_from_theta(theta_to_routine(start_to_theta(start), scaling))

data_start <- function(start, scaling)
    start_from_theta(theta_to_original(start_to_theta(start), scaling))

# theta = c(beta1, beta2, sigma, c, gate) on the routine's scale mapped to
# the data's (a vector, or a matrix with one theta per column).
theta_to_original <- function(theta, scaling)
{
    if (is.matrix(theta))
        return(apply(theta, 2L, theta_to_original, scaling = scaling))
    p <- length(scaling$scale)
    s <- scaling$scale
    m <- scaling$center
    w <- scaling$span
    b <- matrix(theta[seq_len(2L * p)], p, 2L) * scaling$y_scale / s
    b <- b - outer(w, colSums(m * b))
    g <- theta[2L * p + 2L + seq_len(p)] / s
    shift <- -sum(m * g)
    c(b, theta[2L * p + 1L] * scaling$y_scale,
      theta[2L * p + 2L] + shift / 2, g + w * shift / 2)
}

# The inverse map: a theta on the data's scale (a user's start) to the
# routine's.
theta_to_routine <- function(theta, scaling)
{
    p <- length(scaling$scale)
    s <- scaling$scale
    m <- scaling$center
    w <- scaling$span
    b <- matrix(theta[seq_len(2L * p)], p, 2L)
    b <- (b + outer(w, colSums(m * b))) * s / scaling$y_scale
    g <- theta[2L * p + 2L + seq_len(p)]
    shift <- -sum(m * g)
    c(b, theta[2L * p + 1L] / scaling$y_scale,
      theta[2L * p + 2L] - shift / 2, (g - w * shift / 2) * s)
}

# The linear part of the map from the routine's theta to the data's.
scale_map <- function(scaling, m)
    theta_to_original(diag(m), scaling) - theta_to_original(double(m), scaling)
