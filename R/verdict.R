# The verdict on a fit: its state, read from one table (verdict_table),
# and the one sentence that states it, with the remedy that works for its
# cause.  The fit's warnings, print(), summary(), vcov(), confint() (every
# method), predict()'s intervals, tidy(), anova(), the replicates of the
# bootstrap and the mixture test, and the cross-validation's choice of
# penalty all read it here, so that they agree.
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
#       recovery    the sd and gate intercept could not be recovered from
#                   the routine's coefficients (R/recover.R)
#       saddle      the two experts are one line: a saddle point of the
#                   likelihood, where the posterior is the gate's own
#                   probability on every row and EM cannot separate them
#       unmoved     no trial of the gate's Newton step was accepted, so the
#                   gate is where it started
#       rounding    the columns span the constant and lambda is below the
#                   rounding of the gate's Newton matrix (gate_floor()), so
#                   the information is singular in doubles however close
#                   the fit is
#       passes      otherwise: the run ended before the stationary point
#   stationary      the test passed; `cause` "wall" where the gate is at the
#                   wall all the same (held there by the penalty alone, so
#                   its standard errors are not to be trusted)
#
# Two questions are asked of a state.  counts_as_replicate: a replicate of
# the bootstrap or of the mixture test in that state enters the replicates'
# summaries (its state in their tables is "usable"); every stationary fit
# does, the wall's too.  cv_may_choose: cross-validation may choose the
# penalty whose full-data fit is in that state; only a stationary fit with
# no cause.  Standard errors and intervals are given for the states that
# count as replicates (`inference`); those of a stationary fit at the wall
# come with the verdict's sentence as a warning (inference_caution()).

# The opening of every sentence of a fit short of a stationary point.
not_stationary_head <-
    "the fit is not at a stationary point of its penalised likelihood"

# The states.  `head` opens print()'s line of the verdict, `phrase` names
# the state in the cross-validation's account of a penalty set aside
# (set_aside_reason(), R/cv.R), and `sentence(d)` gives the sentence from
# d, a list of the facts it names (num, deg, control, lambda, n).
verdict_table <- list(
    list(state = "stationary", condition = "stationary", cause = NA,
         counts_as_replicate = TRUE, cv_may_choose = TRUE,
         head = "Converged",
         phrase = "a stationary fit",
         sentence = function(d)
             paste0("the fit is at a stationary point of its penalised ",
                    "likelihood (Newton decrement ",
                    format(d$num$decrement, digits = 3L), ")")),
    list(state = "stationary at the wall", condition = "stationary",
         cause = "wall", counts_as_replicate = TRUE, cv_may_choose = FALSE,
         head = "Converged at the wall",
         phrase = "a fit whose gate separates the experts (at the wall)",
         sentence = function(d) d$num$wall$message),
    list(state = "not stationary: wall", condition = "not stationary",
         cause = "wall", counts_as_replicate = FALSE, cv_may_choose = FALSE,
         head = "Not converged",
         phrase = "a fit whose gate separates the experts (at the wall)",
         sentence = function(d) d$num$wall$message),
    list(state = "not stationary: recovery", condition = "not stationary",
         cause = "recovery", counts_as_replicate = FALSE,
         cv_may_choose = FALSE, head = "Not converged",
         phrase = "a fit that is not stationary (recovery)",
         sentence = function(d) recovery_message()),
    list(state = "not stationary: saddle", condition = "not stationary",
         cause = "saddle", counts_as_replicate = FALSE,
         cv_may_choose = FALSE, head = "Not converged",
         phrase = "a fit that is not stationary (saddle)",
         sentence = function(d)
             paste0(not_stationary_head, ": its two experts are the same ",
                    "line, a saddle point of the likelihood where every ",
                    "row's posterior is the gate's own probability, so EM ",
                    "cannot separate them and no number of passes helps; ",
                    "try several starts (nstart = 10, say) or starting ",
                    "values with beta1 and beta2 apart")),
    list(state = "not stationary: unmoved", condition = "not stationary",
         cause = "unmoved", counts_as_replicate = FALSE,
         cv_may_choose = FALSE, head = "Not converged",
         phrase = "a fit that is not stationary (unmoved)",
         sentence = function(d)
             # gate_unmoved() (R/diagnose.R) names a cause that more
             # passes cannot mend, with its remedy
             if (!is.null(d$num$unmoved))
                 paste0(not_stationary_head, "; ", d$num$unmoved)
             else paste0(not_stationary_head, ": its gate is where it ",
                         "started, no trial of the gate's Newton step ",
                         "having been accepted; try other starting values ",
                         "for the gate (start$gate_intercept, ",
                         "start$gate_coef) or a larger 'lambda'")),
    list(state = "not stationary: rounding", condition = "not stationary",
         cause = "rounding", counts_as_replicate = FALSE,
         cv_may_choose = FALSE, head = "Not converged",
         phrase = "a fit that is not stationary (rounding)",
         sentence = function(d)
             paste0(not_stationary_head, " (its information is not ",
                    "positive definite there): ", rounding_text(d$lambda,
                                                                d$n))),
    list(state = "not stationary: passes", condition = "not stationary",
         cause = "passes", counts_as_replicate = FALSE,
         cv_may_choose = FALSE, head = "Not converged",
         phrase = "a fit that is not stationary (passes)",
         sentence = function(d)
             paste0(not_stationary_head, " (",
                    if (is.nan(d$num$decrement))
                        "its information is not positive definite there"
                    else paste0("Newton decrement ",
                                format(d$num$decrement, digits = 3L), " > ",
                                decrement_limit),
                    passes_text(d$num$iter, d$control$maxit),
                    "); try a larger control$maxit, a smaller ",
                    "control$tol or other starting values")),
    list(state = "degenerate", condition = "degenerate", cause = NA,
         counts_as_replicate = FALSE, cv_may_choose = FALSE,
         head = "Degenerate",
         phrase = "a degenerate fit",
         sentence = function(d)
             paste0(d$deg$message, if (!d$num$converged)
                 paste0(" (it is also not at a stationary point of its ",
                        "penalised likelihood, which more passes would not ",
                        "mend)"))),
    list(state = "failed", condition = "failed", cause = NA,
         counts_as_replicate = FALSE, cv_may_choose = FALSE,
         head = "Failed (non-finite coefficients or a zero error sd)",
         phrase = "a failed fit",
         sentence = function(d)
             if (!is.null(d$num$failure)) d$num$failure
             else paste0("the fit ended with non-finite coefficients or a ",
                         "zero error sd")))
names(verdict_table) <- vapply(verdict_table, `[[`, "", "state")

# The state of the table with `condition` and `cause` (NULL for none).
verdict_state <- function(condition, cause = NULL)
{
    for (s in verdict_table)
        if (s$condition == condition &&
            identical(if (is.na(s$cause)) NULL else s$cause, cause))
            return(s)
    stop("no verdict state '", condition, "' with cause '",
         if (is.null(cause)) "none" else cause, "'", call. = FALSE)
}

# The verdict of a fit being built: `num` its numbers (fit_numbers()),
# `deg` find_degenerate()'s result and `d` what the causes are told from:
# control (its control list), start (its start on the routine's scale,
# split as the routine takes it), lambda, n, span (the constant's
# combination of the columns, or NULL) and same_line (whether its experts
# are one line, experts_coincide()).  A list: state, condition, cause
# (NULL for none), sentence, inference.
fit_verdict <- function(num, deg, d)
{
    condition <- if (identical(num$cause, "recovery")) "not stationary"
        # the recovery's failure leaves the numbers NaN, but the run
        # itself did not break down
        else if (!finite_fit(num)) "failed"
        else if (!is.null(deg)) "degenerate"
        else if (num$converged) "stationary"
        else "not stationary"
    cause <- switch(condition,
        stationary = if (!is.null(num$wall)) "wall",
        "not stationary" = stationarity_cause(num, d))
    s <- verdict_state(condition, cause)
    d$num <- num
    d$deg <- deg
    list(state = s$state, condition = condition, cause = cause,
         sentence = s$sentence(d), inference = s$counts_as_replicate)
}

# Why a finite fit is not stationary (see above).
stationarity_cause <- function(num, d)
{
    if (!is.null(num$wall)) return("wall")
    if (identical(num$cause, "recovery")) return("recovery")
    if (isTRUE(d$same_line)) return("saddle")
    if (d$control$maxit > 0L && identical(as.double(num$gate),
                                          as.double(d$start$gate_coef)))
        return("unmoved")
    if (is.nan(num$decrement) && below_gate_floor(d$lambda, d$n, d$span))
        return("rounding")
    "passes"
}

# The smallest penalty that holds the gate's intercept apart from the
# constant's combination of the columns.  Along that combination the
# gate's Newton matrix is singular but for lambda, and its entries there
# (the constant's, about n / 4, whatever the scale of the other columns)
# are rounded at 1e-16 of that: a lambda below the rounding leaves the
# matrix singular in doubles.  1e-8 n / 4 clears the rounding by eight
# digits and leaves the estimates as without the penalty to about as many.
gate_floor <- function(n) signif(1e-8 * n / 4, 1L)

below_gate_floor <- function(lambda, n, span)
    !is.null(span) && any(span != 0) && lambda < gate_floor(n)

# The rounding's cause and remedy, for a fit at `lambda` on n rows.
rounding_text <- function(lambda, n)
    paste0("the columns of x span the constant, so only the penalty tells ",
           "the gate's intercept from their slopes, and lambda = ",
           format(lambda), " is below the rounding of the gate's Newton ",
           "matrix, which stays singular; use lambda = ", format(gate_floor(n)),
           " or more (or drop the constant column)")

# The verdict a fit carries.
verdict <- function(fit) fit$verdict

# The two questions of a fit's state (see above).
counts_as_replicate <- function(fit)
    verdict_table[[verdict(fit)$state]]$counts_as_replicate
cv_may_choose <- function(fit)
    verdict_table[[verdict(fit)$state]]$cv_may_choose

# The caution of a fit that may carry standard errors but whose verdict
# names a cause all the same (a stationary fit with its gate at the wall,
# whose gate is held by the penalty alone): its sentence, which every
# report of uncertainty tells beside its numbers; NULL otherwise.
inference_caution <- function(fit)
{
    v <- verdict(fit)
    if (v$inference && !is.null(v$cause)) v$sentence
}

# The states of a replicate in the tables of the bootstrap and the mixture
# test: "usable" for a state that counts, else its condition.
replicate_states <- c("usable", unique(vapply(Filter(
    function(s) !s$counts_as_replicate, verdict_table), `[[`, "",
    "condition")))

replicate_state <- function(fit)
    if (counts_as_replicate(fit)) "usable" else verdict(fit)$condition

# print()'s line of a fit's verdict: its state's head and its sentence.
verdict_line <- function(fit)
{
    v <- verdict(fit)
    paste0(verdict_table[[v$state]]$head, ": ", v$sentence, ".")
}

# Whether experts `beta` (p x 2) are one line on the rows of x: their
# fitted values agree to rounding, against the spread of the fitted values
# (not their distance from 0).
experts_coincide <- function(x, beta)
{
    if (any(!is.finite(beta))) return(FALSE)
    fitted <- x %*% beta
    d <- max(abs(fitted[, 1L] - fitted[, 2L]))
    d <= 1e-6 * max(abs(fitted - mean(fitted)), 1e-300)
}

# How many passes a fit made, of the maxit it was granted, and in how many
# calls of the routine ("" where that is not known): exactly where the
# count is proven, otherwise as the bound it is (fit_numbers(),
# R/numbers.R); a fit continued on the log scale (R/logscale.R) says how
# many of them were made there.
passes_text <- function(iter, maxit)
{
    if (is.null(iter)) return("")
    paste0(", having made ", if (iter$bound) "at most ", iter$passes,
           " of control$maxit = ", maxit, " passes",
           if (iter_log_passes(iter) > 0L)
               paste0(" (", iter_log_passes(iter), " on the log scale)"),
           " in ", calls_text(iter$calls))
}

iter_log_passes <- function(iter)
    if (is.null(iter$log_passes)) 0L else iter$log_passes

calls_text <- function(calls)
    if (calls == 1L) "one routine call" else paste(calls, "routine calls")

# The passes of fit$iter as print() shows them: "31 in 2 routine calls",
# "at most 1000 in one routine call" where the count is a bound, and for
# a fit continued on the log scale its passes there after the routine's
# calls (the passes of the call that broke down are not counted).
iter_text <- function(iter)
{
    routine <- iter$passes - iter_log_passes(iter)
    if (iter_log_passes(iter) == 0L)
        return(paste0(if (iter$bound) "at most ", routine, " in ",
                      calls_text(iter$calls)))
    paste0(iter_log_passes(iter), " on the log scale, after ",
           calls_text(iter$calls),
           if (routine > 0L)
               paste0(" (", if (iter$bound) "at most ", routine,
                      " passes before the one that broke down)")
           else if (iter$calls == 1L) " that broke down"
           else " (the last broke down)")
}

# The degenerate field and the verdict of a fit (fit_verdict()), and with
# `report` its warnings: every fit but a plainly stationary one warns with
# the verdict's sentence, and experts that ended as one line say so unless
# the sentence names them.  `x` and `y` are the data the routine's problem
# came from (y less any offset).  Returns the fit.
judge_fit <- function(fit, num, x, y, labels, report)
{
    fit["degenerate"] <- list(NULL)
    deg <- if (finite_fit(num))
        find_degenerate(fit$posterior, fit$sigma, x, y, labels)
    if (!is.null(deg)) fit["degenerate"] <- list(deg$reason)
    # why a gate that never left its start stayed there (gate_unmoved())
    if (finite_fit(num) && !num$converged) num$unmoved <- gate_unmoved(fit)
    same_line <- experts_coincide(x, fit$coefficients)
    # the start as the run began from it, on the routine's scale
    v <- fit_verdict(num, deg, list(
        control = fit$control, lambda = fit$lambda, n = fit$n,
        span = fit$internal$scaling$span, same_line = same_line,
        start = num$start))
    fit$verdict <- v
    if (report && same_line)
        warn_same_line(fit$start$sigma, x, y,
                       named = identical(v$cause, "saddle"))
    if (report && (v$condition != "stationary" || !is.null(v$cause)))
        warning(v$sentence, call. = FALSE)
    fit
}
