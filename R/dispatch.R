# Running many independent fits: several starts, the folds and penalties of
# a cross-validation, the replicates of the bootstrap and of the mixture
# test.
#
# Every job is a plain list of numbers and every worker returns a plain
# list of numbers, so a job gives the same bits wherever it runs, and as
# often as it runs.  All random numbers (memberships of random starts, fold
# ids, resampled rows, simulated responses) are drawn by the caller before
# the jobs exist: the workers draw none, and the caller's generator
# advances by the same amount whichever engine runs the jobs.
#
# The engine is future when that package is installed, so that the plan
# the user set with future::plan() decides where the jobs run
# (sequentially, in local worker processes, on a cluster of machines, on a
# batch scheduler through future.batchtools), and lapply() otherwise.  A
# single job runs in the calling session: it gains nothing from a worker
# process and would cost the transfer of the data.  The jobs are cut into
# one contiguous chunk per worker of the plan, as future.apply cuts them,
# and each chunk is one future that this file launches and polls itself,
# so that a chunk whose worker is lost can be run again on its own.
#
# A lost chunk (its worker process killed or crashed, its node gone, its
# batch job cancelled by the scheduler) is launched again with the same
# jobs, at most `retries` times per chunk (control$retries), and said once
# in a message with what future and the scheduler reported; the chunks
# that finished are kept, and since a job's numbers do not depend on where
# or how often it ran, the result is the one of a run without the loss.  A
# batch job stopped at its time or memory limit would only meet the same
# limit again: it stops the call, naming the resource to raise.
#
# No job outlives its call.  When the call ends, normally or not, every
# batch job of its chunks still queued or running is cancelled through
# batchtools (scancel on Slurm) and its registry removed.  Debian's future
# has no way to cancel a future in a worker process, so the call also
# tells its jobs itself: every job carries the call's identity (its
# process, that process's start time, its machine) and the name of a stop
# file, which the call creates when it ends before its jobs have.  A job
# on the caller's machine checks, before it starts and in every poll of a
# forked fit, that the stop file is absent and the calling process alive,
# and gives up otherwise; so on a local plan (multicore, multisession, a
# cluster on this machine) the workers drop the rest of an abandoned call
# within a poll and are free for the next call.  A fit running in process
# in a worker cannot be stopped, but such a fit lasts at most about
# fork_after seconds (R/routine.R), typically far less.  On a multicore
# plan the workers are forks of the caller: once a stopped job is done,
# its process waits, idle, for future to collect it; a fork whose caller
# has died ends itself.  On another machine a job cannot see the caller;
# there only the scheduler's cancellation ends it.
#
# What a fit needs to know of the job it runs in travels with it, as the
# job's context: whether it is one of several jobs (its progress is then
# the dispatcher's, one step per job) and the identities of the calls it
# serves (the call that dispatched it and, for a job dispatched from inside
# another job, that job's caller too).  The dispatcher passes it to the
# worker, the worker puts it on the problem it fits (prob$job), and the
# fit reads it from there (call_ended(), in_job()).
#
# Progress is signalled through progressr when it is installed: one step
# per job, shown only when the user asked for it (progressr::handlers()
# with progressr::with_progress(), or handlers(global = TRUE)).

use_future <- function() requireNamespace("future", quietly = TRUE)

# Runs worker(job, ..., context = ) for every job and returns the results
# in the order of `jobs`, each list(ok = FALSE, error = message) for a job
# whose worker stopped with an error (run_chunk()).  `context` is
# the context of the job this call runs in (NULL in the user's own call);
# `retries` bounds the reruns of each lost chunk.
run_jobs <- function(jobs, worker, ..., label = "fits", retries = 0L,
                     context = NULL)
{
    if (length(jobs) == 0L) return(list())
    tick <- if (requireNamespace("progressr", quietly = TRUE))
        progressr::progressor(steps = length(jobs), label = label)
        else function(...) invisible()
    args <- list(...)
    if (length(jobs) == 1L || !use_future()) {
        # Several jobs tick per job: the fits inside them report no
        # progress of their own.
        ctx <- list(many = length(jobs) > 1L || isTRUE(context$many),
                    callers = context$callers)
        return(run_chunk(jobs, worker, args, tick, ctx))
    }
    ctx <- list(many = TRUE,
                callers = c(context$callers, list(caller_identity())))
    run_futures(jobs, shippable(worker), args, tick, ctx, label, retries)
}

# The jobs as chunks, each a future of the plan, launched, polled and
# relaunched when lost; see the top of this file.
run_futures <- function(jobs, worker, args, tick, context, label, retries)
{
    n <- length(jobs)
    if (length(retries) != 1L)
        retries <- eval(formals(ridge_moe_control)$retries)
    workers <- suppressWarnings(as.double(future::nbrOfWorkers()))
    k <- if (is.finite(workers) && workers >= 1) min(n, floor(workers)) else n
    chunks <- split(seq_len(n), ceiling(seq_len(n) * k / n))
    k <- length(chunks)
    stop_file <- context$callers[[length(context$callers)]]$stop
    futures <- vector("list", k)
    finished <- FALSE
    # batchtools lists a user's jobs as squeue --user=$USER does: where USER
    # is unset (root in many containers) it would find none, and take every
    # job for lost.
    restore_user <- user_for_scheduler()
    on.exit({
        suspendInterrupts({
            if (!finished) file.create(stop_file)
            for (f in futures) if (!is.null(f)) cancel_future(f)
            restore_user()
        })
    }, add = TRUE)
    start <- function(i)
        future::future(
            quote(asNamespace("quorvane")$run_chunk(jobs, worker, args, tick,
                                                    context)),
            substitute = FALSE,
            globals = list(jobs = jobs[chunks[[i]]], worker = worker,
                           args = args, tick = tick, context = context),
            packages = "quorvane", seed = FALSE, lazy = FALSE,
            label = sprintf("quorvane-%s-%d", gsub("[^[:alnum:]]+", "-",
                                                   label), i))
    # A plan whose worker is already gone refuses the future.
    launch <- function(i)
        tryCatch(start(i), FutureError = function(e)
            stop("the future plan could not take ",
                 chunk_name(i, k, chunks[[i]], label), ": a worker of the ",
                 "plan has failed or is gone; setting the plan again with ",
                 "future::plan() starts new workers.  future reported: ",
                 scheduler_words(conditionMessage(e)), call. = FALSE))
    res <- vector("list", n)
    lost <- integer(k)
    for (i in seq_len(k)) futures[i] <- list(launch(i))
    todo <- seq_len(k)
    # The polls back off from 5 ms to a tenth of a second, or to a second
    # for batch jobs, each of whose polls asks the scheduler.
    longest <- if (inherits(futures[[1L]], "BatchtoolsFuture")) 1 else 0.1
    pause <- 0.005
    while (length(todo)) {
        moved <- FALSE
        for (i in todo) {
            out <- tryCatch(
                if (future::resolved(futures[[i]])) future::value(futures[[i]])
                else NULL,
                FutureError = function(e) e)
            if (is.null(out)) next
            moved <- TRUE
            if (!inherits(out, "FutureError")) {
                res[chunks[[i]]] <- out
                futures[i] <- list(NULL)
                todo <- setdiff(todo, i)
                next
            }
            gone <- futures[[i]]
            futures[i] <- list(NULL)
            cancel_future(gone)
            why <- scheduler_words(conditionMessage(out))
            what <- chunk_name(i, k, chunks[[i]], label)
            # R itself failed in the batch job (quorvane missing on the
            # node, say): it would fail again
            if (grepl("captured by batchtools", why, fixed = TRUE))
                stop(what, " failed in its batch job: ", why, call. = FALSE)
            lost[i] <- lost[i] + 1L
            limit <- resource_limit(why)
            if (!is.null(limit))
                stop(what, " was stopped by the scheduler at its ", limit$what,
                     " limit, and would meet it again: raise ", limit$raise,
                     ".  The scheduler reported: ", why, call. = FALSE)
            if (lost[i] > retries)
                stop(lost_message(lost, k, label, retries, why),
                     call. = FALSE)
            message(what, " was lost and is run again (rerun ", lost[i],
                    " of at most ", retries, "): ", why)
            futures[i] <- list(launch(i))
        }
        if (length(todo)) {
            pause <- if (moved) 0.005 else min(longest, pause * 1.5)
            Sys.sleep(pause)
        }
    }
    finished <- TRUE
    res
}

# A chunk of jobs, where it runs, in the calling process or in a worker.
# The identities of the calls it serves are kept only where they can be
# checked (on their machine), each marked with whether it is this
# process's parent (a fork of it).  An error inside a worker is caught
# here and returned as list(ok = FALSE, error = message), so one failed
# job never stops the others; a worker's own result gets ok = TRUE.
run_chunk <- function(jobs, worker, args, tick, context)
{
    here <- machine_id()
    context$callers <- Filter(Negate(is.null),
                              lapply(context$callers, function(cl) {
        if (!identical(cl$machine, here)) return(NULL)
        cl$forked <- is_parent(cl$pid)
        cl
    }))
    lapply(jobs, function(job) {
        res <- if (call_ended(context))
            list(ok = FALSE, error = "the call that started this fit has ended")
        else tryCatch(c(list(ok = TRUE),
                        do.call(worker, c(list(job), args,
                                          list(context = context)))),
                      error = function(e)
                          list(ok = FALSE, error = conditionMessage(e)))
        # A fork of a calling process that has died (a multicore worker)
        # would wait for ever, once its jobs are done, for that process to
        # collect it: it ends here instead.  Other workers end on their own
        # when they find their connection to the caller closed.
        for (cl in context$callers)
            if (cl$forked && !process_alive(cl$pid, cl$started))
                pskill(Sys.getpid(), SIGKILL)
        tick()
        res
    })
}

# The workers are reached by their names in the namespace where they run.
# Handed a function whose environment is the namespace, future searches
# and ships its globals through the namespace for each chunk of jobs, a
# cost that would dominate a many-fits call of small fits.
shippable <- function(worker)
{
    ns <- environment(run_chunk)
    if (!identical(environment(worker), ns)) return(worker)
    name <- Find(function(nm) identical(get(nm, envir = ns), worker),
                 ls(ns, all.names = TRUE))
    if (is.null(name)) return(worker)
    eval(call("function", as.pairlist(alist(job = , ... = )),
              bquote(asNamespace("quorvane")[[.(name)]](job, ...))),
         baseenv())
}

# Whether a fit runs inside a job of several (or one shipped to a worker),
# where progress is the dispatcher's, per job.  `context` is the job's
# (prob$job), NULL in the user's own call.
in_job <- function(context) isTRUE(context$many)

# Whether a call that the job with `context` serves has ended: its stop
# file exists or its process is gone.  FALSE outside a job, in the calling
# process itself, and for a caller on another machine.
call_ended <- function(context)
{
    for (cl in context$callers) {
        if (is.null(cl$forked) || cl$pid == Sys.getpid()) next
        if (file.exists(cl$stop) || !process_alive(cl$pid, cl$started))
            return(TRUE)
    }
    FALSE
}

# The calling process, as a job on the same machine can check it.
caller_identity <- function()
{
    pid <- Sys.getpid()
    list(pid = pid, started = process_stat(pid)[20L], machine = machine_id(),
         stop = tempfile("quorvane-stop-"))
}

# The name of chunk i of k (holding jobs `which`) in messages.
chunk_name <- function(i, k, which, label)
    paste0("job ", i, " of ", k, " (", label, " ",
           if (length(which) == 1L) which
           else paste0(which[1L], " to ", which[length(which)]), ")")

lost_message <- function(lost, k, label, retries, why)
    paste0(sum(lost > 0L), " of the ", k, " jobs of the ", label,
           if (sum(lost > 0L) == 1L) " was" else " were", " lost (",
           sum(lost), " loss", if (sum(lost) != 1L) "es", "), one more ",
           "often than control$retries = ", retries, " reruns allow, so ",
           "the call was abandoned.  Raise the bound (control = list(",
           "retries = ", retries + 2L, ") of ridge_moe() or cv_ridge_moe(); ",
           "the bootstrap and mixture_test() take it from the fit), or ",
           "replace what loses the jobs (for local worker processes, ",
           "setting the plan again with future::plan() starts new ones).  ",
           "The last loss: ", why)

# What future and the scheduler said of a lost future, shortened: a
# batch job's last words are the scheduler's lines of its log (slurmstepd's
# "*** JOB ... CANCELLED ...", an out-of-memory kill) where it has any, and
# otherwise the last lines of the log; a worker process's loss is future's
# one message.
scheduler_words <- function(msg)
{
    lines <- strsplit(msg, "\n", fixed = TRUE)[[1L]]
    lines <- trimws(lines[nzchar(trimws(lines))])
    if (length(lines) <= 1L) return(paste(lines, collapse = ""))
    said <- grep("\\*\\*\\*|CANCELLED|TIME LIMIT|[Oo]ut[ -]of[ -][Mm]emory|oom[-_]kill|memory limit|[Kk]illed|error",
                 lines[-1L], value = TRUE)
    if (!length(said)) said <- utils::tail(lines[-1L], 3L)
    head <- sub("\\s*\\(registry path [^)]*\\)", "", lines[1L])
    head <- sub("[.]+\\s*The last few lines of the logged output:\\s*$", "",
                head)
    paste0(head, "; its log ends: ", paste(utils::tail(said, 3L),
                                           collapse = " "))
}

# Whether a batch job was stopped at a limit it asked for: its time (Slurm:
# "DUE TO TIME LIMIT"; SGE: h_rt) or its memory (an out-of-memory kill);
# NULL otherwise.
resource_limit <- function(words)
{
    if (grepl("TIME LIMIT|time limit|h_rt|walltime", words))
        return(list(what = "time",
                    raise = paste("the plan's walltime (resources = list(",
                                  "walltime = <seconds>) of",
                                  "future.batchtools' plan)")))
    if (grepl("[Oo]ut[ -]of[ -][Mm]emory|OUT_OF_MEMORY|oom[-_]kill|memory limit|h_vmem",
              words))
        return(list(what = "memory",
                    raise = paste("the plan's memory (resources = list(",
                                  "memory = <megabytes>) of",
                                  "future.batchtools' plan)")))
    NULL
}

# Where USER is unset or empty, sets it to this process's user for the
# call, and returns the function that restores it: batchtools' listing of
# the call's batch jobs reads it (squeue --user=$USER).
user_for_scheduler <- function()
{
    if (nzchar(Sys.getenv("USER"))) return(function() invisible())
    had <- !is.na(Sys.getenv("USER", NA_character_))
    user <- Sys.info()[["effective_user"]]
    if (!nzchar(user) || identical(user, "unknown"))
        return(function() invisible())
    Sys.setenv(USER = user)
    function() if (had) Sys.setenv(USER = "") else Sys.unsetenv("USER")
}

# Ends a future of the call that has not been collected: a batch job is
# cancelled (queued or running) and its registry removed; a future in a
# local worker process cannot be cancelled, and its jobs stop on the
# call's stop file.
cancel_future <- function(f)
{
    reg <- if (inherits(f, "BatchtoolsFuture")) f$config$reg
    if (is.null(reg) || !requireNamespace("batchtools", quietly = TRUE))
        return(invisible())
    id <- f$config$jobid
    if (!is.null(id))
        try(suppressMessages(batchtools::killJobs(ids = id, reg = reg)),
            silent = TRUE)
    if (length(reg$file.dir) == 1L && dir.exists(reg$file.dir))
        unlink(reg$file.dir, recursive = TRUE)
    invisible()
}

# This machine (and boot): its node name and, on Linux, the boot id, so
# that a container or a rebooted machine of the same name differs.
machine_id <- function()
{
    boot <- tryCatch(suppressWarnings(
        readLines("/proc/sys/kernel/random/boot_id", n = 1L, warn = FALSE)),
        error = function(e) character())
    paste(Sys.info()[["nodename"]], paste(boot, collapse = ""))
}

# The fields of /proc/<pid>/stat after the command name (state first,
# start time 20th), or NA where there is no such file (no process, or no
# /proc).
process_stat <- function(pid)
{
    st <- tryCatch(suppressWarnings(readLines(file.path("/proc", pid, "stat"),
                                              warn = FALSE)),
                   error = function(e) character())
    if (length(st) != 1L) return(NA_character_)
    strsplit(sub("^.*\\) ", "", st), " ", fixed = TRUE)[[1L]]
}

has_proc <- function() dir.exists("/proc/self")

# Whether process `pid`, started at `started` (a /proc start time, or NA),
# still runs: a zombie or a newer process with the same pid does not.
# Without /proc, signal 0 tells whether the pid exists (on unix only: on
# Windows pskill() would end the process, and a process is taken to live).
process_alive <- function(pid, started)
{
    if (!has_proc())
        return(.Platform$OS.type != "unix" || isTRUE(pskill(pid, 0L)))
    st <- process_stat(pid)
    length(st) >= 20L && st[1L] != "Z" &&
        (is.na(started) || identical(st[20L], started))
}

# Whether `pid` is still this process's parent (without /proc, whether it
# is alive).
is_parent <- function(pid)
{
    if (!has_proc()) return(process_alive(pid, NA_character_))
    identical(process_stat("self")[2L], as.character(pid))
}
