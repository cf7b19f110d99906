# Running the routine so that a long fit can be interrupted, and so that
# no process it starts outlives the process that called it.
#
# The compiled routine returns to R only when the fit has ended, and its
# only call into R is the normal density, so an interrupt that arrives
# during a fit waits until the fit is over (with tol = 0 and a large maxit,
# possibly for ever).  A fit that the limits allow to run long (see
# expected_seconds()) therefore runs in a forked copy of the session.  The
# parent waits for the child's result in short polls, during which an
# interrupt is delivered as usual; on an interrupt, or any other way out,
# it kills the child and collects it, so that neither a process nor a pipe
# is left behind.  The child returns the routine's two output buffers
# serialized in native binary form, so every double arrives with the bits
# the routine wrote: a forked fit is identical to one run in process.
# Where forking is unavailable (Windows) or fails, the fit runs in process.
#
# The child cannot poll anything while it is inside the routine, so a
# parent that dies without running its exit code (a signal, a crash, kill
# -9 of a session or of a future worker) would leave it computing, holding
# every descriptor it inherited (a worker's socket among them, which keeps
# the worker's caller waiting).  A second forked child, the watcher, guards
# it.  The watcher blocks reading its standard input, the pipe that
# parallel's fork sets up from the parent; the parent never writes to it,
# and the only copy of its write end is the parent's (parallel closes it in
# every later child), so the read returns end-of-file exactly when the
# parent has died, however it died.  The watcher then kills the fit and
# itself.  The watcher is forked first; the fit's child writes its pid to
# a file before it enters the routine, and a watcher that sees its parent
# die reads that file (waiting for it briefly if the fit's child is only
# starting), so no order of deaths leaves the fit unguarded.  The parent
# kills the watcher when the fit ends.  Both forks are made with
# interrupts held back, so an interrupt cannot leave a child unrecorded,
# and both children run with interrupts held back too: the watcher ignores
# a Ctrl-C that reaches its process group and waits on.

# The routine's output buffers for one fit.  `fork` = NA forks when the fit
# may take more than `fork_after` seconds at the limits of `control`; TRUE
# forks whenever the platform allows, FALSE never.
run_routine <- function(y, x, start, lambda, control, fork = NA)
{
    if (is.na(fork))
        fork <- expected_seconds(nrow(x), ncol(x), control) > fork_after
    if (!fork || !can_fork())
        return(ridge_moe_em(y, x, start, lambda, control))
    pid_file <- tempfile("quorvane-fit-")
    me <- Sys.getpid()
    kids <- list()
    on.exit(end_children(kids, pid_file))
    suspendInterrupts({
        kids$watcher <- fork_child(watch_parent(pid_file, me))
        if (!is.null(kids$watcher))
            kids$fit <- fork_child({
                write_pid(pid_file)
                ridge_moe_em(y, x, start, lambda, control)
            })
    })
    if (is.null(kids$fit))
        return(ridge_moe_em(y, x, start, lambda, control))
    # A poll of 0.1 s bounds the delay between an interrupt (or the end of
    # the call that started a job, in a worker) and the end of the fit; the
    # routine's result is read in one piece once it is ready.
    repeat {
        got <- suppressWarnings(parallel::mccollect(kids$fit, wait = FALSE,
                                                    timeout = 0.1))
        if (!is.null(got)) break
        if (call_ended())
            stop("the call that started this fit has ended", call. = FALSE)
    }
    kids$fit <- NULL
    out <- got[[1L]]
    if (inherits(out, "try-error"))
        stop("the fit failed in its process: ",
             trimws(as.character(out)), call. = FALSE)
    if (is.null(out))
        stop("the fit's process ended without a result (it may have run ",
             "out of memory or been killed)", call. = FALSE)
    out
}

# When a fit runs forked.  A fit run in the calling process cannot be
# interrupted until it ends; a forked one costs two forks and the transfer
# of its result, measured at n = 10^3, 10^4 and 10^5 as about 4 ms on an
# idle machine and 18, 20 and 30 ms on a loaded one (no growth with n
# beyond the noise), which would double or triple a small default fit (3
# to 10 ms at n = 10^3) and is lost in any fit that lasts seconds.  So a
# fit forks only when its limits allow it to run longer than fork_after
# seconds: in process, an interrupt waits at most about that long.
fork_after <- 2

# The seconds one fit takes at most, from its sizes and limits: maxit
# passes, each of up to maxit_inner + 1 gate trials (every one of them is
# made when tol = 0), each trial n rows of about 25 + (p + 1)^2 units of
# 0.5 ns.  The unit is calibrated on fits with tol = 0 at n = 10^3 and
# 10^4, p = 2 to 10, where it over-estimates the measured time by 10 to
# 40%; beyond the caches (n = 10^5) a trial takes up to twice as long, but
# there the bound is far above fork_after at any useful maxit.
expected_seconds <- function(n, p, control)
    as.double(control$maxit) * (as.double(control$maxit_inner) + 1) *
        n * (25 + (p + 1)^2) * 0.5e-9

can_fork <- function()
    .Platform$OS.type == "unix" && requireNamespace("parallel", quietly = TRUE)

# A forked child evaluating `expr` (NULL when the fork fails).
fork_child <- function(expr)
    tryCatch(parallel::mcparallel(expr, silent = TRUE, mc.set.seed = FALSE),
             error = function(e) NULL)

# In the fit's child: its pid, for the watcher, written whole (a rename).
write_pid <- function(pid_file)
{
    tmp <- paste0(pid_file, ".tmp")
    writeLines(as.character(Sys.getpid()), tmp)
    file.rename(tmp, pid_file)
}

# In the watcher: waits for the end of its standard input, the sign that
# the parent (pid `parent`) has died, then kills the fit (whose pid it
# reads from `pid_file`, waiting up to 2 s for a child that is only
# starting) and itself, without running any exit code of the session it
# was forked from.  A read cut short by a signal is not taken for the end:
# the watcher reads on while its parent lives.
watch_parent <- function(pid_file, parent)
{
    con <- file("stdin", "r")
    repeat {
        got <- tryCatch(readLines(con, n = 1L, warn = FALSE),
                        error = function(e) character())
        if (length(got) == 0L) {
            if (!is_parent(parent)) break
            Sys.sleep(0.05)
        }
    }
    end <- Sys.time() + 2
    while (!file.exists(pid_file) && Sys.time() < end) Sys.sleep(0.01)
    pid <- suppressWarnings(tryCatch(as.integer(readLines(pid_file)),
                                     error = function(e) NA_integer_))
    if (length(pid) == 1L && !is.na(pid)) pskill(pid, SIGKILL)
    unlink(pid_file)
    pskill(Sys.getpid(), SIGKILL)
}

# Kills the children still running and collects them.
# Interrupts are held back meanwhile: a second Ctrl-C must not leave a
# child running.
end_children <- function(kids, pid_file)
{
    suspendInterrupts({
        for (job in kids[c("fit", "watcher")])
            if (!is.null(job)) {
                pskill(job$pid, SIGKILL)
                suppressWarnings(parallel::mccollect(job, wait = TRUE))
            }
        unlink(c(pid_file, paste0(pid_file, ".tmp")))
    })
    invisible()
}
