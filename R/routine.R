# The compiled routine Ridge_MOE_EM: its .C call (ridge_moe_em(), at the
# end of this file), and its supervision, which runs it so that a long fit
# can be interrupted and so that no process it starts outlives the process
# that called it.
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
# the worker's caller waiting).  A watcher guards it: a small shell,
# started through pipe() before the fork, that blocks reading the pipe.
# The parent writes "done" to it when the fit is over (killed or
# collected); a read that ends without it can only mean that the write end
# closed, that is that the parent has died, however it died, and the
# shell then kills the fit.  The fit's child closes its inherited copy of
# the write end first, so the parent's is the only one, and writes its
# pid to a file before it enters the routine; a watcher that sees its
# parent die reads that file (waiting for it up to 2 s, for a child that
# is only starting), and the parent removes the file as soon as it has
# collected the fit, so no order of deaths leaves the fit unguarded or
# kills another process.  The watcher ignores SIGINT and SIGHUP, which a
# terminal sends to the whole process group: the parent handles those.
# The fork is made with interrupts held back, so an interrupt cannot leave
# a child unrecorded.  The watcher is a shell rather than a second fork of
# the session, which is heavier and which parallel would leave waiting for
# ever at its exit once its parent has gone.

# The routine's output buffers for one fit.  `fork` = NA forks when the fit
# may take more than `fork_after` seconds at the limits of `control`; TRUE
# forks whenever the platform allows, FALSE never.  `job` is the context
# of the job the fit runs in (R/dispatch.R; NULL in the user's own call):
# a forked fit stops when a call that the job serves has ended.
run_routine <- function(y, x, start, lambda, control, fork = NA, job = NULL)
{
    if (is.na(fork))
        fork <- expected_seconds(nrow(x), ncol(x), control) > fork_after
    if (!fork || !can_fork())
        return(ridge_moe_em(y, x, start, lambda, control))
    pid_file <- tempfile("quorvane-fit-")
    kids <- list()
    on.exit(end_children(kids, pid_file))
    suspendInterrupts({
        kids$watcher <- start_watcher(pid_file)
        if (!is.null(kids$watcher))
            kids$fit <- fork_child({
                suppressWarnings(try(close(kids$watcher), silent = TRUE))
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
        if (call_ended(job))
            stop("the call that started this fit has ended", call. = FALSE)
    }
    kids$fit <- NULL
    unlink(pid_file)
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
# interrupted until it ends; a forked one costs the fork, its watcher and
# the transfer of its result, and runs a little slower in its child (its
# first writes to the session's memory are copies), a cost that is lost
# in a fit of seconds (bench/README.md has the figures).  The rule is
# judged on the limits, not on the fit's typical length, which is unknown
# before it runs: a fit that runs to its limits (a gate at the wall,
# tol = 0) takes far longer than a typical one.  A fit forks when its
# limits allow it to run longer than fork_after seconds: at the default
# limits from about 1.4e5 rows at p = 3 (4e4 at p = 10), and at any size
# with limits that allow hours.  The price is that a fit run in process
# holds an interrupt back for as long as it runs, up to about a minute
# where it runs to its limits.
fork_after <- 60

# The seconds one fit takes at most, from its sizes and limits: maxit
# passes, each of up to maxit_inner + 1 gate trials (every one of them is
# made when tol = 0), each trial n rows of about 25 + (p + 1)^2 units of
# 0.5 ns.  The unit is calibrated on fits with tol = 0 at n = 10^3 and
# 10^4, p = 2 to 10 (bench/README.md), so that the bound lies above the
# time taken; beyond the caches a trial takes longer, but there the bound
# is far above fork_after at any useful maxit.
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

# The watcher of a fit whose child writes its pid to `pid_file`: a shell
# reading the pipe whose write end is the returned connection (NULL when
# it cannot be started).
start_watcher <- function(pid_file)
{
    f <- shQuote(pid_file)
    script <- paste0(
        "trap '' INT HUP; read line; [ \"$line\" = done ] && exit 0; ",
        "i=0; while [ ! -s ", f, " ] && [ $i -lt 20 ]; do ",
        "sleep 0.1 2>/dev/null || sleep 1; i=$((i + 1)); done; ",
        "[ -s ", f, " ] && kill -9 $(cat ", f, ") 2>/dev/null; ",
        "rm -f ", f)
    tryCatch(pipe(script, open = "w"), error = function(e) NULL,
             warning = function(w) NULL)
}

# Kills the fit's child if it still runs and collects it, then lets the
# watcher go.  Interrupts are held back meanwhile: a second Ctrl-C must not
# leave a child running.
end_children <- function(kids, pid_file)
{
    suspendInterrupts({
        if (!is.null(kids$fit)) {
            pskill(kids$fit$pid, SIGKILL)
            suppressWarnings(parallel::mccollect(kids$fit, wait = TRUE))
        }
        unlink(c(pid_file, paste0(pid_file, ".tmp")))
        if (!is.null(kids$watcher))
            suppressWarnings(try({
                writeLines("done", kids$watcher)
                close(kids$watcher)
            }, silent = TRUE))
    })
    invisible()
}

# The one call of the compiled routine.  Every buffer has the storage mode
# and length that Ridge_MOE_EM reads or writes: y[n], x[n*p] column-major,
# dims[8], gate_icpt_init[1], gate_coef_init[p], beta1_init[p],
# beta2_init[p], sigma_init[1], lambda[1], tol[1]; out_gate_coef[p],
# out_beta[2p].  dims[2..4] are not read by the routine and are passed as 0.
ridge_moe_em <- function(y, x, start, lambda, control)
{
    n <- nrow(x)
    p <- ncol(x)
    dims <- c(n, p, 0L, 0L, 0L, 2L, control$maxit, control$maxit_inner)
    res <- .C("Ridge_MOE_EM",
              y = as.double(y),
              # a double matrix goes as it is: .C copies it anyway
              x = if (is.double(x)) x else as.double(x),
              dims = as.integer(dims),
              gate_icpt_init = as.double(start$gate_intercept),
              gate_coef_init = as.double(start$gate_coef),
              beta1_init = as.double(start$beta1),
              beta2_init = as.double(start$beta2),
              sigma_init = as.double(start$sigma),
              lambda = as.double(lambda),
              tol = as.double(control$tol),
              out_gate_coef = double(p),
              out_beta = double(2L * p),
              PACKAGE = "quorvane")
    res[c("out_gate_coef", "out_beta")]
}
