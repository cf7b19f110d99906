# Uncertainty of a fit: the one rule that withholds it, and the pieces
# every report of it is built from (the covariance of the penalised
# estimate, its sandwich, and the penalty's pull with the interval for the
# unpenalised parameter).
#
# All of it is computed on the routine's scale, where the penalty acts, in
# theta order theta = (beta1, beta2, sigma, c, gate), and carried to the
# reported parameters by the linear map L A (reported_parameters(),
# working_scale()).  With J the penalised observed information the fit
# keeps, the unpenalised one is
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
#
# The covariance is the inverse of the observed information J of the
# penalised log-likelihood (moe_information), evaluated where the routine
# worked: on the standardised scale when the fit was standardised, where
# the penalty acts.  The map to the data's scale is affine,
# theta_orig = A theta + b, so the covariance there is A J^-1 A'.  The
# reported parameters are a linear map L of theta_orig, and their
# covariance L A J^-1 A' L'.

# A pull beyond this many standard errors is reported: a bias of half a
# standard error lowers the coverage of a 95% Wald interval to about 92%.
pull_limit <- 0.5

# The one rule for every report of uncertainty: NULL when the fit may
# carry standard errors (its verdict says it is stationary, R/verdict.R),
# otherwise the verdict's sentence, which says why and what to do.
inference_barrier <- function(fit)
{
    v <- verdict(fit)
    if (v$inference) NULL else v$sentence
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
inference_parts <- function(object, steps = 1L)
{
    rp <- reported_parameters(object)
    nm <- names(rp$estimate)
    k <- length(nm)
    na_cov <- matrix(NA_real_, k, k, dimnames = list(nm, nm))
    m <- theta_length(object$p)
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
    if (!is.null(caution <- inference_caution(object)))
        warning(caution, call. = FALSE)
    inf <- routine_information(object)
    J <- inf$J
    R <- tryCatch(chol(J), error = function(e) NULL)
    if (is.null(R)) {
        out$barrier <- out$unpenalised <- paste0(
            "the observed information of the penalised log-likelihood is not ",
            "positive definite at the estimate, so the fit is not at a maximum")
        return(out)
    }
    Jinv <- chol2inv(R)
    LA <- rp$L %*% inf$A
    out$V <- symmetrise(LA %*% Jinv %*% t(LA), nm)
    out$se <- setNames(mapped_se(LA, Jinv), nm)
    out$Vtheta <- inf$A %*% Jinv %*% t(inf$A)
    out$Vtheta <- (out$Vtheta + t(out$Vtheta)) / 2
    g <- theta_penalised(object$p)
    lambda <- object$lambda
    I <- J
    diag(I)[g] <- diag(I)[g] - lambda
    out$sandwich <- symmetrise(LA %*% Jinv %*% I %*% Jinv %*% t(LA), nm)
    debiased_parts(out, object, list(I = I, LA = LA, L = rp$L), steps)
}

# The penalty's pull, the covariance of the unpenalised estimate and the
# debiased estimate after `steps` Newton steps (see inference_parts()),
# added to `out`; `mats` holds the unpenalised information I on the
# routine's scale and the maps LA and L.
debiased_parts <- function(out, object, mats, steps)
{
    I <- mats$I
    LA <- mats$LA
    nm <- names(out$estimate)
    p <- object$p
    g <- theta_penalised(p)
    lambda <- object$lambda
    theta <- routine_theta(object)
    s <- double(theta_length(p))
    s[g] <- lambda * theta[g]
    u <- flat_direction(object$internal$scaling)
    augment <- if (!is.null(u))
        function(I) I + mean(abs(diag(I))) * tcrossprod(u)
    else identity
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
    out$Vu <- symmetrise(LA %*% Iinv %*% t(LA), nm)
    out$debiased <- out$estimate + out$move
    out$Vd <- out$Vu
    # Further Newton steps of the unpenalised log-likelihood, each from the
    # end of the last, with its score and information computed there from
    # the data; the covariance is that of the last step's start.
    for (i in seq_len(steps - 1L)) {
        theta <- theta + step
        at <- unpenalised_at(object, theta, augment)
        if (is.character(at)) {
            out$debiased[] <- NA_real_
            out$Vd[] <- NA_real_
            out$unpenalised_steps <- at
            return(out)
        }
        step <- as.vector(at$Iinv %*% at$score)
        out$Vd <- symmetrise(LA %*% at$Iinv %*% t(LA), nm)
    }
    if (steps > 1L) {
        th <- theta_to_original(theta + step, object$internal$scaling)
        out$debiased <- setNames(as.vector(mats$L %*% th), nm)
    }
    out
}

# (M + M') / 2 with the names `nm` on both sides.
symmetrise <- function(M, nm)
{
    M <- (M + t(M)) / 2
    dimnames(M) <- list(nm, nm)
    M
}

# The score and the inverse (augmented) information of the unpenalised
# log-likelihood at theta on the routine's scale, from the fit's data; or
# why there are none.
unpenalised_at <- function(object, theta, augment)
{
    p <- object$p
    if (!all(is.finite(theta)) || !(theta[theta_sigma(p)] > 0))
        return(paste0("the Newton steps of the unpenalised log-likelihood ",
                      "left the parameter space"))
    w <- working_scale(object, paste0("the Newton steps of the unpenalised ",
                                      "estimate (penalty_pull(), ",
                                      "confint(target = \"unpenalised\"))"))
    th <- unpack_theta(theta, p)
    inf <- moe_information(w$x, w$y, th, lambda = 0, scales = w)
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
# a fit without it needs its data.
routine_information <- function(object)
{
    J <- object$internal$information
    if (!is.null(J))
        return(list(J = J, A = scale_map(object$internal$scaling,
                                         theta_length(object$p))))
    w <- working_scale(object, "the standard errors")
    list(J = moe_information(w$x, w$y, w, lambda = object$lambda,
                             scales = w)$info,
         A = w$A)
}

penalty_pull <- function(object, level = 0.95, steps = 2L)
{
    if (!inherits(object, "ridge_moe"))
        stop_arg("'object' must be a \"ridge_moe\" fit, not ",
                 describe(object))
    level <- check_level(level)
    steps <- check_steps(steps)
    parts <- inference_parts(object, steps)
    pull_table(parts, level, object)
}

# The table of penalty_pull() from inference_parts(); sigma's interval as
# confint(target = "unpenalised") gives it.
pull_table <- function(parts, level, object)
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
    if (is.finite(seu[["sigma"]]))
        out["sigma", c("conf.low", "conf.high")] <- sigma_interval(
            deb[["sigma"]], seu[["sigma"]], object$n, object$p, level)
    attr(out, "level") <- level
    attr(out, "reason") <- parts$unpenalised
    attr(out, "steps_reason") <- parts$unpenalised_steps
    out
}

# The reported parameters of a fit: estimates, names, and the matrix L that
# takes the original-scale theta to them.  The gate is reported as print()
# shows it: where the columns span the constant (x w = 1) only g + c w is
# determined by the likelihood, so c is folded into the slopes; otherwise c
# is listed first.
reported_parameters <- function(object)
{
    p <- object$p
    beta <- object$coefficients
    xnames <- rownames(beta)
    theta <- fit_theta(object)
    w <- object$internal$scaling$span
    L <- reported_map(p, w)
    gnames <- if (!is.null(w) && any(w != 0)) xnames
              else c(gate_intercept_name(xnames), xnames)
    nm <- c(paste0("expert1:", xnames), paste0("expert2:", xnames), "sigma",
            paste0("gate:", gnames))
    dimnames(L) <- list(nm, NULL)
    list(estimate = setNames(as.vector(L %*% theta), nm), L = L)
}

# The parameters of a fit on the routine's scale: its reported estimate
# taken there, once, when the fit was made.
routine_theta <- function(object) object$internal$problem$theta

# The data and parameters on the routine's scale, where the penalty acts
# (the covariates as x with the centres and scales that take them there),
# and the matrix A of the affine map theta_orig = A theta + b; `what`
# names the need in the error of a fit that keeps no data.
working_scale <- function(object, what)
{
    d <- fit_problem(object, what)
    x <- d$x
    sc <- d$scaling
    y <- d$y_fit / sc$y_scale
    p <- object$p
    theta <- unpack_theta(d$theta, p)
    A <- scale_map(sc, theta_length(p))
    std <- isTRUE(sc$standardize)
    list(x = x, y = y, center = if (std) sc$center,
         scale = if (std) sc$scale, beta = theta$beta, sigma = theta$sigma,
         c = theta$c, gate = theta$gate, A = A)
}

# `target` and `steps` as confint() takes them: the unpenalised target's
# observed covariance is that of the debiased estimate, behind
# confint(target = "unpenalised"); the sandwich is the penalised
# estimate's alone.
vcov.ridge_moe <- function(object, type = c("observed", "sandwich",
                                            "bootstrap"),
                           target = c("penalised", "unpenalised"),
                           steps = 2L, ...)
{
    type <- check_choice(type, c("observed", "sandwich", "bootstrap"), "type")
    target <- check_choice(target, c("penalised", "unpenalised"), "target")
    if (type == "bootstrap")
        return(vcov_bootstrap(object, target = target, steps = steps, ...))
    check_dots(...)
    steps <- check_steps(steps)
    if (target == "unpenalised") {
        if (type == "sandwich")
            stop_arg("type = \"sandwich\" is the sampling covariance of the ",
                     "penalised estimate, which has no unpenalised ",
                     "counterpart here; for target = \"unpenalised\" use ",
                     "type = \"observed\" (the covariance behind ",
                     "confint(target = \"unpenalised\")) or \"bootstrap\"")
        parts <- inference_parts(object, steps)
        why <- c(parts$unpenalised, parts$unpenalised_steps)[1L]
        if (!is.null(why)) warn_barrier(why, "the covariance is")
        return(parts$Vd)
    }
    parts <- inference_parts(object)
    if (!is.null(parts$barrier)) warn_barrier(parts$barrier, "the covariance is")
    if (type == "observed") parts$V else parts$sandwich
}

confint.ridge_moe <- function(object, parm, level = 0.95,
                              method = c("wald", "bootstrap"),
                              target = c("penalised", "unpenalised"),
                              steps = 2L, ...)
{
    method <- check_choice(method, c("wald", "bootstrap"), "method")
    if (method == "bootstrap")
        return(confint_bootstrap(object, parm,
                                 bootstrap_request(level = level,
                                                   target = target,
                                                   steps = steps, ...)))
    target <- check_choice(target, c("penalised", "unpenalised"), "target")
    check_dots(...)
    level <- check_level(level)
    steps <- check_steps(steps)
    parts <- inference_parts(object,
                             if (target == "unpenalised") steps else 1L)
    nm <- names(parts$estimate)
    parm <- if (missing(parm)) nm else match_parm(parm, nm)
    if (target == "penalised") {
        if (!is.null(parts$barrier)) warn_barrier(parts$barrier, "intervals are")
        est <- parts$estimate
        V <- parts$V
    } else {
        why <- c(parts$unpenalised, parts$unpenalised_steps)[1L]
        if (!is.null(why)) warn_barrier(why, "intervals are")
        est <- parts$debiased
        V <- parts$Vd
    }
    a <- (1 - level) / 2
    pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                        digits = 3L), "%")
    se <- (if (target == "penalised") parts$se else sqrt(diag(V)))[parm]
    q <- stats::qnorm(1 - a)
    ci <- cbind(est[parm] - q * se, est[parm] + q * se)
    dimnames(ci) <- list(parm, pct)
    if ("sigma" %in% parm && is.finite(se[["sigma"]]))
        ci["sigma", ] <- sigma_interval(est[["sigma"]], se[["sigma"]],
                                        object$n, object$p, level)
    ci
}
