\name{simulate.ridge_moe}
\alias{simulate.ridge_moe}
\title{Simulate Responses from a Fitted Mixture of Two Linear Experts}
\description{
  Draws responses from the fitted mixture, as \code{\link{simulate}} does
  for \code{lm} fits: for every observation an expert is chosen with the
  fitted gate probabilities, and the response is that expert's mean
  (offset included) plus a normal error with the fitted \code{sigma}.
}
\usage{
\method{simulate}{ridge_moe}(object, nsim = 1, seed = NULL, ...)
}
\arguments{
  \item{object}{a fit of \code{\link{ridge_moe}}.}
  \item{nsim}{the number of response vectors to draw, at least 1.}
  \item{seed}{\code{NULL} to continue the session's random number
    generator, or a number for \code{\link{set.seed}}: the draw then uses
    that seed and the session's generator is left as it was.}
  \item{\dots}{not used; the method stops when given any.}
}
\details{
  The draws are made in this order: first \code{n * nsim} uniforms,
  column by column, that choose expert 1 for an observation when the
  uniform falls below its gate probability of expert 1, then
  \code{n * nsim} standard normal deviates for the errors.  Rows that
  \code{na.action = na.exclude} kept as \code{NA} are \code{NA} in every
  column (their draws are made all the same).

  The parameters are the fit's, penalised estimates included: the draw is
  from the fitted model, as the parametric bootstrap
  (\code{\link{boot_ridge_moe}}) needs.
}
\value{
  A data frame of \code{nsim} columns \code{sim_1}, \code{sim_2}, \ldots,
  one row per observation, with the attribute \code{"seed"}: the
  generator's state \code{.Random.seed} before the draw when \code{seed}
  is \code{NULL}, otherwise \code{seed} with the attribute \code{"kind"},
  the generator's kinds (\code{as.list(RNGkind())}).
}
\seealso{\code{\link{boot_ridge_moe}}, \code{\link{mixture_test}}}
\examples{
set.seed(1)
x <- runif(150, 0, 10)
from1 <- runif(150) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(150, sd = 0.7)
d <- data.frame(x = x, y = y)
fit <- ridge_moe(y ~ x, data = d)
s <- simulate(fit, nsim = 2, seed = 3)
head(s)
# a fit of the first simulated response
coef(ridge_moe(sim_1 ~ x, data = cbind(d, s)))
}
\keyword{models}
\keyword{datagen}
