\name{plot.ridge_moe}
\alias{plot.ridge_moe}
\title{Plot a Mixture of Two Linear Experts}
\description{
  Plots of a fit of \code{\link{ridge_moe}} in the manner of
  \code{\link{plot.lm}}: the data with both experts (the default), the
  gate, and the quantile residuals against the fitted values and on a
  normal Q-Q plot.  Points are coloured by their posterior probability of
  expert 1.
}
\usage{
\method{plot}{ridge_moe}(x, which = 1L, col = c("#D55E00", "#0072B2"),
     pch = 19, cex = 0.7, main = NULL,
     ask = prod(graphics::par("mfcol")) < length(which) &&
         grDevices::dev.interactive(), ...)
}
\arguments{
  \item{x}{an object of class \code{"ridge_moe"}.}
  \item{which}{the plots to draw, numbers among 1 to 4 (see Details).}
  \item{col}{two colours, of expert 1 and expert 2; a point's colour runs
    between them with its posterior probability.}
  \item{pch, cex}{the points' symbol and size.}
  \item{main}{titles of the plots drawn, recycled along \code{which}; a
    default for each when \code{NULL}.}
  \item{ask}{\code{TRUE} to ask before each new page, as
    \code{\link{plot.lm}} does: by default on an interactive device when
    the plots asked for do not fit its layout.}
  \item{\dots}{further graphical parameters for \code{\link{plot.default}}.}
}
\details{
  \describe{
    \item{\code{which = 1}}{With one covariate besides an intercept column
      (or a single covariate and no intercept), the response against that
      covariate with both experts' regression lines (less any offset).
      Otherwise the response against the fitted value of each
      observation's more probable expert, with the identity line, near
      which the points of a good fit lie.}
    \item{\code{which = 2}}{The posterior probability of expert 1 against
      the gate's linear predictor (the log-odds of expert 1), with the
      gate probability \code{plogis} of it as a curve; a gate that
      separates the experts well puts the posteriors near 0 and 1 at the
      ends of the curve.}
    \item{\code{which = 3}}{The quantile residuals (\code{residuals(x,
      "quantile")}, standard normal under the model) against the fitted
      mixture's mean.}
    \item{\code{which = 4}}{A normal Q-Q plot of the quantile residuals,
      with the line through their quartiles.}
  }
  A fit that does not keep its covariates finds them again from its call,
  as \code{\link{summary.ridge_moe}} does.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{ridge_moe}}, \code{\link{summary.ridge_moe}},
  \code{\link{residuals.ridge_moe}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(150, 0, 10), z = rnorm(150))
from1 <- runif(150) < plogis(-4 + 0.8 * d$x)
d$y <- ifelse(from1, 1 + 1.5 * d$x, 9 - 0.8 * d$x) + rnorm(150, sd = 0.7)
fit <- ridge_moe(y ~ x, data = d)
plot(fit)
op <- par(mfrow = c(2, 2))
plot(fit, which = 1:4)
par(op)
plot(ridge_moe(y ~ x + z, data = d), which = 2)
}
\keyword{hplot}
