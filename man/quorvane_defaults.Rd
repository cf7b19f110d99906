\name{quorvane_defaults}
\alias{quorvane_defaults}
\title{The Default Fit on Real Data: the Evidence}
\description{
  How the default call \code{ridge_moe(formula, data)} compares, on 17 real
  data sets from R and installed packages, with the best fits that
  \pkg{flexmix} and many starts of this package find for the same model.
  The table is the output of \code{bench/calibration/defaults_table.R} in the
  package's sources, which reruns it.
}
\details{
  Model: two linear experts with one common error standard deviation and
  a logistic gate on the same covariates (an intercept column included).
  Columns of the table:
  \describe{
    \item{n}{the number of complete rows.}
    \item{default}{the log-likelihood of \code{ridge_moe(formula, data)}
      (penalty 0.03 on the standardised scale, the screened start).}
    \item{lambda = 1}{the same call with the earlier default penalty 1.}
    \item{flexmix}{the best of 10 \code{flexmix()} fits (seeds 1 to 10,
      flexmix's default control) with \code{FLXMRglmfix(varFix = TRUE)}
      experts and an \code{FLXPmultinom} gate on the same covariates.}
    \item{near 0}{\code{ridge_moe(formula, data, lambda = 1e-8, nstart =
      20)}, seed 1.}
    \item{best}{the larger of \code{flexmix} and \code{near 0}, and where
      it lies: \code{interior}, or \code{wall} when some gate probability
      is exactly 0 or 1 (for flexmix: a gate linear predictor past 36),
      or \code{degenerate} when an expert's posterior sum is below
      \eqn{p + 1}.}
    \item{gap}{\code{best} minus \code{default}.}
    \item{speed}{flexmix's time for its 10 starts divided by the default
      call's (the median of 3 runs), from one run on a shared machine.}
  }
  A star marks a fit that is not stationary (its Newton decrement above
  0.01, see \code{\link{ridge_moe}}), a \code{w} one whose gate reaches
  probabilities of exactly 0 or 1.

  \tabular{lrrrrrrlrr}{
    data \tab n \tab default \tab lambda = 1 \tab flexmix \tab near 0 \tab best \tab where \tab gap \tab speed \cr
    faithful \tab 272 \tab -851.56 \tab -855.07 \tab -851.35 \tab -851.35 \tab -851.35 \tab interior \tab 0.21 \tab 29.1 \cr
    mcycle \tab 133 \tab -645.68 \tab -655.89 \tab -680.71 \tab -644.92\eqn{^*}{*}w \tab -644.92 \tab wall \tab 0.76 \tab 11.6 \cr
    NOdata \tab 88 \tab 116.62 \tab 116.62 \tab 116.62 \tab 116.62 \tab 116.62 \tab interior \tab 0.00 \tab 5.5 \cr
    iris \tab 150 \tab -50.22 \tab -51.87 \tab -50.22 \tab -50.22 \tab -50.22 \tab interior \tab 0.01 \tab 8.8 \cr
    women \tab 15 \tab -9.20 \tab -11.82 \tab -8.60 \tab -8.28\eqn{^*}{*}w \tab -8.28 \tab wall \tab 0.92 \tab 25.4 \cr
    airquality \tab 116 \tab -497.61 \tab -500.81 \tab -497.59 \tab -497.59 \tab -497.59 \tab interior \tab 0.02 \tab 7.0 \cr
    mtcars \tab 32 \tab -66.32 \tab -67.28 \tab -64.30 \tab -65.57\eqn{^*}{*}w \tab -64.30 \tab wall \tab 2.02 \tab 6.8 \cr
    cars \tab 50 \tab -199.27 \tab -199.64 \tab -199.28 \tab -199.27 \tab -199.27 \tab interior \tab 0.00 \tab 7.7 \cr
    Boston \tab 506 \tab -1452.95 \tab -1454.11 \tab -1452.96 \tab -1452.95 \tab -1452.95 \tab interior \tab 0.01 \tab 25.8 \cr
    trees \tab 31 \tab -68.84 \tab -70.40 \tab -68.80 \tab -68.78 \tab -68.78 \tab interior \tab 0.06 \tab 6.9 \cr
    stackloss \tab 21 \tab -38.02 \tab -38.65 \tab -27.27 \tab -38.02 \tab -27.27 \tab wall \tab 10.75 \tab 15.3 \cr
    tonedata \tab 150 \tab 107.87 \tab 107.87 \tab 107.87 \tab 107.87 \tab 107.87 \tab interior \tab 0.00 \tab 3.8 \cr
    swiss \tab 47 \tab -163.82 \tab -163.84 \tab -163.37 \tab -163.36 \tab -163.36 \tab interior \tab 0.46 \tab 12.7 \cr
    LifeCycleSavings \tab 50 \tab -127.09 \tab -131.20 \tab -127.10 \tab -127.09 \tab -127.09 \tab interior \tab 0.00 \tab 9.3 \cr
    GAGurine \tab 314 \tab -924.25 \tab -933.93 \tab -923.73 \tab -923.72w \tab -923.72 \tab wall \tab 0.53 \tab 16.2 \cr
    longley \tab 16 \tab -10.29 \tab -11.67 \tab -12.66 \tab -10.22 \tab -10.22 \tab interior \tab 0.07 \tab 11.9 \cr
    pressure \tab 19 \tab -2.89 \tab -6.09 \tab -1.63 \tab -1.62\eqn{^*}{*}w \tab -1.62 \tab wall \tab 1.27 \tab 27.6 \cr
  }

  The default fit is stationary on all 17 sets and within 1
  log-likelihood unit of the best optimum on all 11 whose best optimum
  is interior (its largest gap there 0.46, swiss).  The earlier default
  \code{lambda = 1} was 1.2 to 4.1 units short on 7 of those 11 and up to
  11 units short in all; with \code{lambda = 0.01} or less the default
  fit of mcycle reaches the wall.  Where the best optimum lies at the
  wall (mcycle, women, mtcars, stackloss, GAGurine, pressure), the data
  pull the gate towards a perfect separation of the experts; the
  likelihood there grows as the gate steepens without bound, and the
  near-zero fits stop at the wall, mostly short of a stationary point.  The
  default stops short of it, at a stationary fit 0.5 to 2 units lower
  (stackloss: 10.8 units, flexmix's fit giving an expert five rows of
  21 for four coefficients).  The median of the speed ratios was 11.6.

  The formulas: faithful \code{waiting ~ eruptions}; mcycle (\pkg{MASS})
  \code{accel ~ times}; NOdata (\pkg{mixtools}) \code{Equivalence ~ NO};
  iris \code{Sepal.Width ~ Sepal.Length}; women \code{weight ~ height};
  airquality \code{Ozone ~ Temp} on the complete rows; mtcars \code{mpg ~
  wt + hp}; cars \code{dist ~ speed}; Boston (\pkg{MASS}) \code{medv ~
  lstat + rm}; trees \code{Volume ~ Girth + Height}; stackloss
  \code{stack.loss ~ Air.Flow + Water.Temp + Acid.Conc.}; tonedata
  (\pkg{mixtools}) \code{tuned ~ stretchratio}; swiss \code{Fertility ~
  Education + Agriculture}; LifeCycleSavings \code{sr ~ pop15 + ddpi};
  GAGurine (\pkg{MASS}) \code{GAG ~ Age}; longley \code{Employed ~ GNP};
  pressure \code{log(pressure) ~ temperature}.
}
\seealso{
  \code{\link{ridge_moe}}, \code{\link{cv_ridge_moe}}.
}
\keyword{models}
