# The fit object made from the numbers of one routine call (R/numbers.R)
# on the problem (R/problem.R); the request and the pipeline that joins
# them are in R/refit.R, the verdict in R/verdict.R.
#
# Fields of a "ridge_moe" fit (every number on the data's own scale; every
# field is present whatever the fit's course, NULL where it does not
# apply; ?ridge_moe documents them):
#   coefficients    p x 2, the experts (expert1 is gate class 0), what
#                   coef(fit, "experts") gives; coef(fit) is the vector of
#                   every reported parameter, as vcov() names them
#   gate            the gate's log-odds coefficients whole: one per column
#                   of x where the columns span the constant (x w = 1),
#                   so that plogis(x %*% gate) is the gate; otherwise the
#                   gate's own intercept "(gate intercept)" first
#   gate_split      list(intercept, coef): the routine's parametrisation,
#                   its own intercept c and one slope per column g, of
#                   which the likelihood sees only g + c w where the
#                   columns span the constant (gate_whole(), R/methods.R)
#   sigma           the common error sd
#   loglik, df      the mixture's log-likelihood, unpenalised, and its
#                   degrees of freedom
#   objective       loglik - lambda/2 (c~^2 + |gate~|^2), the penalty on the
#                   routine's scale, where lambda acts
#   posterior       n x 2 posterior weights; cluster, 1 or 2 by the larger
#   gate_prob       n x 2 gate probabilities (kept so that predict() and
#                   fitted() need no copy of x)
#   converged, decrement   the stationarity test and the Newton decrement
#   fitted.values   the mixture's mean q0 mu1 + q1 mu2, what fitted() gives
#   fitted.experts  n x 2, each expert's mean
#   residuals       the response less the mixture's mean (as lm's, without
#                   the na.exclude padding that residuals() adds)
#   residuals.experts  n x 2, the response less each expert's mean
#   y               the response (keep.response = TRUE, the default); for
#                   formula fits with model = TRUE (the default) also
#   model           the model frame, which model.frame() returns
#   start           the starting values as given or computed, on the data's
#                   scale (a list that `start =` takes again)
#   iter            list(calls, passes, bound): the routine calls of the
#                   chosen start's run and the passes they made, a bound
#                   where `bound` (R/accelerate.R)
#   path            which passes made the fit: "routine" (the compiled
#                   routine's, accelerated or not) or "log-scale" (EM
#                   passes on the log scale in R, R/logscale.R, where a
#                   routine call broke down on rows beyond the densities'
#                   range)
#   far_rows        those rows (a log-scale fit, or one that broke down on
#                   the log scale too; NULL otherwise): their
#                   positions among the fit's rows, named by the data's
#                   row names (or positions in the data)
#   starts          data frame, one row per start (R/multistart.R): start,
#                   kind, objective, loglik, converged, error, chosen
#   lambda, control, standardize, n, p, na.action, call; terms, xlevels,
#   contrasts for formula fits.
#   failure         why the fit broke down (R/diagnose.R)
#   degenerate      why an expert is degenerate (R/degenerate.R)
#   verdict         the fit's condition and its sentence (R/verdict.R)
#   wall            the gate at probabilities 0 or 1 (R/wall.R)
#   offset          the formula's offset, which fitted.values and
#                   fitted.experts include (the routine fits y - offset)
#   internal        what the methods read on the routine's scale:
#                   information (the penalised observed information in
#                   theta order), scaling (R/problem.R), screen (data
#                   frame of the default start's screen, R/start.R: split,
#                   objective, dropped, chosen) and problem, the rest of
#                   the problem the fit was solved on: x (the design as
#                   fitted, n x p on the data's scale; NULL with
#                   keep.data = FALSE), theta (the reported parameters
#                   taken to the routine's scale, where the inference
#                   evaluates the likelihood; within rounding of the
#                   run's own) and span (w~ on that scale).  fit_problem() (R/data.R)
#                   is the one way the methods read them.


# The fit object, assembled here and nowhere else, from the numbers `num`
# of the chosen run (routine_numbers(), R/numbers.R) on the problem `prob`
# of the checked request `req` (R/refit.R): `start` is the start that ran,
# on the data's scale, `starts` the table of every start and `screen` the
# default start's screen (NULL for a given start).  With `report` the
# verdict's warnings are given (R/verdict.R).
fit_object <- function(num, req, prob, start, starts, screen, report)
{
    x <- req$x
    scaling <- prob$scaling
    n <- nrow(x)
    p <- ncol(x)
    rnames <- req$rnames
    experts <- c("expert1", "expert2")
    theta <- unpack_theta(theta_to_original(numbers_theta(num), scaling), p)
    beta <- theta$beta
    dimnames(beta) <- list(req$xnames, experts)
    gate <- setNames(theta$gate, req$xnames)
    means <- x %*% beta
    res_experts <- req$y_fit - means
    if (!is.null(req$offset)) means <- means + req$offset
    dimnames(means) <- list(rnames, experts)
    dimnames(res_experts) <- list(rnames, experts)
    named <- function(m) {
        if (is.null(m)) m <- matrix(NaN, n, 2L)
        dimnames(m) <- list(rnames, experts)
        m
    }
    posterior <- named(num$posterior)
    gate_prob <- named(num$gate_prob)
    cluster <- 1L + (posterior[, 2L] > posterior[, 1L])
    names(cluster) <- rnames
    # The data's density is the routine's divided by s_y in every row.
    loglik <- num$loglik - n * log(scaling$y_scale)
    split <- list(intercept = theta$c, coef = gate)
    fitted <- mixture_mean(gate_prob, means)
    y <- if (req$keep_response) setNames(req$y, rnames)
    form <- req$formula
    # Every component is present whatever the fit's course, NULL where it
    # does not apply (list() keeps NULL entries); judge_fit() fills in
    # degenerate and verdict.
    fit <- list(coefficients = beta,
                gate = gate_whole(split, scaling$span),
                gate_split = split,
                sigma = theta$sigma,
                loglik = loglik,
                objective = loglik - (num$loglik - num$objective),
                df = theta_length(p) - (!is.null(req$facts$span)),
                posterior = posterior,
                gate_prob = gate_prob,
                cluster = cluster,
                converged = num$converged,
                decrement = num$decrement,
                fitted.values = fitted,
                fitted.experts = means,
                residuals = setNames(req$y - fitted, rnames),
                residuals.experts = res_experts,
                start = start,
                iter = num$iter,
                path = if (is.null(num$path)) "routine" else num$path,
                far_rows = far_rows(num$far_rows, rnames, req$labels),
                starts = starts,
                lambda = req$lambda,
                control = req$control,
                standardize = scaling$standardize,
                n = n,
                p = p,
                na.action = req$na_action,
                failure = num$failure,
                degenerate = NULL,
                verdict = NULL,
                wall = num$wall,
                offset = req$offset,
                y = y,
                terms = form$terms,
                xlevels = if (!is.null(form))
                    model_xlevels(form$terms, form$frame),
                contrasts = form$contrasts,
                model = if (isTRUE(form$model)) form$frame,
                call = req$call,
                internal = list(information = num$information,
                                scaling = scaling, screen = screen,
                                problem = list(
                                    x = if (req$keep_data) x,
                                    theta = theta_to_routine(
                                        pack_theta(beta, theta$sigma,
                                                   theta$c, gate), scaling),
                                    span = prob$span)))
    fit <- structure(fit, class = "ridge_moe")
    # degenerate fits and the verdict (R/verdict.R)
    judge_fit(fit, num, x, req$y_fit, req$labels, report)
}

# The rows beyond the densities' range of a log-scale fit, as fit$far_rows
# keeps them: positions among the fit's rows, named by the data's row
# names, else by their positions in the data (NULL for none).
far_rows <- function(rows, rnames, labels)
{
    if (!length(rows)) return(NULL)
    rows <- as.integer(rows)
    setNames(rows, if (!is.null(rnames)) rnames[rows] else labels[rows])
}
