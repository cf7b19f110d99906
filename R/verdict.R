# The verdict on a fit: its condition and the one sentence that states it,
# with the remedy that works for its cause.  The fit's warnings, print(),
# summary(), vcov(), confint() (every method), predict()'s intervals,
# tidy(), anova() and the tables of replicates all read it here, so that
# they agree.
#
# The conditions, in the order they are tested:
#   failed          the numbers are not finite (or the sd is 0); the cause
#                   is the fit's `failure` (R/diagnose.R) where it is known
#   degenerate      an expert rests on too few rows, or the sd collapsed
#                   (R/degenerate.R); more passes do not mend it
#   not stationary  the Newton decrement test failed (R/numbers.R), for one of
#                   these causes:
#       wall        the gate reached probabilities of exactly 0 or 1, where
#                   its step cannot move (R/wall.R): no pass limit or
#                   tolerance helps, a larger penalty does
#       unmoved     no trial of the gate's Newton step was accepted, so the
#                   gate is where it started
#       recovery    the sd and gate intercept could not be recovered from
#                   the routine's coefficients (R/recover.R)
#       passes      otherwise: the run ended before the stationary point
#   stationary      the test passed; `cause` "wall" where the gate is at the
#                   wall all the same (held there by the penalty alone, so
#                   its standard errors are not to be trusted)
#
# Standard errors and intervals are given for stationary fits only
# (`inference`); those of a stationary fit at the wall come with the
# verdict's sentence as a warning (inference_caution()).

# The verdict of a fit being built: `num` its numbers (fit_numbers()),
# `deg` find_degenerate()'s result, `control` its control list and
# `start` its start on the routine's scale.  A list: condition, cause
# (NULL for none), sentence, inference.
fit_verdict <- function(num, deg, control, start)
{
    out <- function(condition, cause, sentence)
        list(condition = condition, cause = cause, sentence = sentence,
             inference = condition == "stationary")
    # the recovery's failure leaves the numbers NaN, but the run itself
    # did not break down
    if (identical(num$cause, "recovery"))
        return(out("not stationary", "recovery", recovery_message()))
    if (!finite_fit(num))
        return(out("failed", NULL,
                   if (!is.null(num$failure)) num$failure
                   else paste0("the fit ended with non-finite coefficients ",
                               "or a zero error sd")))
    if (!is.null(deg))
        return(out("degenerate", NULL, paste0(
            deg$message, if (!num$converged)
                paste0(" (it is also not at a stationary point of its ",
                       "penalised likelihood, which more passes would not ",
                       "mend)"))))
    if (num$converged)
        return(out("stationary", if (!is.null(num$wall)) "wall",
                   if (!is.null(num$wall)) num$wall$message
                   else paste0("the fit is at a stationary point of its ",
                               "penalised likelihood (Newton decrement ",
                               format(num$decrement, digits = 3L), ")")))
    cause <- stationarity_cause(num, control, start)
    out("not stationary", cause, not_stationary_sentence(cause, num, control))
}

# Why a finite fit is not stationary (see above).
stationarity_cause <- function(num, control, start)
{
    if (!is.null(num$wall)) return("wall")
    if (identical(num$cause, "recovery")) return("recovery")
    if (control$maxit > 0L && identical(as.double(num$gate),
                                        as.double(start$gate_coef)))
        return("unmoved")
    "passes"
}

not_stationary_sentence <- function(cause, num, control)
{
    if (cause == "wall") return(num$wall$message)
    head <- "the fit is not at a stationary point of its penalised likelihood"
    switch(cause,
        recovery = recovery_message(),
        # gate_unmoved() (R/diagnose.R) names a cause that more passes
        # cannot mend, with its remedy
        unmoved = if (!is.null(num$unmoved)) paste0(head, "; ", num$unmoved)
                  else paste0(head, ": its gate is where it started, no ",
                              "trial of the gate's Newton step having been ",
                              "accepted; try other starting values for the ",
                              "gate (start$gate_intercept, start$gate_coef) ",
                              "or a larger 'lambda'"),
        passes = paste0(head, " (",
                        if (is.nan(num$decrement))
                            "its information is not positive definite there"
                        else paste0("Newton decrement ",
                                    format(num$decrement, digits = 3L), " > ",
                                    decrement_limit),
                        passes_text(num$iter, control$maxit),
                        "); try a larger control$maxit, a smaller ",
                        "control$tol or other starting values"))
}

# The verdict a fit carries.  An object built without one (by hand, or
# before fits kept it) is judged from its fields as far as they tell.
verdict <- function(fit)
{
    v <- fit$verdict
    if (!is.null(v)) return(v)
    num <- list(beta = fit$coefficients, gate = fit$gate_split$coef,
                sigma = fit$sigma, c = fit$gate_split$intercept,
                loglik = fit$loglik, converged = isTRUE(fit$converged),
                decrement = fit$decrement, failure = fit$failure,
                wall = fit$wall)
    deg <- if (!is.null(degenerate_reason(fit)))
        list(message = paste0("the fit is degenerate: ", fit$degenerate))
    fit_verdict(num, deg, fit$control, list(gate_coef = NULL))
}

# The caution of a fit that may carry standard errors but whose verdict
# names a cause all the same (a stationary fit with its gate at the wall,
# whose gate is held by the penalty alone): its sentence, which every
# report of uncertainty tells beside its numbers; NULL otherwise.
inference_caution <- function(fit)
{
    v <- verdict(fit)
    if (v$inference && !is.null(v$cause)) v$sentence
}

# The state of a replicate in the tables of the bootstrap and the mixture
# test: "usable" for a stationary fit, else its condition.
replicate_state <- function(fit)
{
    v <- verdict(fit)
    if (v$condition == "stationary") "usable" else v$condition
}

# How many of the maxit passes a fit was granted, and in how many calls of
# the routine ("" where that is not known).  A call may stop early on its
# tolerance, so the passes granted bound those made.
passes_text <- function(iter, maxit)
{
    if (is.null(iter)) return("")
    paste0(", having used up to ", iter$passes, " of control$maxit = ",
           maxit, " passes in ",
           if (iter$calls == 1L) "one routine call"
           else paste(iter$calls, "routine calls"))
}

# The degenerate field and the verdict of a fit (fit_verdict()), and with
# `report` its warning: every fit but a plainly stationary one warns with
# the verdict's sentence.  `x` and `y` are the data the routine's problem
# came from (y less any offset).  Returns the fit.
judge_fit <- function(fit, num, x, y, labels, report)
{
    fit["degenerate"] <- list(NULL)
    deg <- if (finite_fit(num))
        find_degenerate(fit$posterior, fit$sigma, x, y, labels)
    if (!is.null(deg)) fit["degenerate"] <- list(deg$reason)
    # why a gate that never left its start stayed there (gate_unmoved())
    if (finite_fit(num) && !num$converged) num$unmoved <- gate_unmoved(fit)
    # the start as the run began from it, on the routine's scale
    v <- fit_verdict(num, deg, fit$control, num$start)
    fit$verdict <- v
    if (report && (v$condition != "stationary" || !is.null(v$cause)))
        warning(v$sentence, call. = FALSE)
    fit
}
