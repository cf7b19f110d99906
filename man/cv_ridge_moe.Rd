\name{cv_ridge_moe}
\alias{cv_ridge_moe}
\alias{cv_ridge_moe.default}
\alias{cv_ridge_moe.formula}
\alias{plot.cv_ridge_moe}
\alias{print.cv_ridge_moe}
\title{Cross-Validation of the Gate's Ridge Penalty}
\description{
  Chooses the ridge penalty \code{lambda} of \code{\link{ridge_moe}} by
  K-fold cross-validation, scored by the held-out observed-data
  log-likelihood of the mixture, and returns the curve, the two usual
  choices and the fit at the best value, as \code{cv.glmnet} does in
  package \pkg{glmnet}.
}
\usage{
cv_ridge_moe(x, ...)

\method{cv_ridge_moe}{default}(x, y, lambda = NULL, nlambda = 20,
             nfolds = 10, foldid = NULL, nstart = 1, control = list(),
             na.action, ...)

\method{cv_ridge_moe}{formula}(formula, data, subset, na.action,
             lambda = NULL, nlambda = 20, nfolds = 10, foldid = NULL,
             nstart = 1, control = list(), ...)

\method{plot}{cv_ridge_moe}(x, sign.lambda = 1, xlab = NULL, ylab = x$name,
     main = NULL, ...)

\method{print}{cv_ridge_moe}(x, digits = max(3L, getOption("digits") - 3L),
      ...)
}
\arguments{
  \item{x}{for \code{cv_ridge_moe}, a numeric matrix of covariates as for
    \code{\link{ridge_moe}}; for the methods, a \code{"cv_ridge_moe"}
    object.}
  \item{y}{the numeric response, one value per row of \code{x}.}
  \item{formula, data, subset}{as for \code{\link{ridge_moe}}.}
  \item{na.action}{as for \code{\link{ridge_moe}}; rows removed are left
    out of every fold.}
  \item{lambda}{the penalties to compare, finite, \eqn{\ge 0} and distinct;
    they are sorted into decreasing order.  \code{NULL} gives the default
    grid of \code{nlambda} values (see Details).}
  \item{nlambda}{the length of the default grid, a whole number
    \eqn{\ge 1}.}
  \item{nfolds}{the number of folds, a whole number from 2 to the number
    of observations; ignored when \code{foldid} is given.}
  \item{foldid}{optional fold labels, one per observation used (or one per
    row of \code{x}, before missing values are removed); each distinct
    value is a fold.  \code{NULL} draws them at random (see Details).}
  \item{nstart}{the number of starts of the full-data fit whose start every
    fold uses, as for \code{\link{ridge_moe}}.}
  \item{control}{the iteration settings of every fit, as for
    \code{\link{ridge_moe}}.}
  \item{\dots}{for \code{cv_ridge_moe}, further arguments of
    \code{\link{ridge_moe}} (its \code{start}, \code{standardize},
    \code{keep.response}, \code{keep.data} and, for the formula method,
    \code{model}), passed to the full-data fits; for \code{plot}, graphical parameters; for \code{print}, unused.}
  \item{sign.lambda}{1 plots against \eqn{\log\lambda}{log(lambda)}, -1
    against \eqn{-\log\lambda}{-log(lambda)}.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{digits}{significant digits printed.}
}
\details{
  First the full data are fitted once (with \code{nstart} starts) at the
  middle value of the grid; its start (\code{start} below) is the start of
  every fold at every penalty, so that all fits of the curve begin in the
  same place, and a different basin in some fold does not make the curve
  jagged.  For each fold and each penalty the model is fitted to the other
  folds' rows (standardised within those rows when the fit standardises)
  and scored on the fold's own rows by the mixture deviance, \eqn{-2}
  times the held-out log-likelihood per held-out row.  As in
  \code{cv.glmnet}, \code{cvm} is the mean of the folds' scores weighted by
  their sizes, \code{cvsd} its standard error
  \eqn{\sqrt{\sum_k w_k (s_k - \mathrm{cvm})^2 / \sum_k w_k / (K - 1)}}{sqrt(sum(w (s - cvm)^2) / sum(w) / (K - 1))},
  the curve's best the largest penalty with the least \code{cvm} (and
  \code{lambda.min} that penalty, unless it is set aside: see below) and
  \code{lambda.1se} the largest penalty whose \code{cvm} is at most
  \code{cvm + cvsd} at the curve's best.  The fit at \code{lambda.min}
  is then run on all the data from \code{start}.

  \bold{A fit it may choose.}  \code{lambda.min} and the kept fit are chosen
  together, so that the fit at \code{lambda.min} on all the data is
  stationary with its gate off the wall (see \code{\link{ridge_moe}}).
  When the full-data fit at the curve's best penalty is not (a curve best
  at the lower end of the grid often sits next to the wall), the larger
  penalties of the grid are fitted to all the data one at a time, upwards
  from the best, and \code{lambda.min} is the first whose fit is; when
  none is, it is the smallest penalty of the wall's ladder, climbed from
  the fit at the best, whose fit is (and when that fails too, the fit at
  the curve's best is kept with its verdict's warning).  The penalties
  passed over are listed in \code{lambda.aside}, one warning says why
  and the print repeats it; \code{cvm}, \code{cvsd} and
  \code{lambda.1se} are the curve's, unchanged, and a grid-end warning
  (below) is not given for a best that was set aside.

  The default grid decreases geometrically over four decades from
  \eqn{10 n / 4}{10 n / 4}: at the start every gate probability is 1/2, so
  each gate coefficient of a standardised covariate carries the
  information \eqn{n/4}, and a penalty \eqn{\lambda} shrinks it by about
  \eqn{(n/4) / (n/4 + \lambda)}: to a tenth at the top of the grid, by a
  thousandth at the bottom.  That is the information at the start; a fit
  whose gate probabilities approach 0 or 1 has far less (each row carries
  \eqn{\pi(1 - \pi)}{pi (1 - pi)} instead of 1/4), and there a penalty
  shrinks the gate much more than this suggests: on real data the former
  default \code{lambda = 1} cost up to 11 log-likelihood units (see
  \code{\link{quorvane_defaults}}).

  \bold{The grid's ends.}  When \code{lambda.min} is the largest or the
  smallest value of the default grid, the best penalty may lie beyond it,
  and the grid is extended in that direction, one value at a time by the
  grid's own geometric step, until \code{lambda.min} lies inside it, for
  at most 10 values per end.  Downwards the wall waits: once fewer than
  half the folds' fits at a new value are stationary (their gates reaching
  probabilities of exactly 0 or 1, see \code{\link{ridge_moe}}), that
  value is left off and the extension stops.  It also stops where the
  curve is flat, a step changing \code{cvm} by less than a thousandth of
  its standard error (at the top, a gate shrunk to weights that hardly
  depend on the covariates).  If \code{lambda.min} is then still at an
  end, a warning says why and, where going on makes sense, gives the call
  that goes on.  A grid given as \code{lambda} is used as it is: a
  \code{lambda.min} at one of its ends gives the warning and the call, and
  the grid is not extended.

  Fold ids not given are drawn in the calling session as \code{cv.glmnet}
  draws them, \code{sample(rep_len(1:nfolds, n))}, so \code{set.seed()}
  reproduces the folds.  Every training set must leave at least
  \eqn{2(p + 1)} rows and covariates of full rank; otherwise, as for every
  bad argument, an error naming it is raised before any fit runs.

  The folds x penalties are independent fits: they run through
  \code{future.apply::future_lapply()} when \pkg{future.apply} is
  installed, on the plan set by \code{future::plan()}, and through
  \code{lapply()} otherwise, with progress through \pkg{progressr} when
  asked for (see \code{\link{ridge_moe}}).  The workers draw no random
  numbers and return numbers only, so the curve and the fit are identical
  on every plan.  A fold whose fit fails is listed in \code{fits} and left
  out of its penalty's \code{cvm} and \code{cvsd} (\code{nfit} counts the
  folds used); a penalty no fold could fit has \code{NA} there and is
  never chosen.
}
\value{
  An object of class \code{"cv_ridge_moe"}, a list with
  \item{lambda}{the penalties, decreasing: the grid, with the values added at its ends (see Details).}
  \item{cvm, cvsd}{the cross-validated mean deviance and its standard
    error at each penalty.}
  \item{cvup, cvlo}{\code{cvm + cvsd} and \code{cvm - cvsd}.}
  \item{nfit}{the number of folds that gave a score, per penalty.}
  \item{name}{the name of the score.}
  \item{lambda.min}{the smallest penalty, from the curve's best upwards,
    whose fit to all the data is stationary with its gate off the wall:
    the curve's best (the largest penalty with the least \code{cvm}) when
    its fit is, otherwise a larger value of the grid, or of the wall's
    ladder when none of the grid's is (see Details).}
  \item{lambda.1se}{the largest penalty whose \code{cvm} is within one
    standard error of the curve's least.}
  \item{index}{their positions in \code{lambda} (\code{NA} for a
    \code{lambda.min} of the wall's ladder, off the grid).}
  \item{lambda.aside}{the penalties, from the curve's best upwards,
    whose full-data fit cross-validation may not choose (it is not
    stationary, or its gate is at the wall) and which \code{lambda.min}
    passed over (empty when the curve's best was kept).}
  \item{set_aside}{a data frame of those penalties' full-data verdicts:
    \code{lambda}, \code{condition}, \code{cause} (\code{""} for none)
    and \code{sentence}.}
  \item{set_aside_reason}{the sentence of the warning that tells why the
    curve's best was set aside, or \code{NULL}.}
  \item{fit}{the \code{"ridge_moe"} fit to all the data at
    \code{lambda.min}, from \code{start}: what \code{coef(cv)} and
    \code{predict(cv)} return.}
  \item{start}{the start of every fold's fits.}
  \item{foldid}{the fold of each observation.}
  \item{nfolds}{the number of folds.}
  \item{fits}{a data frame with one row per fold and penalty:
    \code{fold}, \code{lambda}, \code{score}, \code{converged}, the
    fold's verdict as any fit's (\code{condition}: \code{"stationary"},
    \code{"not stationary"}, \code{"degenerate"} or \code{"failed"}, and
    its \code{cause}, \code{""} for none; see \code{\link{ridge_moe}}),
    \code{ok} and \code{error}.  Every fold's finite score enters
    \code{cvm}, whatever its verdict.}
  \item{call}{the matched call.}
}
\seealso{
  \code{\link{ridge_moe}}.
}
\examples{
set.seed(1)
n <- 300
x <- runif(n, 0, 10)
from1 <- runif(n) < plogis(-3 + 0.6 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = 0.7)
d <- data.frame(x, y)

set.seed(2)
cv <- cv_ridge_moe(y ~ x, data = d, nlambda = 8, nfolds = 5)
cv
plot(cv)
cv$lambda.min
coef(cv$fit, "gate")

## the same folds given, on two local worker processes
if (requireNamespace("future.apply", quietly = TRUE)) {
    old <- future::plan(future::multisession, workers = 2)
    cv2 <- cv_ridge_moe(y ~ x, data = d, nlambda = 8, foldid = cv$foldid)
    future::plan(old)
    identical(cv2$cvm, cv$cvm)
}

## bad input stops before any fit
try(cv_ridge_moe(y ~ x, data = d, lambda = c(1, -1)))
}
\keyword{regression}
\keyword{models}
