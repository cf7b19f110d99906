\name{ridge_moe_control}
\alias{ridge_moe_control}
\title{Iteration Settings of a Mixture of Two Linear Experts}
\description{
  Checks the settings of the EM iterations of \code{\link{ridge_moe}}
  and returns them as the complete list that a fit takes as
  \code{control}, as \code{\link{glm.control}} does for \code{glm}.  Its
  defaults are the fit's defaults.
}
\usage{
ridge_moe_control(tol = 1e-12, maxit = 1000L, maxit_inner = 20L,
                  start_tol = 1e-6, screen_rows = 500L,
                  accelerate = TRUE, retries = 2L)
}
\arguments{
  \item{tol}{tolerance of both convergence tests of the routine, a finite
    number \eqn{\ge 0}, on the routine's scale (unit-free when the fit
    standardises): a pass whose summed squared change of the parameters
    is at most \code{tol} ends the run.  The default leaves a Newton
    decrement near \code{2e-5} at \eqn{10^6} observations.}
  \item{maxit}{largest number of EM passes, a whole number from 0 to
    \code{.Machine$integer.max}; with \code{accelerate = TRUE} it bounds
    the passes of all the routine's calls together.  With 0 no pass is made and the starting
    coefficients are returned.}
  \item{maxit_inner}{largest run of accepted Newton trials of the gate
    within one pass, a whole number from 0 to \code{.Machine$integer.max}.
    With 0 the gate keeps its starting values.}
  \item{start_tol}{tolerance of the short runs of the random starts when
    \code{nstart > 1}, a finite number \eqn{\ge 0}; a value no larger
    than \code{tol} runs every start in full.}
  \item{screen_rows}{the most rows the screen of the default start runs
    on, a whole number \eqn{\ge 1}: on more rows its short runs see an
    evenly spaced subset of this many.}
  \item{accelerate}{\code{TRUE} (the default) or \code{FALSE}: whether
    a fit that plain EM brings only slowly to a stationary point is
    accelerated by Newton steps on the penalised log-likelihood between
    calls of the routine (see \code{\link{ridge_moe}}, Details,
    \emph{Acceleration}); \code{FALSE} makes one call of the routine with
    all \code{maxit} passes.}
  \item{retries}{the most times a lost job of many fits is run again, a
    whole number \eqn{\ge 0}.  Several starts, \code{\link{cv_ridge_moe}},
    the bootstrap (\code{\link{boot_ridge_moe}}, \code{confint(method =
    "bootstrap")}) and \code{\link{mixture_test}} run their fits as
    futures, one chunk of fits per worker of the \code{future} plan.  A
    chunk whose worker is lost (a batch job cancelled by the scheduler, a
    node that went down, a worker process killed) is run again with the
    same fits, which give the same numbers, and the loss is told in a
    message; past \code{retries} reruns of one chunk the call stops with
    an error.  A batch job stopped at its time or memory limit is not run
    again: the error names the resource to raise.  The bootstrap and the
    mixture test take the bound from the fit they resample.  No fit's
    result depends on it.}
}
\details{
  A bad value stops with an error naming the argument.  The list given
  as \code{control} to \code{\link{ridge_moe}} or
  \code{\link{cv_ridge_moe}} may name any of these arguments, the others
  taking their defaults; it goes through the same checks, its errors
  naming the entry as \code{control$name}.
}
\value{
  A list with the entries \code{tol}, \code{maxit}, \code{maxit_inner},
  \code{start_tol}, \code{screen_rows}, \code{accelerate} and
  \code{retries}, the limits as integers; a fit keeps it as
  \code{control}.
}
\seealso{\code{\link{ridge_moe}}}
\examples{
ridge_moe_control()
ctl <- ridge_moe_control(maxit = 200, tol = 1e-10)
x <- cbind(1, faithful$waiting)
fit <- ridge_moe(x, faithful$eruptions, control = ctl)
identical(fit$control, ctl)
try(ridge_moe_control(maxit = -1))
}
\keyword{models}
