\name{boot_ridge_moe}
\alias{boot_ridge_moe}
\alias{print.boot_ridge_moe}
\alias{vcov.boot_ridge_moe}
\alias{confint.boot_ridge_moe}
\title{Bootstrap of a Mixture of Two Linear Experts}
\description{
  Refits a \code{\link{ridge_moe}} fit to \code{R} responses simulated
  from it (the parametric bootstrap) or to \code{R} resamples of its
  cases, each from the fit's estimate, and keeps every replicate's
  estimate with its state.  \code{vcov} and \code{confint} of the result
  give the bootstrap covariance and percentile or basic intervals; the
  same are reached from the fit by \code{vcov(fit, type = "bootstrap")}
  and \code{confint(fit, method = "bootstrap")}.
}
\usage{
boot_ridge_moe(object, R = 199, sim = c("parametric", "case"),
               target = c("penalised", "unpenalised"), steps = 2L)

\method{print}{boot_ridge_moe}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{vcov}{boot_ridge_moe}(object, ...)

\method{confint}{boot_ridge_moe}(object, parm, level = 0.95,
        type = c("percentile", "basic"), ...)
}
\arguments{
  \item{object}{for \code{boot_ridge_moe}, a fit of \code{\link{ridge_moe}};
    for the methods, the result of \code{boot_ridge_moe}.}
  \item{x}{the result of \code{boot_ridge_moe}.}
  \item{R}{the number of replicates, at least 2.}
  \item{sim}{\code{"parametric"}: responses drawn from the fitted mixture
    by \code{\link{simulate.ridge_moe}}, on the fit's covariates;
    \code{"case"}: \code{n} rows drawn with replacement.  \code{R} times
    the number of rows may not pass \code{.Machine$integer.max}.}
  \item{target}{\code{"penalised"}: the replicates of the penalised
    estimate; \code{"unpenalised"}: each replicate's estimate, and the
    fit's, debiased as \code{confint(fit, target = "unpenalised")}
    debiases it (\code{steps} Newton steps of the unpenalised
    log-likelihood; see \code{\link{penalty_pull}}), so that the intervals
    are for the unpenalised parameters.  The parametric bootstrap then
    draws its responses from the mixture at the fit's debiased estimate,
    not at the penalised one, so that the replicates' debiased estimates
    scatter about the parameters they estimate: drawn from the penalised
    fit they scattered about the penalised gate, and the 95\% intervals
    of the unpenalised gate slope covered it 0.74 (percentile) and 0.62
    (basic) of the time at \code{lambda = 10}, n = 500 (300 data sets);
    drawn from the debiased fit, 0.964 and 0.950 (500 data sets;
    \file{bench/calibration/penalty_coverage.R} in the sources).
    \code{confint(fit, method = "bootstrap", target = )} passes its
    \code{target} and \code{steps} here.}
  \item{steps}{the number of Newton steps of the debiased estimate, 1 to
    100.}
  \item{parm}{the parameters for which intervals are wanted, as names
    (those of \code{vcov(fit)}) or indices; all by default.}
  \item{level}{the confidence level, in (0, 1).}
  \item{type}{\code{"percentile"}: the \eqn{(1 - level)/2} and
    \eqn{(1 + level)/2} quantiles of the replicates; \code{"basic"}: those
    quantiles reflected about the estimate, \eqn{2\hat\theta - q}{2 theta
    - q}.}
  \item{digits}{significant digits to print.}
  \item{\dots}{not used; \code{print} ignores them, the other methods stop
    when given any.}
}
\details{
  Every replicate is refitted with the fit's \code{lambda}, \code{control}
  and \code{standardize}, starting from the fit's estimate.  The labels of
  a two-expert mixture can swap: a replicate whose expert 1 lies nearer
  the fit's expert 2 (and its expert 2 nearer expert 1), measured by the
  experts' means on the fit's rows, has its labels swapped back (the
  experts exchanged and the gate's log-odds negated) and is counted as
  swapped.

  A replicate ends in one of four states.  \code{"failed"}: its fit
  stopped with an error (a resample whose covariates are collinear, say)
  or ended with non-finite numbers; \code{"degenerate"}: an expert carries
  less posterior weight than its number of coefficients \eqn{p}, or the
  error sd is not positive; \code{"not stationary"}: the refit did not
  reach a stationary point of its penalised likelihood;
  \code{"usable"} otherwise (a stationary fit, its gate at the wall or
  not: the replicates' states are those of the fit's verdict,
  \code{fit$verdict} in \code{\link{ridge_moe}}).  Only usable replicates enter the covariance
  and the intervals; the others are counted in the printed result, and
  \code{vcov} and \code{confint} warn with their number and kind when any
  is left out.  Many unusable replicates mean a fit near a boundary of its
  parameter space, where neither the bootstrap nor the Wald intervals are
  to be trusted as they stand.

  The quantiles are those of \code{\link{quantile}} type 6, the
  \eqn{(R + 1) a}-th order statistics, interpolated; with fewer than
  \eqn{1/a - 1} usable replicates (\eqn{a = (1 - level)/2}: 39 for
  95\% intervals) the intervals are \code{NA}, with a warning.

  All random numbers (the simulated responses, the resampled rows) are
  drawn in the calling session before any refit, so \code{set.seed()}
  reproduces the replicates.  The refits run through the package's
  dispatcher: with \pkg{future.apply} installed, on the plan set with
  \code{future::plan()}, with identical results under every plan, and
  with progress reported through \pkg{progressr} when asked for (see
  \code{vignette("many-fits", "quorvane")}).

  The data are those the fit keeps (\code{keep.data} of
  \code{\link{ridge_moe}}).
}
\value{
  \code{boot_ridge_moe} returns an object of class \code{"boot_ridge_moe"}:
  a list with \code{t0}, the fit's reported estimate; \code{t}, the
  \code{R} x \code{length(t0)} matrix of the replicates' aligned estimates
  (\code{NA} rows for failed ones); \code{state}, a factor of the four
  states; \code{swapped}, whether each replicate's labels were swapped;
  \code{errors}, the error of each failed replicate; \code{sim}, \code{R},
  \code{n} and \code{call}.

  \code{vcov} returns the covariance matrix of the usable replicates,
  \code{confint} a matrix of lower and upper limits, one row per
  parameter, named as those of \code{\link{confint.ridge_moe}}.
}
\seealso{\code{\link{confint.ridge_moe}} for the Wald intervals,
  \code{\link{simulate.ridge_moe}}, \code{\link{mixture_test}}}
\examples{
set.seed(1)
x <- runif(150, 0, 10)
from1 <- runif(150) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(150, sd = 0.7)
fit <- ridge_moe(y ~ x, data = data.frame(x = x, y = y))
b <- boot_ridge_moe(fit, R = 99)
b
confint(b, type = "basic")
cbind(wald = sqrt(diag(vcov(fit))), bootstrap = sqrt(diag(vcov(b))))
}
\keyword{models}
\keyword{regression}
