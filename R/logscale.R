# EM passes on the log scale, computed in R, for the fits whose routine
# call breaks down because some row lies beyond the range of the normal
# densities.
#
# The routine's E-step weights each expert's normal density by its gate
# probability and divides by their sum; a row about 38.6 error sds or more
# from both experts (less where a gate probability is small) has both
# weighted densities underflow to 0, its responsibilities are 0/0 and the
# call ends with NaN coefficients.  The same pass on the log scale is
# finite for every row: the responsibilities are a log-sum-exp of the two
# log terms (the row kernel, R/rows.R), and a far row goes to the expert
# nearer to it in log terms as it should.  The rest of the pass is the
# routine's: each expert's weighted least squares, the gate's penalised
# Newton steps (log_gate_update(), whose steps are damped by halving
# rather than the routine's quarters), the common sd from the refitted
# experts, and the routine's change measure and its test against
# control$tol.  The gate's probabilities and their logarithms come from
# one exponential each (as in the kernel), so none of them rounds to 0 or
# 1 in the log-likelihood.
#
# These passes take the place of the routine only where its call broke
# down on such a row (log_scale_numbers(), called by fit_numbers(),
# R/numbers.R): every fit that the routine completes is the routine's.
# From the last finite point (the start of the call that broke: the fit's
# start, or the accelerated drive's point), the passes run as the drive
# runs the routine (R/accelerate.R): plain passes, the same Newton steps,
# more plain passes where they stop short, and the passes left of
# control$maxit to the tolerance.  The arithmetic is R's and BLAS's,
# deterministic, with no random number: the same R build, BLAS and libm
# give the same bits on every plan; the bits are not the routine's.

# The numbers of a fit whose routine run `num` broke down, continued on the
# log scale from `from` (a start on the routine's scale, in its split of
# the gate) with the passes left, `passes`.  Returns `num` unchanged where
# the passes meet no row beyond the densities' range (the breakdown had
# another cause, which the routine's numbers tell), and with far_rows
# where they end non-finite themselves; otherwise the numbers of the
# log-scale fit, with path
# "log-scale", far_rows (the rows beyond the range at some pass, in row
# order) and iter counting the routine's calls and passes before the call
# that broke and the passes made here.
log_scale_numbers <- function(prob, from, num, control, passes, posterior,
                              information, before)
{
    if (passes < 1L) return(num)
    state <- list(beta = cbind(from$beta1, from$beta2), sigma = from$sigma,
                  c = from$gate_intercept, gate = as.double(from$gate_coef))
    if (!all(is.finite(unlist(state))) || !(state$sigma > 0)) return(num)
    run <- if (isTRUE(control$accelerate) && information)
        log_drive(prob, state, control, passes, posterior)
    else {
        em <- log_passes(prob, state, control, passes)
        list(em = em, numbers = if (em$finite)
            numbers_at(prob, em$state, posterior, information),
            far = em$far, passes = em$passes)
    }
    if (!length(run$far)) return(num)
    # broken down on the log scale too: the routine's numbers, which the
    # diagnosis reads, with the rows met beyond the range
    if (is.null(run$numbers) || !finite_fit(run$numbers)) {
        num$far_rows <- run$far
        return(num)
    }
    res <- run$numbers
    res$path <- "log-scale"
    res$far_rows <- run$far
    res$iter <- list(calls = before$calls, passes = before$passes + run$passes,
                     bound = before$bound, log_passes = run$passes)
    res$call <- num$call
    res
}

# The accelerated drive on the log scale: plain passes (first_passes of
# them; a point stationary there goes on in plain passes to the
# tolerance), Newton steps from the point reached (newton_from(),
# R/accelerate.R), plain passes doubling from plain_passes where the steps
# stop short, and once a Newton point is stationary to newton_target the
# passes left to the tolerance.  Returns the numbers at the last state,
# the rows met beyond the range and the passes made.
log_drive <- function(prob, state, control, budget, posterior)
{
    made <- 0L
    far <- integer()
    step_passes <- function(state, m) {
        em <- log_passes(prob, state, control, m)
        made <<- made + em$passes
        far <<- sort(union(far, em$far))
        em
    }
    done <- function(state) list(numbers = numbers_at(prob, state, posterior,
                                                     TRUE),
                                 far = far, passes = made)
    # Passes that end non-finite from a point (an expert's least squares
    # turned singular, as where it rests on one far row) leave that point:
    # the fit where the point is stationary, otherwise no fit.
    broke <- function(state) {
        num <- numbers_at(prob, state, FALSE, TRUE)
        if (usable_point(num) && isTRUE(num$converged)) done(state)
        else list(far = far, passes = made)
    }
    em <- step_passes(state, min(budget, first_passes))
    if (!em$finite) return(broke(state))
    if (made >= budget) return(done(em$state))
    num <- numbers_at(prob, em$state, FALSE, TRUE)
    if (!usable_point(num)) return(done(em$state))
    # stationary already: on to the tolerance, as the drive goes on
    if (isTRUE(num$converged)) {
        if (!em$stopped) {
            last <- em$state
            em <- step_passes(last, budget - made)
            if (!em$finite) return(broke(last))
        }
        return(done(em$state))
    }
    point <- numbers_point(num)
    more <- plain_passes
    repeat {
        drive_check(list(tick = NULL, prob = prob), point)
        step <- newton_from(prob, point)
        point <- step$point
        if (step$done || made + more >= budget) break
        em <- step_passes(state_of_point(point), more)
        if (!em$finite) return(broke(state_of_point(point)))
        num <- numbers_at(prob, em$state, FALSE, TRUE)
        if (!usable_point(num)) return(done(em$state))
        point <- numbers_point(num)
        more <- 2L * more
    }
    state <- state_of_point(point)
    if (made < budget) {
        em <- step_passes(state, budget - made)
        if (!em$finite) return(broke(state))
        state <- em$state
    }
    done(state)
}

# A drive point's theta as the state of the passes.
state_of_point <- function(point)
{
    s <- start_from_theta(point$theta)
    list(beta = cbind(s$beta1, s$beta2), sigma = s$sigma,
         c = s$gate_intercept, gate = s$gate_coef)
}

# Up to `m` log-scale passes from `state` (beta p x 2, sigma, c, gate),
# ending after the first whose change meets control$tol (or is NaN, as the
# routine ends).  Returns the last state, the passes made, whether the
# test ended them (stopped), whether the state is finite, and the rows
# whose weighted densities underflow in the routine's E-step at some
# pass's start.
log_passes <- function(prob, state, control, m)
{
    x <- prob$x
    z <- cbind(1, x)
    y <- prob$y
    far <- integer()
    made <- 0L
    stopped <- FALSE
    while (made < m) {
        pass <- log_pass(x, z, y, state, prob$lambda, control)
        made <- made + 1L
        if (length(pass$far)) far <- union(far, pass$far)
        state <- pass$state
        if (is.nan(pass$change) || pass$change <= control$tol) {
            stopped <- TRUE
            break
        }
    }
    list(state = state, passes = made, stopped = stopped,
         finite = all(is.finite(unlist(state))) && state$sigma > 0,
         far = sort(far))
}

# One EM pass on the log scale from `state`, with the gate's design z =
# (1, x): the new state, the routine's change measure and the rows beyond
# the densities' range at `state`.
log_pass <- function(x, z, y, state, lambda, control)
{
    n <- length(y)
    beta <- state$beta
    sigma <- state$sigma
    lin <- x %*% cbind(beta, state$gate)
    eta <- state$c + lin[, 3L]
    tm <- row_terms(lin[, 1L], lin[, 2L], eta, y, sigma, weights = TRUE,
                    logs = TRUE)
    far <- beyond_range(tm, y - lin[, 1L], y - lin[, 2L], eta, sigma)
    w1 <- tm$w1
    w2 <- tm$w2
    rm(tm, lin)
    beta_new <- cbind(weighted_ls(x, y, w1), weighted_ls(x, y, w2))
    gate <- log_gate_update(z, w1, w2, state$c, state$gate, eta, lambda,
                            control)
    r1 <- y - x %*% beta_new[, 1L]
    r2 <- y - x %*% beta_new[, 2L]
    sigma_new <- sqrt(sum(w1 * r1 * r1 + w2 * r2 * r2) / n)
    change <- ((sigma_new - sigma)^2 + sum((beta_new - beta)^2)) + gate$change
    list(state = list(beta = beta_new, sigma = sigma_new, c = gate$c,
                      gate = gate$gate),
         change = change, far = far)
}

# The rows whose weighted densities both underflow in the routine's
# E-step at this point: the densities as dnorm() gives them to the routine,
# times its gate probabilities exp(eta) / (1 + exp(eta)) and 1 minus that.
# Only rows whose larger log term lies near the underflow (below -700) can
# be such rows; the others are not evaluated.
beyond_range <- function(tm, r1, r2, eta, sigma)
{
    cand <- which(pmax(tm$a1, tm$a2) < -700)
    if (!length(cand)) return(integer())
    e <- exp(eta[cand])
    q0 <- e / (1 + e)
    d1 <- stats::dnorm(r1[cand], 0, sigma) * q0
    d2 <- stats::dnorm(r2[cand], 0, sigma) * (1 - q0)
    cand[which(d1 + d2 == 0)]
}

# The weighted least-squares coefficients of y on x with weights w, from
# the normal equations as the routine forms them (X'WX b = X'Wy); NaN where
# they are singular.
weighted_ls <- function(x, y, w)
{
    b <- tryCatch(solve(crossprod(x * sqrt(w)), crossprod(x, w * y)[, 1L]),
                  error = function(e) NULL)
    if (is.null(b)) rep(NaN, ncol(x)) else as.vector(b)
}

# The gate's update of one pass from the intercept c and slopes `gate`
# (whose linear predictor is `eta`) with the pass's responsibilities w1,
# w2; `z` is the gate's design (1, x).  The Newton system is the routine's
# (the gradient of the gating log-likelihood of the responsibilities less
# lambda times the parameters, the weighted cross products plus lambda on
# the diagonal), and so are the trials' limit (control$maxit_inner) and
# their end (a change of at most control$tol, or NaN).  The steps are
# Newton's own, halved until the penalised gating log-likelihood does not
# fall, rather than the routine's quarter steps shrinking fourfold: in R
# each trial costs a pass over the rows, and full steps reach the same
# maximiser of the pass in two or three trials where quarter steps need
# all twenty.  Every trial's probabilities come from e = exp(-|eta|):
#     w1 log q0 + w2 log q1 = w1 eta - (w1 + w2) (max(eta, 0) + log1p(e)),
# with max(eta, 0) = (eta + |eta|) / 2 exactly, and the gradient's q0 and
# the matrix's weights q0 q1 = e / (1 + e)^2 (the same on either side of
# 0).  Returns the accepted intercept and slopes and the change of the
# last trial.
log_gate_update <- function(z, w1, w2, c, gate, eta, lambda, control)
{
    theta <- c(c, gate)
    limit <- control$maxit_inner
    if (limit < 1L) return(list(c = c, gate = gate, change = 0))
    ws <- w1 + w2
    # the penalised gating log-likelihood at a predictor, with the
    # exponentials that the direction there reuses
    at <- function(eta, theta) {
        a <- abs(eta)
        e <- exp(-a)
        ll <- sum(w1 * eta) - sum(ws * ((eta + a) * 0.5 + log1p(e)))
        list(eta = eta, e = e, objective = ll - lambda / 2 * sum(theta^2))
    }
    direction <- function(t, theta) {
        big <- 1 / (1 + t$e)
        q0 <- t$e * big
        up <- which(t$eta > 0)
        q0[up] <- big[up]
        hess <- crossprod(z * sqrt(t$e * big * big))
        diag(hess) <- diag(hess) + lambda
        grad <- crossprod(z, w1 - q0)[, 1L] - lambda * theta
        d <- tryCatch(solve(hess, grad), error = function(e) NULL)
        if (is.null(d)) rep(NaN, length(grad)) else d
    }
    cur <- at(eta, theta)
    delta <- direction(cur, theta)
    change <- 0
    step <- 1
    for (k in seq_len(limit)) {
        trial <- theta + step * delta
        t <- at(as.vector(z %*% trial), trial)
        change <- sum((trial[-1L] - theta[-1L])^2) + (trial[1L] - theta[1L])^2
        conv <- is.nan(change) || change <= control$tol
        if (!is.nan(t$objective) && t$objective >= cur$objective) {
            theta <- trial
            cur <- t
            step <- 1
            if (conv) break
            delta <- direction(cur, theta)
        } else {
            if (conv) break
            step <- step / 2
        }
    }
    list(c = theta[1L], gate = theta[-1L], change = change)
}

# The note of print() and summary() on a fit that the log-scale passes
# made: which path made it and the rows beyond the densities' range (the
# first few named, fit$far_rows keeps them all).  Nothing for the
# routine's fits.
print_path_note <- function(x)
{
    if (!identical(x$path, "log-scale")) return(invisible())
    rows <- x$far_rows
    k <- length(rows)
    cat(strwrap(paste0(
        "Fitted by EM passes on the log scale in R: the compiled routine ",
        "broke down because ",
        name_rows(row_labels(names(rows), NULL, k)),
        if (k == 1L) " lies" else " lie", " beyond the range of its normal ",
        "densities (both weighted densities underflow to 0); ",
        "fit$far_rows lists ", if (k == 1L) "it" else paste("all", k),
        "."), exdent = 2L), sep = "\n")
    invisible()
}
