\name{summary.ridge_moe}
\alias{summary.ridge_moe}
\alias{print.summary.ridge_moe}
\alias{vcov.ridge_moe}
\alias{confint.ridge_moe}
\title{Standard Errors, Summary and Wald Intervals of a Mixture of Two
  Linear Experts}
\description{
  \code{summary} gives the estimates of both experts and the gate with
  standard errors, Wald z values and p-values, the error standard
  deviation, the log-likelihood with AIC and BIC, and whether the fit
  converged, with the penalty's pull on each estimate.  \code{vcov} is the
  covariance matrix behind the standard errors, or the penalised
  estimator's sandwich covariance, and \code{confint} the Wald intervals
  built from them, for the penalised estimate or, debiased, for the
  unpenalised parameter.
}
\usage{
\method{summary}{ridge_moe}(object, ...)

\method{print}{summary.ridge_moe}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)

\method{vcov}{ridge_moe}(object, type = c("observed", "sandwich", "bootstrap"),
     target = c("penalised", "unpenalised"), steps = 2L, ...)

\method{confint}{ridge_moe}(object, parm, level = 0.95,
        method = c("wald", "bootstrap"),
        target = c("penalised", "unpenalised"), steps = 2L, ...)
}
\arguments{
  \item{object}{an object of class \code{"ridge_moe"}.}
  \item{x}{an object of class \code{"summary.ridge_moe"}.}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{whether to mark small p-values with stars, as
    \code{\link{printCoefmat}} does.}
  \item{parm}{the parameters for which intervals are wanted, as names
    (those of \code{vcov(object)}) or as indices into them; all by
    default.}
  \item{level}{the confidence level, in (0, 1).}
  \item{type}{\code{"observed"}: the inverse observed information of the
    penalised log-likelihood; \code{"sandwich"}: the sampling covariance
    of the penalised estimate (see Details); \code{"bootstrap"}: the
    covariance of bootstrap replicates (see \code{\link{boot_ridge_moe}}).}
  \item{method}{how the intervals are built: \code{"wald"}, the estimate
    plus or minus a normal quantile times its standard error;
    \code{"bootstrap"}: bootstrap intervals (see
    \code{\link{boot_ridge_moe}}).}
  \item{target}{\code{"penalised"}: intervals centred on the penalised
    estimate, with the standard errors of \code{summary};
    \code{"unpenalised"}: intervals for the unpenalised parameters, centred
    on the debiased estimate (see Details).  \code{vcov} takes it alike:
    with \code{type = "observed"} the covariance of the debiased estimate
    (the one behind \code{confint(target = "unpenalised")}), with
    \code{type = "bootstrap"} that of the replicates for the target; the
    sandwich is the penalised estimate's only, and refuses
    \code{"unpenalised"}.}
  \item{steps}{for \code{target = "unpenalised"}, the number of Newton
    steps of the unpenalised log-likelihood taken from the estimate, a
    whole number from 1 to 100.}
  \item{\dots}{with \code{type} or \code{method} \code{"bootstrap"}:
    \code{R} (199 replicates by default) and \code{sim}
    (\code{"parametric"} or \code{"case"}), for \code{confint} also
    \code{type} (\code{"percentile"} or \code{"basic"}); otherwise not
    used: \code{print} ignores them, the other methods stop when given
    any.}
}
\details{
  The parameters are reported on the scale of the data, in this order:
  the coefficients of expert 1 (\code{"expert1:"} and the covariate's
  name), those of expert 2 (\code{"expert2:"}), the error standard
  deviation \code{"sigma"}, then the gate (\code{"gate:"}), as
  \code{print} shows it: the log-odds of expert 1 against expert 2.

  When the columns of \code{x} span the constant (an intercept column, as
  the formula interface adds, or a full set of dummies), the gate's own
  intercept \eqn{c} and the gate coefficients \eqn{g} change the log-odds
  only through \eqn{g + c w}{g + c w}, where \eqn{x w = 1}, and only the
  ridge penalty tells \eqn{c} apart from them.  Only those sums are
  reported, one per column, with their standard errors; for an intercept
  column of ones, the sum is the log-odds intercept
  \code{"gate:(Intercept)"}.  Otherwise the gate's intercept is reported
  first, as \code{"gate:(gate intercept)"}, followed by one coefficient per
  column (beside a column itself named \code{"(gate intercept)"}, as
  \code{"gate:(gate intercept).1"}, in the manner of
  \code{\link{make.unique}}: see \code{gate} in \code{\link{ridge_moe}}).

  The covariance matrix is the inverse of the observed information of the
  \emph{penalised} log-likelihood (the negative Hessian of the
  log-likelihood minus the ridge penalty), computed analytically at the
  estimate on the scale on which the penalty acts (the standardised scale
  when the fit was standardised) and carried to the data's scale by the
  affine map between the two (the delta method, exact for an affine map).
  Under a ridge penalty these standard errors are the curvature of the
  penalised objective at its maximum, conditional on the chosen
  \code{lambda}: the gate's estimates are biased towards 0 by the penalty
  and its intervals are centred on the biased values, so they are not
  confidence intervals for the unpenalised parameters with their nominal
  coverage; the penalty also makes the gate's standard errors smaller than
  those of an unpenalised fit.  The experts carry no penalty.  For
  \code{lambda} near 0 they approach the usual standard errors of the
  maximum-likelihood fit.

  \strong{No inference from a fit that is not stationary.}  Every report
  of uncertainty (\code{summary}, \code{vcov}, \code{confint},
  \code{\link{penalty_pull}}, the standard errors and intervals of
  \code{\link{predict.ridge_moe}} and \code{tidy}) follows one rule: when
  the fit is not at a stationary point of its penalised likelihood (it
  did not converge, its information is not positive definite there, or
  its numbers are not finite), the estimates are shown but standard
  errors, z values, p-values and intervals are \code{NA}, and a warning
  (and \code{summary}'s print) gives the reason in one line with a
  remedy.

  \strong{The penalty's pull.}  The penalty pulls the gate's estimates
  towards 0, and through their correlations the experts' too, so Wald
  intervals centred on them cover the unpenalised parameters less often
  than their level as \code{lambda} grows.  With \eqn{J} the penalised
  information and \eqn{I = J - \lambda D}{I = J - lambda D} the unpenalised
  one (\eqn{D} the identity on the gate's parameters on the scale where
  the penalty acts), the score of the unpenalised log-likelihood at the
  penalised maximum is \eqn{\lambda D\theta}{lambda D theta}, and one
  Newton step of the unpenalised log-likelihood moves the estimate by
  \eqn{I^{-1}\lambda D\theta}{I^-1 lambda D theta}.  \code{summary} shows
  this move in the column \code{Pull}, in units of the estimate's standard
  error, and names the estimates pulled by more than half a standard
  error (a bias of half a standard error lowers a 95\% Wald interval's
  coverage to about 92\%).

  \code{confint(target = "unpenalised", steps = 1)} gives intervals
  centred on the one-step debiased estimate \eqn{\theta +
  I^{-1}\lambda D\theta}{theta + I^-1 lambda D theta} with covariance
  \eqn{I^{-1}}{I^-1}, the first-order covariance of the unpenalised
  maximum-likelihood estimate.  One step removes most but not all of the
  bias when the penalty is strong, because the log-likelihood is not
  quadratic over the distance the penalty moved the estimate; so by
  default (\code{steps = 2}) a second Newton step is taken from the
  first's end, with the score and information of the unpenalised
  log-likelihood computed there from the data (found as described below),
  and the covariance is the inverse information where that step starts.
  In \file{bench/calibration/penalty_coverage.R} in the sources (n = 500, one gate
  covariate, 5,000 data sets) the 95\% intervals of the gate slope covered
  0.945, 0.484 and 0.000 (Wald), 0.945, 0.923 and 0.694 (one step) and
  0.952, 0.943 and 0.936 (two steps) at \code{lambda} = 1, 10 and 50: at
  \code{lambda} = 50 two steps still fall short by 0.014, since the
  penalty's pull there is large and two Newton steps leave part of it;
  \code{steps = 3} and \code{4} covered 0.943 and 0.949 there (3,000
  data sets).
  Further steps approach the unpenalised maximum itself.  The intervals
  are \code{NA}, with a warning saying why, where the unpenalised
  information is not positive definite (the data alone do not determine
  the parameters there, as under separation, where the penalty is
  needed).  Where the columns span the constant, \eqn{I} is singular
  along the one direction that the reported parameters do not see, and
  its inverse is taken on the others.  \code{\link{penalty_pull}} returns
  the whole table.

  \code{vcov(type = "sandwich")} is \eqn{J^{-1} I J^{-1}}{J^-1 I J^-1},
  the sampling covariance of the penalised estimate with the score's
  variance estimated by \eqn{I}: the estimator's actual spread, smaller
  than \eqn{J^{-1}}{J^-1} under a penalty.  Intervals built from it are
  still centred on the pulled estimate.

  The data these methods need (the one-line check, the Newton steps of
  the unpenalised target) are those the fit keeps (\code{keep.data} of
  \code{\link{ridge_moe}}), never the variables of its call, so their
  answers do not depend on where they are called.  A fit made with
  \code{keep.data = FALSE} (and, for a formula fit, \code{model = FALSE})
  gives them with an error that says so; its \code{summary} says that the
  one-line check was not made.

  \code{confint} gives Wald intervals: the estimate plus or minus
  \code{qnorm((1 + level) / 2)} standard errors.  \code{sigma}'s, under
  both targets (about the penalised estimate or the debiased one, with
  the standard error of each), is built on the log scale with a
  small-sample correction, as the residual sd of \code{\link{lm}} is
  read on its degrees of freedom: the maximum-likelihood sd is biased
  down, by about \eqn{k/(2n)}{k / (2n)} of itself for the \eqn{k = 2p +
  1} parameters of the experts and sigma, its log spreads more than the
  observed information says, by a factor near \eqn{n / (n - K)} in
  variance for all \eqn{K = 3p + 1} parameters, and where the regimes
  overlap both act as on fewer rows: a row tells less about sigma when
  its expert is uncertain.  With \eqn{f = 1 - \hat\sigma^2 / (2 n
  se^2)}{f = 1 - sigma^2 / (2 n se^2)} the share of the information about
  \eqn{\log\sigma}{log sigma} that the unknown labels take (kept in [0,
  0.9]) and \eqn{n_e = n (1 - f)}{n_e = n (1 - f)} the effective rows, the
  interval is
  \deqn{\hat\sigma\sqrt{n_e/(n_e - k)}\,\exp\{\pm t_{n_e - K}\,
  (se/\hat\sigma)\sqrt{n_e/(n_e - K)}\},}{sigma sqrt(n_e / (n_e - k))
  exp(+- t(n_e - K) (se / sigma) sqrt(n_e / (n_e - K))),}
  \eqn{t_{n_e - K}}{t(n_e - K)} Student's quantile on \eqn{n_e - K}
  degrees of freedom.  On two regimes with one and two covariates (n =
  100 - 500, experts' sd 0.7 and 2.5, 2,000 - 5,000 data sets a cell,
  \file{bench/calibration/sigma_coverage.R}) its 95\% intervals covered
  0.946 - 0.957, where the Wald interval of \eqn{\log\sigma}{log sigma}
  about \eqn{\hat\sigma\sqrt{n/(n - 2p - 1)}}{sigma sqrt(n / (n - 2p -
  1))} covered 0.927 - 0.950 (0.927 at n = 100 with two covariates and
  overlapping regimes) and the plain Wald interval 0.858 - 0.945.  Under
  the penalty (\file{bench/calibration/penalty_coverage.R}, n = 500,
  5,000 data sets) it covered 0.951, 0.949 and 0.946 about the debiased
  estimate (\code{target = "unpenalised"}; before, the plain Wald
  interval) at \code{lambda} = 1, 10 and 50, and 0.950, 0.946 and 0.940
  about the penalised one: under a strong penalty the pull on the gate
  reaches sigma, and the unpenalised target is the one to read.

  \code{summary} notes, before any table, when the data are consistent
  with one line: when the likelihood ratio of the fit against the
  least-squares line lies below \code{qchisq(0.95, 3 * p)}, about the 95\%
  point of that ratio on one-line data (\file{bench/calibration/one_line_rule.R}).
  Two experts on one line are not identified and the gate's p-values do
  not hold there; \code{\link{mixture_test}} gives the test.
  \code{confint(fit, method = "bootstrap", R = 199)} and
  \code{vcov(fit, type = "bootstrap")} run \code{\link{boot_ridge_moe}}
  with the arguments given and return its intervals or covariance; where
  the sample is small or the fit is near a boundary they are the ones to
  set beside the Wald ones.  To use one set of replicates for both, call
  \code{boot_ridge_moe} and then \code{confint} and \code{vcov} on its
  result.

  The information is computed analytically in blocks of rows, so its
  working memory does not grow with \eqn{n}; at \eqn{n = 10^5}{n = 1e5}
  and \eqn{p = 10}, \code{summary} takes a fraction of a second
  (\file{bench/perf/summary.R} in the sources times it beside the fit).
}
\value{
  \code{summary} returns an object of class \code{"summary.ridge_moe"}, a
  list with \code{call}; \code{coefficients}, also \code{coef(s)}, one
  matrix with a row per parameter, named and ordered as \code{vcov} and
  \code{coef(fit)} name them (\code{print} shows it grouped by expert and
  gate, \code{sigma} on a line of its own), and columns
  \code{Estimate}, \code{Std. Error}, \code{z value} and
  \code{Pr(>|z|)}; \code{sigma} (estimate and standard error);
  \code{loglik} (the \code{\link{logLik}} of the fit), \code{aic},
  \code{bic}; \code{objective} (the penalised log-likelihood);
  \code{lambda}, \code{standardize}, \code{n}, \code{converged},
  \code{decrement}, \code{verdict} (the fit's, see
  \code{\link{ridge_moe}}); \code{positive_definite}, whether the information
  could be inverted and the rule let inference through;
  \code{no_inference}, \code{NULL} or the reason why there is no
  inference; \code{pull}, the pulls in standard errors, a vector named
  as the rows of \code{coefficients}, and
  \code{pull_limit}; \code{no_pull}, \code{NULL} or why the pull is
  \code{NA}; \code{na.action}; and \code{cov}, the matrix \code{vcov}
  returns.  Its \code{print} method returns it invisibly.

  \code{vcov} returns the symmetric covariance matrix of the reported
  parameters, named as described above.

  \code{confint} returns a matrix with one row per parameter and columns
  giving the lower and upper limits, labelled in percent.
}
\seealso{\code{\link{ridge_moe}}, \code{\link{penalty_pull}},
  \code{\link{plot.ridge_moe}}, \code{\link{boot_ridge_moe}}}
\examples{
set.seed(1)
x <- runif(150, 0, 10)
from1 <- runif(150) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(150, sd = 0.7)
fit <- ridge_moe(y ~ x, data = data.frame(x = x, y = y))
s <- summary(fit)
s
coef(s)
coef(s)[c("gate:(Intercept)", "gate:x"), ]
sqrt(diag(vcov(fit)))
confint(fit)
confint(fit, c("expert1:x", "gate:x"), level = 0.9)
fit10 <- ridge_moe(y ~ x, data = data.frame(x = x, y = y), lambda = 10)
summary(fit10)
confint(fit10, "gate:x")
confint(fit10, "gate:x", target = "unpenalised")
sqrt(diag(vcov(fit10, type = "sandwich")))
confint(fit, "gate:x", method = "bootstrap", R = 99)
}
\keyword{models}
\keyword{regression}
