# The R side of 25-slurm.sh, one mode per run (the first argument), on the
# cluster that the stage started (SLURM_CONF, 2 CPUs on its node):
#   compare    several starts, cv_ridge_moe(), confint(method =
#              "bootstrap") and mixture_test() through batchtools_slurm,
#              identical() to sequential;
#   rerun      a bootstrap of four batch jobs, one of which the stage
#              cancels while it runs: identical() to sequential, the loss
#              told in one message that quotes the scheduler;
#   bound      the same with control$retries = 0: the error that names the
#              bound;
#   interrupt  a bootstrap, asking for walltime and memory, that the stage
#              interrupts (SIGINT).
# A mode writes the file "ready" when the stage may act on its jobs.
suppressPackageStartupMessages({
    library(quorvane)
    library(future)
})
mode <- commandArgs(trailingOnly = TRUE)[1L]
check <- function(ok, what) {
    if (!isTRUE(ok)) stop("slurm check failed: ", what, call. = FALSE)
    cat("ok:", what, "\n")
}
template <- system.file("batchtools", "slurm.tmpl", package = "quorvane")
check(nzchar(template), "the package ships batchtools/slurm.tmpl")
on_slurm <- function(workers, resources = list())
    plan(future.batchtools::batchtools_slurm, template = template,
         workers = workers, resources = resources)
ready <- function() writeLines("ready", "ready")

mixture <- function(n, seed) {
    set.seed(seed)
    x <- cbind(1, rnorm(n))
    first <- runif(n) < plogis(x[, 2])
    y <- ifelse(first, 1 + 2 * x[, 2], -1 - x[, 2]) + rnorm(n, sd = 0.5)
    list(x = x, y = y)
}

if (mode == "compare") {
    d <- mixture(200, 1)
    calls <- list(
        starts = function() { set.seed(2); ridge_moe(d$x, d$y, nstart = 4) },
        cv = function() {
            set.seed(3)
            cv_ridge_moe(d$x, d$y, nlambda = 3, nfolds = 3)
        },
        bootstrap = function() {
            fit <- ridge_moe(d$x, d$y)
            set.seed(4)
            confint(fit, method = "bootstrap", R = 6)
        },
        mixture_test = function() {
            fit <- ridge_moe(d$x, d$y)
            set.seed(5)
            mixture_test(fit, R = 6)
        })
    for (nm in names(calls)) {
        plan(sequential)
        ref <- calls[[nm]]()
        on_slurm(2)
        t0 <- Sys.time()
        got <- calls[[nm]]()
        check(identical(got, ref),
              sprintf("%s identical to sequential (%.1f s on Slurm)", nm,
                      as.double(Sys.time() - t0, units = "secs")))
    }
} else {
    # Four jobs of two replicates each, some seconds per replicate
    # (data on one line, whose two experts never settle: with tol = 0 every
    # fit makes all its passes): two jobs run while two wait for the
    # node's CPUs.
    set.seed(6)
    x <- cbind(1, rnorm(2000))
    y <- drop(x %*% c(1, 2)) + rnorm(2000)
    retries <- if (mode == "bound") 0L else 2L
    fit <- suppressWarnings(ridge_moe(x, y, control = list(
        tol = 0, maxit = 5000, accelerate = FALSE, retries = retries)))
    boot <- function() {
        set.seed(7)
        suppressWarnings(boot_ridge_moe(fit, R = 8))
    }
    if (mode == "rerun") {
        plan(sequential)
        ref <- boot()
    }
    on_slurm(4, if (mode == "interrupt")
                    list(walltime = 3600, memory = 1000) else list())
    said <- character()
    ready()
    got <- withCallingHandlers(
        tryCatch(boot(), error = function(e) e,
                 interrupt = function(e) "interrupted"),
        message = function(m) {
            said <<- c(said, conditionMessage(m))
            invokeRestart("muffleMessage")
        })
    lost <- grep("was lost and is run again", said, value = TRUE)
    if (mode == "rerun") {
        if (inherits(got, "error")) cat(conditionMessage(got), "\n")
        check(!inherits(got, "error"), "the bootstrap ended with its result")
        check(identical(got, ref), "the rerun bootstrap identical to sequential")
        check(length(lost) == 1L, "the loss told in one message")
        check(grepl("^job [0-9] of 4 \\(bootstrap replicates [0-9]+ to [0-9]+\\)",
                    lost) && grepl("CANCELLED", lost),
              "the message names the job and quotes the scheduler")
        cat("  message:", lost, "\n")
    } else if (mode == "bound") {
        check(inherits(got, "error"), "the loss past the bound stops the call")
        msg <- conditionMessage(got)
        check(grepl("control$retries = 0", msg, fixed = TRUE) &&
              grepl("retries = 2", msg, fixed = TRUE),
              "the error names the bound and how to raise it")
        check(length(lost) == 0L, "no rerun announced")
        cat("  error:", msg, "\n")
    } else if (mode == "interrupt") {
        check(identical(got, "interrupted"), "the call was interrupted")
    }
}
