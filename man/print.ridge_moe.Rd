\name{print.ridge_moe}
\alias{print.ridge_moe}
\alias{coef.ridge_moe}
\alias{sigma.ridge_moe}
\alias{logLik.ridge_moe}
\alias{nobs.ridge_moe}
\title{Methods for Fitted Mixtures of Two Linear Experts}
\description{
  Print a fit of \code{\link{ridge_moe}}, extract its parameters (all of
  them, the experts' or the gate's), its error sd, its log-likelihood and its number of
  observations.
}
\usage{
\method{print}{ridge_moe}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{coef}{ridge_moe}(object, part = c("all", "experts", "gate"), ...)

\method{sigma}{ridge_moe}(object, ...)

\method{logLik}{ridge_moe}(object, ...)

\method{nobs}{ridge_moe}(object, ...)
}
\arguments{
  \item{x, object}{an object of class \code{"ridge_moe"}.}
  \item{digits}{significant digits to print.}
  \item{part}{\code{"all"} (the default) for the vector of every
    parameter, named and ordered as \code{\link[=vcov.ridge_moe]{vcov}}
    names them (\code{expert1:}, \code{expert2:}, \code{sigma},
    \code{gate:}), so that \code{coef(fit) / sqrt(diag(vcov(fit)))} are
    the z values; \code{"experts"} for the \eqn{p \times 2}{p x 2} matrix of
    expert coefficients, \code{"gate"} for the gate's log-odds
    coefficients of expert 1 against expert 2, whole, as \code{print}
    shows them (see Details).}
  \item{\dots}{nothing for \code{coef} (any further argument is an
    error); not used by the others.}
}
\details{
  \code{print} shows the gate as the coefficients of its log-odds with the
  intercept as one number: where the columns of \code{x} span the constant
  (an intercept column), the gate intercept is folded into those columns'
  coefficients, otherwise it is listed first as \code{(gate intercept)}.
  It also shows the error sd, the log-likelihood with its degrees of
  freedom, the fit's verdict (\code{fit$verdict}: \dQuote{Converged},
  \dQuote{Not converged}, \dQuote{Degenerate} or \dQuote{Failed}, and its
  sentence, which names the cause and its remedy) and the routine passes
  the fit made, \dQuote{at most} so many where that count is a bound
  (\code{fit$iter}, see \code{\link{ridge_moe}}).

  \code{logLik} gives the observed-data log-likelihood of the mixture,
  without the penalty, with attributes \code{df} (the number of free
  parameters, the log-odds intercept counted once) and \code{nobs}, so that
  \code{\link{AIC}} and \code{\link{BIC}} apply.
}
\value{
  \code{print} returns \code{x} invisibly.  \code{coef} returns the matrix
  or vector chosen by \code{part}; \code{sigma} the error sd;
  \code{logLik} an object of class \code{"logLik"}; \code{nobs} the number
  of observations used.
}
\seealso{\code{\link{ridge_moe}}, \code{\link{predict.ridge_moe}}}
\examples{
x <- cbind(x = 1:4)
y <- c(1.1, 1.9, -3.2, -3.9)
fit <- ridge_moe(x, y, start = list(beta1 = 0.5, beta2 = -0.5, sigma = 1),
                 standardize = FALSE)
print(fit, digits = 6)
coef(fit)
coef(fit, "experts")
coef(fit, "gate")
sigma(fit)
logLik(fit)
AIC(fit)
nobs(fit)
}
\keyword{methods}
