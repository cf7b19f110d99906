# The distribution of the response under a fit: at each row the mixture
# q0 N(mu1, sigma^2) + q1 N(mu2, sigma^2) of the two experts' normals at
# the row's gate probabilities.  Its CDF gives the quantile residuals, its
# quantiles the prediction intervals.

# log(exp(a) + exp(b)) elementwise, without overflow, and -Inf where both
# are -Inf.
log_sum_exp <- function(a, b)
{
    m <- pmax(a, b)
    out <- m + log1p(exp(-abs(a - b)))
    out[m == -Inf] <- -Inf
    out
}

# The log of the mixture's lower tail F(y) (lower.tail = TRUE) or of its
# upper tail 1 - F(y), from the log gate probabilities lq0 and lq1: each
# expert's tail on the log scale, summed by log-sum-exp, so that rows far
# in either tail keep their magnitude where F(y) itself would round to 0
# or 1.
mixture_log_tail <- function(y, lq0, lq1, mu1, mu2, sigma, lower.tail,
                             sigma2 = sigma)
    log_sum_exp(lq0 + stats::pnorm(y, mu1, sigma, lower.tail, log.p = TRUE),
                lq1 + stats::pnorm(y, mu2, sigma2, lower.tail, log.p = TRUE))

# Quantile residuals (Dunn and Smyth): qnorm(F(y)), each from the tail
# that holds y (the lower tail below the mixture's median, the upper tail
# above it), so that no row rounds to an infinite residual before its
# tail's log underflows.
quantile_residuals <- function(y, lq0, lq1, mu1, mu2, sigma)
{
    lo <- mixture_log_tail(y, lq0, lq1, mu1, mu2, sigma, TRUE)
    up <- mixture_log_tail(y, lq0, lq1, mu1, mu2, sigma, FALSE)
    ifelse(lo <= up, stats::qnorm(lo, log.p = TRUE),
           stats::qnorm(up, lower.tail = FALSE, log.p = TRUE))
}

# The mixture's quantile at probability `a` (one number in (0, 1)) at
# every row, by bisection; the experts' sds are sigma and sigma2 (one
# number or one a row).  F is an average of the experts' CDFs, so at
# the smaller of their own quantiles mu_k + sigma_k qnorm(a) it is at most
# a and at the larger at least a: that bracket holds the root, and halving
# it until no double lies strictly inside leaves the quantile to the last
# bit the CDF resolves.  The tail below a (a <= 1/2) or above it is
# compared on the log scale, so small tail probabilities lose nothing.
mixture_quantile <- function(a, lq0, lq1, mu1, mu2, sigma, sigma2 = sigma)
{
    z <- stats::qnorm(a)
    sigma <- rep_len(sigma, length(mu1))
    sigma2 <- rep_len(sigma2, length(mu1))
    lo <- pmin(mu1 + sigma * z, mu2 + sigma2 * z)
    hi <- pmax(mu1 + sigma * z, mu2 + sigma2 * z)
    lower <- a <= 0.5
    target <- if (lower) log(a) else log1p(-a)
    active <- which(is.finite(lo) & is.finite(hi) & lo < hi)
    # each halving at least halves the bracket, so 2100 of them reach
    # adjacent doubles from any finite bracket
    for (i in seq_len(2100L)) {
        if (!length(active)) break
        l <- lo[active]
        h <- hi[active]
        mid <- l + (h - l) / 2
        done <- mid <= l | mid >= h
        tail <- mixture_log_tail(mid, lq0[active], lq1[active], mu1[active],
                                 mu2[active], sigma[active], lower,
                                 sigma2[active])
        below <- if (lower) tail < target else tail > target
        lo[active] <- ifelse(!done & below, mid, l)
        hi[active] <- ifelse(!done & !below, mid, h)
        active <- active[!done]
    }
    lo + (hi - lo) / 2
}
