\name{coef.cv_ridge_moe}
\alias{coef.cv_ridge_moe}
\alias{predict.cv_ridge_moe}
\title{Coefficients and Predictions of a Cross-Validated Mixture at a
  Chosen Penalty}
\description{
  The coefficients and predictions of the fit at the penalty that
  \code{cv_ridge_moe} chose, at the largest penalty within one standard
  error of it, or at another value, as \code{cv.glmnet}'s methods give
  them.
}
\usage{
\method{coef}{cv_ridge_moe}(object, s = c("lambda.min", "lambda.1se"), ...)

\method{predict}{cv_ridge_moe}(object, newdata,
        s = c("lambda.min", "lambda.1se"), ...)
}
\arguments{
  \item{object}{an object of class \code{"cv_ridge_moe"}.}
  \item{s}{the penalty: \code{"lambda.min"} (the default, the penalty of
    the fit the object keeps), \code{"lambda.1se"}, or one non-negative
    number.}
  \item{newdata}{as for \code{\link{predict.ridge_moe}}; missing: the
    data of the fit.}
  \item{\dots}{passed to \code{\link{coef.ridge_moe}} (such as
    \code{part = "gate"}) or \code{\link{predict.ridge_moe}} (such as
    \code{type} or \code{se.fit}).}
}
\details{
  At \code{lambda.min} the methods use the fit the object keeps.  At any
  other penalty they refit: the kept fit's call is evaluated again with
  that penalty, from the start every fold of the cross-validation used
  (\code{object$start}), where its data are found (the formula's
  environment for a formula fit); so the data must still be there and
  unchanged, and each call refits.  Unlike \code{cv.glmnet}, whose
  methods default to \code{"lambda.1se"}, the default here is the kept
  fit's \code{"lambda.min"}.  To use a fit at another penalty more than
  once, fit it with \code{\link{ridge_moe}} and \code{object$start}.
}
\value{
  \code{coef}: as \code{\link{coef.ridge_moe}}; \code{predict}: as
  \code{\link{predict.ridge_moe}}.
}
\seealso{\code{\link{cv_ridge_moe}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(150, 0, 10))
d$y <- ifelse(runif(150) < plogis(-3 + 0.6 * d$x), 1 + 1.5 * d$x,
              9 - 0.8 * d$x) + rnorm(150, sd = 0.7)
cv <- cv_ridge_moe(y ~ x, data = d, nlambda = 5, nfolds = 5)
coef(cv)
coef(cv, s = "lambda.1se", part = "gate")
predict(cv, data.frame(x = c(2, 8)), s = 2)
}
\keyword{models}
