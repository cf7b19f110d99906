# EM accelerated around the routine: plain passes, then Newton steps on the
# penalised log-likelihood with its analytic information, then one final
# call of the routine from the point they reach.
#
# EM converges linearly, at the rate of the fraction of information that
# the missing memberships hold, so where the two regimes are close or the
# gate is weak a fit needs thousands of passes.  Near the optimum the
# penalised observed information J (R/information.R) is positive definite
# and Newton's method, theta + J^-1 s with s the score, converges
# quadratically from where EM has brought the fit.  The routine takes sigma
# and the gate intercept c as its start and returns neither, so after each
# call they are recovered (numbers_after_call(), R/recover.R), which also
# gives the score and J at the returned point.
#
# The drive:
#   1. one plain call of first_passes passes (all of control$maxit when
#      that is fewer); a fit stationary there (the package's test,
#      decrement_limit in R/numbers.R) on which the routine stopped on its
#      tolerance (stopped_on_tol()) is returned as it is: the same call and
#      bits as a single call of every pass; a fit stationary there but not
#      stopped goes on in one plain call of the passes left, from the point
#      reached, to the tolerance, as a single call would, and is not
#      accelerated;
#   2. Newton steps from the last call's point, each accepted only when
#      J is positive definite, sigma stays positive, the gate's linear
#      predictor stays within +-wall_eta on every row (beyond it the gate's
#      probabilities round towards 0 and 1 and the routine's gate step
#      freezes) and the penalised log-likelihood does not fall below the
#      current point's, which is at least the last plain pass's; a
#      rejected full step is halved once;
#   3. where the steps stop short of that (a step rejected, or the steps
#      used up), a plain call of more passes from the current point (their
#      number doubling from plain_passes), then 2 again;
#   4. once a Newton point is stationary to within newton_target, the
#      final call of the routine from it, with the passes left of
#      control$maxit and control$tol, whose outputs are the fit.
# SQUAREM-type extrapolation over the map "k passes, then the recovery"
# costs a call and a recovery per evaluation and needed 108 to 355 of them
# on a close-lines design of 10^4 rows; the Newton steps need a handful,
# each one pass over the rows for the likelihood, score and information,
# with no package beyond R itself.
#
# Every pass the routine makes counts against control$maxit: the calls are
# granted first_passes, then plain_passes, 2 plain_passes, ..., and the
# final call the rest.  A call may stop early on its tolerance and the
# routine returns no count, so the passes granted bound those made; a
# final call from a stationary point (a Newton point, or the first call's
# when it is stationary already) usually needs one, and one more pass
# from its start proves it (one_pass_enough()), so that fit$iter counts the
# passes the fit needed rather than the budget (that pass aside, which
# may exceed control$maxit by one).  Between calls the drive checks that
# the call that started it still runs (a job of an abandoned call stops)
# and, in the user's own call, reports progress through progressr.

first_passes <- 30L
plain_passes <- 25L
newton_target <- 1e-9
newton_steps <- 30L
damp_first <- 1e-3
damp_tries <- 8L
wall_eta <- 30

# The fit's routine call, accelerated.  `prob` is the problem (R/problem.R),
# `start` a start on the routine's scale, `control` the control list and
# `posterior` whether the numbers of a call returned as the fit keep the
# posterior.  Returns out (the final call's output buffers, as
# run_routine() returns them), start and passes (the start that call was
# made from and the passes it was granted), iter (list(calls, passes,
# bound): the routine calls and the passes they made, an upper bound
# where `bound`, see drive_result()) and numbers
# (numbers_after_call() of the final call when the drive already formed
# them, otherwise NULL).
accelerated_routine <- function(prob, start, control, posterior = FALSE)
{
    budget <- control$maxit
    control$accelerate <- FALSE
    drive <- list(prob = prob, control = control, posterior = posterior,
                  budget = budget, calls = 0L, passes = 0L, made = 0L,
                  unproven = 0L, tick = NULL)
    # With no gate trial allowed (maxit_inner = 0) the routine's fixed
    # points hold the gate at its start, which Newton steps would not: the
    # first call is then given every pass.
    first <- drive_call(drive, start, if (control$maxit_inner < 1L) budget
                                      else min(budget, first_passes))
    drive <- first$drive
    num <- first$numbers
    if (drive$passes >= budget || !finite_fit(num)) return(drive_result(first))
    if (isTRUE(num$converged) && usable_point(num)) {
        probe <- stopped_on_tol(drive, first)
        if (probe$stopped) return(drive_result(first, probe$drive))
        # Stationary already: plain passes on to the tolerance, as one call
        # would go on, from the point reached.
        drive <- probe$drive
        if (drive$passes < budget)
            return(drive_result(drive_call(drive, point_start(
                numbers_point(num)), budget - drive$passes,
                numbers = FALSE), count = TRUE))
        return(drive_result(first, drive))
    }
    # A point whose sigma and c could not be recovered gives no step: the
    # fit is then the single call of every pass, as without acceleration
    # (the one case in which the passes granted, both calls counted,
    # exceed control$maxit).
    if (!usable_point(num))
        return(drive_result(drive_call(drive, start, budget)))
    drive$tick <- drive_progress(budget, prob$job)
    point <- numbers_point(num)
    more <- plain_passes
    repeat {
        drive_check(drive, point)
        step <- newton_from(prob, point)
        point <- step$point
        if (step$done || drive$passes + more >= budget) break
        # short of stationary: plain passes from the current point
        call <- drive_call(drive, point_start(point), more)
        drive <- call$drive
        if (!finite_fit(call$numbers) || !usable_point(call$numbers))
            return(drive_result(call))
        point <- numbers_point(call$numbers)
        more <- 2L * more
    }
    drive_check(drive, point)
    final <- drive_call(drive, point_start(point), budget - drive$passes,
                        numbers = FALSE)
    final$drive$tick <- NULL
    drive_result(final, count = TRUE)
}

# One plain call of `passes` passes from `start`, counted, with the
# numbers recovered from it (unless `numbers` is FALSE: the final call's
# are formed by fit_numbers()).
drive_call <- function(drive, start, passes, numbers = TRUE)
{
    ctl <- drive$control
    ctl$maxit <- as.integer(passes)
    # every start reaches the routine in its own split of the gate, where
    # the recovery of c after the call holds (routine_split(), R/numbers.R)
    start <- routine_split(start, drive$prob$span)
    out <- run_routine(drive$prob$y, drive$prob$x, start, drive$prob$lambda,
                       ctl, job = drive$prob$job)
    out$control <- ctl
    drive$calls <- drive$calls + 1L
    drive$passes <- drive$passes + ctl$maxit
    drive$made <- drive$made + max(ctl$maxit, 0L)
    # a call granted one pass makes it; one granted more may stop early
    if (ctl$maxit > 1L) drive$unproven <- drive$unproven + 1L
    if (!is.null(drive$tick))
        drive$tick(amount = ctl$maxit,
                   message = paste0("routine passes ", drive$passes, " of ",
                                    drive$budget))
    num <- if (numbers)
        numbers_after_call(drive$prob, out, start, drive$posterior, TRUE)
    list(drive = drive, out = out, start = start, passes = ctl$maxit,
         numbers = num)
}

# The drive's result from `call`, counted by `drive` (the call's own
# unless later calls were made).  iter$passes sums the passes granted to
# the calls, but those of a final call from a stationary point (`count`)
# where one_pass_enough() proves them; `bound` is TRUE where some call's count
# is not proven, so that passes is a bound.  `before` counts the calls
# before `call`: the passes granted to them (granted), made (made, a
# bound where `bound`), for a fit that goes on from `call`'s start on the
# log scale (R/logscale.R).
drive_result <- function(call, drive = call$drive, count = FALSE)
{
    own <- max(call$passes, 0L)
    unproven <- call$passes > 1L
    if (count && unproven && one_pass_enough(call)) {
        drive$made <- drive$made - own + 1L
        drive$unproven <- drive$unproven - 1L
        own <- 1L
        unproven <- FALSE
    }
    list(out = call$out, start = call$start, passes = call$passes,
         numbers = call$numbers,
         iter = list(calls = drive$calls, passes = drive$made,
                     bound = drive$unproven > 0L),
         before = list(granted = drive$passes - call$passes,
                       made = drive$made - own,
                       bound = drive$unproven - unproven > 0L))
}

# Whether `call`, granted more than one pass, needed only one: the
# routine writes its results once, when it stops, so a call whose results
# are bit for bit those of one pass from the same start needed one pass
# (any later pass changed no bit).  That one pass is run here, in
# process; it is not counted in fit$iter, and is the one pass beyond
# control$maxit that the routine may make for a fit.
one_pass_enough <- function(call)
{
    drive <- call$drive
    ctl <- call$out$control
    ctl$maxit <- 1L
    one <- run_routine(drive$prob$y, drive$prob$x, call$start,
                       drive$prob$lambda, ctl, fork = FALSE)
    same <- function(a, b) identical(a, b, num.eq = FALSE)
    same(one$out_beta, call$out$out_beta) &&
        same(one$out_gate_coef, call$out$out_gate_coef)
}

# Whether the first call stopped on control$tol before its last pass: one
# more pass from its point (sigma and c recovered) changes the experts and
# the gate by a summed square of at most tol.  The routine's own test also
# counts sigma and c, whose recovered values differ from its own by less
# than the pass's change, so a call that ran out of passes a pass or two
# short of its test can also pass this one; either way the call's point is
# then as near the optimum as a single call's.  The pass is counted.
stopped_on_tol <- function(drive, call)
{
    ctl <- drive$control
    ctl$maxit <- 1L
    num <- call$numbers
    start <- routine_split(point_start(numbers_point(num)), drive$prob$span)
    out <- run_routine(drive$prob$y, drive$prob$x, start, drive$prob$lambda,
                       ctl, fork = FALSE)
    drive$calls <- drive$calls + 1L
    drive$passes <- drive$passes + 1L
    drive$made <- drive$made + 1L
    change <- sum((out$out_beta - call$out$out_beta)^2) +
        sum((out$out_gate_coef - call$out$out_gate_coef)^2)
    list(stopped = is.finite(change) && change <= ctl$tol, drive = drive)
}

# Whether the numbers of a call give a point to step from: finite, with
# sigma and c recovered and the score and information formed.
usable_point <- function(num)
    finite_fit(num) && is.null(num$cause) && !is.null(num$score) &&
        !is.null(num$information)

# A point of the drive: theta (beta1, beta2, sigma, c, gate on the
# routine's scale) with its penalised log-likelihood, score, information
# and decrement.
numbers_point <- function(num)
    list(theta = c(num$beta, num$sigma, num$c, num$gate),
         objective = num$objective, score = num$score,
         info = num$information, decrement = num$decrement)

point_start <- function(point) start_from_theta(point$theta)

# Newton steps from `point` until it is stationary to newton_target, no
# step is accepted or newton_steps are made.  Where J is not positive
# definite, or its full step is rejected, the step is damped in the manner
# of Levenberg and Marquardt, J + mu D with D the magnitudes of J's
# diagonal, mu rising tenfold from damp_first until a step is accepted (at
# most damp_tries of them), and falling tenfold after an accepted one: far
# from the optimum the steps turn towards the scaled gradient, near it
# they are Newton's.  Returns the point reached and whether it is
# stationary (done).
newton_from <- function(prob, point)
{
    mu <- 0
    for (k in seq_len(newton_steps)) {
        if (is.finite(point$decrement) &&
            point$decrement <= newton_target) break
        new <- NULL
        for (attempt in seq_len(damp_tries)) {
            step <- newton_direction(point, mu)
            if (!is.null(step)) {
                new <- evaluate_point(prob, point$theta + step)
                if (!is.null(new) && new$objective >= point$objective) break
                new <- NULL
            }
            mu <- if (mu == 0) damp_first else 10 * mu
        }
        if (is.null(new)) break
        point <- new
        mu <- if (mu <= damp_first) 0 else mu / 10
    }
    list(point = point,
         done = is.finite(point$decrement) &&
             point$decrement <= newton_target)
}

# (J + mu D)^-1 s through its Cholesky factor; NULL where that matrix is
# not positive definite.
newton_direction <- function(point, mu)
{
    info <- point$info
    if (any(!is.finite(point$score)) || any(!is.finite(info)))
        return(NULL)
    if (mu > 0) {
        d <- abs(diag(info))
        d <- pmax(d, 1e-12 * max(d))
        diag(info) <- diag(info) + mu * d
    }
    R <- tryCatch(chol(info), error = function(e) NULL)
    if (is.null(R)) return(NULL)
    step <- backsolve(R, backsolve(R, point$score, transpose = TRUE))
    if (any(!is.finite(step))) return(NULL)
    step
}

# The point at theta: NULL where sigma is not positive, the gate's linear
# predictor leaves +-wall_eta or the likelihood is not finite; otherwise
# its objective, score, information and decrement from one pass over the
# rows.
evaluate_point <- function(prob, theta)
{
    p <- prob$p
    s <- start_from_theta(theta)
    if (!is.finite(s$sigma) || s$sigma <= 0) return(NULL)
    lin <- prob$x %*% cbind(s$beta1, s$beta2, s$gate_coef)
    eta <- range(lin[, 3L]) + s$gate_intercept
    if (any(!is.finite(eta)) || max(abs(eta)) > wall_eta) return(NULL)
    pass <- row_pass(prob, lin, s$sigma, s$gate_intercept, s$gate_coef,
                     information = TRUE)
    if (!is.finite(pass$loglik)) return(NULL)
    list(theta = theta,
         objective = penalised_objective(pass$loglik, s$gate_intercept,
                                         s$gate_coef, prob$lambda),
         score = pass$score, info = pass$info,
         decrement = newton_decrement(pass$score, pass$info))
}

# Between calls: the job of a call that has ended stops here (R/dispatch.R),
# and an interrupt of the user's own call is taken here as anywhere in R.
drive_check <- function(drive, point)
{
    if (call_ended(drive$prob$job))
        stop("the call that started this fit has ended", call. = FALSE)
    if (!is.null(drive$tick))
        drive$tick(amount = 0, message = paste0(
            "routine passes ", drive$passes, " of ", drive$budget,
            ", Newton decrement ", format(point$decrement, digits = 3L)))
    invisible()
}

# A progressor over the passes of the budget, in the user's own call only:
# never inside a job of run_jobs() (R/dispatch.R), whose jobs tick per job,
# and only with progressr installed (it reports only where the user asked).
drive_progress <- function(budget, job)
{
    if (in_job(job) || !requireNamespace("progressr", quietly = TRUE))
        return(NULL)
    progressr::progressor(steps = budget, label = "accelerated fit",
                          envir = parent.frame())
}
