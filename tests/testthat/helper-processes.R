# Processes, for the tests that send real signals: listing, waiting, and R
# sessions started in the background.

# The processes whose parent is `pid`, zombies included, from /proc.
child_pids <- function(pid)
{
    out <- integer()
    for (d in list.files("/proc", pattern = "^[0-9]+$")) {
        # a process may end between the listing and the reading
        st <- tryCatch(suppressWarnings(readLines(file.path("/proc", d, "stat"),
                                                  warn = FALSE)),
                       error = function(e) character())
        if (length(st) != 1L) next
        fields <- strsplit(sub("^.*\\) ", "", st), " ")[[1L]]
        if (identical(as.integer(fields[2L]), as.integer(pid)))
            out <- c(out, as.integer(d))
    }
    out
}

# Whether `pid` is a process that runs (a zombie, dead but not yet
# collected by its parent, does not).
running <- function(pid)
{
    st <- tryCatch(suppressWarnings(readLines(file.path("/proc", pid, "stat"),
                                              warn = FALSE)),
                   error = function(e) character())
    length(st) == 1L && sub("^.*\\) (.).*$", "\\1", st) != "Z"
}

# The running processes below `pid`, its children and theirs.
running_below <- function(pid)
{
    out <- integer()
    todo <- pid
    while (length(todo)) {
        kids <- unlist(lapply(todo, child_pids))
        out <- c(out, kids)
        todo <- kids
    }
    out[vapply(out, running, logical(1L))]
}

wait_for <- function(condition, seconds)
{
    end <- Sys.time() + seconds
    while (!condition()) {
        if (Sys.time() > end) return(FALSE)
        Sys.sleep(0.05)
    }
    TRUE
}

# What the signal tests need: a unix system with /proc, and processes
# outside valgrind (the plain run of the suite covers them).
skip_unless_signals <- function()
{
    skip_on_os("windows")
    skip_under_valgrind("the signalled processes would run outside valgrind")
    skip_if_not(dir.exists("/proc/self/fd"), "no /proc to list processes")
}

# Starts `lines` in a new Rscript in the background, with this package's
# library first and a writer `report(name, lines)` that writes whole files
# (a rename) into `dir`, whose subdirectory tmp is its TMPDIR.  Returns a
# function that reads such a file (NULL until it exists) and the path of
# the log.
start_session <- function(lines, dir)
{
    lib <- dirname(find.package("quorvane"))
    script <- file.path(dir, "script.R")
    log <- file.path(dir, "log")
    writeLines(c(
        sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
        "suppressPackageStartupMessages(library(quorvane))",
        sprintf("report <- function(name, lines) {
                     f <- file.path(%s, name)
                     writeLines(as.character(lines), paste0(f, '.tmp'))
                     file.rename(paste0(f, '.tmp'), f)
                 }", deparse(dir)),
        lines), script)
    # its temporary files, and its workers', go below `dir` too: a killed
    # session leaves them behind
    tmp <- file.path(dir, "tmp")
    dir.create(tmp)
    system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
            stdout = log, stderr = log, wait = FALSE,
            env = paste0("TMPDIR=", shQuote(tmp)))
    list(read = function(name) {
             f <- file.path(dir, name)
             if (file.exists(f)) readLines(f) else NULL
         },
         log = log)
}

# Kills `pids` and every process below them.
kill_all <- function(pids)
{
    for (pid in pids) {
        for (p in running_below(pid)) tools::pskill(p, tools::SIGKILL)
        tools::pskill(pid, tools::SIGKILL)
    }
}

# Evaluates `expr` as a session without future.apply would: use_future()
# finds the package missing, and the jobs run through lapply().
without_future_apply <- function(expr)
{
    ns <- asNamespace("quorvane")
    suppressMessages(trace("use_future", where = ns, print = FALSE,
                           tracer = quote(requireNamespace <-
                                              function(...) FALSE)))
    on.exit(suppressMessages(untrace("use_future", where = ns)))
    expr
}

# `run` under each engine that several tests compare: lapply() without
# future.apply, and the sequential, multisession and (with `cluster`)
# local cluster plans, each restoring the previous plan afterwards.
engine_runs <- function(run, cluster = FALSE)
{
    on_plan <- function(...) {
        old <- future::plan(...)
        on.exit(future::plan(old))
        run()
    }
    engines <- list(
        lapply = function() without_future_apply(run()),
        sequential = function() on_plan(future::sequential),
        multisession = function() on_plan(future::multisession, workers = 2))
    if (cluster)
        engines$cluster <- function()
            on_plan(future::cluster, workers = c("localhost", "localhost"))
    engines
}

# The number of forked fits that evaluating `expr` starts, and its value:
# every fit that runs forked starts its child through fork_child().
count_forks <- function(expr)
{
    ns <- asNamespace("quorvane")
    seen <- new.env()
    seen$n <- 0L
    suppressMessages(trace("fork_child", where = ns, print = FALSE,
                           tracer = bquote(assign("n", get("n", .(seen)) + 1L,
                                                  envir = .(seen)))))
    on.exit(suppressMessages(untrace("fork_child", where = ns)))
    value <- expr
    list(forks = seen$n, value = value)
}
