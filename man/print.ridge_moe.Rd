\name{print.ridge_moe}
\alias{print.ridge_moe}
\alias{coef.ridge_moe}
\alias{fitted.ridge_moe}
\title{Methods for Fitted Mixtures of Two Linear Experts}
\description{
  Print a fit of \code{\link{ridge_moe}}, extract its expert or gate
  coefficients, and the fitted values of each expert.
}
\usage{
\method{print}{ridge_moe}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{coef}{ridge_moe}(object, part = c("experts", "gate"), ...)

\method{fitted}{ridge_moe}(object, ...)
}
\arguments{
  \item{x, object}{an object of class \code{"ridge_moe"}.}
  \item{digits}{significant digits to print.}
  \item{part}{\code{"experts"} for the \eqn{p \times 2}{p x 2} matrix of
    expert coefficients, \code{"gate"} for the named gate coefficients
    (slopes of the log-odds of expert 1 against expert 2).}
  \item{\dots}{not used.}
}
\value{
  \code{print} returns \code{x} invisibly.  \code{coef} returns the matrix
  or vector chosen by \code{part}.  \code{fitted} returns the
  \eqn{n \times 2}{n x 2} matrix whose column \code{k} is
  \code{x \%*\% coef(object)[, k]}, the fitted values of expert \code{k};
  when the fit used \code{na.action = na.exclude}, the rows of the omitted
  observations are \code{NA}.
}
\seealso{\code{\link{ridge_moe}}}
\examples{
x <- cbind(x = 1:4)
y <- c(1.1, 1.9, -3.2, -3.9)
fit <- ridge_moe(x, y, beta1 = 0.5, beta2 = -0.5, sigma = 1)
print(fit, digits = 6)
coef(fit)
coef(fit, "gate")
fitted(fit)
}
\keyword{methods}
