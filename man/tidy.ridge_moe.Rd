\name{tidy.ridge_moe}
\alias{tidy.ridge_moe}
\alias{glance.ridge_moe}
\alias{augment.ridge_moe}
\title{Tidy Summaries of a Mixture of Two Linear Experts}
\description{
  Methods for the generics \code{tidy}, \code{glance} and \code{augment}
  of the \pkg{generics} package (as \pkg{broom} uses them): the table of
  coefficients, one row of the fit's figures, and the data with what the
  fit says of each row.  They are registered when \pkg{generics} is
  loaded; \pkg{quorvane} does not need it otherwise.
}
\usage{
\method{tidy}{ridge_moe}(x, conf.int = FALSE, conf.level = 0.95,
     target = c("penalised", "unpenalised"), steps = 2L, ...)

\method{glance}{ridge_moe}(x, ...)

\method{augment}{ridge_moe}(x, data = NULL, newdata = NULL, ...)
}
\arguments{
  \item{x}{an object of class \code{"ridge_moe"}.}
  \item{conf.int}{whether to add the columns \code{conf.low} and
    \code{conf.high}.}
  \item{conf.level}{their confidence level, in (0, 1).}
  \item{target}{as for \code{\link{confint.ridge_moe}}: estimates,
    standard errors and intervals of the penalised estimate, or the
    debiased ones for the unpenalised parameters.}
  \item{steps}{for \code{target = "unpenalised"}, the Newton steps of the
    debiased estimate, as for \code{\link{confint.ridge_moe}}.}
  \item{data}{a data frame with one row per row of the fit's data (as
    \code{fitted(x)} gives them); by default the fit's own data, found as
    \code{summary} finds them: the model frame of a formula fit, or the
    columns of \code{x} and the response \code{y} of a matrix fit.}
  \item{newdata}{new data, as for \code{\link{predict.ridge_moe}} but a
    data frame; the response, when present, gives the residuals, the
    posterior and the cluster too.}
  \item{\dots}{\code{tidy} passes nothing on; the others stop when given
    any.}
}
\value{
  Data frames.  \code{tidy}: one row per reported parameter, with columns
  \code{term}, \code{component} (\code{"expert1"}, \code{"expert2"},
  \code{"sigma"} or \code{"gate"}), \code{estimate}, \code{std.error},
  \code{statistic} (the z value), \code{p.value}, \code{pull} (the
  penalty's pull in standard errors, see \code{\link{penalty_pull}}) and,
  with \code{conf.int = TRUE}, \code{conf.low} and \code{conf.high}.
  \code{glance}: one row with \code{logLik}, \code{AIC}, \code{BIC},
  \code{nobs}, \code{df}, \code{sigma}, \code{lambda}, \code{objective}
  (the penalised log-likelihood), \code{converged} and \code{decrement}.
  \code{augment}: the data with \code{.fitted} (the mixture's mean),
  \code{.resid}, \code{.posterior1} and \code{.posterior2} (the posterior
  probabilities of the experts) and \code{.cluster} (the more probable
  expert), \code{NA} in rows the fit's \code{na.action} excluded.
  Standard errors follow the rule of \code{\link{summary.ridge_moe}}.
}
\seealso{\code{\link{summary.ridge_moe}}, \code{\link{predict.ridge_moe}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(150, 0, 10))
d$y <- ifelse(runif(150) < plogis(-3 + 0.6 * d$x), 1 + 1.5 * d$x,
              9 - 0.8 * d$x) + rnorm(150, sd = 0.7)
fit <- ridge_moe(y ~ x, data = d)
if (requireNamespace("generics", quietly = TRUE)) {
    print(generics::tidy(fit, conf.int = TRUE))
    print(generics::glance(fit))
    print(head(generics::augment(fit)))
}
}
\keyword{models}
