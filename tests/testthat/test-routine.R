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
    skip_under_valgrind("fits of 50,000 rows are a slow repeat of the forked call of 'a fit run in a forked process has the bits of one run in process' and of the wide designs of the cross-check with the CMake build")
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

test_that("a worker killed during a call with no reruns allowed gives a clear error within seconds", {
    skip_unless_signals()
    skip_if_not_installed("future.apply")
    dir <- tempfile("worker")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    s <- start_session(c(endless, two_workers,
        "r <- tryCatch(ridge_moe(x, y, nstart = 4,",
        "                        control = c(ctl, retries = 0)),",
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
    err <- paste(s$read("result"), collapse = "\n")
    expect_match(err, "control$retries = 0 reruns allow", fixed = TRUE)
    expect_match(err, "setting the plan again with future::plan() starts new",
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
        "req <- ns$moe_request(list(x = x, y = y), start = list(),",
        "                      settings = list(lambda = NA_real_, control = ctl,",
        "                                      standardize = TRUE), about = list())",
        "setup <- ns$cv_setup(req, c(1, 0.1), 20, 2, NULL, 1)",
        "long <- list(",
        "    starts = quote(ridge_moe(x, y, nstart = 4, control = ctl)),",
        "    cv = quote({",
        "        ref <- suppressWarnings(ridge_moe(x, y, lambda = setup$lambda_ref,",
        "                                          control = list(maxit = 2)))",
        "        ref$control <- setup$control",
        "        ns$cv_run(setup$request, setup, ref)",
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

# The package's compiled library: its one export, bit-identical results to
# the CMake build, and independence of calls made in forked workers.

so_path <- function() {
    file.path(system.file("libs", package = "quorvane"),
              paste0("quorvane", .Platform$dynlib.ext))
}

test_that("the library defines Ridge_MOE_EM and no other symbol", {
    skip_on_os(c("windows", "mac"))
    nm <- Sys.which("nm")
    skip_if(nm == "", "nm is not available")
    out <- system2(nm, c("-D", "--defined-only", shQuote(so_path())),
                   stdout = TRUE, stderr = TRUE)
    syms <- sub("^.* ", "", out[nzchar(out)])
    expect_identical(syms, "Ridge_MOE_EM")
})

# Argument sets for the raw routine: the worked example, its variants at
# the limits, and generated data sets of one to three covariates.
cross_cases <- function() {
    wex <- list(y = we$y, x = we$x, dims = c(4, 1, 0, 0, 0, 2, 100, 20),
                gate_icpt = 0, gate_coef = 0, beta1 = 0.5, beta2 = -0.5,
                sigma = 1, lambda = 1, tol = 1e-8)
    variant <- function(...) modifyList(wex, list(...))
    cases <- list(
        worked = wex,
        one_pass = variant(dims = c(4, 1, 0, 0, 0, 2, 1, 20)),
        tol_zero = variant(tol = 0),
        no_pass = variant(dims = c(4, 1, 0, 0, 0, 2, 0, 20)),
        no_gate_trial = variant(dims = c(4, 1, 0, 0, 0, 2, 100, 0)),
        dims_2_to_4_ignored = variant(dims = c(4, 1, -7, 123, -1, 2, 100, 20)),
        nan_response = variant(y = c(1.1, NaN, -3.2, -3.9)),
        sigma_zero = variant(sigma = 0),
        no_penalty = variant(lambda = 0))
    for (p in 1:3) {
        d <- two_regimes(120, seed = 100 + p)
        x <- cbind(1, d$x, if (p == 3) sin(d$x))[, seq_len(p), drop = FALSE]
        if (p == 1) x <- cbind(d$x)
        cases[[paste0("generated_p", p)]] <- list(
            y = d$y, x = x, dims = c(120, p, 0, 0, 0, 2, 200, 20),
            gate_icpt = 0.3, gate_coef = rep(-0.1, p),
            beta1 = seq(0.5, 1.5, length.out = p),
            beta2 = seq(-1, 1, length.out = p), sigma = 2, lambda = 0.5,
            tol = 1e-10)
    }
    # Outputs of 20 and 40 doubles: heap blocks of their own, which memcheck
    # watches when the suite runs under valgrind.
    set.seed(120)
    x20 <- cbind(1, matrix(rnorm(300 * 19), 300, 19))
    d <- two_regimes(300, seed = 120)
    cases$generated_p20 <- list(
        y = d$y + x20[, 2], x = x20, dims = c(300, 20, 0, 0, 0, 2, 50, 10),
        gate_icpt = 0, gate_coef = rep(0, 20), beta1 = c(1, rep(0.1, 19)),
        beta2 = c(9, rep(-0.1, 19)), sigma = 3, lambda = 1, tol = 1e-8)
    cases
}

test_that("the package library gives the CMake build's bits", {
    cmake_so <- Sys.getenv("QUORVANE_CMAKE_LIB", "")
    if (!nzchar(cmake_so)) {
        here <- normalizePath(file.path("..", "..", "build", "quorvane.so"),
                              mustWork = FALSE)
        if (file.exists(here)) cmake_so <- here
    }
    skip_if(!nzchar(cmake_so) || !file.exists(cmake_so),
            "no CMake build of quorvane.so (set QUORVANE_CMAKE_LIB)")
    # A copy under another name, so that the two libraries can be told apart.
    copy <- file.path(tempfile("quorvane_cmake_"), "quorvane_cmake.so")
    dir.create(dirname(copy))
    file.copy(cmake_so, copy)
    dll <- dyn.load(copy)
    on.exit(dyn.unload(copy), add = TRUE)
    for (name in names(cases <- cross_cases())) {
        args <- cases[[name]]
        ours <- do.call(raw_fit, args)
        theirs <- do.call(raw_fit, c(args, PACKAGE = "quorvane_cmake"))
        expect_true(same_bits(ours, theirs), label = name)
    }
})

test_that("fits in forked workers equal the serial fits", {
    skip_on_os("windows")
    skip_if_not_installed("parallel")
    data <- lapply(1:6, function(s) two_regimes(150 + 10 * s, seed = 200 + s))
    one <- function(d) {
        fit <- ridge_moe(y ~ x, data = d, control = list(tol = 1e-10))
        list(coef(fit, "experts"), coef(fit, "gate"))
    }
    serial <- lapply(data, one)
    forked <- parallel::mclapply(data, one, mc.cores = 2L,
                                 mc.preschedule = FALSE)
    expect_true(same_bits(forked, serial))
    expect_false(same_bits(serial[[1]], serial[[2]]))
})

# The worked example through ridge_moe() against the raw routine.

we_raw <- function(maxit)
    raw_fit(we$y, we$x, dims = c(4, 1, 0, 0, 0, 2, maxit, 20), gate_icpt = 0,
            gate_coef = 0, beta1 = 0.5, beta2 = -0.5, sigma = 1, lambda = 1,
            tol = 1e-8)

test_that("ridge_moe() hands the worked example to the routine unchanged", {
    for (maxit in c(100, 1)) {
        # one pass is not a stationary point, and says so
        fit <- suppressWarnings(we_fit(maxit))
        raw <- we_raw(maxit)
        expect_true(same_bits(unname(fit$coefficients[1, ]), raw$out_beta))
        expect_true(same_bits(unname(fit$gate_split$coef), raw$out_gate_coef))
        expect_identical(dimnames(fit$coefficients),
                         list("x", c("expert1", "expert2")))
        # no intercept column: the gate's own intercept is an entry of its own
        expect_identical(names(fit$gate), c("(gate intercept)", "x"))
    }
})

test_that("the converged worked example is the least-squares line of each pair", {
    # two rows per expert of one coefficient: degenerate by the package's
    # rule, and named so
    expect_warning(fit <- we_fit(100), "expert1 rests on 2.00 effective rows")
    expect_identical(fit$degenerate,
                     "expert1 rests on 2.00 effective rows (rows 1 and 2 of the data) for 1 coefficient")
    # sum(x*y)/sum(x^2) over (1, 1.1), (2, 1.9) and over (3, -3.2), (4, -3.9)
    expect_identical(unname(coef(fit, "experts")[1, ]), c(4.9 / 5, -25.2 / 25))
    expect_equal(unname(coef(fit, "gate")["x"]), -0.386253, tolerance = 1e-5)
})

test_that("one pass of the worked example gives the published values", {
    expect_warning(fit <- we_fit(1), "not at a stationary point")
    expect_match(fit$degenerate, "expert1 rests on", fixed = TRUE)
    expect_equal(unname(coef(fit, "experts")[1, ]), c(0.973868, -0.980456),
                 tolerance = 1e-5)
    expect_equal(unname(coef(fit, "gate")["x"]), -0.382654, tolerance = 1e-5)
})

d <- two_regimes(60, seed = 5)

rownames(d) <- paste0("obs", seq_len(nrow(d)))

test_that("a fit run in a forked process has the bits of one run in process", {
    skip_on_os("windows")
    ns <- asNamespace("quorvane")
    ctl <- ns$check_control(list())
    x <- cbind(1, d$x)
    cases <- list(
        ordinary = list(y = d$y, x = x, start = ns$default_start(x, d$y)),
        # exact lines end in NaN: the NaN payloads travel too
        exact = list(y = (1:10) * c(1, -1), x = cbind(1:10),
                     start = ns$default_start(cbind(1:10), (1:10) * c(1, -1))))
    for (nm in names(cases)) {
        case <- cases[[nm]]
        here <- ns$run_routine(case$y, case$x, case$start, 1, ctl,
                               fork = FALSE)
        there <- ns$run_routine(case$y, case$x, case$start, 1, ctl,
                                fork = TRUE)
        expect_true(same_bits(here, there), label = nm)
    }
    expect_true(anyNA(here$out_beta))
    # left to decide, only a fit whose limits allow it to run long forks
    k <- cases$ordinary
    short <- count_forks(ns$run_routine(k$y, k$x, k$start, 1, ctl))
    expect_identical(short$forks, 0L)
    long <- count_forks(ns$run_routine(k$y, k$x, k$start, 1,
                                       ns$check_control(list(maxit = 1e8))))
    expect_identical(long$forks, 1L)
})

test_that("an interrupt stops a long fit and leaves a usable session", {
    skip_on_os("windows")
    # The interrupted fit runs in a process of its own, outside valgrind:
    # the plain run of the suite covers it.
    skip_under_valgrind("the interrupted process would run outside valgrind")
    skip_if_not(dir.exists("/proc/self/fd"), "no /proc to list processes")
    lib <- dirname(find.package("quorvane"))
    dir <- tempfile("interrupt")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    files <- file.path(dir, c("pid", "result", "script.R", "log"))
    names(files) <- c("pid", "result", "script", "log")
    # A fit without a mixture in the data does not settle: with tol = 0 it
    # would run for days.  The script reports what it sees after the
    # interrupt: the fit's value, its children and its open files.
    writeLines(c(
        sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
        "library(quorvane)",
        "child_pids <-", deparse(child_pids, width.cutoff = 500L),
        "set.seed(1)",
        "n <- 20000",
        "x <- cbind(1, rnorm(n))",
        "y <- drop(x %*% c(1, 2)) + rnorm(n)",
        "fds <- length(list.files('/proc/self/fd'))",
        sprintf("writeLines(as.character(Sys.getpid()), '%s.tmp')", files[["pid"]]),
        sprintf("file.rename('%s.tmp', '%s')", files[["pid"]], files[["pid"]]),
        "r <- tryCatch(ridge_moe(x, y, control = list(tol = 0, maxit = 1e8)),",
        "              interrupt = function(e) 'interrupted')",
        "out <- c(paste('fit:', if (is.character(r)) r else 'ended'),",
        "         paste('children:', length(child_pids(Sys.getpid()))),",
        "         paste('files:', length(list.files('/proc/self/fd')) - fds),",
        "         paste('usable:', sum(1:10)))",
        sprintf("writeLines(out, '%s.tmp')", files[["result"]]),
        sprintf("file.rename('%s.tmp', '%s')", files[["result"]], files[["result"]])),
        files[["script"]])
    system2(file.path(R.home("bin"), "Rscript"), shQuote(files[["script"]]),
            stdout = files[["log"]], stderr = files[["log"]], wait = FALSE)
    pid <- NA_integer_
    fit_pid <- integer()
    on.exit({
        # whatever happened, nothing started here keeps running
        if (!is.na(pid)) {
            for (child in child_pids(pid)) tools::pskill(child, tools::SIGKILL)
            tools::pskill(pid, tools::SIGKILL)
        }
    }, add = TRUE, after = FALSE)
    expect_true(wait_for(function() file.exists(files[["pid"]]), 60),
                label = "the script started")
    pid <- as.integer(readLines(files[["pid"]]))
    # the long fit runs in a child of the script, guarded by another
    expect_true(wait_for(function() length(child_pids(pid)) == 2L, 20),
                label = "the fit runs in a forked process")
    fit_pid <- child_pids(pid)
    Sys.sleep(0.3)
    expect_true(tools::pskill(pid, tools::SIGINT))
    went_on <- wait_for(function() file.exists(files[["result"]]), 10)
    expect_true(went_on,
                label = "the script went on within seconds of the interrupt")
    if (went_on) expect_identical(readLines(files[["result"]]),
                     c("fit: interrupted", "children: 0", "files: 0",
                       "usable: 55"))
    expect_true(wait_for(function() !dir.exists(file.path("/proc", pid)), 20),
                label = "the script ended")
    for (child in fit_pid)
        expect_false(dir.exists(file.path("/proc", child)),
                     label = "the fit's process is gone")
})
