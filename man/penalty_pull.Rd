\name{penalty_pull}
\alias{penalty_pull}
\title{The Ridge Penalty's Pull on Each Estimate, and the Debiased Estimate}
\description{
  How far the gate's ridge penalty pulls each reported estimate of a
  \code{\link{ridge_moe}} fit, measured by one Newton step of the
  unpenalised log-likelihood from the estimate, in the parameter's units
  and in standard errors; the one-step debiased estimate with its
  standard error and confidence interval.
}
\usage{
penalty_pull(object, level = 0.95, steps = 2L)
}
\arguments{
  \item{object}{an object of class \code{"ridge_moe"}.}
  \item{level}{the confidence level of the debiased intervals, in (0, 1).}
  \item{steps}{the number of Newton steps of the debiased estimate, as
    for \code{\link{confint.ridge_moe}}.}
}
\details{
  With \eqn{J} the observed information of the penalised log-likelihood
  at the estimate \eqn{\theta}{theta} and \eqn{I = J - \lambda D}{I = J -
  lambda D} that of the log-likelihood alone (\eqn{D} the identity on the
  gate's parameters, on the scale on which the penalty acts), the move is
  \eqn{I^{-1}\lambda D\theta}{I^-1 lambda D theta}: one Newton step of the
  unpenalised log-likelihood, whose score at the penalised maximum is
  \eqn{\lambda D\theta}{lambda D theta}.  The debiased estimate is the
  estimate plus the move, with covariance \eqn{I^{-1}}{I^-1}, for
  \code{steps = 1}; by default a second step follows from the first's
  end (see \code{\link{confint.ridge_moe}}), which needs the fit's data.
  See
  \code{\link{summary.ridge_moe}} for the reported parameters, the
  treatment of columns that span the constant, and the rule that gives
  \code{NA} for a fit that is not stationary; where \eqn{I} is not
  positive definite the move and the debiased columns are \code{NA} and
  the attribute \code{"reason"} says why.
}
\value{
  A data frame with one row per reported parameter (named as by
  \code{vcov}) and columns \code{estimate}, \code{std.error} (that of
  \code{summary}), \code{move}, \code{pull} (the move in standard errors),
  \code{debiased} (after \code{steps} Newton steps),
  \code{std.error.unpenalised} (the square roots of the diagonal of
  \eqn{I^{-1}}{I^-1} where the last step starts, mapped to the reported
  parameters),
  \code{conf.low} and \code{conf.high} (the debiased estimate plus or
  minus a normal quantile times that standard error; for \code{sigma}
  the interval of \code{\link{confint.ridge_moe}} on the log scale; as
  \code{confint(object, target = "unpenalised")}).  Attributes:
  \code{level}; \code{reason}, \code{NULL} or why the move is
  \code{NA}; \code{steps_reason}, \code{NULL} or why the steps after the
  first gave \code{NA}.
}
\seealso{\code{\link{summary.ridge_moe}}, \code{\link{confint.ridge_moe}}}
\examples{
set.seed(1)
x <- runif(300, 0, 10)
from1 <- runif(300) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(300, sd = 0.7)
d <- data.frame(x = x, y = y)
penalty_pull(ridge_moe(y ~ x, data = d, lambda = 1))
penalty_pull(ridge_moe(y ~ x, data = d, lambda = 20))
penalty_pull(ridge_moe(y ~ x, data = d, lambda = 20), steps = 1)
}
\keyword{models}
\keyword{regression}
