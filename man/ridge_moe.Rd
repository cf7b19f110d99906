\name{ridge_moe}
\alias{ridge_moe}
\alias{ridge_moe.default}
\alias{ridge_moe.formula}
\title{Mixture of Two Linear Experts with a Ridge-Penalised Logistic Gate}
\description{
  Fits a mixture-of-experts linear regression with two experts by the EM
  algorithm.  Each expert is a linear regression of the response on the
  covariates, without an intercept of its own; both share one normal error
  standard deviation.  A logistic gate with its own intercept decides, from
  the covariates, how likely each observation is to come from either
  expert, and every gate parameter (the gate's intercept included) carries
  a ridge penalty \code{lambda}.
}
\usage{
ridge_moe(x, ...)

\method{ridge_moe}{default}(x, y, lambda = 0.03, start = NULL,
          control = list(), na.action, ...,
          standardize = TRUE, nstart = 1, keep.response = TRUE,
          keep.data = TRUE)

\method{ridge_moe}{formula}(formula, data, subset, na.action,
          lambda = 0.03, start = NULL, control = list(), ...,
          standardize = TRUE, nstart = 1, model = TRUE,
          keep.response = TRUE, keep.data = TRUE)
}
\arguments{
  \item{x}{a numeric (double or integer) matrix of covariates, one row per
    observation and at least one column.  Data frames, vectors, logical,
    complex and character matrices are refused; use the formula method for
    data frames.}
  \item{y}{a numeric vector of responses, one per row of \code{x} (a
    one-column matrix is accepted).}
  \item{start}{the starting values, on the scale of the data as given:
    \code{NULL} (the default) computes them from the data (see Details);
    a list naming any of
    \describe{
      \item{\code{beta1}, \code{beta2}}{the coefficients of expert 1 and
        expert 2, each a finite numeric vector with one value per column
        of \code{x}.  Named values are matched to the columns by name
        (every value named after a column, or none); unnamed ones are
        taken in column order.}
      \item{\code{gate_intercept}}{the gate's own intercept \eqn{\alpha},
        a single finite number (0 when not given).}
      \item{\code{gate_coef}}{the gate's slopes \eqn{\gamma}, one per
        column of \code{x}, matched like \code{beta1} (all zero when not
        given).}
      \item{\code{sigma}}{the error standard deviation, a single finite
        number greater than 0.}
    }
    where the entries not given are computed from the data; or a fit of
    \code{ridge_moe()} on the same columns, whose estimate (its experts,
    its \code{gate_split} and its \eqn{\sigma}) is the start, so that the
    fit ends where that one ended, to within the routine's tolerance.
    \code{fit$start} given as \code{start} reproduces \code{fit} bit for
    bit.  Other entries are an error.}
  \item{lambda}{the ridge penalty of the gate, a single finite number
    \eqn{\ge 0}, acting on the gate's parameters as the routine sees them:
    on the standardised scale when \code{standardize = TRUE}.  The default
    0.03 is small against the information of a gate coefficient (at most
    \eqn{n/4}, where the gate's probabilities are 1/2, and less where they
    approach 0 or 1, where a penalty therefore shrinks more), yet it keeps
    the gate off the wall (see Details) on the real data sets of
    \code{\link{quorvane_defaults}}, where the default fit is stationary
    and within 1 log-likelihood unit of the best optimum known wherever
    that optimum is interior.  \code{lambda = 0} requires the gate's design
    \code{cbind(1, x)} to have full column rank, which an intercept column
    in \code{x} prevents.}
  \item{control}{a list of iteration settings, as
    \code{\link{ridge_moe_control}()} returns it or naming any of its
    arguments (the others take their defaults):
    \describe{
      \item{\code{tol}}{tolerance of both convergence tests of the
        routine, a finite number \eqn{\ge 0} (default \code{1e-12}), on
        the routine's scale (unit-free when \code{standardize = TRUE}).}
      \item{\code{maxit}}{largest number of EM passes, a whole number from
        0 to \code{.Machine$integer.max} (default 1000), in all the calls of
        the routine that a fit makes (see \code{accelerate}).  With 0 no
        pass is made and the starting coefficients are returned.}
      \item{\code{maxit_inner}}{largest run of accepted Newton trials of
        the gate within one pass, a whole number from 0 to
        \code{.Machine$integer.max} (default 20).  With 0 the gate keeps
        its starting values.}
      \item{\code{start_tol}}{tolerance of the short runs of the random
        starts when \code{nstart > 1}, a finite number \eqn{\ge 0}
        (default \code{1e-6}; see Details).  A value no larger than
        \code{tol} runs every start in full.}
      \item{\code{screen_rows}}{the most rows the screen of the default
        start runs on, a whole number \eqn{\ge 1} (default 500): on
        more rows its short runs see an evenly spaced subset of this
        many, with the penalty scaled by the subset's share.}
      \item{\code{accelerate}}{\code{TRUE} (the default) or \code{FALSE}:
        whether a fit that plain EM would bring only slowly to a stationary
        point is accelerated by Newton steps (see Details,
        \emph{Acceleration}).  \code{FALSE} makes one call of the routine
        with all \code{maxit} passes, as before this option existed.  The
        default start's screen and the random starts' short runs are plain
        either way.}
    }
    Other names are an error.}
  \item{na.action}{a function (or its name) that handles missing values in
    \code{x} and \code{y}, as in \code{\link{lm}}: by default
    \code{getOption("na.action")}, normally \code{\link{na.omit}}, which
    drops incomplete rows; \code{\link{na.exclude}} also drops them but
    pads \code{fitted()}, \code{residuals()} and \code{predict()} without
    \code{newdata} with \code{NA}; \code{\link{na.fail}} stops.}
  \item{standardize}{\code{TRUE} (the default) to fit on standardised
    data, so that the penalty does not depend on the units of the
    covariates; \code{FALSE} to hand the data to the routine as they are.
    See Details.  Standardised, data of any scale that \code{\link{lm}}
    fits (\code{y * 1e155}, \code{x * 1e-300}) are fitted: every scale is
    formed without squaring numbers that could overflow or underflow, and
    a constant column beyond \eqn{10^{\pm 100}}{10^(+-100)} is scaled to
    \eqn{\pm 1}{+-1}.  With \code{FALSE} the routine squares the data
    as given, so a response whose standard deviation, or a column whose
    largest magnitude, lies beyond \eqn{10^{-150}}{1e-150} to
    \eqn{10^{150}}{1e150} stops with an error before any work.}
  \item{formula}{a model formula \code{response ~ terms}.  The model matrix
    (\code{\link{model.matrix}}) supplies the covariates, with factors
    expanded into contrasts.  An \code{\link{offset}()} term is shared by
    both experts: the mixture is fitted to the response minus the offset,
    which is exact, and the fitted values include it.  One set of
    covariates serves both the experts and the gate, so the flexmix way
    of giving the gate covariates of its own, \code{y ~ x | z}, is an
    error: write \code{y ~ x + z}.}
  \item{data}{an optional data frame holding the variables of
    \code{formula}.}
  \item{subset}{an optional vector selecting the observations to use.}
  \item{\dots}{nothing: any further argument is an error, so that a
    misspelt name does not pass silently.}
  \item{nstart}{the number of starts, a whole number \eqn{\ge 1}: the
    default (or given) start and \code{nstart - 1} random ones, which
    run short first (see Details).  The fit with the highest penalised
    log-likelihood is returned.  Every start keeps its values and numbers
    (about 5 kB) until the best is chosen, so \code{nstart} may ask for at
    most half of the memory available (the system's, or R's limit on its
    vector heap when that is smaller); beyond it the call stops with an
    error saying how many starts fit.}
  \item{model}{(formula method) \code{TRUE} (the default) keeps the model
    frame in the fit, as \code{\link{lm}} does, for \code{model.frame()}
    (and \code{augment()}); with \code{FALSE}, \code{model.frame()} builds
    it again from the call, as \code{model.frame.lm} does, which needs the
    data unchanged and visible.  No other method needs the frame.}
  \item{keep.response}{\code{TRUE} (the default) keeps the response in
    the fit as \code{y}.  (Named so as not to clash with the matrix
    method's \code{y}.)}
  \item{keep.data}{\code{TRUE} (the default) keeps the design the fit was
    made from (\code{x}, or the model matrix of \code{formula}, with the
    rows \code{na.action} kept), one \eqn{n \times p}{n x p} matrix, about
    the size of \code{lm}'s \code{qr}; a matrix \code{x} without missing
    values is kept without a copy.  Every method that reads data after the
    fit (\code{summary()}'s one-line check, \code{penalty_pull()},
    \code{confint(target = "unpenalised")}, \code{predict()} with
    standard errors or intervals on the fit's own rows, \code{plot()}, the
    bootstrap, \code{anova()}, \code{\link{mixture_test}()} and the
    methods of \code{\link{cv_ridge_moe}}) reads it there, so that its answer
    does not depend on where it is called or on what the variables of the
    call hold since.  With \code{FALSE} a formula fit that keeps its model
    frame builds the design from it; otherwise those methods stop with an
    error that names \code{keep.data}, and \code{summary()} says that its
    one-line check was not made.}
}
\details{
  The model for one observation with covariates \eqn{x} (a row of
  \code{x}) is
  \deqn{y \mid x \sim \pi(x)\, N(x^\top\beta_1, \sigma^2) + (1 - \pi(x))\,
        N(x^\top\beta_2, \sigma^2),}{y | x ~ pi(x) N(x'beta1, sigma^2) +
        (1 - pi(x)) N(x'beta2, sigma^2),}
  \deqn{\log\frac{\pi(x)}{1 - \pi(x)} = \alpha + x^\top\gamma.}{log(pi(x) / (1 - pi(x))) = alpha + x'gamma.}
  The experts' linear predictors use the columns of \code{x} alone:
  \bold{the experts have no intercept}.  An intercept column is a
  covariate like any other; the formula method includes one unless the
  formula says \code{- 1} or \code{+ 0}.

  EM alternates the responsibilities of the experts, a weighted
  least-squares refit of each expert, a refit of the gate by damped Newton
  steps on its penalised log-likelihood
  \eqn{\ell(\alpha, \gamma) - \frac{\lambda}{2}(\alpha^2 + \|\gamma\|^2)}{l(alpha,
  gamma) - (lambda / 2) (alpha^2 + |gamma|^2)},
  and a new \eqn{\sigma}.  It stops after \code{maxit} passes or after the
  first pass whose change (the summed squared changes of \eqn{\beta_1},
  \eqn{\beta_2}, \eqn{\sigma} and the gate) is at most \code{tol}.

  \bold{Acceleration.}  EM converges linearly, at a rate set by the share
  of the information that the unseen memberships hold, so where the two
  lines are close or the gate is weak it needs thousands of passes.  With
  \code{control$accelerate = TRUE} (the default) the fit first calls the
  routine for 30 passes (\code{maxit}, when that is fewer).  Where that
  call is stationary (the test below) and stopped on \code{tol}, which one
  further pass tells, it is the fit: the same call and the same bits as
  with \code{accelerate = FALSE}; where it is stationary but not stopped,
  one plain call of the passes left goes on from there to \code{tol}, as
  the single call would.  Otherwise Newton steps on the penalised
  log-likelihood, with its analytic observed information, start from the
  point that call reached (its \eqn{\sigma} and gate intercept
  recovered), damped in the manner of Levenberg and Marquardt where the
  information is not positive definite.  A step is rejected where it
  lowers the penalised log-likelihood, makes \eqn{\sigma} non-positive or
  takes the gate's linear predictor past \eqn{\pm 30}{+-30} on any row;
  where the steps stop short of a stationary point, plain passes (25, then
  twice as many each time) go on from the last accepted point.  The
  reported experts and gate are the outputs of a final call of the routine
  from the point reached, with the passes left of \code{maxit}, so the fit
  is always a point of the routine's own map.  The steps are written in
  the package, so no further package enters the reproducibility promise.
  Squared extrapolation (SQUAREM) over the map "some passes, then
  \eqn{\sigma} and the gate intercept recovered", measured on the
  close-lines design at \eqn{n = 10^4}{n = 10^4}, needed 108 to 355 map
  evaluations, each a call and a recovery, to come within 0.01 of the
  optimum; the Newton steps need a handful, each one pass over the rows.
  \code{control$maxit} bounds the passes of every call together (one
  further pass tells whether the final call, from a stationary point,
  needed only one).  \code{fit$iter} counts the routine calls and their passes,
  an upper bound where a call may have stopped on its tolerance before
  its limit (see Value).  Medians over 5 seeds
  (\file{bench/perf/accelerate.R}, where the designs are: two lines, the
  first expert's gate \code{plogis(0.3 + 0.8 x)}; "plain" is EM from the
  same start given the passes it needs to a stationary point, 20000 at
  most):
  \tabular{lrrrr}{
    design \tab \eqn{n} \tab plain passes \tab plain s \tab accelerated s \cr
    \eqn{x}, \eqn{0.25 + 0.85 x} \tab \eqn{10^4}{10^4} \tab 5700 \tab 11.6 \tab 0.18 \cr
    \eqn{x}, \eqn{0.25 + 0.85 x} \tab \eqn{10^5}{10^5} \tab > 20000 \tab > 227 \tab 1.36 \cr
    \eqn{x}, \eqn{0.5 + 0.7 x} \tab \eqn{10^5}{10^5} \tab 3200 \tab 60.4 \tab 1.27 \cr
    \eqn{x}, \eqn{0.5 + 0.7 x} \tab \eqn{10^6}{10^6} \tab \tab \tab 16.3 \cr
    \eqn{p = 10}{p = 10} \tab \eqn{10^4}{10^4} \tab 2600 \tab 7.0 \tab 0.35 \cr
    gate slope 0.2 \tab \eqn{10^4}{10^4} \tab 70 \tab 0.21 \tab 0.13 \cr
    separate lines \tab \eqn{10^4}{10^4} \tab 10 \tab 0.037 \tab 0.044
  }
  On the real data of \code{\link{quorvane_defaults}} the default call is
  stationary on every set, as before, with the same bits where the first
  call stopped on \code{tol}; on \code{normexam ~ standLRT} of
  \code{mlmRev::Exam} (\eqn{n = 4059}), which plain EM leaves short of a
  stationary point after 1000 passes (1.2 s), it is stationary in 0.09 s.

  \bold{Standardisation.}  With \code{standardize = TRUE}, as in
  \pkg{glmnet}, the routine sees every non-constant column of \code{x}
  divided by its root mean square and \code{y} divided by its standard
  deviation (both with divisor \eqn{n}); constant columns are left as they
  are.  When the columns of \code{x} span the constant (an intercept column,
  or a full set of dummies of a factor), the other non-constant columns
  are also centred before scaling, their root mean square then being their
  standard deviation: the columns that span the constant absorb the shift
  of each expert exactly, and the shift of the gate's log-odds is split
  evenly between the gate's intercept \eqn{\alpha} and those columns' gate
  coefficients.  Otherwise nothing is centred.  Thus the penalty, which
  acts on \eqn{\alpha} and \eqn{\gamma} as the routine sees them, does not
  pull the log-odds intercept towards 0 for a covariate measured far from
  0 (a year, a temperature), and \code{tol} is unit-free.  \code{lambda}
  is on that standardised scale; every reported number and every starting
  value given is on the scale of the data, the map between the two being
  linear.  \code{standardize = FALSE}
  is the routine's own parametrisation: the data, starting values and
  \code{lambda} reach it unchanged and its results are returned as they
  are.

  \bold{The sd and the gate intercept.}  The routine returns only
  \eqn{\beta_1}, \eqn{\beta_2} and \eqn{\gamma}; \eqn{\sigma} and
  \eqn{\alpha} are recovered from them.  At a fixed point of the EM,
  \eqn{\sigma^2 = \frac1n\sum_i\sum_k r_{ik}(y_i - x_i^\top\beta_k)^2}{sigma^2
  = (1/n) sum_i sum_k r_ik (y_i - x_i'beta_k)^2} with the posterior
  weights \eqn{r_{ik}}{r_ik}, and the gate's intercept score vanishes,
  \eqn{\sum_i (r_{i1} - \pi(x_i)) = \lambda\alpha}{sum_i (r_i1 - pi(x_i)) =
  lambda alpha}, where \eqn{r} and \eqn{\pi} depend on \eqn{\sigma} and
  \eqn{\alpha} themselves.  When the columns of \code{x} span the
  constant (\eqn{x^\top w = 1}{x'w = 1}), the gate's scores give
  \eqn{\alpha = w^\top\gamma}{alpha = w'gamma} (with an intercept column,
  \eqn{\alpha} equals that column's gate coefficient); then only the first
  equation is solved, for \eqn{\sigma}.  Otherwise both are solved
  together by Newton's method.  With a penalty too small to matter
  (\code{lambda = 0}, say) the second equation also holds in the limit
  \eqn{\alpha \to \pm\infty}{alpha -> +-Inf}, where the gate gives one
  expert no weight; that limit is not a root, and a point where the gate's
  prior weight of one expert sums to less than \code{1e-8} rows over the
  data is passed over for the root that the equation crosses nearest the
  start's \eqn{\alpha}.  The values hold at the fixed point; at a
  fit stopped by \code{tol} they lag the routine's own final values by
  about \eqn{\sqrt{tol}}{sqrt(tol)} divided by one minus the EM's rate of
  convergence, and after \code{maxit} passes short of convergence they
  describe the returned coefficients, not the routine's last state.  With
  columns that span the constant, \eqn{\alpha} and those columns' gate
  coefficients share the log-odds intercept: \code{print} shows the sum
  as one number (\eqn{\gamma + \alpha w}{gamma + alpha w}), and the
  log-likelihood's degrees of freedom count it once.

  \bold{Convergence.}  The routine's own test is a small change of the
  parameters, which can also happen away from an optimum (a gate whose
  linear predictor passes about 37 stops moving because every trial is
  rejected).  The fit is therefore judged by stationarity: with the score
  \eqn{s} and the observed information \eqn{J} of the penalised
  log-likelihood at the returned parameters, \code{converged} is
  \code{TRUE} when the fit is finite, \eqn{J} is positive definite and the
  Newton decrement \eqn{s^\top J^{-1}s}{s'J^-1 s} is at most 0.01, that is
  within about 0.1 standard errors of a stationary point, in no unit of
  the data.  A fit that fails the test gives a warning that names its
  cause, with the remedy that works for it (\code{verdict} in Value).

  \bold{The wall.}  A gate probability rounds to exactly 0 or 1 in double
  precision once the gate's linear predictor passes about \eqn{\pm 37}.
  The gate then separates the experts completely on those rows, and a
  zero responsibility under a zero probability makes the gate's
  log-likelihood \eqn{0 \log 0}{0 log 0}, not a number: every trial step
  of the gate is rejected and the gate stays where it is, short of a
  stationary point, however many passes follow.  This happens where the
  data pull the gate towards a perfect separation (the best fit then lies
  at the wall, with an infinite gate slope) and a small penalty does not
  hold it back.  The fit then says so in a warning, which replaces the
  one above: the rows at the wall (by name or number), and the remedy that
  works.  From the fit's own start, the call climbs a short ladder of
  larger penalties (half-decades from 0.01, at most six above
  \code{lambda}) and names the smallest that gives a stationary fit with
  its gate off the wall, with its log-likelihood; fewer covariates, which
  serve the gate as well, are the other remedy.  A larger \code{maxit} or
  a smaller \code{tol} cannot help there.  The wall is also named for a
  fit that passes the test with gate probabilities of 0 or 1, whose gate
  coefficients are then held by the penalty alone.  The ladder runs only
  in the call made (\code{ridge_moe()}, and the reference and final fits
  of \code{cv_ridge_moe()}), never inside the screen, the random starts
  or the cross-validation folds; the refits of the bootstrap, the mixture
  test and \code{anova()} name the wall without climbing the ladder.  The
  result keeps it all
  in \code{wall}.

  The defaults
  \code{tol = 1e-12} and \code{maxit = 1000} let ordinary fits pass it up
  to \eqn{n = 10^6}{n = 10^6}: the decrement left at a given \code{tol}
  grows with \eqn{n}.

  The labels "expert1" and "expert2" are arbitrary: exchanging the experts
  and negating the gate describes the same mixture.

  Starting values not given are computed from the data, without random
  numbers, by a screen of up to six two-group splits of the observations:
  above the median residual of the least-squares fit of \code{y} on
  \code{x}; above the median fitted value; residual and fitted value on
  the same side of their medians (a steeper and a flatter line that
  cross); above the median of the leading principal component of the
  non-constant (scaled) covariates; and the 2\% of the observations with
  the largest residuals, and the 2\% with the smallest, against the rest
  (\code{"top 2\%"}, \code{"bottom 2\%"}, when the tail has at least 10
  observations: a small regime several
  standard deviations away from the line of the others, which EM from the
  median splits can leave unfound).  Each split gives a start: \code{beta1} and
  \code{beta2} the least-squares fits of its two groups (\code{beta2}
  that of the tail for the last two), \code{sigma} the
  residual standard deviation of the full fit,
  \eqn{\sqrt{\sum r_i^2 / \max(n - p, 1)}}{sqrt(sum(r^2) / max(n - p, 1))},
  and the gate at 0 (probability 1/2 for either expert; for a tail, the
  tail's share).  Splits that
  repeat another (or its mirror image), leave a group with collinear
  covariates or a tail with fewer than \eqn{p + 2}{p + 2} observations,
  or give the two experts the same line are dropped.  Every
  remaining start runs 5 EM passes (with more than
  \code{control$screen_rows} observations, 500 by default, on that many
  evenly spaced ones, the penalty scaled by their share; on more than 250
  rows each pass makes at most 2 Newton trials of the gate), the one
  with the highest penalised
  log-likelihood wins (the earlier in the list above on ties) and the fit
  runs from it.  A tail takes part only where its penalised
  log-likelihood after the 5 passes exceeds that of one least-squares
  line by more than \code{qchisq(0.95, 3 * p) / 2} (the point of the
  one-line note of \code{\link{summary.ridge_moe}}; below it the table
  says \code{"no gain on one line"}).  When a tail wins, the fit runs in full from it and from
  the best of the median splits, and keeps the higher penalised
  log-likelihood (the median split's on ties): a small regime's start can
  win a short run and still end lower.  The screen is returned in
  \code{internal$screen}, its \code{chosen} the split whose fit was kept.  When
  \code{start} gives only some of \code{beta1}, \code{beta2} and
  \code{sigma}, the others
  come from the first split alone (a coefficient that a half cannot
  determine is taken from the full fit; \code{sigma} is \code{sd(y)}, or
  1, if the formula gives 0).  The values used are returned in
  \code{start}.

  EM finds a local optimum.  With \code{nstart > 1}, \code{nstart - 1}
  random starts are added, drawn as flexmix draws its starts: every
  observation is assigned to one of the two experts at random, each expert
  starts as the least-squares fit of its observations, \code{sigma} from
  their pooled residuals and the gate at 0.  All random memberships are
  drawn before any fit, in the calling session, so \code{set.seed()}
  reproduces the result.  The fits run through
  \code{future.apply::future_lapply()} when the package
  \pkg{future.apply} is installed, on the plan set by
  \code{future::plan()} (sequentially, in parallel worker processes, on
  other machines), and through \code{lapply()} otherwise; the result is
  identical on every plan, and the random number generator advances alike.
  Progress is reported through \pkg{progressr} when it is installed and
  the user asks for it (\code{progressr::with_progress()} or
  \code{progressr::handlers(global = TRUE)}; outside an interactive
  session also \code{options(progressr.enable = TRUE)}).

  The default (or given) start runs in full, to \code{control$tol}.  Each
  random start first runs short, to the looser \code{control$start_tol}
  (default \code{1e-6}), enough to tell which optimum it heads for at a
  fraction of the passes.  A random start whose short run already reaches
  a higher penalised log-likelihood than every full run so far is run
  again in full from the same start, the best first, until no short run
  beats the best full one; a start that merely converges more slowly
  towards an optimum already found costs one short run.  The fit returned
  is the full run with the highest penalised log-likelihood, ties
  (objectives equal to a relative \code{1e-10}, the same optimum reached
  from different starts) going to the lower start number (the default
  start first), so several starts never return a fit below that of
  \code{nstart = 1}.  Like every rule that ranks starts by runs stopped
  early, a random start whose short run lies below the best fit found but
  would climb past it given more passes is missed; \code{start_tol} no
  larger than \code{tol} runs every start in full.  A start that fails is
  reported in \code{starts} and never chosen.  The plan alone decides
  where the fits run: \code{future::plan(future::sequential)} runs them in
  the session.

  When the two experts of the returned fit are the same line (from a
  symmetric start such as \code{start = list(beta1 = b, beta2 = b)}, or a
  starting \code{sigma}
  so large that the first pass cannot tell the experts apart) a warning
  says so and suggests \code{nstart}.

  Every argument is checked before the compiled routine is called, and a
  call that fails a check stops with an error naming the argument; nothing
  is computed then.  Besides the rules above, \code{x} must have full
  column rank (so at least as many complete rows as columns), its size
  \code{nrow(x) * ncol(x)} must not exceed \code{.Machine$integer.max},
  and \code{x} and \code{y} must be finite once missing values are
  handled.  A fit that ends with non-finite coefficients (an expert that
  loses every observation, for instance) or an error sd of 0 (experts that
  fit the data exactly) gives a warning.

  The starting values are computed on the routine's scale (on standardised
  data by default) and returned on the data's.

  Results are reproducible to the last bit: the compiled code fixes the
  order of every floating-point operation and is built without fused
  multiply-add.

  \emph{Rows beyond the densities' range.}  The routine's E-step works on
  the normal densities themselves, so a row about 38.6 error standard
  deviations or more from both experts (less where a gate probability is
  small) has both weighted densities underflow to 0 and breaks the
  routine's call down.  Such a call is continued, from its own start (the
  fit's start, or the accelerated drive's point), by EM passes computed in
  R on the log scale: the posterior by log-sum-exp, each expert's weighted
  least squares, the gate's penalised Newton steps (halved where they
  lower the gate's penalised log-likelihood, where the routine quarters
  them), the common sd, the routine's change measure and tolerance, and
  the same Newton steps of the acceleration.  The same stationarity test
  and verdict judge the result, which has standard errors like any other.
  Such a fit has \code{path = "log-scale"} and keeps the rows in
  \code{far_rows}; \code{print} and \code{summary} say so.  Every fit that
  the routine completes is the routine's, unchanged.  A log-scale fit is
  computed by deterministic R arithmetic with no random number: the same
  R build, BLAS and math library give the same bits on every plan and in
  every session, but its bits are not those that the compiled routine
  would give for the same passes (its sums are R's and the BLAS's).

  The compiled routine cannot be interrupted until it returns, so a fit
  that its limits allow to run long, more than about a minute at
  \code{maxit} passes of \code{maxit_inner + 1} gate trials each (judged
  from \code{n} and \code{p}), runs in a forked copy of the session
  (on unix), guarded by a small shell that ends it if the session dies.
  The fork costs 10 to 50 milliseconds, a fifth of a default fit of
  \eqn{10^5} rows and several times one of \eqn{10^3}; the price of the
  rule is that a fit run in the session (every default fit up to about
  \eqn{10^5} rows at \eqn{p = 3}, typically a fraction of a second)
  holds an interrupt back until it ends, which at its limits (a gate at
  the wall, \code{tol = 0}) can be up to about a minute.  On a local
  plan (\code{sequential}, \code{multicore}, \code{multisession}, a
  cluster on this machine) no fit outlives the call: an interrupt, an
  error or a lost worker stops the call's remaining fits within a second
  or two (\code{multicore} workers then wait, idle, for the next call to
  collect them), and a worker killed during a call stops it with an
  error.  Workers on other machines cannot see the caller and finish the
  fits they hold.
}
\section{Failures}{
  Each way a call can fail is reported as follows.
  \describe{
    \item{A malformed argument}{stops with an error that names it, before
      anything is computed.}
    \item{Too few rows}{stop with an error: two experts of \eqn{p}
      coefficients each, their error standard deviation and the gate need
      at least \eqn{2p + 2} complete rows.  With \eqn{2p} or fewer, each
      expert can pass exactly through rows of its own, the error standard
      deviation falls to 0 and the likelihood has no maximum.}
    \item{A constant response}{stops with an error before anything is
      computed: every line through it fits exactly.}
    \item{A degenerate fit}{is one in which an expert rests on too few
      rows for its coefficients, or whose error standard deviation
      collapses: the sum of an expert's posterior probabilities (its
      effective rows) is below \eqn{p + 2}, or \eqn{\sigma} is below
      \eqn{10^{-4}}{1e-4} times the residual standard deviation of the
      least-squares fit of one line.  Such an expert passes almost through
      its rows and \eqn{\sigma} is estimated from next to no residual
      degrees of freedom, so standard errors and tests are not valid even
      at a stationary point.  The fit gives a warning naming the expert,
      its effective rows and the rows it rests on (a single row far from
      the others, an outlier, is named as such) and keeps a one-line
      description in \code{degenerate}; \code{converged} still reports
      stationarity only.  The thresholds come from simulation
      (\file{bench/calibration/degenerate_threshold.R} in the sources, 200 data sets
      per case): every fit of pure noise at \eqn{n = 2p + 2} to
      \eqn{2p + 4} is degenerate, about a quarter at \eqn{n = 12} and 5\%
      at \eqn{n = 20} (\eqn{p = 2}), no fit of two true regimes from
      \eqn{n = 20} to 300 (error standard deviations 0.7 to 0.005 against
      regimes about 5 apart), and 85\% to 100\% of the fits of one line
      with a single row 50 or \eqn{10^4}{1e4} standard deviations off it.
      At the smallest \eqn{n} accepted, every fit is degenerate.}
    \item{Named starting values}{whose names match no column, or that
      name some values but not all, stop with an error listing the
      columns.}
    \item{An interrupt}{(Ctrl-C) stops a fit within a fraction of a
      second.  A fit that may take more than about a minute (judged from
      \code{n}, \code{p}, \code{maxit} and \code{maxit_inner}) runs in a
      forked copy of the session, which an interrupt ends and removes; the
      result of such a fit is identical, to the last bit, to one computed
      in the session.  Where forking is unavailable (Windows) the fit runs
      in the session and an interrupt takes effect only when it ends.}
    \item{A fit that breaks down}{(non-finite coefficients) gives a
      warning that names the cause, also kept as \code{failure} in the
      result, and \code{print} says so.  The cause is found by rerunning
      the fit with fewer passes up to the last finite one, whose E-step
      shows it: the routine's working memory not obtained (it then
      returns NaN even at a pass limit of 0; the size is named); a response that is an exact line; a start that makes the first pass
      non-finite (a starting \code{sigma} too small against the one-line
      fit's residual standard deviation, starting experts far from
      rows that the one-line fit passes near, or starting gate values,
      named with their values, whose log-odds overflow \code{exp()}
      (beyond about 709.8) or leave an expert a gate probability of 0 in
      every row: the default gate, or log-odds within about +-30, fits);
      only the parts of \code{start} that were given are blamed, and where
      the start is the package's own the rows are named instead; an expert that came to rest
      on a single row (an outlier of any size, named by row) or on too few
      rows, so that its least-squares system became singular; rows of the
      data (by their names or positions) that lie so far from both
      experts, in error standard deviations, that both normal densities
      underflow to 0, where the passes on the log scale (see Details)
      broke down as well (the first few rows named and how many more; the
      remedy depends on whether they lie near the line of the other rows
      (or of every row, where they are half the data or more): other
      starting values, or the rows checked and corrected or removed);
      an expert that lost every observation (try other starting values); a
      gate whose log-odds grew over the passes until they overflow (use a
      larger \code{lambda}, or \code{standardize = TRUE} where it is
      off).  Experts that fit the data exactly, so
      that the error standard deviation is 0, are reported as such: exact
      means that every row's residual from the closer expert is at the
      rounding of the numbers it is computed from, so a response far from
      0 (\code{y + 1e8}) or a single far-out row is never taken for an
      exact fit of the rest.}
    \item{The methods}{check their arguments before any work, each error
      naming the argument: \code{type} must be one of the listed kinds
      (partial names are accepted); \code{newdata} must hold every
      variable of the formula (a variable missing from it is not taken
      from elsewhere) with the classes and levels of the fit's data and no
      infinite values, or, for a fit from a matrix, be a numeric matrix
      with the fit's columns (matched by name when it has column names);
      \code{y} goes only with \code{type = "posterior"} and new data; rows
      with missing values follow \code{na.action}.  Asked for a quantity
      that a broken fit cannot give (means from non-finite coefficients,
      posterior weights with a zero error standard deviation),
      \code{fitted}, \code{residuals} and \code{predict} stop with an error
      that names the cause.}
  }
}
\value{
  An object of class \code{"ridge_moe"}, a list with, every number on the
  scale of the data, the components below.  Every component is present
  whatever the fit's course, \code{NULL} where it does not apply.  Names
  (of these components, and of those of every object the package returns)
  follow one convention: a name that \code{\link{lm}}, \code{\link{glm}},
  \code{htest} or \pkg{glmnet} gives its own results keeps its
  dots (\code{fitted.values}, \code{na.action}, \code{p.value},
  \code{lambda.min}), as do the names built on one of them
  (\code{fitted.experts}, \code{residuals.experts}, \code{lambda.aside});
  every other name is in snake_case (\code{gate_split}, \code{gate_prob});
  no name mixes the two.
  \item{coefficients}{the \eqn{p \times 2}{p x 2} matrix of expert
    coefficients, rows named by covariate, columns \code{expert1} and
    \code{expert2}; \code{coef(fit, "experts")}.  \code{coef(fit)} is the
    vector of every parameter, named and ordered as \code{vcov(fit)}
    names them (\code{expert1:x}, \dots, \code{expert2:x}, \dots,
    \code{sigma}, \code{gate:x}, \dots), so that \code{coef(fit) /
    sqrt(diag(vcov(fit)))} are the z values.}
  \item{gate}{the gate's log-odds coefficients (of expert 1 against
    expert 2), whole, as \code{coef(fit, "gate")} gives them: where the
    columns of \code{x} span the constant (an intercept column, or a full
    set of dummies), one per column, named by covariate, so that
    \code{plogis(model.matrix(fit) \%*\% coef(fit, "gate"))} is the gate's
    probability of expert 1; otherwise the gate's own intercept
    \eqn{\alpha} first, as \code{"(gate intercept)"}, then the slopes
    \eqn{\gamma}.  Where a column of \code{x} is itself named
    \code{"(gate intercept)"}, the column keeps its name and the gate's
    own intercept takes the first of \code{"(gate intercept).1"},
    \code{"(gate intercept).2"}, \dots that no column has, as
    \code{\link{make.unique}} makes names unique; \code{coef()},
    \code{vcov()} and \code{confint()} name it alike.}
  \item{gate_split}{the gate as the routine parametrises it, a list of
    \code{intercept} (\eqn{\alpha}, recovered: see Details) and
    \code{coef} (\eqn{\gamma}); where the columns span the constant the
    likelihood determines only \eqn{\gamma + \alpha w}{gamma + alpha w}
    (with \eqn{x w = 1}), which is \code{gate}.  \code{start = fit}
    starts another fit from it.}
  \item{sigma}{the common error sd \eqn{\sigma}, recovered (see Details);
    also \code{sigma(fit)}.}
  \item{loglik}{the observed-data log-likelihood of the mixture,
    unpenalised; also \code{logLik(fit)}, with \code{df} and \code{nobs}.}
  \item{objective}{the penalised objective that the EM increases,
    \code{loglik} minus \eqn{\frac{\lambda}{2}(\alpha^2 +
    \|\gamma\|^2)}{(lambda/2)(alpha^2 + |gamma|^2)} with \eqn{\alpha} and
    \eqn{\gamma} on the routine's scale.}
  \item{df}{the number of free parameters: \eqn{3p + 2}, less one when the
    columns of \code{x} span the constant.}
  \item{posterior}{the \eqn{n \times 2}{n x 2} matrix of posterior
    probabilities of the experts.}
  \item{gate_prob}{the \eqn{n \times 2}{n x 2} matrix of gate
    probabilities \eqn{\pi(x)}, \eqn{1 - \pi(x)}{1 - pi(x)}.}
  \item{cluster}{the expert (1 or 2) of larger posterior probability.}
  \item{converged, decrement}{the stationarity verdict and the Newton
    decrement behind it (see Details).}
  \item{fitted.values}{the mixture's mean \eqn{\pi(x) x^\top\beta_1 + (1 -
    \pi(x)) x^\top\beta_2}{pi(x) x'beta1 + (1 - pi(x)) x'beta2} (plus the
    offset, if there is one), what \code{fitted(fit)} gives.}
  \item{fitted.experts}{the \eqn{n \times 2}{n x 2} matrix of each
    expert's fitted values \code{x \%*\% coefficients} (plus the offset,
    if there is one); rows named as the data's.}
  \item{residuals}{the response less \code{fitted.values}, one per
    observation used; \code{residuals(fit)} is
    \code{naresid(fit$na.action, fit$residuals)}, as for \code{\link{lm}}.}
  \item{residuals.experts}{the \eqn{n \times 2}{n x 2} matrix of the
    response less each expert's fitted values; \code{residuals(fit,
    "experts")}.}
  \item{start}{the starting values of the returned fit, a list of
    \code{beta1}, \code{beta2}, \code{gate_intercept}, \code{gate_coef}
    and \code{sigma}.  Given back as \code{start} they reproduce the
    fit in one run.}
  \item{starts}{a data frame with one row per start: \code{start} (its
    number), \code{kind} (\code{"default"}, \code{"given"},
    \code{"tail"}, the screen's tail split when it won the short runs, or
    \code{"random"}), \code{run} (\code{"full"}, to \code{control$tol},
    or \code{"short"}, to \code{control$start_tol}; see Details),
    \code{objective} (the penalised log-likelihood it reached),
    \code{loglik}, \code{converged} (\code{NA} for a short run, which is
    not tested), \code{error} (why a start failed, \code{""} otherwise)
    and \code{chosen}.}
  \item{lambda}{the penalty.}
  \item{control}{the complete control list used, as
    \code{\link{ridge_moe_control}()} returns it.}
  \item{iter}{\code{list(calls, passes, bound)}: the routine calls of the
    returned fit and the EM passes they made, at most
    \code{control$maxit}.  The routine returns no count, and a call may
    stop on its tolerance before its limit, so a call's passes are known
    only where they are proven: a call granted one pass makes it, and a
    final call from a stationary point whose results are, to the bit,
    those of one pass from its start (one further pass, run to tell,
    which is not counted) made one.  Any other call counts its limit, and
    \code{bound} is then \code{TRUE}: \code{passes} is an upper bound,
    and \code{print} says \dQuote{at most} (see Details,
    \emph{Acceleration}).  For a log-scale fit also \code{log_passes},
    the passes made in R, counted exactly, which \code{passes} counts
    with the routine's passes before the call that broke down.}
  \item{path}{\code{"routine"}, or \code{"log-scale"} for a fit made by
    EM passes on the log scale where a routine call broke down on rows
    beyond the densities' range (see Details).}
  \item{far_rows}{\code{NULL}, or the rows whose weighted densities
    underflowed in the routine's E-step at one of the log-scale passes,
    for a log-scale fit or a fit that broke down on the log scale too:
    their positions among the rows fitted, named by the data's row names
    (or positions in the data).}
  \item{standardize}{whether the data were standardised.}
  \item{n, p}{the number of observations used and of covariates.}
  \item{na.action}{what \code{na.action} removed, if anything.}
  \item{failure}{\code{NULL}, or the message that names why the fit broke
    down (see Failures).}
  \item{verdict}{the fit's verdict, which its warnings, \code{print},
    \code{summary}, \code{vcov}, \code{confint}, \code{predict}'s
    intervals, the bootstrap, the mixture test and \code{cv_ridge_moe}
    read: a list of \code{state}, \code{condition} (\code{"stationary"},
    \code{"not stationary"}, \code{"degenerate"} or \code{"failed"}),
    \code{cause} (\code{NULL} for none), \code{sentence} (what the
    warning says, with the remedy that works) and \code{inference}
    (whether standard errors are given).  A fit that is not stationary
    names its cause: \code{"wall"} (see Details, \emph{The wall}),
    \code{"recovery"} (\eqn{\sigma} and the gate intercept not
    recovered), \code{"saddle"} (the two experts are one line, where EM
    cannot separate them: several starts can), \code{"unmoved"} (no
    trial of the gate's step was accepted), \code{"rounding"} (the
    columns span the constant and \code{lambda} is below the rounding of
    the gate's Newton matrix, about \eqn{10^{-8} n/4}{1e-8 n / 4}, so its
    information is singular in doubles however close the fit is) or
    \code{"passes"} (the run ended short of the stationary point: a
    larger \code{maxit} helps).  A stationary fit has the cause
    \code{"wall"} where its gate probabilities reach 0 or 1.  Every
    stationary fit enters the tables of the bootstrap and the mixture test
    as a \code{"usable"} replicate; \code{cv_ridge_moe} chooses only a
    penalty whose fit is stationary with no cause.}
  \item{degenerate}{\code{NULL}, or a one-line description of why the fit
    is degenerate (see Failures): the expert, its effective rows and the
    rows it rests on, or the collapse of \eqn{\sigma}.  No inference is
    to be drawn from a degenerate fit.}
  \item{wall}{\code{NULL} when no gate probability is exactly 0 or 1;
    otherwise a list: \code{rows} (the rows at the wall), \code{ladder}
    (a data frame of the penalties tried from the fit's start:
    \code{lambda}, \code{loglik}, \code{stationary}), \code{lambda} (the
    smallest of them whose fit is stationary off the wall, or \code{NA})
    and \code{message} (the warning).  See Details, The wall.}
  \item{offset}{the offset of each observation used (formula method with
    an \code{offset()} term; \code{NULL} otherwise).}
  \item{y}{the response (\code{keep.response = TRUE}; \code{NULL}
    otherwise).}
  \item{terms, xlevels, contrasts}{(formula method; \code{NULL} for a fit
    from a matrix) what \code{predict} needs to build the model matrix of
    new data.}
  \item{model}{the model frame (formula method, \code{model = TRUE};
    \code{NULL} otherwise).}
  \item{call}{the matched call.}
  \item{internal}{what the methods read on the routine's scale, which no
    user needs to: \code{information} (the observed information of the
    penalised log-likelihood at the estimate, on the scale the routine saw,
    in the order \code{beta1}, \code{beta2}, \code{sigma}, the gate
    intercept, the gate slopes, which \code{vcov()} inverts; \code{NULL}
    when the fit ended non-finite), \code{scaling} (the centres, scales,
    response scale and span vector \eqn{w} of the map to that scale) and
    \code{screen} (when the start was computed from the data, a data frame
    of the screened splits: \code{split}, \code{objective} after 5
    passes, \code{dropped}, why a split was not run, and \code{chosen};
    \code{NULL} otherwise) and \code{problem}, the rest of the problem the
    fit was solved on: \code{x}, the design (\code{keep.data = TRUE};
    \code{NULL} otherwise), \code{theta}, the estimate on the routine's
    scale, and \code{span}, \eqn{w} on that scale.}
  Methods: \code{\link[=print.ridge_moe]{print}}, \code{coef},
  \code{fitted}, \code{residuals}, \code{predict}, \code{sigma},
  \code{logLik}, \code{nobs}, \code{model.frame}, \code{model.matrix},
  \code{terms}, \code{formula}, \code{\link[=plot.ridge_moe]{plot}}, and
  through \code{logLik} \code{AIC} and \code{BIC}.  The posterior
  probabilities are a field and a \code{predict} type, not a new generic,
  so that nothing masks \pkg{flexmix}'s \code{posterior()} or
  \code{clusters()}.
}
\seealso{
  \code{\link{print.ridge_moe}} for the methods;
  \code{\link{cv_ridge_moe}} to choose \code{lambda};
  \code{\link{ridge_moe_control}} for the control list;
  \code{\link{quorvane_defaults}} for the evidence behind the defaults;
  \code{\link{lm}}, whose
  conventions for formulas and missing values the function follows.
}
\examples{
## two regimes: expert 1 rises, expert 2 falls; the gate favours
## expert 1 for large x
set.seed(1)
n <- 200
x <- runif(n, 0, 10)
from1 <- runif(n) < plogis(-3 + 0.6 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = 0.7)

fit <- ridge_moe(y ~ x, data = data.frame(x, y))
fit
coef(fit)              # every parameter, as vcov() names them
coef(fit, "experts")
coef(fit, "gate")
coef(fit) / sqrt(diag(vcov(fit)))   # z values
sigma(fit)
logLik(fit)
fit$converged
head(fitted(fit))
predict(fit, data.frame(x = c(1, 9)), type = "gate")

## the same fit from a matrix, with explicit settings
X <- cbind("(Intercept)" = 1, x = x)
fit2 <- ridge_moe(X, y, lambda = 0.03,
                  control = ridge_moe_control(tol = 1e-12, maxit = 1000))
identical(coef(fit2), coef(fit))

## eight starts; set.seed() makes the random ones reproducible
set.seed(2)
fit8 <- ridge_moe(y ~ x, data = data.frame(x, y), nstart = 8)
fit8$starts
fit8$internal$screen

## on two local worker processes, with the same result
if (requireNamespace("future.apply", quietly = TRUE)) {
    old <- future::plan(future::multisession, workers = 2)
    set.seed(2)
    fit8p <- ridge_moe(y ~ x, data = data.frame(x, y), nstart = 8)
    future::plan(old)
    identical(coef(fit8p), coef(fit8))
}

## the routine's own parametrisation of the gate: its own intercept and
## one slope per column, of which only gate_split$coef + intercept * w
## (here w = (1, 0), the intercept column) is determined
fit3 <- ridge_moe(X, y, standardize = FALSE)
fit3$gate_split
coef(fit3, "gate")

## starting values: some of them, or another fit
fit4 <- ridge_moe(y ~ x, data = data.frame(x, y),
                  start = list(beta1 = c(1, 1), beta2 = c(9, -1)))
fit5 <- ridge_moe(y ~ x, data = data.frame(x, y), lambda = 0.3, start = fit)

## a bad argument stops before anything is computed
try(ridge_moe(X, y, start = list(sigma = -1)))
}
\keyword{regression}
\keyword{models}
