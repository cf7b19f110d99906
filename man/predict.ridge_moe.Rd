\name{predict.ridge_moe}
\alias{predict.ridge_moe}
\alias{fitted.ridge_moe}
\alias{residuals.ridge_moe}
\alias{model.frame.ridge_moe}
\alias{model.matrix.ridge_moe}
\alias{terms.ridge_moe}
\alias{formula.ridge_moe}
\title{Predictions, Fitted Values and Residuals of Mixtures of Two Linear
  Experts}
\description{
  The mixture's mean, each expert's mean, the gate probabilities or the
  posterior probabilities of the experts, for the data of a fit of
  \code{\link{ridge_moe}} or for new data.
}
\usage{
\method{predict}{ridge_moe}(object, newdata,
        type = c("response", "experts", "gate", "posterior"),
        y = NULL, na.action = na.pass, se.fit = FALSE,
        interval = c("none", "confidence", "prediction"), level = 0.95,
        ...)

\method{fitted}{ridge_moe}(object, type = c("response", "experts"), ...)

\method{residuals}{ridge_moe}(object,
        type = c("response", "experts", "quantile"), ...)

\method{model.frame}{ridge_moe}(formula, ...)

\method{model.matrix}{ridge_moe}(object, ...)

\method{terms}{ridge_moe}(x, ...)

\method{formula}{ridge_moe}(x, ...)
}
\arguments{
  \item{object, formula, x}{an object of class \code{"ridge_moe"}.}
  \item{newdata}{new data: for a fit from a formula, a data frame with the
    variables of its right-hand side (and of its response for
    \code{type = "posterior"}); for a fit from a matrix, a numeric matrix
    with the columns of its \code{x} (matched by name when it has column
    names).  Every variable must be in \code{newdata}: none is taken from
    elsewhere.  Missing: the data of the fit.}
  \item{type}{\code{"response"}: the mixture's mean
    \eqn{\pi(x) x^\top\beta_1 + (1 - \pi(x)) x^\top\beta_2}{pi(x) x'beta1 +
    (1 - pi(x)) x'beta2}; \code{"experts"}: the two experts' means;
    \code{"gate"}: the gate probabilities \eqn{\pi(x)} and
    \eqn{1 - \pi(x)}{1 - pi(x)}; \code{"posterior"}: the posterior
    probabilities of the experts given the response.}
  \item{y}{for a fit from a matrix and \code{type = "posterior"}, the
    responses of the rows of \code{newdata}.}
  \item{na.action}{how rows of \code{newdata} with missing values are
    handled; the default \code{na.pass} predicts \code{NA} for them.}
  \item{se.fit}{whether to return standard errors of the predictions
    (types \code{"response"} and \code{"gate"}).}
  \item{interval}{\code{"confidence"} for pointwise confidence intervals
    of the mixture's mean or of the gate probability of expert 1;
    \code{"prediction"} (\code{type = "response"} only) for intervals of
    a new observation's response, from the quantiles of the fitted
    mixture with the estimates' uncertainty carried in.}
  \item{level}{the level of the intervals, in (0, 1).}
  \item{\dots}{nothing: any further argument is an error.}
}
\details{
  A formula fit keeps its terms, factor levels and contrasts, so that
  factors and transformations in the formula are applied to
  \code{newdata} as \code{\link{predict.lm}} applies them.  Without
  \code{newdata}, the values are those of the fit's data, padded with
  \code{NA} for the rows that \code{na.exclude} removed; \code{fitted} and
  \code{residuals} give the same values.  The residuals are the response
  minus the mixture's mean (\code{"response"}, \code{fit$residuals}
  padded by \code{\link{naresid}} as for \code{\link{lm}}), minus each
  expert's mean (\code{"experts"}, \code{fit$residuals.experts}), or the
  quantile residuals (\code{"quantile"}, Dunn and Smyth):
  \code{qnorm(F(y))}, where \eqn{F} is the fitted mixture's CDF at the
  observation's gate probabilities, \eqn{F(y) = \pi\Phi((y - \mu_1)/\sigma)
  + (1 - \pi)\Phi((y - \mu_2)/\sigma)}{F(y) = pi Phi((y - mu1)/sigma) + (1
  - pi) Phi((y - mu2)/sigma)}.  Under the model they are standard normal;
  each is formed on the log scale from the tail that holds \eqn{y} (the
  upper tail above the mixture's median), so that a row far in either tail
  gets a large finite residual where \eqn{F(y)} itself would round to 0
  or 1.  An \code{offset()} term of the
  formula is evaluated in \code{newdata} and added to both experts' means;
  the posterior is that of the response less the offset.  Bad arguments,
  and quantities that a broken fit cannot give, stop with an error (see
  the section Failures of \code{\link{ridge_moe}}).

  The standard errors are those of the delta method, from the covariance
  of the parameters that \code{\link{vcov.ridge_moe}} reports (the
  inverse observed information of the penalised log-likelihood, so they
  are conditional on \code{lambda} and centred on the penalised
  estimate): for the mixture's mean \eqn{m = \pi\mu_1 + (1-\pi)\mu_2}{m =
  pi mu1 + (1 - pi) mu2}, the gradient is \eqn{\pi x}{pi x} for
  \eqn{\beta_1}{beta1}, \eqn{(1-\pi) x}{(1 - pi) x} for
  \eqn{\beta_2}{beta2} and \eqn{\pi(1-\pi)(\mu_1-\mu_2)(1, x)}{pi (1 -
  pi) (mu1 - mu2) (1, x)} for the gate.  The gate's interval is the
  Wald interval of the log-odds carried through \code{plogis}, so it
  stays within (0, 1).  The mean's interval is built the same way, by
  carrying the parameters' normal distribution through the mean rather
  than its linearisation: its ends are the quantiles at \code{(1 - level)
  / 2} and \code{(1 + level) / 2} of \eqn{m(\theta)}{m(theta)} for
  \eqn{\theta}{theta} normal about the estimate with the covariance of
  \code{vcov}.  Given the gate's predictor \eqn{\eta}{eta}, \eqn{m} is
  normal (linear in the experts' means), so its distribution is an
  average of normals over \eqn{\eta}{eta}'s, taken over 400 of
  \eqn{\eta}{eta}'s quantiles (exact in probability to 1/800).  No
  random numbers are drawn.  The interval is not symmetric about the
  prediction: near the ends of the gate it reaches further towards the
  other expert.  The symmetric interval, the prediction plus or minus
  \code{qnorm((1 + level) / 2)} standard errors, covered the mixture's
  mean 0.897 - 0.951 of the time at n = 100 - 200 (where the gate turns and with
  two covariates), this one 0.935 - 0.964
  (\file{bench/calibration/predict_coverage.R} in the sources: two regimes
  with one and two covariates, experts' sd 0.7 and 2.5, 3,000 data sets a
  cell, four or five new rows each); it errs towards covering more than
  its level, by up to about 0.015 at n = 100 - 200 where the gate's
  predictor is uncertain, and it holds at n = 1000 (0.944 - 0.950).
  Without \code{newdata} the fit's rows are those of the design it keeps
  (\code{keep.data} of \code{\link{ridge_moe}}).  A fit that is not at a stationary point of
  its penalised likelihood gives \code{NA} standard errors, confidence
  and prediction intervals, with a warning that says why (the rule of
  \code{\link{summary.ridge_moe}}).

  A prediction interval is the central \code{level} range of the
  predictive distribution at the row: the fitted mixture \eqn{\pi
  N(\mu_1, \sigma^2) + (1 - \pi) N(\mu_2, \sigma^2)}{pi N(mu1, sigma^2)
  + (1 - pi) N(mu2, sigma^2)} with the estimates' uncertainty carried in,
  as \code{\link{predict.lm}} widens its interval by the mean's variance
  and reads its sd on the residual degrees of freedom.  Expert \eqn{k}'s
  normal has variance \eqn{\tilde\sigma^2 + var(\hat\mu_k)}{sigma~^2 +
  var(mu_k)}, where \eqn{\tilde\sigma}{sigma~} is the centre of
  \code{sigma}'s interval (the maximum-likelihood sd corrected for its
  shortfall at small \eqn{n}, see \code{\link{confint.ridge_moe}}) and
  \eqn{var(\hat\mu_k)}{var(mu_k)} the variance of the expert's mean at
  the row from \code{vcov}; the gate's probability is averaged over the
  normal of its predictor, \eqn{E\,\mathrm{plogis}(\eta)}{E
  plogis(eta)}, on Gauss-Hermite nodes.  No random numbers are drawn.
  The ends are the quantiles at \code{(1 - level) / 2} and \code{(1 +
  level) / 2}, found by bisection between the experts' own quantiles,
  which bracket them, to the last bit.  The probability that a new
  response falls inside was 0.944 - 0.955 for 0.95 at n = 100 - 1000 (the
  design above), where the fitted mixture's own quantiles, which take the
  parameters as known, gave 0.920 - 0.949.  As \eqn{n} grows the interval tends
  to those quantiles.  With two well separated experts it may cover the
  gap between them.

  \code{model.frame}, \code{model.matrix}, \code{terms} and
  \code{formula} work as for \code{\link{glm}}: a formula fit keeps its
  model frame (unless fitted with \code{model = FALSE}, when it is built
  again from the call, as for \code{lm}); the model matrix is the design
  the fit keeps (built from the model frame with \code{keep.data =
  FALSE}); a matrix fit's model matrix is its \code{x}, and it has no
  model frame, terms or formula.
}
\value{
  A vector (\code{"response"}) or a two-column matrix, one row per
  observation, with the row names of the data.  With \code{interval =
  "confidence"}, a matrix with columns \code{fit}, \code{lwr} and
  \code{upr} (for \code{type = "gate"}, of the probability of expert 1);
  so also with \code{interval = "prediction"}.
  With \code{se.fit = TRUE}, a list of \code{fit} (as above),
  \code{se.fit} (for \code{type = "gate"}, the standard error of the
  probability of expert 1, which is also that of expert 2) and
  \code{residual.scale} (the fit's \code{sigma}), as
  \code{\link{predict.lm}} returns.
}
\seealso{\code{\link{ridge_moe}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(200, 0, 10))
d$y <- ifelse(runif(200) < plogis(-3 + 0.6 * d$x), 1 + 1.5 * d$x,
              9 - 0.8 * d$x) + rnorm(200, sd = 0.7)
fit <- ridge_moe(y ~ x, data = d)
new <- data.frame(x = c(1, 5, 9), y = c(2, 5, 9))
predict(fit, new)
predict(fit, new, type = "experts")
predict(fit, new, type = "gate")
predict(fit, new, type = "posterior")
predict(fit, new, se.fit = TRUE)
predict(fit, new, interval = "confidence")
predict(fit, new, type = "gate", interval = "confidence")
predict(fit, new, interval = "prediction", level = 0.9)
head(residuals(fit))
head(residuals(fit, "quantile"))
head(model.matrix(fit))
formula(fit)
}
\keyword{methods}
