\name{summary.ridge_moe}
\alias{summary.ridge_moe}
\alias{print.summary.ridge_moe}
\alias{vcov.ridge_moe}
\alias{confint.ridge_moe}
\title{Standard Errors, Summary and Wald Intervals of a Mixture of Two
  Linear Experts}
\description{
  \code{summary} gives the estimates of both experts and the gate with
  standard errors, Wald z values and p-values, the error standard
  deviation, the log-likelihood with AIC and BIC, and whether the fit
  converged.  \code{vcov} is the covariance matrix behind the standard
  errors and \code{confint} the Wald intervals built from them.
}
\usage{
\method{summary}{ridge_moe}(object, ...)

\method{print}{summary.ridge_moe}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)

\method{vcov}{ridge_moe}(object, type = c("observed", "bootstrap"), ...)

\method{confint}{ridge_moe}(object, parm, level = 0.95,
        method = c("wald", "bootstrap"), ...)
}
\arguments{
  \item{object}{an object of class \code{"ridge_moe"}.}
  \item{x}{an object of class \code{"summary.ridge_moe"}.}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{whether to mark small p-values with stars, as
    \code{\link{printCoefmat}} does.}
  \item{parm}{the parameters for which intervals are wanted, as names
    (those of \code{vcov(object)}) or as indices into them; all by
    default.}
  \item{level}{the confidence level, in (0, 1).}
  \item{type}{\code{"observed"}: the inverse observed information;
    \code{"bootstrap"}: the covariance of bootstrap replicates (see
    \code{\link{boot_ridge_moe}}).}
  \item{method}{\code{"wald"}: Wald intervals; \code{"bootstrap"}:
    bootstrap intervals (see \code{\link{boot_ridge_moe}}).}
  \item{\dots}{with \code{type} or \code{method} \code{"bootstrap"}:
    \code{R} (199 replicates by default) and \code{sim}
    (\code{"parametric"} or \code{"case"}), for \code{confint} also
    \code{type} (\code{"percentile"} or \code{"basic"}); otherwise not
    used: \code{print} ignores them, the other methods stop when given
    any.}
}
\details{
  The parameters are reported on the scale of the data, in this order:
  the coefficients of expert 1 (\code{"expert1:"} and the covariate's
  name), those of expert 2 (\code{"expert2:"}), the error standard
  deviation \code{"sigma"}, then the gate (\code{"gate:"}), as
  \code{print} shows it: the log-odds of expert 1 against expert 2.

  When the columns of \code{x} span the constant (an intercept column, as
  the formula interface adds, or a full set of dummies), the gate's own
  intercept \eqn{c} and the gate coefficients \eqn{g} change the log-odds
  only through \eqn{g + c w}{g + c w}, where \eqn{x w = 1}, and only the
  ridge penalty tells \eqn{c} apart from them.  Only those sums are
  reported, one per column, with their standard errors; for an intercept
  column of ones, the sum is the log-odds intercept
  \code{"gate:(Intercept)"}.  Otherwise the gate's intercept is reported
  first, as \code{"gate:(gate intercept)"}, followed by one coefficient per
  column.

  The covariance matrix is the inverse of the observed information of the
  \emph{penalised} log-likelihood (the negative Hessian of the
  log-likelihood minus the ridge penalty), computed analytically at the
  estimate on the scale on which the penalty acts (the standardised scale
  when the fit was standardised) and carried to the data's scale by the
  affine map between the two (the delta method, exact for an affine map).
  Under a ridge penalty these standard errors are the curvature of the
  penalised objective at its maximum, conditional on the chosen
  \code{lambda}: the gate's estimates are biased towards 0 by the penalty
  and its intervals are centred on the biased values, so they are not
  confidence intervals for the unpenalised parameters with their nominal
  coverage; the penalty also makes the gate's standard errors smaller than
  those of an unpenalised fit.  The experts carry no penalty.  For
  \code{lambda} near 0 they approach the usual standard errors of the
  maximum-likelihood fit.

  They describe the estimate only when the fit is at a maximum: when the
  fit has not converged, \code{summary} says so, and when the information
  is not positive definite (the fit is not at a maximum), \code{vcov}
  returns \code{NA}s and \code{summary} and \code{confint} warn.

  The fit does not keep \code{x}, so these methods find it again from the
  fit's call, as \code{\link{model.frame}} does for an \code{lm} fit: a
  formula fit evaluates its \code{data} in the formula's environment, a
  matrix fit evaluates the call's \code{x} where the method is called
  (as \code{\link{update}} does) and drops the rows its \code{na.action}
  dropped.  When those data are not found, or no longer give the fit's
  fitted values, they stop with an error.

  \code{confint} gives Wald intervals: the estimate plus or minus
  \code{qnorm((1 + level) / 2)} standard errors, for \code{sigma} too.
  \code{confint(fit, method = "bootstrap", R = 199)} and
  \code{vcov(fit, type = "bootstrap")} run \code{\link{boot_ridge_moe}}
  with the arguments given and return its intervals or covariance; where
  the sample is small or the fit is near a boundary they are the ones to
  set beside the Wald ones.  To use one set of replicates for both, call
  \code{boot_ridge_moe} and then \code{confint} and \code{vcov} on its
  result.

  The information is computed analytically in blocks of rows, so its
  working memory does not grow with \eqn{n}; at \eqn{n = 10^5}{n = 1e5}
  and \eqn{p = 10}, \code{summary} takes a fraction of a second
  (\file{bench/summary.R} in the sources times it beside the fit).
}
\value{
  \code{summary} returns an object of class \code{"summary.ridge_moe"}, a
  list with \code{call}; \code{coefficients}, a list of three matrices
  \code{expert1}, \code{expert2} and \code{gate} with columns
  \code{Estimate}, \code{Std. Error}, \code{z value} and
  \code{Pr(>|z|)}; \code{sigma} (estimate and standard error);
  \code{loglik} (the \code{\link{logLik}} of the fit), \code{aic},
  \code{bic}; \code{objective} (the penalised log-likelihood);
  \code{lambda}, \code{standardize}, \code{n}, \code{converged},
  \code{decrement}; \code{positive_definite}, whether the information
  could be inverted; \code{na.action}; and \code{cov}, the matrix
  \code{vcov} returns.  Its \code{print} method returns it invisibly.

  \code{vcov} returns the symmetric covariance matrix of the reported
  parameters, named as described above.

  \code{confint} returns a matrix with one row per parameter and columns
  giving the lower and upper limits, labelled in percent.
}
\seealso{\code{\link{ridge_moe}}, \code{\link{plot.ridge_moe}}, \code{\link{boot_ridge_moe}}}
\examples{
set.seed(1)
x <- runif(150, 0, 10)
from1 <- runif(150) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(150, sd = 0.7)
fit <- ridge_moe(y ~ x, data = data.frame(x = x, y = y))
s <- summary(fit)
s
s$coefficients$gate
sqrt(diag(vcov(fit)))
confint(fit)
confint(fit, c("expert1:x", "gate:x"), level = 0.9)
confint(fit, "gate:x", method = "bootstrap", R = 99)
}
\keyword{models}
\keyword{regression}
