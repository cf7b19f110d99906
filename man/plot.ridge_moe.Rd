\name{plot.ridge_moe}
\alias{plot.ridge_moe}
\title{Plot a Mixture of Two Linear Experts}
\description{
  Draws the data of a fit of \code{\link{ridge_moe}}, each point coloured
  by its posterior probability of expert 1.
}
\usage{
\method{plot}{ridge_moe}(x, col = c("#D55E00", "#0072B2"), pch = 19,
     cex = 0.7, main = NULL, ...)
}
\arguments{
  \item{x}{an object of class \code{"ridge_moe"}.}
  \item{col}{two colours, of expert 1 and expert 2; a point's colour runs
    between them with its posterior probability.}
  \item{pch, cex}{the points' symbol and size.}
  \item{main}{the title of the (first) panel; a default when \code{NULL}.}
  \item{\dots}{further graphical parameters for \code{\link{plot.default}}.}
}
\details{
  With one covariate besides an intercept column (or a single covariate
  and no intercept), the response is drawn against that covariate with
  both experts' regression lines.

  Otherwise two panels are drawn side by side: the response against the
  fitted value of each observation's more probable expert, with the
  identity line; and the posterior probability of expert 1 against the
  gate's linear predictor (the log-odds of expert 1), with the gate
  probability \code{plogis} of it as a curve.  The points of a good fit
  lie near the identity line in the first panel; in the second, a gate
  that separates the experts well puts the posteriors near 0 and 1 at the
  ends of the curve.

  The fit does not keep \code{x}: it is found again from the fit's call,
  as for \code{\link{summary.ridge_moe}}.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{ridge_moe}}, \code{\link{summary.ridge_moe}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(150, 0, 10), z = rnorm(150))
from1 <- runif(150) < plogis(-4 + 0.8 * d$x)
d$y <- ifelse(from1, 1 + 1.5 * d$x, 9 - 0.8 * d$x) + rnorm(150, sd = 0.7)
plot(ridge_moe(y ~ x, data = d))
plot(ridge_moe(y ~ x + z, data = d))
}
\keyword{hplot}
