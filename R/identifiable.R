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
# root mean square of residuals does, by about k / (2n) of it for k = 2p + 1
# fitted coefficients of the experts and sigma, and its log spreads more
# than the observed information says, by a factor near n / (n - K) in
# variance for all K = 3p + 1 parameters, as a residual sd on n - K degrees
# of freedom would.  Where the regimes overlap a row tells less about sigma
# than a row of known expert would: the information about log sigma is
# (1 - f) of the 2n of known labels, and both corrections act as if on
# n_e = n (1 - f) rows (f read off the standard error itself,
# 1 - sigma^2 / (2 n se^2)).  The interval is the Wald interval of log sigma
# about sigma sqrt(n_e / (n_e - k)), its standard error scaled by
# sqrt(n_e / (n_e - K)) and the normal quantile replaced by Student's on
# n_e - K degrees of freedom: 0.942 - 0.955 for 0.95 at n = 100 - 1000 on
# separated and overlapping regimes with one and two covariates
# (bench/calibration/sigma_coverage.R), where the plain Wald interval of log
# sigma about the df-scaled sigma on n rows gave 0.924 - 0.953.
sigma_interval <- function(est, se, n, p, level)
{
    s <- sigma_small_sample(est, se, n, p)
    q <- stats::qt(1 - (1 - level) / 2, s$df)
    s$centre * exp(c(-1, 1) * q * s$rel)
}

# The pieces of sigma_interval(): the effective rows n_e, the centre
# sigma sqrt(n_e / (n_e - k)), the degrees of freedom n_e - K and the
# scaled relative standard error of log sigma.  f is kept in [0, 0.9]: a
# standard error at or below that of known labels (f <= 0) leaves the n
# rows, and no fit is read as on fewer than a tenth of them.
sigma_small_sample <- function(est, se, n, p)
{
    k <- 2 * p + 1
    K <- 3 * p + 1
    rel <- se / est
    f <- 1 - 1 / (2 * n * rel^2)
    f <- if (is.finite(f)) min(max(f, 0), 0.9) else 0
    ne <- n * (1 - f)
    df <- max(ne - K, 1)
    list(n_e = ne, centre = est * sqrt(ne / max(ne - k, 1)), df = df,
         rel = rel * sqrt(ne / df))
}
