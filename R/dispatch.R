# Running many independent fits: several starts, the folds and penalties of
# a cross-validation.
#
# Every job is a plain list of numbers and every worker returns a plain
# list of numbers, so a job gives the same bits wherever it runs.  All
# random numbers (memberships of random starts, fold ids) are drawn by the
# caller before the jobs exist: the workers draw none, and the caller's
# generator advances by the same amount whichever engine runs the jobs.
#
# The engine is future.apply::future_lapply() when that package is
# installed, so that the plan the user set with future::plan() decides
# where the jobs run (sequentially, in local worker processes, on a
# cluster of machines, on a scheduler), and lapply() otherwise.  A single
# job runs in the calling session: it gains nothing from a worker process
# and would cost the transfer of the data.  future::plan(sequential) runs
# every job in the session through future.
#
# No job outlives its call.  Debian's future has no way to cancel a
# future, so the call tells its jobs itself: every job carries the call's
# identity (its process, that process's start time, its machine) and the
# name of a stop file, which the call creates when it ends before its jobs
# have (an interrupt, an error, a lost worker).  A job on the caller's
# machine checks, before it starts and in every poll of a forked fit, that
# the stop file is absent and the calling process alive, and gives up
# otherwise; so on a local plan (multicore, multisession, a cluster on
# this machine) the workers drop the rest of an abandoned call within a
# poll and a fit run in process, and are free for the next call.  A fit
# running in process in a worker cannot be stopped, but such a fit lasts
# at most about fork_after seconds (R/routine.R), typically far less.  On a
# multicore plan the workers are forks of the caller: once a stopped job
# is done, its process waits, idle, for future to collect it (at the next
# call, or when the session ends); a fork whose caller has died ends
# itself.  On another machine a job cannot see the caller, and runs to
# its end.
#
# Progress is signalled through progressr when it is installed: one step
# per job, shown only when the user asked for it (progressr::handlers()
# with progressr::with_progress(), or handlers(global = TRUE)).

# The package's own state in this process: the call whose job is running
# here (see run_one()).
dispatch_state <- new.env(parent = emptyenv())

use_future <- function() requireNamespace("future.apply", quietly = TRUE)

# Runs worker(job, ...) for every job and returns the results in the order
# of `jobs`.  An error inside a worker is caught there and returned as
# list(ok = FALSE, error = message), so one failed job never stops the
# others; a worker's own result gets ok = TRUE.  A worker process that
# dies (killed, crashed, out of memory), during the call or before it,
# stops the call with an error saying so and how to replace it: future
# does not start a new worker by itself.
run_jobs <- function(jobs, worker, ..., label = "fits")
{
    if (length(jobs) == 0L) return(list())
    # Several jobs tick per job: the fits inside them report no progress of
    # their own (in_job()).
    if (length(jobs) > 1L) {
        many <- dispatch_state$many_jobs
        dispatch_state$many_jobs <- TRUE
        on.exit(dispatch_state$many_jobs <- many, add = TRUE)
    }
    tick <- if (requireNamespace("progressr", quietly = TRUE))
        progressr::progressor(steps = length(jobs), label = label)
        else function(...) invisible()
    if (length(jobs) == 1L || !use_future())
        return(lapply(jobs, run_one, worker = worker, tick = tick,
                      caller = NULL, ...))
    caller <- caller_identity()
    finished <- FALSE
    on.exit(if (!finished) suspendInterrupts(file.create(caller$stop)),
            add = TRUE)
    res <- tryCatch(
        future.apply::future_lapply(jobs, job_entry(),
                                    worker = shippable(worker),
                                    tick = tick, caller = caller, ...,
                                    future.seed = FALSE,
                                    future.packages = "quorvane"),
        FutureError = function(e) {
            # future names a lost worker by the connection it lost
            if (!grepl("connection", conditionMessage(e), fixed = TRUE))
                stop(e)
            stop("a worker process of the future plan failed or is gone ",
                 "(killed, crashed or out of memory), so the fits were ",
                 "abandoned; setting the plan again with future::plan() ",
                 "starts new workers.  future reported: ",
                 conditionMessage(e), call. = FALSE)
        })
    finished <- TRUE
    res
}

# run_one() as the function that future ships: a closure in the base
# environment that finds run_one in the namespace where it runs.  Handed a
# function whose environment is the namespace (run_one itself, or a
# closure below it), future.apply searches and ships its globals through
# the namespace for each chunk of jobs, a cost that would dominate a
# many-fits call of small fits.
job_entry <- function()
{
    entry <- function(job, ...) asNamespace("quorvane")$run_one(job, ...)
    environment(entry) <- baseenv()
    entry
}

# A worker of the package's own, shipped in the same way: by its name in
# the namespace, for the same reason; any other function as it is.
shippable <- function(worker)
{
    ns <- environment(run_one)
    if (!identical(environment(worker), ns)) return(worker)
    name <- Find(function(nm) identical(get(nm, envir = ns), worker),
                 ls(ns, all.names = TRUE))
    if (is.null(name)) return(worker)
    entry <- eval(call("function", as.pairlist(alist(job = , ... = )),
                       bquote(asNamespace("quorvane")[[.(name)]](job, ...))),
                  baseenv())
    entry
}

# One job, where it runs.  The worker and its arguments are passed
# explicitly, and this function lives in the namespace, so that what is
# shipped to a worker process carries nothing else.  `caller` is the
# identity of the calling process (NULL when the job runs in it).
run_one <- function(job, worker, tick, caller, ...)
{
    many <- dispatch_state$many_jobs
    if (!is.null(caller)) {
        # shipped by future: a worker, in whichever process it runs
        dispatch_state$many_jobs <- TRUE
        if (!identical(caller$machine, machine_id())) caller <- NULL
        else caller$forked <- is_parent(caller$pid)
    }
    old <- dispatch_state$caller
    # a job run in this process inside another job (a replicate's or a
    # fold's own start) runs under the call of the job around it
    dispatch_state$caller <- if (is.null(caller)) old else caller
    on.exit({
        dispatch_state$caller <- old
        dispatch_state$many_jobs <- many
    })
    res <- if (call_ended())
        list(ok = FALSE, error = "the call that started this fit has ended")
    else tryCatch(c(list(ok = TRUE), worker(job, ...)),
                  error = function(e)
                      list(ok = FALSE, error = conditionMessage(e)))
    # A fork of a calling process that has died (a multicore worker) would
    # wait for ever, once its jobs are done, for that process to collect
    # it: it ends here instead.  Other workers end on their own when they
    # find their connection to the caller closed.
    if (!is.null(caller) && caller$forked && call_ended() &&
        !process_alive(caller$pid, caller$started))
        pskill(Sys.getpid(), SIGKILL)
    tick()
    res
}

# Whether this code runs inside a job of several (or one shipped to a
# worker), where progress is the dispatcher's, per job.
in_job <- function() isTRUE(dispatch_state$many_jobs)

# The calling process, as a job on the same machine can check it.
caller_identity <- function()
{
    pid <- Sys.getpid()
    list(pid = pid, started = process_stat(pid)[20L], machine = machine_id(),
         stop = tempfile("quorvane-stop-"))
}

# Whether the call whose job runs in this process has ended: its stop file
# exists or its process is gone (FALSE outside a job, in the calling
# process itself, and on another machine).
call_ended <- function()
{
    caller <- dispatch_state$caller
    if (is.null(caller) || caller$pid == Sys.getpid()) return(FALSE)
    file.exists(caller$stop) || !process_alive(caller$pid, caller$started)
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
