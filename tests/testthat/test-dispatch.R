# The dispatcher of many fits: a lost chunk of jobs rerun to the same
# result, the bound on reruns, the words of a scheduler read, the user's
# name supplied for the scheduler's listing.  The real scheduler (Slurm)
# is exercised by tools/test.d/25-slurm.sh.

# A problem and five starts (the default and four random ones), as
# several_starts() would run them.
starts_jobs <- function()
{
    ns <- asNamespace("quorvane")
    d <- two_regimes(120, seed = 21)
    x <- cbind(1, d$x)
    prob <- ns$moe_problem(x, d$y, 0.01, ns$check_control(list()), FALSE,
                           ns$design_facts(x))
    set.seed(5)
    starts <- c(list(ns$data_start(ns$default_start(prob$x, prob$y),
                                   prob$scaling)),
                lapply(ns$random_starts(prob$x, prob$y, 4L), ns$data_start,
                       scaling = prob$scaling))
    list(prob = prob,
         jobs = lapply(starts, function(s) list(start = s, full = TRUE)))
}

# A worker that runs start_worker() but kills its own process the first
# time it meets job `victim` (a file records that it did), as a node that
# dies or a worker killed by the system would end.
dying_worker <- function(marker, victim)
{
    force(marker)
    force(victim)
    function(job, ..., context) {
        if (identical(job$victim, TRUE) && !file.exists(marker)) {
            file.create(marker)
            tools::pskill(Sys.getpid(), tools::SIGKILL)
        }
        job$victim <- NULL
        asNamespace("quorvane")$start_worker(job, ..., context = context)
    }
}

test_that("a chunk whose worker dies is rerun: the same bits, one message", {
    skip_unless_signals()
    skip_if_not_installed("future")
    ns <- asNamespace("quorvane")
    s <- starts_jobs()
    short <- s$prob$control
    run <- function(worker, jobs, retries)
        ns$run_jobs(jobs, worker, prob = s$prob, short = short,
                    posterior = FALSE, label = "starts", retries = retries)
    ref <- without_future_apply(run(ns$start_worker, s$jobs, 2L))
    expect_true(all(vapply(ref, function(r) isTRUE(r$ok), logical(1L))))
    jobs <- s$jobs
    jobs[[4L]]$victim <- TRUE
    old <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old), add = TRUE)
    marker <- tempfile("quorvane-died-")
    on.exit(unlink(marker), add = TRUE)
    said <- character()
    got <- withCallingHandlers(
        run(dying_worker(marker, 4L), jobs, 2L),
        message = function(m) {
            said <<- c(said, conditionMessage(m))
            invokeRestart("muffleMessage")
        })
    expect_true(file.exists(marker))
    expect_identical(got, ref)
    expect_length(said, 1L)
    expect_match(said, "^job 2 of 2 \\(starts 3 to 5\\) was lost and is run again \\(rerun 1 of at most 2\\): ")
    expect_match(said, "MultisessionFuture", fixed = TRUE)

    # past the bound: the error says how many were lost and how to raise it
    unlink(marker)
    future::plan(future::multisession, workers = 2)
    err <- tryCatch(run(dying_worker(marker, 4L), jobs, 0L),
                    error = conditionMessage)
    expect_match(err, "^1 of the 2 jobs of the starts was lost \\(1 loss\\)")
    expect_match(err, "control$retries = 0 reruns allow", fixed = TRUE)
    expect_match(err, "control = list(retries = 2)", fixed = TRUE)

    # workers gone before the call: the plan refuses its futures
    future::plan(future::multisession, workers = 2)
    fs <- lapply(1:2, function(i) future::future({
        Sys.sleep(0.5)
        Sys.getpid()
    }))
    pids <- vapply(fs, future::value, 1)
    for (pid in pids) tools::pskill(pid, tools::SIGKILL)
    expect_true(wait_for(function() !any(vapply(pids, running, NA)), 5))
    err <- tryCatch(run(ns$start_worker, s$jobs, 2L), error = conditionMessage)
    expect_match(err, "^the future plan could not take job 1 of 2 \\(starts 1 to 2\\)")
    expect_match(err, "setting the plan again with future::plan() starts new",
                 fixed = TRUE)
})

test_that("a batch job's last words are read for what to raise", {
    ns <- asNamespace("quorvane")
    expired <- function(...) paste(c(
        "BatchtoolsExpiration: Future ('quorvane-folds-2') expired (registry path /x/.future/r). The last few lines of the logged output:",
        "### [bt]: Setting seed to 1 ...", ...), collapse = "\n")
    cases <- list(
        cancelled = list(msg = expired(
            "slurmstepd-n1: error: *** JOB 7 ON n1 CANCELLED AT 2027-01-03T13:07:03 ***"),
            limit = NULL),
        time = list(msg = expired(
            "slurmstepd-n1: error: *** JOB 7 ON n1 CANCELLED AT 2027-01-03T13:07:03 DUE TO TIME LIMIT ***"),
            limit = "time"),
        memory = list(msg = expired(
            "slurmstepd-n1: error: Detected 1 oom-kill event(s) in StepId=7.batch. Some of your processes may have been killed by the cgroup out-of-memory handler."),
            limit = "memory"),
        silent = list(msg = expired("[bt]: Memory measurement disabled"),
                      limit = NULL),
        worker = list(msg = "MultisessionFuture (<none>) failed to receive results from cluster RichSOCKnode #1 (PID 1 on localhost 'localhost'). The reason reported was 'error reading from connection'",
                      limit = NULL))
    for (nm in names(cases)) {
        words <- ns$scheduler_words(cases[[nm]]$msg)
        expect_false(grepl("registry path", words), label = nm)
        limit <- ns$resource_limit(words)
        expect_identical(limit$what, cases[[nm]]$limit, label = nm)
    }
    words <- ns$scheduler_words(cases$cancelled$msg)
    expect_identical(words, paste(
        "BatchtoolsExpiration: Future ('quorvane-folds-2') expired; its log",
        "ends: slurmstepd-n1: error: *** JOB 7 ON n1 CANCELLED AT",
        "2027-01-03T13:07:03 ***"))
    expect_match(ns$resource_limit(ns$scheduler_words(cases$time$msg))$raise,
                 "walltime", fixed = TRUE)
    expect_identical(ns$scheduler_words(cases$worker$msg), cases$worker$msg)
})

test_that("an unset USER is supplied for the call and restored after", {
    ns <- asNamespace("quorvane")
    skip_if(!nzchar(Sys.info()[["effective_user"]]))
    old <- Sys.getenv("USER", NA_character_)
    on.exit(if (is.na(old)) Sys.unsetenv("USER") else Sys.setenv(USER = old))
    for (start in c("unset", "empty", "set")) {
        switch(start, unset = Sys.unsetenv("USER"),
               empty = Sys.setenv(USER = ""), set = Sys.setenv(USER = "someone"))
        before <- Sys.getenv("USER", NA_character_)
        restore <- ns$user_for_scheduler()
        expect_identical(Sys.getenv("USER"),
                         if (start == "set") "someone"
                         else Sys.info()[["effective_user"]], label = start)
        restore()
        expect_identical(Sys.getenv("USER", NA_character_), before,
                         label = start)
    }
})

test_that("a batch job stopped at its time or memory limit stops the call, naming it", {
    skip_if_not_installed("future")
    ns <- asNamespace("quorvane")
    old <- future::plan(future::sequential)
    on.exit(future::plan(old), add = TRUE)
    fut <- asNamespace("future")
    log_says <- function(line) paste0(
        "BatchtoolsExpiration: Future ('quorvane-fits-1') expired (registry ",
        "path /r). The last few lines of the logged output:\n", line)
    cases <- list(
        time = list(line = "slurmstepd-n1: error: *** JOB 7 ON n1 CANCELLED AT 2027-01-03T13:07:03 DUE TO TIME LIMIT ***",
                    error = "job 1 of 1 \\(fits 1 to 2\\) was stopped by the scheduler at its time limit, and would meet it again: raise the plan's walltime"),
        memory = list(line = "slurmstepd-n1: error: Detected 1 oom-kill event(s) in StepId=7.batch.",
                      error = "at its memory limit, and would meet it again: raise the plan's memory"))
    for (nm in names(cases)) {
        # every future of the call is lost as the scheduler reports it
        said <- log_says(cases[[nm]]$line)
        suppressMessages(trace("value", where = fut, print = FALSE,
            tracer = bquote(stop(future::FutureError(.(said))))))
        told <- character()
        err <- tryCatch(withCallingHandlers(
            ns$run_jobs(list(1, 2), function(job, context) list(v = job),
                        retries = 2L),
            message = function(m) {
                told <<- c(told, conditionMessage(m))
                invokeRestart("muffleMessage")
            }), error = conditionMessage)
        suppressMessages(untrace("value", where = fut))
        expect_match(err, cases[[nm]]$error, label = nm)
        expect_length(told, 0L)
    }
})
