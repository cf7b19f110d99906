\name{mixture_test}
\alias{mixture_test}
\alias{print.mixture_test}
\title{One Line or Two Experts: a Parametric-Bootstrap Likelihood-Ratio
  Test}
\description{
  Tests one normal linear regression on the fit's covariates against the
  two-expert fit by the parametric bootstrap of the likelihood ratio:
  responses are drawn from the fitted line, and each is fitted by both
  models exactly as the observed data were.
}
\usage{
mixture_test(object, R = 199)

\method{print}{mixture_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object}{a fit of \code{\link{ridge_moe}}.}
  \item{R}{the number of null replicates, at least 1.}
  \item{x}{the result of \code{mixture_test}.}
  \item{digits}{significant digits to print.}
  \item{\dots}{ignored.}
}
\details{
  The statistic is \eqn{LR = 2(\ell_2 - \ell_1)}{LR = 2 (l2 - l1)}, twice
  the difference between the two-expert fit's log-likelihood (unpenalised,
  at its estimate, as \code{logLik} gives it) and the maximum
  log-likelihood of the least-squares line, whose sd is
  \eqn{\sqrt{RSS/n}}{sqrt(RSS / n)} (that of \code{logLik(lm(...))}).
  Under one line the two-expert model is not identified (with both experts
  equal, the gate is free), so \eqn{LR} has no chi-square limit and
  \code{anova(lm_fit, fit)} has no valid reference distribution; its null
  distribution is simulated instead.

  Each of the \code{R} replicates draws a response from the fitted line
  (the least-squares coefficients and the sd above, offset included),
  fits it by least squares and by \code{ridge_moe()} with the default
  start and its screen and the fit's \code{nstart}, \code{lambda},
  \code{control} and \code{standardize}, and computes its \eqn{LR^*}.  A
  replicate fitted less thoroughly than the observed data would give
  smaller statistics and a test that rejects too often, so the fitting
  must match.  A fit made from given starting values is refitted from the
  default start, and the observed statistic is that refit's.

  The p-value is \eqn{(1 + k) / (1 + R)}, where \eqn{k} counts the
  replicates with \eqn{LR^* \ge LR}{LR* >= LR} (to rounding); its Monte
  Carlo standard error is \eqn{\sqrt{p(1 - p)/R}}{sqrt(p (1 - p) / R)}.
  A replicate whose statistic is not finite is counted as failed, left out
  of the p-value and reported in a warning with the p-value it would give
  if every failed replicate exceeded the observed statistic.
  Not-stationary and degenerate replicates (see
  \code{\link{boot_ridge_moe}}) are outcomes of the same fitting procedure
  as the observed statistic's and stay in; they are counted in the
  printed result.

  The random numbers (the null responses and a generator seed for each
  replicate, under which its random starts are drawn when \code{nstart >
  1}) are drawn in the calling session before the replicates are fitted,
  so \code{set.seed()} reproduces the test and the result is the same
  under every \code{future::plan()}.  Progress is reported through
  \pkg{progressr}.

  With \eqn{R + 1} a multiple of 20 (\code{R = 199}, say), rejecting when
  \eqn{p \le 0.05} has level 5\% exactly for a statistic with a continuous
  null distribution at the fitted null; \file{bench/calibration/mixture_test_level.R}
  in the sources estimates the test's level and power by simulation.
}
\value{
  An object of class \code{"mixture_test"}: a list with \code{statistic}
  (the observed \eqn{LR}), \code{p.value}, \code{mc_error} (its Monte
  Carlo standard error), \code{p_failed_exceed} (the p-value with failed
  replicates counted as exceeding), \code{replicates} (the \code{R} null
  statistics, \code{NA} for failed ones), \code{state} (a factor, as in
  \code{\link{boot_ridge_moe}}), \code{errors}, \code{R}, \code{loglik}
  and \code{df} of the line and of the two experts, \code{null} (the
  line's coefficients and sd), \code{nstart}, \code{lambda},
  \code{refitted} (whether the observed fit was refitted from the default
  start), \code{n} and \code{call}.
}
\seealso{\code{\link{anova.ridge_moe}} for nested two-expert fits,
  \code{\link{BIC}}, which compares \code{lm} and \code{ridge_moe} fits
  directly}
\examples{
set.seed(1)
x <- runif(100, 0, 10)
y <- 2 + 0.5 * x + rnorm(100)
fit <- ridge_moe(y ~ x, data = data.frame(x = x, y = y))
mixture_test(fit, R = 39)
}
\keyword{htest}
\keyword{models}
