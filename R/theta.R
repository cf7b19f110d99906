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
