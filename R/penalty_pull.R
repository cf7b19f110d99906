# Uncertainty of a fit: the one rule that withholds it, and the pieces
# every report of it is built from (the covariance of the penalised
# estimate, its sandwich, and the penalty's pull with the interval for the
# unpenalised parameter).
#
# All of it is computed on the routine's scale, where the penalty acts, in
# theta order theta = (beta1, beta2, sigma, c, gate), and carried to the
# reported parameters by the linear map L A (R/summary.R).  With J the
# penalised observed information the fit keeps, the unpenalised one is
#     I = J - lambda D,   D the identity on (c, gate) and 0 elsewhere,
# and at a stationary point of the penalised log-likelihood the score of
# the unpenalised one is s = lambda D theta.  One Newton step of the
# unpenalised log-likelihood from the estimate moves it by
#     delta = I^-1 s = I^-1 lambda D theta,
# the penalty's pull; theta + delta is the one-step debiased estimate,
# whose covariance is I^-1 (the maximum-likelihood estimate's, to first
# order).  The penalised estimate's own sampling covariance is the
# sandwich J^-1 I J^-1 (the score's variance estimated by I).
#
# Where the columns of x span the constant (x~ w~ = 1 on the routine's
# scale), the likelihood does not move along u = (0, 0, 0, 1, -w~): I is
# singular in that one direction, which the reported parameters do not see
# (L A u = 0).  The pull and the covariance then use I + k u u' (k > 0), whose
# inverse is the pseudo-inverse of I plus u u' / k; the extra term vanishes
# under L A.  At the penalised maximum s is orthogonal to u (c~ = w~'g~), so
# the move is the Newton step of the identified parameters.

# A pull beyond this many standard errors is reported: a bias of half a
# standard error lowers the coverage of a 95% Wald interval to about 92%.
pull_limit <- 0.5

# The one rule for every report of uncertainty: NULL when the fit may
# carry standard errors, otherwise the reason, in one line, why it may not.
inference_barrier <- function(fit)
{
    if (!finite_fit(list(beta = fit$coefficients, gate = fit$gate_split$coef,
                         sigma = fit$sigma, c = fit$gate_split$intercept,
                         loglik = fit$loglik)))
        return(paste0("the fit ended with non-finite coefficients or a zero ",
                      "error sd; see its print() for the cause"))
    if (!is.null(reason <- degenerate_reason(fit)))
        return(paste0("the fit is degenerate: ", reason))
    if (!isTRUE(fit$converged) && is.character(fit$unmoved))
        return(paste0("the fit is not at a stationary point of its penalised ",
                      "likelihood: ", fit$unmoved))
    if (!isTRUE(fit$converged))
        return(paste0("the fit is not at a stationary point of its penalised ",
                      "likelihood (",
                      if (!is.finite(fit$decrement))
                          "its information is not positive definite there"
                      else paste0("Newton decrement ",
                                  format(fit$decrement, digits = 3L), " > ",
                                  decrement_limit),
                      "); refit with a larger control$maxit or other ",
                      "starting values"))
    NULL
}

# The warning of a method that reports uncertainty where the rule withholds
# it: the reason and what is NA.
warn_barrier <- function(reason, what)
    warning(reason, ": ", what, " NA", call. = FALSE)

# sqrt(diag(L M L')) with each row of L divided by its largest entry
# first and the root multiplied back after: data on scales past 1e154
# have variances that doubles cannot hold but standard errors they can.
mapped_se <- function(L, M)
{
    s <- apply(abs(L), 1L, max)
    s[!(s > 0) | !is.finite(s)] <- 1
    B <- L / s
    s * sqrt(pmax(rowSums((B %*% M) * B), 0))
}

# Everything the reports of uncertainty need, for the reported parameters:
#   estimate   the estimates (shown whatever the rule says)
#   barrier    NULL or the reason why there is no inference
#   V          covariance of the penalised estimate, J^-1 mapped
#   se         its standard errors, formed without the squares of the
#              data's scales (mapped_se()), so finite wherever they are
#   sandwich   its sampling covariance J^-1 I J^-1 mapped
#   move       the penalty's pull, L A I^-1 lambda D theta
#   Vu         the covariance of the one-step debiased estimate, I^-1 mapped
#   unpenalised  NULL or why move and Vu are NA
#   debiased, Vd  the estimate after `steps` Newton steps of the
#              unpenalised log-likelihood and its covariance (the inverse
#              information where the last step starts); for steps = 1 the
#              one-step estimate + move and Vu
#   unpenalised_steps  NULL or why the further steps give NA
#   Vtheta     the covariance of theta on the data's scale, A J^-1 A'
inference_parts <- function(object, env, steps = 1L)
{
    rp <- reported_parameters(object)
    nm <- names(rp$estimate)
    k <- length(nm)
    na_cov <- matrix(NA_real_, k, k, dimnames = list(nm, nm))
    m <- 3L * object$p + 2L
    out <- list(estimate = rp$estimate, barrier = inference_barrier(object),
                V = na_cov, se = setNames(rep(NA_real_, k), nm),
                sandwich = na_cov,
                move = setNames(rep(NA_real_, k), nm), Vu = na_cov,
                debiased = setNames(rep(NA_real_, k), nm), Vd = na_cov,
                unpenalised = NULL, unpenalised_steps = NULL,
                Vtheta = matrix(NA_real_, m, m))
    if (!is.null(out$barrier)) {
        out$unpenalised <- out$barrier
        return(out)
    }
    inf <- routine_information(object, env)
    J <- inf$J
    R <- tryCatch(chol(J), error = function(e) NULL)
    if (is.null(R)) {
        out$barrier <- out$unpenalised <- paste0(
            "the observed information of the penalised log-likelihood is not ",
            "positive definite at the estimate, so the fit is not at a maximum")
        return(out)
    }
    sym <- function(M) { M <- (M + t(M)) / 2; dimnames(M) <- list(nm, nm); M }
    Jinv <- chol2inv(R)
    LA <- rp$L %*% inf$A
    out$V <- sym(LA %*% Jinv %*% t(LA))
    out$se <- setNames(mapped_se(LA, Jinv), nm)
    out$Vtheta <- inf$A %*% Jinv %*% t(inf$A)
    out$Vtheta <- (out$Vtheta + t(out$Vtheta)) / 2
    p <- object$p
    g <- 2L * p + 1L + seq_len(p + 1L)
    lambda <- object$lambda
    I <- J
    diag(I)[g] <- diag(I)[g] - lambda
    out$sandwich <- sym(LA %*% Jinv %*% I %*% Jinv %*% t(LA))

    theta <- theta_to_routine(c(object$coefficients, object$sigma,
                                object$gate_split$intercept,
                                object$gate_split$coef),
                              object$scaling)
    s <- double(m)
    s[g] <- lambda * theta[g]
    w <- object$scaling$span
    augment <- if (!is.null(w) && any(w != 0)) {
        u <- double(m)
        u[2L * p + 2L] <- 1
        u[2L * p + 2L + seq_len(p)] <- -w * object$scaling$scale
        u <- u / sqrt(sum(u * u))
        function(I) I + mean(abs(diag(I))) * tcrossprod(u)
    } else identity
    Ru <- tryCatch(chol(augment(I)), error = function(e) NULL)
    if (is.null(Ru) || !all(is.finite(Ru))) {
        out$unpenalised <- paste0(
            "the observed information of the log-likelihood without the ",
            "penalty is not positive definite at the estimate: the data ",
            "alone do not determine the parameters there")
        return(out)
    }
    Iinv <- chol2inv(Ru)
    step <- as.vector(Iinv %*% s)
    out$move <- setNames(as.vector(LA %*% step), nm)
    out$Vu <- sym(LA %*% Iinv %*% t(LA))
    out$debiased <- out$estimate + out$move
    out$Vd <- out$Vu
    # Further Newton steps of the unpenalised log-likelihood, each from the
    # end of the last, with its score and information computed there from
    # the data; the covariance is that of the last step's start.
    for (i in seq_len(steps - 1L)) {
        theta <- theta + step
        at <- unpenalised_at(object, env, theta, augment)
        if (is.character(at)) {
            out$debiased[] <- NA_real_
            out$Vd[] <- NA_real_
            out$unpenalised_steps <- at
            return(out)
        }
        step <- as.vector(at$Iinv %*% at$score)
        out$Vd <- sym(LA %*% at$Iinv %*% t(LA))
    }
    if (steps > 1L) {
        th <- theta_to_original(theta + step, object$scaling)
        out$debiased <- setNames(as.vector(rp$L %*% th), nm)
    }
    out
}

# The score and the inverse (augmented) information of the unpenalised
# log-likelihood at theta on the routine's scale, from the fit's data; or
# why there are none.
unpenalised_at <- function(object, env, theta, augment)
{
    p <- object$p
    if (!all(is.finite(theta)) || !(theta[2L * p + 1L] > 0))
        return(paste0("the Newton steps of the unpenalised log-likelihood ",
                      "left the parameter space"))
    w <- working_scale(object, env)
    inf <- moe_information(w$x, w$y, beta = matrix(theta[seq_len(2L * p)], p),
                           sigma = theta[2L * p + 1L], c = theta[2L * p + 2L],
                           gate = theta[2L * p + 2L + seq_len(p)], lambda = 0,
                           center = w$center, scale = w$scale)
    I <- unname(inf$info)
    R <- tryCatch(chol(augment(I)), error = function(e) NULL)
    if (is.null(R) || !all(is.finite(R)))
        return(paste0("the observed information of the log-likelihood ",
                      "without the penalty is not positive definite after ",
                      "the first Newton step: the data alone do not ",
                      "determine the parameters there"))
    list(score = unname(inf$score), Iinv = chol2inv(R))
}

# The penalised information J on the routine's scale and the matrix A of
# the map of theta from there to the data's scale.  The fit keeps J; only
# a fit without it needs its data found again.
routine_information <- function(object, env)
{
    J <- object$information
    if (!is.null(J))
        return(list(J = J, A = scale_map(object$scaling, 3L * object$p + 2L)))
    w <- working_scale(object, env)
    list(J = moe_information(w$x, w$y, beta = w$beta, sigma = w$sigma,
                             c = w$c, gate = w$gate, lambda = object$lambda,
                             center = w$center, scale = w$scale)$info,
         A = w$A)
}

penalty_pull <- function(object, level = 0.95, steps = 2L)
{
    if (!inherits(object, "ridge_moe"))
        stop_arg("'object' must be a \"ridge_moe\" fit, not ",
                 describe(object))
    level <- check_level(level)
    steps <- check_steps(steps)
    parts <- inference_parts(object, parent.frame(), steps)
    pull_table(parts, level)
}

# The table of penalty_pull() from inference_parts().
pull_table <- function(parts, level)
{
    se <- parts$se
    seu <- sqrt(diag(parts$Vd))
    q <- stats::qnorm(1 - (1 - level) / 2)
    deb <- parts$debiased
    out <- data.frame(estimate = parts$estimate, std.error = se,
                      move = parts$move, pull = parts$move / se,
                      debiased = deb, std.error.unpenalised = seu,
                      conf.low = deb - q * seu, conf.high = deb + q * seu,
                      row.names = names(parts$estimate))
    attr(out, "level") <- level
    attr(out, "reason") <- parts$unpenalised
    attr(out, "steps_reason") <- parts$unpenalised_steps
    out
}

# The number of Newton steps of the debiased estimate.
check_steps <- function(steps)
{
    if (!is.numeric(steps) || length(steps) != 1L || !is.finite(steps) ||
        steps < 1 || steps != round(steps) || steps > 100)
        stop_arg("'steps' must be a whole number from 1 to 100, not ",
                 if (is.numeric(steps) && length(steps) == 1L) format(steps)
                 else describe(steps))
    as.integer(steps)
}

check_level <- function(level)
{
    level <- check_number(level, "level", lower = 0, strict = TRUE)
    if (level >= 1) stop_arg("'level' must be below 1, not ", format(level))
    level
}
