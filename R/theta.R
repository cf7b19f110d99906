# The parameters as one vector, and their map between the routine's scale
# and the data's.
#
# theta = c(beta1, beta2, sigma, c, gate), the one order of the
# parameters on either scale: packed from a start list, from the numbers
# of a run, from a fit; unpacked into its parts.  The places of the parts
# in theta (and in the rows and columns of its information) are named
# here, and only here: for p columns,
theta_length <- function(p) 3L * p + 2L
theta_beta <- function(p) seq_len(2L * p)
theta_beta1 <- function(p) seq_len(p)
theta_beta2 <- function(p) p + seq_len(p)
theta_sigma <- function(p) 2L * p + 1L
theta_c <- function(p) 2L * p + 2L
theta_gate <- function(p) 2L * p + 2L + seq_len(p)
# the penalised parts, c then the gate's slopes
theta_penalised <- function(p) 2L * p + 1L + seq_len(p + 1L)

pack_theta <- function(beta, sigma, c, gate) c(beta, sigma, c, gate)

start_to_theta <- function(s)
    pack_theta(c(s$beta1, s$beta2), s$sigma, s$gate_intercept, s$gate_coef)

numbers_theta <- function(num) pack_theta(num$beta, num$sigma, num$c, num$gate)

fit_theta <- function(fit)
    pack_theta(fit$coefficients, fit$sigma, fit$gate_split$intercept,
               fit$gate_split$coef)

unpack_theta <- function(theta, p)
    list(beta = matrix(theta[theta_beta(p)], p, 2L),
         sigma = theta[theta_sigma(p)], c = theta[theta_c(p)],
         gate = theta[theta_gate(p)])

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
    b <- matrix(theta[theta_beta(p)], p, 2L) * scaling$y_scale / s
    b <- b - outer(w, colSums(m * b))
    g <- theta[theta_gate(p)] / s
    shift <- -sum(m * g)
    c(b, theta[theta_sigma(p)] * scaling$y_scale,
      theta[theta_c(p)] + shift / 2, g + w * shift / 2)
}

# The inverse map: a theta on the data's scale (a user's start) to the
# routine's.
theta_to_routine <- function(theta, scaling)
{
    p <- length(scaling$scale)
    s <- scaling$scale
    m <- scaling$center
    w <- scaling$span
    b <- matrix(theta[theta_beta(p)], p, 2L)
    b <- (b + outer(w, colSums(m * b))) * s / scaling$y_scale
    g <- theta[theta_gate(p)]
    shift <- -sum(m * g)
    c(b, theta[theta_sigma(p)] / scaling$y_scale,
      theta[theta_c(p)] - shift / 2, (g - w * shift / 2) * s)
}

# The linear part of the map from the routine's theta to the data's.
scale_map <- function(scaling, m)
    theta_to_original(diag(m), scaling) - theta_to_original(double(m), scaling)

# The direction u = (0, 0, 0, 1, -w~) of theta on the routine's scale
# along which the likelihood does not move where the columns span the
# constant (x~ w~ = 1, with w~ = w * scale), of unit length; NULL where
# they do not.
flat_direction <- function(scaling)
{
    w <- scaling$span
    if (is.null(w) || !any(w != 0)) return(NULL)
    p <- length(w)
    u <- double(theta_length(p))
    u[theta_c(p)] <- 1
    u[theta_gate(p)] <- -w * scaling$scale
    u / sqrt(sum(u * u))
}

# The matrix L that takes theta on the data's scale to the reported
# parameters (R/inference.R): the identity, with c folded into the gate's
# slopes along w where the columns span the constant (x w = 1).
reported_map <- function(p, w)
{
    L <- diag(theta_length(p))
    if (!is.null(w) && any(w != 0)) {
        L[theta_gate(p), theta_c(p)] <- w
        L <- L[-theta_c(p), , drop = FALSE]
    }
    L
}
