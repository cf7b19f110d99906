# The row kernel: every per-row term of the two-expert mixture on the log
# scale, and the sums over the rows that the package forms from them (the
# log-likelihood, the posterior weights and gate probabilities, the score
# and the observed information).  The fit's own pass (row_pass(),
# R/numbers.R), the Newton steps (R/accelerate.R), the information of
# inference (moe_information(), R/information.R), the likelihood of given
# parameters at any rows (mixture_rows(), R/likelihood.R: predict()'s
# posterior and the folds' scores) and the log-scale EM passes
# (R/logscale.R) all go through rows_pass() and row_terms().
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
# posterior weights w1, w2 and gate probabilities q0, q1, and with
# `logs = TRUE` the log terms a1, a2 (log q_k + log phi_k) and the log gate
# probabilities lq0, lq1.
#
# Each logistic pair comes from one exponential: with e = exp(-|t|),
#     log plogis(t)  = min(t, 0) - log1p(e),
#     log plogis(-t) = min(-t, 0) - log1p(e),
# and the larger of plogis(t), plogis(-t) is 1 / (1 + e), the smaller
# e / (1 + e); the log-sum-exp of a1, a2 is
#     max(a1, a2) + log1p(exp(-|a1 - a2|)).
# The normal log density is written out as dnorm() forms it,
# -(log(sqrt(2 pi)) + z^2 / 2 + log(sigma)), z = (y - mu) / sigma.
row_terms <- function(mu1, mu2, eta, yc, sigma, weights = FALSE,
                      logs = FALSE)
{
    e <- exp(-abs(eta))
    l1p <- log1p(e)
    base <- 0.918938533204672741780329736406 + log(sigma)
    z1 <- (yc - mu1) / sigma
    z2 <- (yc - mu2) / sigma
    lq0 <- pmin(eta, 0) - l1p
    lq1 <- -pmax(eta, 0) - l1p
    a1 <- lq0 - (base + 0.5 * z1 * z1)
    a2 <- lq1 - (base + 0.5 * z2 * z2)
    d <- a1 - a2
    ed <- exp(-abs(d))
    l <- pmax(a1, a2) + log1p(ed)
    # An observation whose terms are both -Inf contributes -Inf (d is NaN).
    both <- a1 == -Inf & a2 == -Inf
    if (any(both, na.rm = TRUE)) l[which(both)] <- -Inf
    res <- list(l = l, d = d)
    if (logs) res[c("a1", "a2", "lq0", "lq1")] <- list(a1, a2, lq0, lq1)
    if (!weights) return(res)
    w <- logistic_pair(d, ed)
    q <- logistic_pair(eta, e)
    res$w1 <- w[[1L]]
    res$w2 <- w[[2L]]
    res$q0 <- q[[1L]]
    res$q1 <- q[[2L]]
    res
}

# plogis(t) and plogis(-t) from e = exp(-|t|), each on its own side.
logistic_pair <- function(t, e)
{
    big <- 1 / (1 + e)
    small <- e * big
    up <- which(t > 0)
    first <- small
    first[up] <- big[up]
    second <- big
    second[up] <- small[up]
    list(first, second)
}

# One pass over the rows of x, y in chunks of `chunk` rows at parameters
# `par`, a list of the experts `beta` (p x 2), the gate's slopes `gate`,
# its intercept `c` and the sd `sigma` (unpack_theta()'s form): the
# log-likelihood, and as `what` asks ("posterior", "information") the
# posterior weights and gate probabilities (n x 2 each) and the score and
# penalised information at penalty `lambda`.  Where the caller has each
# row's expert means and the gate's slope part already (`lin`, n x 3, the
# fit's one product shared with the recovery), they are read from it and
# par$beta is not; otherwise they are formed chunk by chunk, from the
# covariates (x - center) / scale where `scales` holds `center` and
# `scale`, so that no second n x p matrix is made.  The sums run chunk by
# chunk in row order, so the chunk size is part of their rounding: each
# caller keeps its own.
rows_pass <- function(x, y, par, what = character(), lin = NULL, lambda = 0,
                      chunk = 8192L, scales = NULL)
{
    n <- length(y)
    posterior <- "posterior" %in% what
    information <- "information" %in% what
    beta <- par$beta
    gate <- as.double(par$gate)
    c <- par$c
    sigma <- par$sigma
    center <- scales$center
    scale <- scales$scale
    coefs <- if (is.null(lin))
        cbind(matrix(as.double(beta), length(gate), 2L), gate)
    post <- if (posterior) matrix(0, n, 2L)
    prob_g <- if (posterior) matrix(0, n, 2L)
    acc <- if (information) information_start(ncol(x))
    loglik <- 0
    for (rows in row_chunks(n, chunk)) {
        xc <- NULL
        if (is.null(lin) || information) {
            xc <- x[rows, , drop = FALSE]
            if (!is.null(center))
                xc <- (xc - rep(center, each = length(rows))) /
                    rep(scale, each = length(rows))
        }
        lc <- if (is.null(lin)) xc %*% coefs else lin[rows, , drop = FALSE]
        mu1 <- lc[, 1L]
        mu2 <- lc[, 2L]
        eta <- c + lc[, 3L]
        yc <- y[rows]
        # The posterior weights and gate probabilities, once for both.
        tm <- row_terms(mu1, mu2, eta, yc, sigma,
                        weights = posterior || information)
        loglik <- loglik + sum(tm$l)
        if (posterior) {
            post[rows, 1L] <- tm$w1
            post[rows, 2L] <- tm$w2
            prob_g[rows, 1L] <- tm$q0
            prob_g[rows, 2L] <- tm$q1
        }
        if (information)
            acc <- information_add(acc, xc, yc - mu1, yc - mu2, sigma, tm)
    }
    res <- list(loglik = loglik, posterior = post, prob = prob_g)
    if (information)
        res[c("score", "info")] <- information_end(acc, c, gate, lambda,
                                                   colnames(x))
    res
}

# The score and the observed information of the penalised log-likelihood,
# summed over chunks of rows.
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
# The sums of the score and the information before any row.
information_start <- function(p)
{
    m <- theta_length(p)
    list(score = double(m), info = matrix(0, m, m))
}

# The sums after one chunk of rows: covariates xc, the residuals r1, r2
# of the two experts, and the chunk's row terms `tm` (row_terms() with
# weights: the posterior weights w1, w2 and gate probabilities q0, q1,
# through which alone the gate's predictor enters).
information_add <- function(acc, xc, r1, r2, sigma, tm)
{
    w1 <- tm$w1
    w2 <- tm$w2
    q0 <- tm$q0
    q1 <- tm$q1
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

