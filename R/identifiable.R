# Two readings of a fit that its standard errors alone would overstate:
# whether the data need two experts at all, and sigma's interval.
#
# One line or two experts.  Where the data hold one line, two experts are
# not identified (the gate and one expert are free once the experts
# coincide), and the gate's Wald p-values have no reference: on one-line
# data the gate's slope comes out "significant" at 5% in a fifth of data
# sets.  The likelihood ratio of the fit against the least-squares line is
# the cheap measure: its 95% point on simulated one-line data lies near
# the chi-square's on 3p degrees of freedom (bench/calibration/one_line_rule.R; the
# two models differ by 2p parameters, and the unidentified direction adds
# to the ratio's spread), so a ratio below that point says the data are
# consistent with one line, and mixture_test() gives the proper p-value.
one_line_level <- 0.95

# NULL when the fit's likelihood ratio against one line is past the
# point; else the ratio and the point.  A fit that keeps no data
# (keep.data = FALSE) cannot be checked: the statistic is then NA and
# `unchecked` says why.
one_line_check <- function(object)
{
    ll <- as.double(object$loglik)
    if (!is.finite(ll)) return(NULL)
    point <- stats::qchisq(one_line_level, df = 3L * object$p)
    if (!keeps_data(object))
        return(list(statistic = NA_real_, point = point, unchecked = paste0(
            "Whether the data are consistent with one line was not ",
            "checked: the fit keeps no data (keep.data = FALSE); fit with ",
            "keep.data = TRUE, or test with mixture_test() on such a fit.")))
    data <- fit_problem(object, "the one-line check")
    lr <- 2 * (ll - line_loglik(data$x, data$y_fit))
    if (!is.finite(lr) || lr >= point) return(NULL)
    list(statistic = lr, point = point)
}

one_line_note <- function(check)
    if (!is.null(check$unchecked)) check$unchecked else paste0("The data are consistent with one line: the likelihood ratio ",
           "against it, ", format(round(check$statistic, 2L), nsmall = 2L),
           ", lies below ", format(round(check$point, 1L), nsmall = 1L),
           ", the ", 100 * one_line_level, "% point of such ratios on ",
           "one-line data.  Two experts ",
           "on one line are not identified and the gate's p-values below ",
           "do not hold; test one line against two experts with ",
           "mixture_test(fit) before reading them.")

# Sigma's interval.  The maximum-likelihood sd falls short of sigma as a
# root mean square of residuals does, by about k / (2n) of it for k fitted
# coefficients: measured, k lies between the experts' 2p and all 3p, and
# k = 2p + 1 is taken.  Its distribution is also skewed to the right, so
# the Wald interval about it covers less than its level (0.938 - 0.943
# for 0.95 at n = 500 on overlapping regimes, 0.888 - 0.919 at n = 100).
# The interval is the Wald interval of log sigma about sigma
# sqrt(n / (n - k)): 0.942 - 0.955 in those cases (bench/calibration/sigma_coverage.R).
sigma_interval <- function(est, se, n, p, level)
{
    k <- 2 * p + 1
    centre <- est * sqrt(n / max(n - k, 1))
    q <- stats::qnorm(1 - (1 - level) / 2)
    centre * exp(c(-1, 1) * q * se / est)
}
