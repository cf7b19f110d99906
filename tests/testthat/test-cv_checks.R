# The checks of the many-fits arguments (R/cv_checks.R): the number of
# starts bounded by the memory the call can hold, and that memory found.

d60 <- two_regimes(60, seed = 5)

x60 <- cbind(1, d60$x)

test_that("nstart is bounded by what the call can hold", {
    ns <- asNamespace("quorvane")
    for (v in c(1e9, .Machine$integer.max)) {
        got <- reaches_routine(ridge_moe(x60, d60$y, nstart = v))
        expect_false(got$hit)
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result),
                     "'nstart' = [0-9e+.]+ is more starts than this call can hold")
        expect_match(conditionMessage(got$result), "use at most [0-9,]+")
    }
    most <- floor(ns$memory_available() / 2 / ns$start_bytes(2))
    expect_gt(most, 1000)
    expect_identical(ns$check_nstart(1000, 60, 2), 1000L)
    # without the sizes (the cross-validation's own check), only the form
    expect_identical(ns$check_nstart(1e9), 1000000000L)
})

test_that("the memory bound takes the least of the machine, the process and its group", {
    gb <- 1024^3
    meminfo <- c("MemTotal: 16000000 kB", "MemAvailable: 8388608 kB")
    limits <- function(soft)
        c("Limit                     Soft Limit           Hard Limit           Units     ",
          sprintf("Max address space         %-20s %-20s bytes     ", soft, soft))
    status <- c("Name:\tR", "VmSize:\t 1048576 kB")
    cases <- list(
        "machine only" = list(list(meminfo = meminfo,
                                   limits = limits("unlimited"),
                                   status = status, group_max = "max",
                                   group_use = "1"), 8 * gb),
        "address space" = list(list(meminfo = meminfo,
                                    limits = limits(format(3 * gb, scientific = FALSE)),
                                    status = status, group_max = "max",
                                    group_use = "1"), 2 * gb),
        "cgroup v2" = list(list(meminfo = meminfo, limits = character(),
                                status = status,
                                group_max = format(4 * gb, scientific = FALSE),
                                group_use = format(gb, scientific = FALSE)),
                           3 * gb),
        "cgroup v1 unlimited" = list(list(meminfo = meminfo,
                                          limits = character(), status = status,
                                          group_max = "9223372036854771712",
                                          group_use = "5"), 8 * gb),
        "nothing known" = list(list(meminfo = character(), limits = character(),
                                    status = character(), group_max = NA,
                                    group_use = NA), Inf))
    for (nm in names(cases))
        expect_identical(quorvane:::memory_bound(cases[[nm]][[1]]),
                         cases[[nm]][[2]], label = nm)
})

test_that("the memory files are found under the process's group", {
    root <- tempfile("cgroup")
    proc <- tempfile("proc")
    dir.create(file.path(proc, "self"), recursive = TRUE)
    put <- function(path, text) {
        dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
        writeLines(text, path)
    }
    put(file.path(proc, "meminfo"), "MemAvailable: 1024 kB")
    cases <- list(
        "v2 under its path" = list("0::/app/job", file.path(root, "app", "job"),
                                   c("memory.max", "memory.current")),
        "v1 at the root" = list(c("4:memory:/outside/view", "0::/"),
                                file.path(root, "memory"),
                                c("memory.limit_in_bytes",
                                  "memory.usage_in_bytes")),
        "v1 joined controllers" = list("7:cpu,memory,pids:/g",
                                       file.path(root, "memory", "g"),
                                       c("memory.limit_in_bytes",
                                         "memory.usage_in_bytes")))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        unlink(root, recursive = TRUE)
        put(file.path(proc, "self", "cgroup"), k[[1]])
        put(file.path(k[[2]], k[[3]][1]), "4096")
        put(file.path(k[[2]], k[[3]][2]), "1024")
        f <- quorvane:::memory_files(root = root, proc = proc)
        expect_identical(c(f$group_max, f$group_use), c("4096", "1024"),
                         label = nm)
        # the group's 4096 - 1024 bytes, below the machine's 1 MiB
        expect_identical(quorvane:::memory_bound(f), 3072, label = nm)
    }
})

test_that("nstart is refused under the process's address-space limit", {
    skip_on_os(c("windows", "mac", "solaris"))
    lib <- dirname(find.package("quorvane"))
    script <- tempfile(fileext = ".R")
    writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
                 "cat('started\\n')",
                 "library(quorvane); set.seed(1); x <- runif(50)",
                 "y <- x + rnorm(50)",
                 "r <- tryCatch(ridge_moe(y ~ x, nstart = 2e6), error = conditionMessage)",
                 "cat(r)"), script)
    out <- suppressWarnings(system2("bash", c("-c", shQuote(paste(
        "ulimit -v 3000000 &&", file.path(R.home("bin"), "Rscript"),
        script))), stdout = TRUE, stderr = TRUE))
    # an R that cannot start under the limit (a sanitizer's shadow memory)
    # has nothing to tell
    if (!any(out == "started")) skip("R does not start under ulimit -v")
    expect_match(paste(out, collapse = " "),
                 "'nstart' = 2e\\+06 is more starts than this call can hold")
})
