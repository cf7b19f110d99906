# The verbs' edges: each answers what it is asked or refuses with the
# cause, and every bad argument is named (issue 32).

edge_data <- function()
{
    set.seed(1)
    n <- 200
    x <- runif(n, 0, 10)
    y <- ifelse(runif(n) < plogis(-3 + 0.6 * x), 1 + 1.5 * x, 9 - 0.8 * x) +
        rnorm(n, sd = 0.7)
    data.frame(x = x, y = y)
}

test_that("the bootstrap of the unpenalised target debiases each replicate", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d, lambda = 100)
    pp <- penalty_pull(fit)
    set.seed(3)
    b <- boot_ridge_moe(fit, R = 3, sim = "case", target = "unpenalised")
    expect_equal(b$t0, setNames(pp$debiased, rownames(pp)))
    # the first replicate by hand: its rows, the refit from the fit's
    # estimate, and that refit's own debiased estimate
    set.seed(3)
    rows <- sample.int(nrow(d), nrow(d), replace = TRUE)
    xr <- model.matrix(fit)[rows, ]
    yr <- d$y[rows]
    refit <- suppressWarnings(ridge_moe(xr, yr, start = fit, lambda = 100))
    expect_identical(as.character(b$state[1]), "usable")
    expect_false(b$swapped[1])
    expect_equal(unname(b$t[1, ]), penalty_pull(refit)$debiased,
                 tolerance = 1e-10)
    set.seed(3)
    pen <- boot_ridge_moe(fit, R = 3, sim = "case")
    expect_gt(max(abs(pen$t[1, ] - b$t[1, ])), 0.1)
    # confint() passes its target on
    set.seed(4)
    ci <- confint(fit, "gate:x", method = "bootstrap", R = 19,
                  level = 0.8, target = "unpenalised")
    set.seed(4)
    ci_pen <- confint(fit, "gate:x", method = "bootstrap", R = 19,
                      level = 0.8)
    expect_false(isTRUE(all.equal(ci, ci_pen)))
    expect_error(boot_ridge_moe(fit, R = 3, target = "raw"), "'target'")
    # replicates that cannot be used keep their states under either target
    # (resamples without either row of a rare dummy fail)
    set.seed(4)
    rare <- data.frame(x = runif(40, 0, 10), rare = c(1, 1, rep(0, 38)))
    rare$y <- 1 + rare$x + rnorm(40)
    rfit <- suppressWarnings(ridge_moe(y ~ x + rare, rare))
    bs <- lapply(c("penalised", "unpenalised"), function(tg) {
        set.seed(1)
        boot_ridge_moe(rfit, R = 20, sim = "case", target = tg)
    })
    pen_state <- bs[[1]]$state
    unp_state <- bs[[2]]$state
    expect_true(any(pen_state == "failed"))
    expect_identical(unp_state[pen_state != "usable"],
                     pen_state[pen_state != "usable"])
    # a usable penalised replicate without an unpenalised estimate fails
    # with that reason
    lost <- pen_state == "usable" & unp_state != "usable"
    expect_true(all(unp_state[lost] == "failed"))
    if (any(lost)) expect_match(bs[[2]]$errors[lost], "without the penalty")
    # a fit without a debiased estimate is refused before any replicate
    short <- suppressWarnings(ridge_moe(y ~ x, d, control = list(maxit = 2)))
    seed <- .Random.seed
    expect_error(boot_ridge_moe(short, R = 3, target = "unpenalised"),
                 "no bootstrap of the unpenalised parameters: the fit is not")
    expect_identical(.Random.seed, seed)
})

test_that("anova's nesting test is blind to the columns' scales", {
    d <- edge_data()
    set.seed(2)
    d$U <- 1e10 * runif(nrow(d))
    d$z <- rnorm(nrow(d))
    nested <- function(a, b) {
        X <- model.matrix(a, d)
        Z <- model.matrix(b, d)
        quorvane:::spans_columns(Z, X)
    }
    cases <- list(
        "a column of 1e10 beside another" = list(y ~ U + z, y ~ U + x + I(x^2), FALSE),
        "nested, one column of 1e10" = list(y ~ U, y ~ U + x, TRUE),
        "nested, columns of 1e-10 and 1e10" = list(y ~ I(1e-10 * x),
                                                   y ~ I(1e-10 * x) + U, TRUE),
        "a column of 1e-10 outside" = list(y ~ I(1e-10 * z), y ~ x + U, FALSE),
        "a rescaled column is the same column" = list(y ~ I(1e8 * x), y ~ x + z, TRUE))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        expect_identical(nested(k[[1]], k[[2]]), k[[3]], label = nm)
    }
    f1 <- suppressWarnings(ridge_moe(y ~ U + z, d))
    f2 <- suppressWarnings(ridge_moe(y ~ U + x + I(x^2), d))
    expect_error(anova(f1, f2), "models 1 and 2 are not nested")
})

test_that("anova refuses fits without a maximum and lm fits, naming why", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    short <- suppressWarnings(ridge_moe(y ~ x + I(x^2), d,
                                        control = list(maxit = 2)))
    d2 <- d
    d2$y[1] <- 1e300
    failed <- suppressWarnings(ridge_moe(y ~ x, d2))
    cases <- list(
        "stopped at maxit = 2" = list(quote(anova(fit, short)),
            "model 2 cannot be compared: the fit is not at a stationary point"),
        "failed" = list(quote(anova(failed, fit)),
            "model 1 cannot be compared: the fit broke down"),
        "lm second" = list(quote(anova(fit, lm(y ~ x, d))),
            "argument 2 is an object of class 'lm'.*mixture_test"))
    for (nm in names(cases))
        expect_error(eval(cases[[nm]][[1]]), cases[[nm]][[2]], label = nm)
})

test_that("sizes past 2^31 values and non-finite numbers are named by argument", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    cv <- suppressWarnings(cv_ridge_moe(y ~ x, d, nfolds = 3,
                                        lambda = c(0.1, 0.03)))
    big <- .Machine$integer.max %/% nrow(d) + 1
    cases <- list(
        "simulate nsim" = list(quote(simulate(fit, nsim = big)),
                               "'nsim' = 10,737,419 data sets.*use at most 10,737,418"),
        "boot R" = list(quote(boot_ridge_moe(fit, R = big)), "'R' = 10,737,419"),
        "mixture_test R" = list(quote(mixture_test(fit, R = big)), "'R' = 10,737,419"),
        "seed Inf" = list(quote(simulate(fit, seed = Inf)),
                          "'seed' must be NULL or a single finite number, not Inf"),
        "s Inf" = list(quote(coef(cv, s = Inf)),
                       "'s' must be .*finite non-negative number, not Inf"),
        "tidy misspelt" = list(quote(generics::tidy(fit, conf.levl = 0.9)),
                               "unknown argument: conf.levl"),
        "coef misspelt" = list(quote(coef(fit, prt = "gate")),
                               "unknown argument: prt"),
        "coef of cv misspelt" = list(quote(coef(cv, prt = "gate")),
                                     "unknown argument: prt"))
    for (nm in names(cases))
        expect_error(eval(cases[[nm]][[1]]), cases[[nm]][[2]], label = nm)
})

test_that("a gate left at its start names the cause, and the remedy works", {
    d <- edge_data()
    wide <- transform(d, x = 1e4 * x)
    # data, the arguments that leave the gate at its start, the message,
    # the remedy's arguments
    cases <- list(
        "no trials" = list(d, list(control = list(maxit_inner = 0)),
                           "control\\$maxit_inner = 0 allows no Newton trial",
                           list(control = list(maxit_inner = 1))),
        # the routine's own passes alone (the accelerated drive's Newton
        # steps move such a gate: below)
        "too small a penalty" = list(d, list(lambda = 1e-15,
                                             control = list(accelerate = FALSE)),
            "lambda = 1e-15 is below the rounding.*use lambda = 5e-07",
            list(lambda = 5e-7)),
        "too small, unstandardised x of 1e5" = list(wide,
            list(lambda = 1e-15, standardize = FALSE,
                 control = list(accelerate = FALSE)), "use lambda = 5e-07",
            list(lambda = 5e-7, standardize = FALSE)))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        fit_with <- function(args) do.call(ridge_moe, c(list(y ~ x, k[[1]]), args))
        expect_warning(f <- fit_with(k[[2]]), k[[3]], label = nm)
        # the summary's reason is the same cause, not the pass limit
        expect_warning(s <- summary(f), k[[3]], label = paste(nm, "summary"))
        expect_no_match(s$no_inference, "maxit\\b")
        ok <- fit_with(k[[4]])
        expect_true(ok$converged, label = paste(nm, "remedy"))
        # the remedy's gate is the default penalty's, to the penalty's pull
        ref <- ridge_moe(y ~ x, k[[1]])
        expect_equal(ok$gate, ref$gate, tolerance = 0.01,
                     label = paste(nm, "remedy's gate"))
    }
    # the default, accelerated fit at that penalty takes the gate's step in
    # R, where its Newton matrix is factored whole, and is stationary
    tiny <- expect_silent(ridge_moe(y ~ x, d, lambda = 1e-15))
    expect_true(tiny$converged)
    expect_equal(tiny$gate, ridge_moe(y ~ x, d)$gate, tolerance = 0.01)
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

test_that("sigma's interval is that of log sigma about the df-scaled estimate", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    se <- sqrt(vcov(fit)["sigma", "sigma"])
    s0 <- sigma(fit) * sqrt(fit$n / (fit$n - 2 * fit$p - 1))
    for (level in c(0.95, 0.5)) {
        q <- qnorm(1 - (1 - level) / 2)
        want <- s0 * exp(c(-q, q) * se / sigma(fit))
        expect_equal(unname(confint(fit, "sigma", level = level)[1, ]), want)
        td <- generics::tidy(fit, conf.int = TRUE, conf.level = level)
        expect_equal(unlist(td[td$term == "sigma", c("conf.low", "conf.high")],
                            use.names = FALSE), want)
    }
})

test_that("summary() names one-line data and is silent on two regimes", {
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d)
    expect_null(summary(fit)$one_line)
    set.seed(5)
    x <- runif(100, 0, 10)
    line <- data.frame(x = x, y = 2 + 0.5 * x + rnorm(100))
    f1 <- ridge_moe(y ~ x, line)
    s <- summary(f1)
    # the ratio against the least-squares line, computed directly
    ll0 <- as.double(logLik(lm(y ~ x, line)))
    expect_equal(s$one_line$statistic, 2 * (as.double(logLik(f1)) - ll0))
    expect_equal(s$one_line$point, qchisq(0.95, 3 * f1$p))
    out <- capture.output(print(s))
    at <- grep("consistent with one line", out)
    expect_length(at, 1L)
    expect_lt(at, grep("^Gate coefficients", out))
    expect_match(paste(out, collapse = " "), "mixture_test\\(fit\\)")
})

test_that("an extreme row is named where the fit would rest on it alone", {
    d <- edge_data()
    with_value <- function(col, rows, v) { d[rows, col] <- v; d }
    cases <- list(
        "x, standardised" = list(with_value("x", 1, 1e300), TRUE, "warning",
            "column 'x' .* has a value far beyond .*row 1 of the data \\(1e\\+300\\)"),
        "x, two rows" = list(with_value("x", c(1, 5), c(1e300, -1e20)), TRUE,
            "warning", "rows 1 and 5 of the data \\(1e\\+300, -1e\\+20\\)"),
        "x, unstandardised" = list(with_value("x", 1, 1e300), FALSE, "error",
            "column 'x' .*row 1 of the data"),
        "y, unstandardised" = list(with_value("y", 1, 1e300), FALSE, "error",
            "the response of 'formula' has a value far beyond .*row 1"))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        call <- quote(ridge_moe(y ~ x, k[[1]], standardize = k[[2]]))
        if (k[[3]] == "error") expect_error(eval(call), k[[4]], label = nm)
        else expect_warning(eval(call), k[[4]], label = nm)
    }
    # a leverage point that the doubles still resolve, and a column of
    # zeros with one large entry, are data, not errors
    quiet <- list(with_value("x", 1, 1e10),
                  transform(d, g = replace(numeric(nrow(d)), 3, 1e300)))
    expect_no_warning(ridge_moe(y ~ x, quiet[[1]]))
    expect_false(any(grepl("far beyond", tryCatch(
        ridge_moe(y ~ x + g, quiet[[2]]), warning = conditionMessage))))
    # the rule itself against a direct computation
    v <- c(0, 1, 2, 3, 1e13, 4)
    expect_identical(quorvane:::extreme_rows(v), 5L)
    expect_identical(quorvane:::extreme_rows(c(v[-5], 1e11)), integer())
})
