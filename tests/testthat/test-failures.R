# Ordinary situations that must end in a clear message or a correct result:
# too few rows, offsets, named starting values, row names of the fitted
# values, and fits that are interrupted.

d <- two_regimes(60, seed = 5)
rownames(d) <- paste0("obs", seq_len(nrow(d)))

test_that("samples too small for two experts are refused before any work", {
    cases <- list(
        n1_p1 = list(x = matrix(2), y = 3, need = 4),
        n_is_p = list(x = diag(3) + 1, y = c(1, 2, 3), need = 8),
        n10_p8 = list(x = cbind(1, outer(1:10, 1:7, function(i, j) cos(i * j))),
                      y = 1:10 + 0, need = 18),
        one_short = list(x = cbind(1, 1:5), y = c(1, 3, 2, 5, 4), need = 6))
    for (nm in names(cases)) {
        case <- cases[[nm]]
        n <- nrow(case$x)
        p <- ncol(case$x)
        if (nm != "n1_p1") expect_identical(qr(case$x)$rank, p, label = nm)
        got <- reaches_routine(ridge_moe(case$x, case$y))
        expect_false(got$hit, label = nm)
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result),
                     paste0("'x' has ", n, " complete row", if (n > 1) "s",
                            " for ", p, " column", if (p > 1) "s",
                            ": two experts of ", p, " coefficient"),
                     fixed = TRUE, label = nm)
        expect_match(conditionMessage(got$result),
                     paste0("at least 2p + 2 = ", case$need, " rows"),
                     fixed = TRUE, label = nm)
    }
    # the rule counts complete rows, after na.action and subset
    dn <- d[1:6, ]
    dn$x[2] <- NA
    expect_error(ridge_moe(y ~ x, dn),
                 "the model matrix of 'formula' has 5 complete rows for 2 columns")
    expect_error(ridge_moe(y ~ x, d, subset = 1:5), "2p + 2 = 6 rows",
                 fixed = TRUE)
    # at 2p + 2 rows an expert rests on at most p + 1: degenerate, and said so
    expect_warning(smallest <- ridge_moe(y ~ x, d, subset = 1:6),
                   "the fit is degenerate")
    expect_s3_class(smallest, "ridge_moe")
    expect_type(smallest$degenerate, "character")
})

test_that("an offset is honoured: the fit of y - offset, fitted values shifted", {
    d$o <- sin(seq_len(nrow(d)))
    d$z <- d$y - d$o
    with_offset <- ridge_moe(y ~ x + offset(o), data = d)
    shifted <- ridge_moe(z ~ x, data = d)
    expect_true(same_bits(coef(with_offset, "experts"), coef(shifted, "experts")))
    expect_true(same_bits(coef(with_offset, "gate"), coef(shifted, "gate")))
    expect_identical(with_offset$offset, d$o)
    expect_identical(fitted(with_offset, "experts"),
                     fitted(shifted, "experts") + d$o)
    expect_equal(fitted(with_offset), fitted(shifted) + d$o)
    expect_identical(residuals(with_offset, "experts"),
                     residuals(shifted, "experts"))
    expect_null(shifted$offset)
    # predictions for new data carry the offset the same way
    expect_identical(predict(with_offset, d, type = "experts"),
                     fitted(with_offset, "experts"))
    expect_identical(predict(with_offset, d, type = "posterior"),
                     predict(shifted, d, type = "posterior"))
    expect_identical(predict(with_offset, d, type = "gate"),
                     predict(shifted, d, type = "gate"))
    # An offset of 2 x is a slope of 2 taken out of both experts: the two
    # fits, run to their common fixed point, describe the same mixture
    # (their starts differ, so not to the last bit).
    ctl <- list(tol = 1e-20, maxit = 5000)
    free <- ridge_moe(y ~ x, data = d, control = ctl)
    fixed2 <- ridge_moe(y ~ x + offset(2 * x), data = d, control = ctl)
    # (the two screened starts may also label the experts the other way)
    by_intercept <- function(b) unname(b[, order(b[1L, ]), drop = FALSE])
    expect_equal(by_intercept(coef(fixed2, "experts") + rbind(0, c(2, 2))),
                 by_intercept(coef(free, "experts")), tolerance = 1e-8)
    expect_equal(fitted(fixed2), fitted(free), tolerance = 1e-8)
    expect_equal(fixed2$loglik, free$loglik, tolerance = 1e-10)
    # missing offsets are handled by na.action like any other variable
    dn <- d
    dn$o[4] <- NA
    ex <- ridge_moe(y ~ x + offset(o), data = dn, na.action = na.exclude)
    expect_identical(ex$n, 59L)
    expect_true(all(is.na(fitted(ex, "experts")["obs4", ])))
    dn$o[4] <- Inf
    expect_error(ridge_moe(y ~ x + offset(o), data = dn),
                 "the offset of 'formula' contains infinite values")
})

test_that("named starting values are matched to the columns by name", {
    x <- cbind(a = 1, b = d$x)
    by_position <- ridge_moe(x, d$y, start = list(beta1 = c(2, 1),
                                                  beta2 = c(8, -1),
                                                  gate_coef = c(0.1, 0.2),
                                                  sigma = 1))
    by_name <- ridge_moe(x, d$y, start = list(beta1 = c(b = 1, a = 2),
                                              beta2 = c(b = -1, a = 8),
                                              gate_coef = c(b = 0.2, a = 0.1),
                                              sigma = 1))
    expect_true(same_bits(coef(by_name, "experts"), coef(by_position, "experts")))
    expect_true(same_bits(coef(by_name, "gate"), coef(by_position, "gate")))
    expect_identical(by_name$start, by_position$start)
    from_formula <- ridge_moe(y ~ x, data = d,
                              start = list(sigma = 1,
                                           beta1 = c(x = 1, "(Intercept)" = 2),
                                           beta2 = c(8, -1)))
    expect_identical(from_formula$start$beta1, c(2, 1))
    bad <- list(
        unknown = list(quote(ridge_moe(x, d$y, start = list(beta1 = c(b = 1, c = 2)))),
                       "'start$beta1' names 'c', which is not a column of 'x' (columns: 'a', 'b')"),
        two_unknown = list(quote(ridge_moe(x, d$y, start = list(beta2 = c(B = 1, A = 2)))),
                           "'start$beta2' names 'B', 'A', which are not columns of 'x'"),
        partly = list(quote(ridge_moe(x, d$y, start = list(gate_coef = c(b = 1, 2)))),
                      "'start$gate_coef' names some of its values but not all"),
        twice = list(quote(ridge_moe(x, d$y, start = list(beta1 = c(a = 1, a = 2)))),
                     "'start$beta1' names a twice"),
        formula = list(quote(ridge_moe(y ~ x, d, start = list(beta1 = c(Intercept = 1, x = 2)))),
                       "'start$beta1' names 'Intercept', which is not a column of the model matrix of 'formula'"))
    for (nm in names(bad)) {
        got <- reaches_routine(eval(bad[[nm]][[1]]))
        expect_false(got$hit, label = nm)
        expect_true(inherits(got$result, "error") &&
                        grepl(bad[[nm]][[2]], conditionMessage(got$result),
                              fixed = TRUE),
                    label = nm)
    }
})

test_that("fitted values keep the data's row names and na.exclude's padding", {
    dn <- d
    dn$x[c(3, 7)] <- NA
    x <- cbind(1, x = dn$x)
    rownames(x) <- rownames(dn)
    named_y <- setNames(dn$y, rownames(dn))
    fits <- list(formula = ridge_moe(y ~ x, dn, na.action = na.exclude),
                 matrix = ridge_moe(x, dn$y, na.action = na.exclude),
                 named_y = ridge_moe(unname(x), named_y,
                                     na.action = na.exclude))
    for (nm in names(fits)) {
        f <- fitted(fits[[nm]], "experts")
        expect_identical(rownames(f), rownames(dn), label = nm)
        expect_true(all(is.na(f[c("obs3", "obs7"), ])), label = nm)
        expect_identical(unname(f), unname(fitted(fits$formula, "experts")),
                         label = nm)
        m <- fitted(fits[[nm]])
        expect_identical(names(m), rownames(dn), label = nm)
        expect_true(all(is.na(m[c("obs3", "obs7")])), label = nm)
    }
    omitted <- fitted(ridge_moe(y ~ x, dn, subset = x > 2), "experts")
    expect_identical(rownames(omitted),
                     rownames(dn)[!is.na(dn$x) & dn$x > 2])
    expect_null(rownames(fitted(ridge_moe(unname(x), dn$y), "experts")))
})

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
    skip_if(nzchar(Sys.getenv("QUORVANE_UNDER_VALGRIND")),
            "the interrupted process would run outside valgrind")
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

# One response mistyped far above both experts.  With enough rows the
# error sd stays near that of the others, so the row lies over 40 sds away.
outlier_data <- function(row = 17L)
{
    d <- two_regimes(3000, seed = 7)
    d$y[row] <- max(1 + 1.5 * d$x[row], 9 - 0.8 * d$x[row]) + 100 * 0.7
    d
}

test_that("a row far from both experts is named as the cause of a NaN fit", {
    d <- outlier_data()
    expect_warning(fit <- ridge_moe(y ~ x, d), "broke down", fixed = TRUE)
    msg <- fit$failure
    expect_match(msg, "row 17 of the data lies [0-9.]+ error sds from both experts")
    expect_match(msg, "correct or remove it", fixed = TRUE)
    expect_output(print(fit), "Cause: the fit broke down in EM pass")
    expect_false(grepl("lost every observation", msg, fixed = TRUE))
    # the pass named is the first whose limit gives NaN
    pass <- as.integer(sub(".*EM pass ([0-9]+):.*", "\\1", msg))
    before <- suppressWarnings(ridge_moe(y ~ x, d,
                                         control = list(maxit = pass - 1L)))
    expect_true(all(is.finite(coef(before, "experts"))))
    expect_warning(at <- ridge_moe(y ~ x, d, control = list(maxit = pass)),
                   "broke down")
    expect_false(all(is.finite(coef(at, "experts"))))
    # what the message says to do works: without the row the fit is finite
    expect_true(all(is.finite(coef(ridge_moe(y ~ x, d[-17, ])))))
    # rows are numbered as in the data: after rows removed for missing
    # values, by their names when they have them
    dn <- d
    dn$x[c(3, 5)] <- NA
    expect_warning(ridge_moe(cbind(1, dn$x), dn$y), "row 17 of the data")
    rownames(d) <- paste0("obs", seq_len(nrow(d)))
    expect_warning(ridge_moe(y ~ x, d), "row 'obs17' of the data")
    name_rows <- asNamespace("quorvane")$name_rows
    expect_identical(name_rows(c("'a'", "'b'")), "rows 'a' and 'b' of the data")
    expect_identical(name_rows(c(3, 9, 11)), "rows 3, 9 and 11 of the data")
    expect_identical(name_rows(1:7), "rows 1, 2, 3, 4, 5 and 2 more of the data")
})

test_that("other breakdowns name their own cause", {
    set.seed(3)
    x <- cbind(1, rnorm(50))
    y <- drop(x %*% c(0, 1)) + rnorm(50)
    cases <- list(
        lost_expert = list(
            quote(ridge_moe(x, y, start = list(beta1 = c(0, 1),
                                               beta2 = c(1000, 0), sigma = 1))),
            "EM pass 1: expert2 lost every observation"),
        exact = list(quote(ridge_moe(cbind(1:10), (1:10) * c(1, -1))),
                     "the experts fit the data exactly"),
        gate_overflow = list(
            quote(ridge_moe(cbind(1, x[, 2] * 1e3), y, start = list(gate_coef = c(0, 1)),
                            standardize = FALSE, lambda = 0.1)),
            "the gate's linear predictor overflowed exp() in rows"))
    for (nm in names(cases)) {
        fit <- NULL
        w <- tryCatch(withCallingHandlers(
            fit <- eval(cases[[nm]][[1]]),
            warning = function(w) invokeRestart("muffleWarning")),
            error = function(e) e)
        expect_s3_class(fit, "ridge_moe")
        expect_true(!is.null(fit$failure) &&
                        grepl(cases[[nm]][[2]], fit$failure, fixed = TRUE),
                    label = paste(nm, "->", format(fit$failure)))
        expect_warning(eval(cases[[nm]][[1]]), cases[[nm]][[2]], fixed = TRUE)
    }
    expect_null(ridge_moe(x, y)$failure)
})

test_that("bad arguments of the methods stop with a message naming them", {
    dm <- d
    dm$o <- 0.5
    f <- ridge_moe(y ~ x + offset(o), dm)
    m <- ridge_moe(cbind(a = 1, b = d$x), d$y)
    x <- d$x[1:3] # a global the formula could silently pick up
    nd <- data.frame(x = 1:3, o = 0)
    bad <- list(
        list(quote(predict(f, data.frame(z = 1))),
             "'newdata' has no column 'x', 'o', which the fit's formula uses"),
        list(quote(predict(f, data.frame(o = 1:3))),
             "'newdata' has no column 'x'"),
        list(quote(predict(f, data.frame(x = "a", o = 0))),
             "'newdata' does not match the fit's variables: variable 'x' was fitted with type \"numeric\""),
        list(quote(predict(f, data.frame(x = Inf, o = 0))),
             "'newdata' gives infinite values in 'x'"),
        list(quote(predict(f, nd, type = "posterior")),
             "'newdata' has no column 'y', which the fit's formula uses (type = \"posterior\" needs the response)"),
        list(quote(predict(f, nd, na.action = na.fail, y = 1)),
             "'y' is used only by type = \"posterior\", not by type = \"response\""),
        list(quote(predict(f, y = d$y, type = "posterior")),
             "'y' needs 'newdata'"),
        list(quote(predict(f, nd, na.action = 3)),
             "'na.action' must be a function or the name of one"),
        list(quote(predict(f, data.frame(x = c(1, NA), o = 0),
                           na.action = na.fail)),
             "cannot build the model frame from 'newdata'"),
        list(quote(predict(f, type = "bogus")),
             "'type' must be one of \"response\", \"experts\", \"gate\", \"posterior\", not \"bogus\""),
        list(quote(predict(f, type = NA)),
             "'type' must be one of \"response\", \"experts\", \"gate\", \"posterior\", not a logical vector"),
        list(quote(predict(f, nd, kind = "gate")), "unknown argument: kind"),
        list(quote(predict(m, data.frame(a = 1, b = 2))),
             "'newdata' must be a numeric matrix with 2 columns"),
        list(quote(predict(m, cbind(1, 2, 3))),
             "'newdata' must be a numeric matrix with 2 columns"),
        list(quote(predict(m, cbind(c = 1, a = 2))),
             "the columns of 'newdata' ('c', 'a') are not those of the fit ('a', 'b')"),
        list(quote(predict(m, cbind(1, -Inf))), "'newdata' contains infinite values"),
        list(quote(predict(m, cbind(1, NA), na.action = na.fail)),
             "'newdata' has missing values and 'na.action' failed"),
        list(quote(predict(m, cbind(1, 2), type = "posterior")),
             "type = \"posterior\" needs the response of 'newdata': give it as 'y'"),
        list(quote(predict(m, cbind(1, 2), type = "posterior", y = "1")),
             "'y' must be a numeric vector, not a character vector"),
        list(quote(predict(m, cbind(1, 2), type = "posterior", y = c(1, 2))),
             "'y' has length 2 but 'x' has 1 row"),
        list(quote(fitted(f, type = "mixture")),
             "'type' must be one of \"response\", \"experts\", not \"mixture\""),
        list(quote(fitted(f, "experts", 2)), "unknown argument: <unnamed>"),
        list(quote(residuals(f, type = c("experts", "response"))),
             "'type' must be one of \"response\", \"experts\", \"quantile\", not a character vector"),
        list(quote(ridge_moe(y ~ x, d, standardize = "yes")),
             "'standardize' must be TRUE or FALSE, not a character vector"),
        list(quote(ridge_moe(y ~ x, d, standardize = NA)),
             "'standardize' must be TRUE or FALSE, not a logical vector"),
        list(quote(ridge_moe(cbind(1, d$x), d$y, standardize = c(TRUE, FALSE))),
             "'standardize' must be TRUE or FALSE, not a logical vector"),
        list(quote(ridge_moe(cbind(1, d$x), d$y, standardize = 1)),
             "'standardize' must be TRUE or FALSE, not a numeric vector"))
    for (case in bad) {
        label <- deparse(case[[1]], width.cutoff = 500L)
        got <- tryCatch(eval(case[[1]]), error = function(e) e)
        expect_true(inherits(got, "error") &&
                        grepl(case[[2]], conditionMessage(got), fixed = TRUE),
                    label = paste(label, "->", if (inherits(got, "error"))
                        conditionMessage(got) else "no error"))
    }
    # the same arguments, well formed, work; partial names of type too
    expect_identical(predict(m, cbind(b = 2, a = 1)), predict(m, cbind(1, 2)))
    expect_identical(predict(f, nd, type = "exp"), predict(f, nd, type = "experts"))
    expect_true(anyNA(predict(m, rbind(c(1, NA), c(1, 2)))))
    expect_identical(nrow(predict(m, rbind(c(1, NA), c(1, 2)), type = "gate",
                                  na.action = na.omit)), 1L)
})

test_that("methods say so when a broken fit cannot give a quantity", {
    expect_warning(broken <- ridge_moe(y ~ x, outlier_data()), "broke down")
    for (call in list(quote(fitted(broken)), quote(residuals(broken, "experts")),
                      quote(predict(broken, data.frame(x = 1))),
                      quote(predict(broken, type = "gate"))))
        expect_error(eval(call), "row 17 of the data lies", fixed = TRUE,
                     label = deparse(call))
    expect_error(fitted(broken), "cannot compute fitted values (type = \"response\")",
                 fixed = TRUE)
    # exact experts have means but no posterior: the sd is 0
    expect_warning(exact <- ridge_moe(cbind(1:10), (1:10) * c(1, -1)), "exactly")
    expect_identical(unname(fitted(exact, "experts")),
                     unname(cbind(1:10) %*% coef(exact, "experts")))
    expect_error(predict(exact, cbind(1:2), type = "posterior", y = c(1, -2)),
                 "cannot compute predictions (type = \"posterior\"): the experts fit the data exactly",
                 fixed = TRUE)
})
