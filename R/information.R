# The score and the observed information of the penalised log-likelihood,
# computed analytically.
#
# The parameters, in the order used everywhere in the package:
#     theta = (beta1[1:p], beta2[1:p], sigma, c, gate[1:p]).
# Observation i has the gate probability q0 = plogis(eta), eta = c + x'gate,
# of expert1 and q1 = 1 - q0 of expert2, and its log-likelihood is
#     l = log(exp(a1) + exp(a2)),  a_k = log q_k + log phi(y; x'beta_k, sigma).
# With the posterior weights w_k = exp(a_k - l), the derivatives of a
# log-sum-exp are
#     dl    = sum_k w_k da_k,
#     d2l   = sum_k w_k d2a_k + w1 w2 d d',   d = da1 - da2,
# the second term being the posterior covariance of the da_k.  With residuals
# r_k = y - x'beta_k and the gate design z = (1, x):
#     da_k/dbeta_k = r_k x / sigma^2,    da_k/dsigma = -1/sigma + r_k^2/sigma^3,
#     da1/d(c, gate) = q1 z,             da2/d(c, gate) = -q0 z,
# so that d = (r1 x / s^2, -r2 x / s^2, (r1^2 - r2^2) / s^3, z), and
#     d2a_k/dbeta_k^2       = -x x' / sigma^2,
#     d2a_k/dbeta_k dsigma  = -2 r_k x / sigma^3,
#     d2a_k/dsigma^2        = 1/sigma^2 - 3 r_k^2 / sigma^4,
#     d2a_k/d(c, gate)^2    = -q0 q1 z z'.
# The penalty -lambda/2 (c^2 + |gate|^2) adds -lambda (c, gate) to the score
# and lambda to the gate block's diagonal of the information.
#
# The rows are visited in chunks, so that the working matrices have
# `chunk` rows whatever n; each chunk adds its cross products to the sums.
# Given `center` and `scale`, the covariates are (x - center) / scale,
# column by column, formed chunk by chunk rather than as a second n x p
# matrix.  (Its arguments are the model's own parameters, the data and
# the scales, so it takes more than eight.)

moe_information <- function(x, y, beta, sigma, c, gate, lambda,
                            chunk = 4096L, center = NULL, scale = NULL)
{
    n <- nrow(x)
    p <- ncol(x)
    beta <- matrix(as.double(beta), p, 2L)
    gate <- as.double(gate)
    acc <- information_start(p)
    for (rows in row_chunks(n, chunk)) {
        xc <- x[rows, , drop = FALSE]
        if (!is.null(center))
            xc <- (xc - rep(center, each = length(rows))) /
                rep(scale, each = length(rows))
        yc <- y[rows]
        acc <- information_add(acc, xc, yc, as.vector(c + xc %*% gate),
                               as.vector(yc - xc %*% beta[, 1L]),
                               as.vector(yc - xc %*% beta[, 2L]), sigma)
    }
    information_end(acc, c, gate, lambda, colnames(x))
}

# The sums of the score and the information before any row.
information_start <- function(p)
{
    m <- theta_length(p)
    list(score = double(m), info = matrix(0, m, m))
}

# The sums after one chunk of rows: covariates xc, the gate's linear
# predictor eta (its intercept included) and the residuals r1, r2 of the
# two experts; the posterior weights w1, w2 and gate probabilities q0, q1
# of these rows when the caller has them (the fit's one pass), otherwise
# they are computed here.  (One chunk's own vectors, so more than eight
# arguments.)
information_add <- function(acc, xc, yc, eta, r1, r2, sigma, w1 = NULL,
                            w2 = NULL, q0 = NULL, q1 = NULL)
{
    p <- ncol(xc)
    i_b1 <- theta_beta1(p)
    i_b2 <- theta_beta2(p)
    i_s <- theta_sigma(p)
    i_g <- theta_penalised(p)   # c, then gate
    score <- acc$score
    info <- acc$info
    s2 <- sigma * sigma
    s3 <- s2 * sigma
    s4 <- s2 * s2
    if (is.null(w1)) {
        # log q0 - log q1 = eta, so a1 - a2 needs no logarithm of q.
        a12 <- eta + (r2 * r2 - r1 * r1) / (2 * s2)
        w1 <- stats::plogis(a12)
        w2 <- stats::plogis(-a12)
        q0 <- stats::plogis(eta)
        q1 <- stats::plogis(-eta)
    }

    zc <- cbind(1, xc)
    e1 <- w1 * r1
    e2 <- w2 * r2
    ssq <- w1 * r1 * r1 + w2 * r2 * r2
    # x'(w1 r1) and x'(w2 r2) enter the score and the info's sigma column
    xe1 <- crossprod(xc, e1)[, 1L]
    xe2 <- crossprod(xc, e2)[, 1L]
    score[i_b1] <- score[i_b1] + xe1 / s2
    score[i_b2] <- score[i_b2] + xe2 / s2
    score[i_s] <- score[i_s] + sum(ssq / s3 - 1 / sigma)
    score[i_g] <- score[i_g] + crossprod(zc, w1 - q0)[, 1L]

    # Minus the posterior mean of the second derivatives.  Each weighted
    # cross product X'WX, W >= 0, is formed as (W^1/2 X)'(W^1/2 X), which
    # the symmetric product computes in half the work of X'(WX).
    info[i_b1, i_b1] <- info[i_b1, i_b1] + crossprod(xc * sqrt(w1)) / s2
    info[i_b2, i_b2] <- info[i_b2, i_b2] + crossprod(xc * sqrt(w2)) / s2
    b1s <- 2 * xe1 / s3
    b2s <- 2 * xe2 / s3
    info[i_b1, i_s] <- info[i_b1, i_s] + b1s
    info[i_b2, i_s] <- info[i_b2, i_s] + b2s
    info[i_s, i_b1] <- info[i_s, i_b1] + b1s
    info[i_s, i_b2] <- info[i_s, i_b2] + b2s
    info[i_s, i_s] <- info[i_s, i_s] + sum(3 * ssq / s4 - 1 / s2)
    info[i_g, i_g] <- info[i_g, i_g] + crossprod(zc * sqrt(q0 * q1))

    # Minus the posterior covariance of the da_k, d weighted by sqrt(w1 w2).
    sw <- sqrt(w1 * w2)
    dw <- cbind(xc * (r1 * sw / s2), xc * (-r2 * sw / s2),
                (r1 * r1 - r2 * r2) * sw / s3, zc * sw)
    info <- info - crossprod(dw)
    list(score = score, info = info)
}

# The penalty, which belongs to the whole sum, added once; the names.
information_end <- function(acc, c, gate, lambda, xnames)
{
    p <- length(gate)
    score <- acc$score
    info <- acc$info
    i_g <- theta_penalised(p)
    score[i_g] <- score[i_g] - lambda * c(c, gate)
    diag(info)[i_g] <- diag(info)[i_g] + lambda
    nm <- theta_names(xnames, p)
    names(score) <- nm
    dimnames(info) <- list(nm, nm)
    list(score = score, info = info)
}

# Names of theta's elements, in theta order.
theta_names <- function(xnames, p)
{
    if (is.null(xnames)) xnames <- paste0("x", seq_len(p))
    c(paste0("expert1:", xnames), paste0("expert2:", xnames), "sigma",
      "gate:(gate intercept)", paste0("gate:", xnames))
}
