# Why a fit ended with non-finite numbers, told in terms of the data.
#
# The routine stops after the first pass whose change is NaN and returns
# that pass's coefficients, so the values that went wrong are gone.  Rerun
# with fewer passes, it is deterministic: a limit of m passes returns
# exactly the state after pass m, finite up to the pass before the one
# that failed.  That last finite state shows the cause: its E-step (the
# first of the failing pass) weights each expert's normal density by its
# gate probability and divides by their sum, which is 0/0 in a row whose
# densities both underflow (a response about 38.6 error sds or more from
# both experts) or whose gate probabilities overflowed.

# A message naming the cause, or NULL where the numbers are finite.  The
# arguments are the fit's problem (R/fit.R) and its start on the routine's
# scale; `num` the numbers of the failed fit and `labels` how to name each
# row to the user.
diagnose_failure <- function(prob, start, num, labels)
{
    x <- prob$x
    y <- prob$y
    control <- prob$control
    p <- ncol(x)
    if (all(is.finite(num$beta)) && all(is.finite(num$gate))) {
        if (identical(num$sigma, 0))
            return(paste0("the experts fit the data exactly: the error sd ",
                          "reached 0 and the likelihood has no maximum ",
                          "(more rows, fewer columns, or data with noise)"))
        return(NULL)
    }
    state_after <- function(m) {
        control$maxit <- m
        out <- run_routine(y, x, start, prob$lambda, control)
        list(beta = matrix(out$out_beta, p, 2L, byrow = TRUE),
             gate = out$out_gate_coef)
    }
    finite_state <- function(s) all(is.finite(s$beta)) && all(is.finite(s$gate))
    # The first failing pass, by doubling and then halving the limit.  The
    # doubling costs about twice the fit; each halving step about the fit
    # again, so the halving stops once the reruns have cost 8 fits, leaving
    # the failing pass known to lie in (lo, hi].
    spent <- 0
    lo <- 0L
    good <- list(beta = cbind(start$beta1, start$beta2), gate = start$gate_coef)
    hi <- 1L
    repeat {
        s <- state_after(hi)
        spent <- spent + hi
        if (!finite_state(s)) break
        lo <- hi
        good <- s
        if (hi >= control$maxit) return(NULL)
        hi <- as.integer(min(2 * hi, control$maxit))
    }
    budget <- spent + 8 * as.double(hi)
    while (hi - lo > 1L && spent < budget) {
        mid <- lo + (hi - lo) %/% 2L
        s <- state_after(mid)
        spent <- spent + mid
        if (finite_state(s)) { lo <- mid; good <- s } else hi <- mid
    }
    # The sd and gate intercept of the last finite pass: the starting ones
    # before any pass, otherwise those consistent with its experts and gate
    # (the routine keeps them to itself).
    lin <- x %*% cbind(good$beta, good$gate)
    sigma <- start$sigma
    c <- start$gate_intercept
    if (lo > 0L) {
        rec <- recover_sigma_intercept(lin, y, good$gate, prob$lambda,
                                       span = prob$span, sigma = start$sigma,
                                       c = start$gate_intercept)
        sigma <- rec$sigma
        c <- rec$c
    }
    eta <- c + lin[, 3L]
    e <- y - lin[, 1:2, drop = FALSE]
    pass <- if (hi - lo == 1L) paste0("EM pass ", hi)
            else paste0("EM passes ", lo + 1L, " to ", hi)
    overflow <- which(!is.finite(exp(eta)))
    if (length(overflow))
        return(paste0("the fit broke down in ", pass, ": the gate's linear ",
                      "predictor overflowed exp() in ",
                      name_rows(labels[overflow]), ", which made its ",
                      "probabilities NaN; use standardize = TRUE, a ",
                      "larger 'lambda' or smaller starting gate values"))
    q1 <- 1 / (1 + exp(-eta))
    dens <- cbind(stats::dnorm(e[, 1L], 0, sigma) * q1,
                  stats::dnorm(e[, 2L], 0, sigma) * (1 - q1))
    under <- which(dens[, 1L] + dens[, 2L] == 0)
    if (length(under)) {
        z <- apply(abs(e[under, , drop = FALSE]) / sigma, 1L, min)
        return(paste0("the fit broke down in ", pass, ": ",
                      name_rows(labels[under]),
                      if (length(under) == 1L) " lies " else " lie ",
                      format_sds(z), " error sds from both experts, so ",
                      "that both normal densities underflow to 0 and the ",
                      "responsibilities are 0/0; check the response of ",
                      if (length(under) == 1L) "that row" else "those rows",
                      " (a typing error?), correct or remove ",
                      if (length(under) == 1L) "it" else "them",
                      " and fit again"))
    }
    lost <- which(colSums(!is.finite(num$beta)) > 0L)
    if (length(lost) == 1L)
        return(paste0("the fit broke down in ", pass, ": expert", lost,
                      " lost every observation (its responsibilities are ",
                      "all 0, so its least-squares system is empty); try ",
                      "other starting values"))
    paste0("the fit broke down in ", pass, ": its numbers became ",
           "non-finite (the data may overflow; try standardize = TRUE)")
}

# "row 17", "rows 3, 17 and 40", or the first five and a count.
name_rows <- function(labels)
{
    labels <- as.character(labels)
    k <- length(labels)
    shown <- labels[seq_len(min(k, 5L))]
    if (k == 1L) return(paste0("row ", shown, " of the data"))
    paste0("rows ", if (k <= 5L)
        paste0(paste(shown[-k], collapse = ", "), " and ", shown[k])
        else paste0(paste(shown, collapse = ", "), " and ", k - 5L, " more"),
        " of the data")
}

format_sds <- function(z)
{
    r <- range(z)
    if (length(z) == 1L || signif(r[1L], 3L) == signif(r[2L], 3L))
        return(format(signif(r[1L], 3L)))
    paste(format(signif(r[1L], 3L)), "to", format(signif(r[2L], 3L)))
}

# How to name the rows of a fit to the user: the data's row names, else
# the positions in the data as given, counting the rows that na.action
# removed.
row_labels <- function(rnames, na_action, n)
{
    if (!is.null(rnames)) {
        pos <- suppressWarnings(as.integer(rnames))
        if (anyNA(pos)) return(paste0("'", rnames, "'"))
        return(rnames)
    }
    if (length(na_action))
        return(seq_len(n + length(na_action))[-as.integer(na_action)])
    seq_len(n)
}
