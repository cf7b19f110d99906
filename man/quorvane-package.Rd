\name{quorvane-package}
\alias{quorvane-package}
\alias{quorvane}
\docType{package}
\title{quorvane: Two Linear Experts with a Ridge-Penalised Logistic Gate}
\description{
  The package fits mixture-of-experts linear regressions with two experts
  by the EM algorithm: see \code{\link{ridge_moe}}.  The fit runs in one
  compiled routine whose floating-point operations are ordered so that a
  fit is reproducible to the last bit.  \code{\link{summary.ridge_moe}}
  gives standard errors and tests, \code{\link{plot.ridge_moe}} a picture
  of the fit; \code{vignette("getting-started", package = "quorvane")}
  walks through both.
}
\seealso{\code{\link{ridge_moe}}, \code{\link{print.ridge_moe}}}
\keyword{package}
