# What one routine call on the problem yields.
#
# The stages: moe_problem() builds the problem once (design, response,
# scaling, span, penalty, control); refit() (R/refit.R) runs it from a
# start through fit_numbers(), which calls the routine through
# run_routine() (R/routine.R), which forks a long fit so that it can be
# interrupted, and numbers_after_call() forms each row's expert means and
# gate predictor once, for the recovery of sigma and c (R/recover.R) and
# one chunked pass (row_pass) that gives the log-likelihood, the posterior
# and the information.  Short runs (the screen, random starts run short)
# take that pass without the posterior and the information.

# What one routine call yields, as one record: every field is listed
# here, and the functions that fill some of them in later name only these.
# All on the routine's scale.
#   beta         p x 2, the experts' coefficients the routine returned
#   gate         the gate's p slopes it returned
#   sigma, c     the sd and gate intercept recovered from them
#                (R/recover.R); NaN where there are none
#   loglik       the log-likelihood, unpenalised; NaN where not formed
#   objective    the penalised log-likelihood (penalised_objective())
#   converged    the stationarity test (decrement <= decrement_limit)
#   decrement    the Newton decrement s'J^-1 s (NaN where not formed)
#   cause        "recovery" where sigma and c could not be recovered
#   posterior, gate_prob   n x 2 posterior weights and gate probabilities,
#                where the run was asked to keep them
#   score, information     the penalised score and observed information
#                J in theta order (R/information.R), for full runs
#   start        the start of the run in the routine's split of the gate
#                (routine_split()), which the verdict compares the gate with
#   iter         list(calls, passes): the routine calls of the run and the
#                passes granted to them (fit_numbers()); log_passes, the
#                passes on the log scale, for a fit continued there
#   call         list(start, passes, from_start, before): the last call's
#                start and passes, whether that start is the fit's own and
#                the passes granted before it, from which a failed fit is
#                diagnosed (fit_numbers())
#   path         "log-scale" for numbers of the log-scale passes
#                (R/logscale.R), NULL for the routine's
#   far_rows     the rows met beyond the densities' range (R/logscale.R)
#   failure      why the fit broke down (diagnose_failure(), finish_fit())
#   wall         the gate at the wall (gate_wall(), finish_fit())
#   unmoved      why the gate never left its start (gate_unmoved(),
#                judge_fit())
routine_numbers <- function(beta, gate, sigma = NaN, c = NaN, loglik = NaN,
                            objective = NaN, converged = FALSE,
                            decrement = NaN)
    list(beta = beta, gate = gate, sigma = sigma, c = c, loglik = loglik,
         objective = objective, converged = converged, decrement = decrement,
         cause = NULL, posterior = NULL, gate_prob = NULL, score = NULL,
         information = NULL, start = NULL, iter = NULL, call = NULL,
         path = NULL, far_rows = NULL, failure = NULL, wall = NULL,
         unmoved = NULL)

# Converged: the returned parameters are finite, the penalised observed
# information J is positive definite there, and the Newton decrement
# s'J^-1 s of the score s is at most this, a point within about 0.1
# standard errors of a stationary one.  The decrement does not depend on
# the parametrisation, so it reads the same on either scale.
decrement_limit <- 0.01

# The routine run from `start` (a list of beta1, beta2, gate_intercept,
# gate_coef, sigma on the routine's scale) and the numbers recovered from
# its last call: one call, or with control$accelerate the accelerated
# drive (R/accelerate.R).  `posterior = TRUE` keeps the n x 2 posterior
# weights and gate probabilities too; `information = FALSE` stops at the
# objective, for short runs that are only compared (no convergence test),
# and runs one plain call.  The numbers (routine_numbers()) carry start,
# iter (the calls and the passes made, a bound where iter$bound,
# R/accelerate.R) and call (the start and passes of the last call, from
# which a failed fit is diagnosed, whether that start is the fit's own and
# the passes granted before it).  A call that broke down is continued by
# EM passes on the log scale (R/logscale.R) where some row lies beyond the
# densities' range: those numbers carry path "log-scale" and far_rows.
fit_numbers <- function(prob, start, control = prob$control,
                        posterior = FALSE, information = TRUE)
{
    start <- routine_split(start, prob$span)
    if (!isTRUE(control$accelerate) || !information) {
        out <- run_routine(prob$y, prob$x, start, prob$lambda, control,
                           job = prob$job)
        out$control <- control
        num <- numbers_after_call(prob, out, start, posterior, information)
        num$start <- start
        # the routine returns no count: a call granted more than one pass
        # may have stopped early, so its budget is a bound
        num$iter <- list(calls = 1L, passes = max(control$maxit, 0L),
                         bound = control$maxit > 1L)
        num$call <- list(start = start, passes = control$maxit,
                         from_start = TRUE, before = 0L)
        if (broke_down(num)) {
            num <- log_scale_numbers(prob, start, num, control,
                                     control$maxit, posterior, information,
                                     list(calls = 1L, passes = 0L,
                                          bound = FALSE))
            num$start <- start
        }
        return(num)
    }
    # The accelerated drive (R/accelerate.R): its final call's numbers,
    # formed here unless the drive formed them already.
    run <- accelerated_routine(prob, start, control, posterior)
    num <- run$numbers
    if (is.null(num))
        num <- numbers_after_call(prob, run$out, run$start, posterior, TRUE)
    num$start <- start
    num$iter <- run$iter
    num$call <- list(start = run$start, passes = run$passes,
                     from_start = identical(run$start, start),
                     before = run$before$granted)
    # A call that broke down is continued on the log scale from its own
    # start, the drive's last finite point, with the passes left.
    if (broke_down(num)) {
        before <- num$call$before
        num <- log_scale_numbers(prob, run$start, num, control,
                                 control$maxit - before, posterior, TRUE,
                                 list(calls = run$iter$calls,
                                      passes = run$before$made,
                                      bound = run$before$bound))
        num$start <- start
    }
    num
}

# Whether the routine's call broke down: its coefficients are not finite
# (the routine ends on the first pass whose change is NaN).
broke_down <- function(num)
    any(!is.finite(num$beta)) || any(!is.finite(num$gate))

# A start on the routine's scale in the routine's own split of the gate.
# Where the columns span the constant (x w = 1), the likelihood sees the
# gate only through h = g + c w, and of the splits of h the penalty is
# least at c = w'g, where the routine's fixed points lie (R/recover.R):
# that split, c = w'h / (1 + w'w), replaces the given one, and a start
# already there is kept bit for bit.
routine_split <- function(start, span)
{
    if (is.null(span)) return(start)
    g <- start$gate_coef
    c <- start$gate_intercept
    if (c == sum(span * g)) return(start)
    h <- g + c * span
    c_new <- sum(span * h) / (1 + sum(span * span))
    start$gate_coef <- h - c_new * span
    start$gate_intercept <- sum(span * start$gate_coef)
    start
}

# What follows the routine's call: the experts' means and the gate's
# predictor formed once for every row (one n x 3 product), from which the
# sd and gate intercept are recovered; then one chunked pass over the rows
# for the log-likelihood and, as asked, the posterior and the information.
numbers_after_call <- function(prob, out, start, posterior, information)
{
    p <- prob$p
    beta <- matrix(out$out_beta, p, 2L, byrow = TRUE)
    gate <- out$out_gate_coef
    res <- routine_numbers(beta, gate)
    if (any(!is.finite(beta)) || any(!is.finite(gate))) return(res)
    lin <- prob$x %*% cbind(beta, gate)
    rec <- sigma_intercept_after(prob, out, start, lin)
    # Experts that fit the data exactly drive the sd to 0 and the
    # likelihood to infinity (exact_fit(), R/degenerate.R), where the
    # recovery has no root to find.
    if (exact_fit(prob$x, prob$y, beta, rec$sigma, prob$y_rms)) {
        res$c <- rec$c
        res$sigma <- 0
        res$loglik <- res$objective <- Inf
        return(res)
    }
    # No root of the recovery's equations was found: the iterate is no
    # answer, and the fit says so (recovery_message()).
    if (!rec$converged) {
        res$cause <- "recovery"
        return(res)
    }
    res$c <- rec$c
    res$sigma <- rec$sigma
    numbers_pass(prob, res, lin, posterior, information)
}

# The numbers at a point whose experts `beta`, gate slopes `gate`, sd and
# intercept are those of `res`, from their rows' products `lin` (n x 3):
# the log-likelihood and objective, and as asked the posterior and the
# stationarity test with its score and information.
numbers_pass <- function(prob, res, lin, posterior, information)
{
    gate <- res$gate
    information <- information && is.finite(res$sigma) && res$sigma > 0
    pass <- row_pass(prob, lin, res$sigma, res$c, gate, posterior,
                     information)
    rm(lin)
    res$loglik <- pass$loglik
    res$objective <- penalised_objective(pass$loglik, res$c, gate,
                                         prob$lambda)
    if (posterior) res[c("posterior", "gate_prob")] <- pass[c("posterior", "prob")]
    if (!information || !is.finite(res$loglik)) return(res)
    res$decrement <- newton_decrement(pass$score, pass$info)
    res$score <- pass$score
    res$information <- pass$info
    res$converged <- is.finite(res$decrement) &&
        res$decrement <= decrement_limit
    res
}

# The numbers at a state of the log-scale passes (R/logscale.R), whose sd
# and intercept are its own: as numbers_after_call() forms them after the
# recovery.
numbers_at <- function(prob, state, posterior, information)
{
    beta <- matrix(as.double(state$beta), prob$p, 2L)
    gate <- as.double(state$gate)
    res <- routine_numbers(beta, gate, sigma = as.double(state$sigma),
                           c = as.double(state$c))
    if (exact_fit(prob$x, prob$y, beta, res$sigma, prob$y_rms)) {
        res$sigma <- 0
        res$loglik <- res$objective <- Inf
        return(res)
    }
    numbers_pass(prob, res, prob$x %*% cbind(beta, gate), posterior,
                 information)
}

# The routine's own sd and gate intercept after its call `out` from
# `start`, which it keeps to itself.  Where it made no pass (a pass limit
# of 0 or no row) they are the start's; where no gate trial was accepted
# (its gate is the start's, bit for bit, as with an inner limit of 0) c is
# the start's and the sd solves its own equation at that c; otherwise both
# are recovered from the fixed-point equations (R/recover.R).  The limits
# are those of the call (fit_numbers() records them in `out`).
sigma_intercept_after <- function(prob, out, start, lin)
{
    control <- if (!is.null(out$control)) out$control else prob$control
    if (control$maxit <= 0L || prob$n == 0L)
        return(list(sigma = start$sigma, c = start$gate_intercept,
                    iterations = 0L, converged = TRUE))
    frozen <- identical(out$out_gate_coef, as.double(start$gate_coef),
                        num.eq = FALSE)
    recover_sigma_intercept(lin, prob$y, out$out_gate_coef, prob$lambda,
                            span = prob$span, sigma = start$sigma,
                            c = start$gate_intercept, fix_c = frozen)
}

# The one pass over the rows (the row kernel's, R/rows.R), in chunks of
# `chunk` rows, from their expert means and gate predictor `lin` (n x 3,
# the slopes' part of the predictor without c): the log-likelihood, and as
# asked the posterior weights and gate probabilities (n x 2 each) and the
# score and penalised information on the routine's scale.
row_pass <- function(prob, lin, sigma, c, gate, posterior = FALSE,
                     information = FALSE, chunk = 8192L)
    rows_pass(prob$x, prob$y, list(gate = gate, c = c, sigma = sigma),
              c(if (posterior) "posterior", if (information) "information"),
              lin = lin, lambda = prob$lambda, chunk = chunk)

# The posterior and gate probabilities of numbers `num` fitted to `prob`,
# for a fit whose run did not keep them.
posterior_of <- function(prob, num)
{
    lin <- prob$x %*% cbind(num$beta, num$gate)
    pass <- row_pass(prob, lin, num$sigma, num$c, num$gate, posterior = TRUE)
    list(posterior = pass$posterior, gate_prob = pass$prob)
}

# s'J^-1 s through the Cholesky factor of J; NaN unless J is finite and
# positive definite.
newton_decrement <- function(score, info)
{
    if (any(!is.finite(score)) || any(!is.finite(info))) return(NaN)
    R <- tryCatch(chol(info), error = function(e) NULL)
    if (is.null(R)) return(NaN)
    z <- backsolve(R, score, transpose = TRUE)
    sum(z * z)
}

# Whether the routine's numbers describe a proper fit: finite
# coefficients, a positive sd and a finite likelihood.
finite_fit <- function(num)
    all(is.finite(num$beta)) && all(is.finite(num$gate)) &&
        is.finite(num$sigma) && num$sigma > 0 && is.finite(num$c) &&
        is.finite(num$loglik)
