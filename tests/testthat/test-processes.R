# No process outlives its call: real signals sent to R sessions started in
# the background, to their future workers and to the calls they make.
# Helpers in helper-processes.R.

# Data whose fit does not settle: with tol = 0 it would run for days.
endless <- c(
    "set.seed(1)",
    "n <- 20000",
    "x <- cbind(1, rnorm(n))",
    "y <- drop(x %*% c(1, 2)) + rnorm(n)",
    "ctl <- list(tol = 0, maxit = 1e8, start_tol = 0)")

# The pids of a multisession plan's two workers, found by two futures that
# overlap in time, so that each runs on a worker of its own.
two_workers <- c(
    "future::plan(future::multisession, workers = 2)",
    "fs <- lapply(1:2, function(i) future::future({ Sys.sleep(0.5); Sys.getpid() }))",
    "report('pids', c(Sys.getpid(), vapply(fs, future::value, 1)))")

test_that("only a fit that may run long is forked", {
    ns <- asNamespace("quorvane")
    ctl <- ns$check_control(list())
    forks <- function(n, p, control = ctl)
        ns$expected_seconds(n, p, control) > ns$fork_after
    # default fits run in process up to 10^5 rows at p = 3 and 10^4 at
    # p = 10; from 10^6 rows at p = 3 (or a limit of passes that allows
    # hours) they fork
    expect_false(forks(1e3, 10))
    expect_false(forks(1e4, 10))
    expect_false(forks(1e5, 3))
    expect_true(forks(1e5, 10))
    expect_true(forks(1e6, 3))
    expect_true(forks(60, 2, list(maxit = 1e8, maxit_inner = 20)))
    # the bound is one of passes times gate trials: a run of one pass at
    # 10^5 rows stays in process
    expect_false(forks(1e5, 2, list(maxit = 1, maxit_inner = 20)))
})

test_that("a call of the routine forks above the documented size and not below it", {
    skip_on_os("windows")
    # at the default limits one call of p = 10 columns forks from about 4e4
    # rows; the same fit forked or not has the same bits
    set.seed(4)
    n <- 5e4
    x <- cbind(1, matrix(rnorm(n * 9), n))
    from1 <- runif(n) < plogis(x[, 2])
    y <- ifelse(from1, drop(x %*% (1:10) / 4), -drop(x %*% (1:10) / 4)) +
        rnorm(n, sd = 0.5)
    one <- list(accelerate = FALSE)
    below <- count_forks(ridge_moe(x[1:3e4, ], y[1:3e4], control = one))
    expect_identical(below$forks, 0L)
    above <- count_forks(ridge_moe(x, y, control = one))
    expect_identical(above$forks, 1L)
    # the accelerated fit's first call of a few passes runs in process
    expect_identical(count_forks(ridge_moe(x, y))$forks, 0L)
    # from its start with half the passes allowed (far more than it makes)
    # the same fit runs in process
    st <- above$value$start
    here <- count_forks(ridge_moe(x, y, start = st,
                                  control = list(maxit = 500,
                                                 accelerate = FALSE)))
    expect_true(here$value$converged)
    expect_identical(here$forks, 0L)
    expect_true(same_bits(coef(here$value), coef(above$value)))
    expect_identical(here$value$loglik, above$value$loglik)
})

test_that("a forked fit ends within seconds of its session, however it ends", {
    skip_unless_signals()
    cases <- list(
        # a session's own fit, its watcher beside it
        SIGTERM = list(plan = NULL, call = "ridge_moe(x, y, control = ctl)",
                       signal = tools::SIGTERM, ready = 2L),
        SIGKILL = list(plan = NULL, call = "ridge_moe(x, y, control = ctl)",
                       signal = tools::SIGKILL, ready = 2L),
        # two multicore workers (forks of the session), a fit and a watcher
        # below each: the workers see that the session is gone
        multicore = list(plan = "future::plan(future::multicore, workers = 2)",
                         call = "ridge_moe(x, y, nstart = 2, control = ctl)",
                         signal = tools::SIGKILL, ready = 6L))
    for (nm in names(cases)) {
        case <- cases[[nm]]
        if (!is.null(case$plan) &&
            !requireNamespace("future.apply", quietly = TRUE)) next
        dir <- tempfile("signal")
        dir.create(dir)
        s <- start_session(c(endless, case$plan,
                             "report('pids', Sys.getpid())", case$call), dir)
        pid <- NA_integer_
        below <- integer()
        local({
            on.exit(if (!is.na(pid)) kill_all(c(pid, below)))
            expect_true(wait_for(function() !is.null(s$read("pids")), 60),
                        label = paste(nm, ": the session started"))
            pid <<- as.integer(s$read("pids"))
            expect_true(wait_for(function()
                length(running_below(pid)) >= case$ready, 30),
                label = paste(nm, ": the fits run below the session"))
            below <<- running_below(pid)
            expect_true(tools::pskill(pid, case$signal))
            gone <- wait_for(function()
                !any(vapply(c(pid, below), running, logical(1L))), 2)
            expect_true(gone, label = paste(nm, ": every process below the",
                                            "session ended within 2 s"))
        })
        unlink(dir, recursive = TRUE)
    }
})

test_that("a worker killed during a call gives a clear error within seconds", {
    skip_unless_signals()
    skip_if_not_installed("future.apply")
    dir <- tempfile("worker")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    s <- start_session(c(endless, two_workers,
        "r <- tryCatch(ridge_moe(x, y, nstart = 4, control = ctl),",
        "              error = function(e) conditionMessage(e))",
        "report('result', r)",
        # the remedy the error names
        "future::plan(future::multisession, workers = 2)",
        "report('after', class(ridge_moe(x[1:200, ], y[1:200], nstart = 4)))"),
        dir)
    pids <- integer()
    on.exit(kill_all(pids), add = TRUE, after = FALSE)
    expect_true(wait_for(function() !is.null(s$read("pids")), 60),
                label = "the session started")
    pids <- as.integer(s$read("pids"))
    expect_length(unique(pids), 3L)
    workers <- pids[2:3]
    # each worker runs a forked fit and its watcher
    expect_true(wait_for(function()
        all(lengths(lapply(workers, running_below)) >= 2L), 30),
        label = "the fits run in the workers")
    below <- running_below(workers[1L])
    expect_true(tools::pskill(workers[1L], tools::SIGKILL))
    t0 <- Sys.time()
    expect_true(wait_for(function() !is.null(s$read("result")), 5),
                label = "the call ended within 5 s of the kill")
    expect_match(paste(s$read("result"), collapse = "\n"),
                 "a worker process of the future plan failed or is gone",
                 fixed = TRUE)
    expect_true(wait_for(function()
        !any(vapply(below, running, logical(1L))), 2),
        label = "the killed worker's fit ended")
    # the other worker drops the abandoned call's jobs
    expect_true(wait_for(function() length(running_below(workers[2L])) == 0L,
                         2),
                label = "the other worker is free")
    expect_true(wait_for(function() !is.null(s$read("after")), 30))
    expect_identical(s$read("after"), "ridge_moe")
})

test_that("an interrupt stops the jobs of several starts and of a CV at once", {
    skip_unless_signals()
    skip_if_not_installed("future.apply")
    dir <- tempfile("interrupt")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    cases <- c("starts", "cv")
    s <- start_session(c(endless, two_workers,
        # the next call: several short starts on the same workers
        "small <- function() {",
        "    t0 <- Sys.time()",
        "    ridge_moe(x[1:200, ], y[1:200], nstart = 4)",
        "    as.double(Sys.time() - t0, units = 'secs')",
        "}",
        "small()",
        # CV's jobs from a reference fit that ends at once
        "ns <- asNamespace('quorvane')",
        "setup <- ns$cv_setup(list(x = x, y_fit = y, control = ctl, xname = 'x'),",
        "                     c(1, 0.1), 20, 2, NULL, 1)",
        "long <- list(",
        "    starts = quote(ridge_moe(x, y, nstart = 4, control = ctl)),",
        "    cv = quote({",
        "        ref <- suppressWarnings(ridge_moe(x, y, lambda = setup$lambda_ref,",
        "                                          control = list(maxit = 2)))",
        "        ref$control <- setup$control",
        "        ns$cv_run(x, y, setup, ref)",
        "    }))",
        "for (case in names(long)) {",
        "    r <- tryCatch(eval(long[[case]]), interrupt = function(e) 'interrupted')",
        "    report(case, c(if (identical(r, 'interrupted')) r else 'ended',",
        "                   small()))",
        "}"), dir)
    pids <- integer()
    on.exit(kill_all(pids), add = TRUE, after = FALSE)
    expect_true(wait_for(function() !is.null(s$read("pids")), 60),
                label = "the session started")
    pids <- as.integer(s$read("pids"))
    session <- pids[1L]
    workers <- pids[2:3]
    for (case in cases) {
        expect_true(wait_for(function()
            all(lengths(lapply(workers, running_below)) >= 2L), 30),
            label = paste(case, ": the fits run in the workers"))
        expect_true(tools::pskill(session, tools::SIGINT))
        expect_true(wait_for(function()
            length(unlist(lapply(workers, running_below))) == 0L, 2),
            label = paste(case, ": the workers' fits ended within 2 s"))
        expect_true(wait_for(function() !is.null(s$read(case)), 10),
                    label = paste(case, ": the session went on"))
        got <- s$read(case)
        expect_identical(got[1L], "interrupted", label = case)
        # the next call found the workers free
        expect_lt(as.double(got[2L]), 2)
        expect_length(running_below(session), 0L)
    }
})
