# The wall: a gate whose probabilities reach exactly 0 or 1.
#
# A logistic gate's probability rounds to exactly 1 (or 0) in double
# precision once its linear predictor passes about +-37 (plogis(37.5) is
# 1 - 5e-17).  The gate then separates the experts completely on those
# rows, and the fit's machinery cannot move it: a row whose responsibility
# is also exactly 0 under a probability of exactly 0 adds 0 * log(0), NaN,
# to the gate's log-likelihood, every trial step of the gate is rejected
# and the gate freezes where it is.  The fit then stops short of a
# stationary point (or lands on one whose gate is held by the penalty
# alone), and no number of further passes, nor a tighter tolerance,
# changes that.  The remedies that work are a larger penalty, which keeps
# the gate's linear predictor inside the range where its probabilities are
# not rounded, or fewer covariates (which here serve the gate as well as
# the experts).
#
# gate_wall() runs on the fit a request asks for (fit_request(), R/refit.R);
# the screen, the several starts and the cross-validation folds run the
# routine through refit() and never reach it.  The ladder is climbed only
# where the request's caller asks for it (`ladder`): a user's call does,
# the replicates of the bootstrap and the tests do not, and their wall is
# named all the same.

# Rows (their positions) whose gate probability is exactly 0 or 1.
wall_rows <- function(prob)
{
    if (is.null(prob) || !is.matrix(prob)) return(integer())
    which(prob[, 1L] == 0 | prob[, 1L] == 1)
}

# The penalties tried above `lambda`: half-decades from 0.01, at most six.
penalty_ladder <- function(lambda)
{
    rungs <- 10^seq(-2, 3, by = 0.5)
    above <- rungs[rungs > lambda * (1 + 1e-9)]
    above[seq_len(min(6L, length(above)))]
}

# NULL when the fit's gate stays off the wall; otherwise a list: rows (the
# labels of the rows at the wall), ladder (a data frame of the penalties
# tried from the fit's own start: lambda, loglik on the data's scale,
# stationary), lambda (the smallest penalty of the ladder whose fit is
# stationary with its gate off the wall, or NA) and message.  `problem`
# is the fit's problem (R/problem.R); start is on the data's scale, labels
# names the rows in messages; `ladder` FALSE names the wall without
# climbing the ladder.
gate_wall <- function(problem, num, start, labels, ladder)
{
    if (!finite_fit(num)) return(NULL)
    rows <- wall_rows(num$gate_prob)
    if (!length(rows)) return(NULL)
    n <- problem$n
    lambda <- problem$lambda
    scaling <- problem$scaling
    shift <- n * log(scaling$y_scale)
    rungs <- data.frame(lambda = numeric(), loglik = numeric(),
                        stationary = logical())
    found <- NA_real_
    if (ladder) {
        for (lam in penalty_ladder(lambda)) {
            f <- tryCatch(refit(problem, start, lambda = lam,
                                report = "posterior"),
                          error = function(e) NULL)
            ok <- !is.null(f) && finite_fit(f) && isTRUE(f$converged) &&
                !length(wall_rows(f$gate_prob))
            rungs[nrow(rungs) + 1L, ] <- list(
                lam, if (is.null(f)) NA_real_ else f$loglik - shift, ok)
            if (ok) {
                found <- lam
                break
            }
        }
    }
    list(rows = labels[rows], ladder = rungs, lambda = found,
         message = wall_message(labels[rows], n, num, rungs, found,
                                num$loglik - shift, lambda))
}

wall_message <- function(rows, n, num, ladder, found, loglik, lambda)
{
    shown <- if (length(rows) > 10L)
        paste0(paste(rows[1:10], collapse = ", "), ", ...")
        else paste(rows, collapse = ", ")
    where <- paste0("the gate's probabilities are exactly 0 or 1 on ",
                    if (length(rows) == 1L) "row " else "rows ", shown,
                    " (", length(rows), " of ", n, "), where the gate ",
                    "separates the experts completely")
    head <- if (!num$converged)
        paste0(not_stationary_head, ": ", where, "; the gate's step ",
               "cannot move from there (its log-likelihood has a 0 * log(0) ",
               "term), so a larger control$maxit or a smaller control$tol ",
               "cannot help")
    else paste0(where, ", so the gate's coefficients are held there by the ",
                "penalty alone and their standard errors are not to be ",
                "trusted")
    fmt <- function(v) format(v, digits = 3L)
    remedy <- if (!is.na(found))
        paste0("; from the same start, lambda = ", fmt(found), " gives a ",
               "stationary fit with its gate off the wall (log-likelihood ",
               format(ladder$loglik[nrow(ladder)], nsmall = 2L,
                      digits = 6L), ", against ",
               format(loglik, nsmall = 2L, digits = 6L), " here at lambda = ",
               fmt(lambda), "), the smallest of the larger penalties tried (",
               paste(fmt(ladder$lambda), collapse = ", "),
               "); or fit fewer covariates, which serve the gate too")
    else if (nrow(ladder))
        paste0("; no penalty of the ladder ", paste(fmt(ladder$lambda),
                                                    collapse = ", "),
               " gave a stationary fit off the wall: fit fewer covariates, ",
               "which serve the gate too")
    else paste0("; a larger 'lambda' or fewer covariates (which serve the ",
                "gate too) keep the gate off the wall")
    paste0(head, remedy)
}
