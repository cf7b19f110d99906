\name{anova.ridge_moe}
\alias{anova.ridge_moe}
\alias{df.residual.ridge_moe}
\title{Likelihood-Ratio Tests of Nested Mixtures of Two Linear Experts}
\description{
  Compares nested \code{\link{ridge_moe}} fits of one response by the
  likelihood-ratio test: each model against the one before it.
}
\usage{
\method{anova}{ridge_moe}(object, ...)
\method{df.residual}{ridge_moe}(object, ...)
}
\arguments{
  \item{object, \dots}{two or more fits of \code{\link{ridge_moe}} of the
    same response, smallest first, each nested in the next; for
    \code{df.residual}, one fit (\code{\dots} is not used).}
}
\details{
  A fit is nested in the next when both are fits of the same rows of the
  same response with the same offset, and its covariates lie in the
  column space of the next one's (both experts and the gate use the same
  covariates, so the smaller model is the larger one with the extra
  coefficients at 0).  The column space is compared with every column of
  both designs scaled to unit length, so that no column's scale (a
  covariate of 1e10 beside one of 1) decides the answer.  A fit that
  failed, is degenerate or is not at a stationary point of its penalised
  likelihood has no maximum to compare and stops the call with its
  reason.  The statistic is twice the difference of the
  log-likelihoods, referred to the chi-square distribution with the
  difference of the models' degrees of freedom (each added covariate adds
  one coefficient to each expert and to the gate).

  The chi-square reference holds for maximum-likelihood estimates; the
  ridge penalty moves the estimates away from them.  Each fit with
  \code{lambda > 0} is therefore refitted from its estimate without the
  penalty (with \code{lambda = 1e-6} where the covariates span the
  constant, as an intercept does, which leaves every reported estimate as
  without the penalty), and \code{anova} warns when an estimate moves by
  more than 0.2 of its standard error (those of \code{vcov(fit)}), or when
  the refit does not converge.  The remedy is a smaller \code{lambda}.

  It also warns when a larger model's fit has the lower log-likelihood:
  that fit is not at its best optimum (try \code{nstart}).

  One line against two experts is not a nested comparison with a
  chi-square reference (the gate is not identified under one line): use
  \code{\link{mixture_test}}.  \code{anova(fit, lm_fit)} says so.
  \code{anova(lm_fit, fit)} dispatches on its first argument to base R's
  \code{anova.lm}, which no package can replace without masking
  \code{anova} itself; its F tests read \code{df.residual()} of every
  model, and \code{df.residual(fit)} stops with the same pointer to
  \code{mixture_test}: a mixture of two experts has no residual degrees
  of freedom (its error sd is a maximum-likelihood estimate, not a
  residual mean square, and no t or F reference holds).  An
  \code{lm} fit given first with a \code{ridge_moe} fit made without a
  formula (which has no \code{terms}) never gets that far:
  \code{anova.lm} drops it with its warning that the response differs
  and reports the \code{lm} fit alone.  The data are those the fits keep
  (\code{keep.data} of \code{\link{ridge_moe}}).
}
\value{
  An object of class \code{"anova"}, a data frame with one row per model
  and columns \code{#Df} (the model's degrees of freedom), \code{LogLik},
  \code{Df} (the difference to the previous model), \code{Chisq} (the
  likelihood-ratio statistic) and \code{Pr(>Chisq)}.
  \code{df.residual} returns nothing: it stops with the message above.
}
\seealso{\code{\link{mixture_test}}, \code{\link{ridge_moe}}}
\examples{
set.seed(1)
n <- 300
d <- data.frame(x = runif(n, 0, 10), z = rnorm(n))
from1 <- runif(n) < plogis(-4 + 0.8 * d$x)
d$y <- ifelse(from1, 1 + 1.5 * d$x, 9 - 0.8 * d$x) + rnorm(n, sd = 0.7)
small <- ridge_moe(y ~ x, data = d, lambda = 0.01)
big <- ridge_moe(y ~ x + z, data = d, lambda = 0.01)
anova(small, big)
}
\keyword{htest}
\keyword{models}
