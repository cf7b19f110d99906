# Running the routine so that a long fit can be interrupted.
#
# The compiled routine returns to R only when the fit has ended, and its
# only call into R is the normal density, so an interrupt that arrives
# during a fit waits until the fit is over (with tol = 0 and a large maxit,
# possibly for ever).  A fit expected to take more than about a second
# therefore runs in a forked copy of the session.  The parent waits for the
# child's result in short polls, during which an interrupt is delivered as
# usual; on an interrupt, or any other way out, it kills the child and
# collects it, so that neither a process nor a pipe is left behind.  The
# child returns the routine's two output buffers serialized in native
# binary form, so every double arrives with the bits the routine wrote: a
# forked fit is identical to one run in process.  Where forking is
# unavailable (Windows) or fails, the fit runs in process.

# The routine's output buffers for one fit.  `fork` = NA forks when the fit
# is expected to take more than `fork_after` seconds; TRUE forks whenever
# the platform allows, FALSE never.
run_routine <- function(y, x, start, lambda, control, fork = NA)
{
    if (is.na(fork))
        fork <- expected_seconds(nrow(x), ncol(x), control) > fork_after
    if (!fork || !can_fork())
        return(ridge_moe_em(y, x, start, lambda, control))
    job <- tryCatch(parallel::mcparallel(ridge_moe_em(y, x, start, lambda,
                                                      control),
                                         silent = TRUE, mc.set.seed = FALSE),
                    error = function(e) NULL)
    if (is.null(job))
        return(ridge_moe_em(y, x, start, lambda, control))
    collected <- FALSE
    on.exit(if (!collected) end_child(job))
    # A poll of 0.1 s bounds the delay between an interrupt and the end of
    # the fit; the routine's result is read in one piece once it is ready.
    repeat {
        got <- suppressWarnings(parallel::mccollect(job, wait = FALSE,
                                                    timeout = 0.1))
        if (!is.null(got)) break
    }
    collected <- TRUE
    out <- got[[1L]]
    if (inherits(out, "try-error"))
        stop("the fit failed in its process: ",
             trimws(as.character(out)), call. = FALSE)
    if (is.null(out))
        stop("the fit's process ended without a result (it may have run ",
             "out of memory or been killed)", call. = FALSE)
    out
}

fork_after <- 1

# An upper bound of the seconds one fit takes, from its sizes and limits.
# A pass evaluates n densities per expert, refits two experts (n p^2) and
# makes at most about maxit_inner + 1 gate trials, each of n (p + 1)^2
# products and an exp and a log per row.  The factor 2e-9 s over-estimates
# the measured time of current cores two- to fourfold; over-estimating
# costs only a fork (milliseconds) in a fit that converges early.
expected_seconds <- function(n, p, control)
    as.double(control$maxit) * n * (10 + (p + 1)^2) *
        (as.double(control$maxit_inner) + 1) * 2e-9

can_fork <- function()
    .Platform$OS.type == "unix" && requireNamespace("parallel", quietly = TRUE)

# Kills the child and collects what is left of it.  Interrupts are held
# back meanwhile: a second Ctrl-C must not leave the child running.
end_child <- function(job)
{
    suspendInterrupts({
        pskill(job$pid, SIGKILL)
        suppressWarnings(parallel::mccollect(job, wait = TRUE))
    })
    invisible()
}
