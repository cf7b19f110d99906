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
# cluster of machines, on a scheduler), and lapply() otherwise.  Setting
# options(quorvane.future = FALSE) makes the dispatcher use lapply() even
# when future.apply is installed; the tests use it to compare both paths.
#
# Progress is signalled through progressr when it is installed: one step
# per job, shown only when the user asked for it (progressr::handlers()
# with progressr::with_progress(), or handlers(global = TRUE)).

use_future <- function()
{
    isTRUE(getOption("quorvane.future", TRUE)) &&
        requireNamespace("future.apply", quietly = TRUE)
}

# Runs worker(job, ...) for every job and returns the results in the order
# of `jobs`.  An error inside a worker is caught there and returned as
# list(ok = FALSE, error = message), so one failed job never stops the
# others; a worker's own result gets ok = TRUE.
run_jobs <- function(jobs, worker, ..., label = "fits")
{
    if (length(jobs) == 0L) return(list())
    tick <- if (requireNamespace("progressr", quietly = TRUE))
        progressr::progressor(steps = length(jobs), label = label)
        else function(...) invisible()
    # The worker and its arguments are passed explicitly, so that the
    # closure shipped to a worker process carries nothing else.
    guarded <- function(job, worker, tick, ...) {
        res <- tryCatch(c(list(ok = TRUE), worker(job, ...)),
                        error = function(e)
                            list(ok = FALSE, error = conditionMessage(e)))
        tick()
        res
    }
    if (use_future())
        future.apply::future_lapply(jobs, guarded, worker = worker,
                                    tick = tick, ..., future.seed = FALSE,
                                    future.packages = "quorvane")
    else
        lapply(jobs, guarded, worker = worker, tick = tick, ...)
}
