# Several starts and cross-validation: the same bits on every engine, the
# choices they make, and the failures they survive.

mf_data <- function(n = 90, seed = 21)
{
    d <- two_regimes(n, seed = seed)
    list(x = cbind("(Intercept)" = 1, x = d$x), y = d$y, d = d)
}

# A start with both experts on the least-squares line: its own fit stays
# there, far below the two-regime optimum, so random starts beat it.
same_line <- function(m)
{
    ls <- unname(lm.fit(m$x, m$y)$coefficients)
    list(beta1 = ls, beta2 = ls, sigma = 1)
}

# What one engine gives: the fit of 3 starts, the same from a poor given
# start (a random start's short run beats it and runs again in full), the
# CV curve of 3 folds x 3 penalties, and the generator's state after each.
run_engine <- function()
{
    m <- mf_data()
    set.seed(5)
    fit <- ridge_moe(m$x, m$y, nstart = 3)
    seed_fit <- .Random.seed
    poor <- suppressWarnings(do.call(ridge_moe, c(list(m$x, m$y),
                                                  list(start = same_line(m)),
                                                  list(nstart = 3))))
    set.seed(6)
    cv <- cv_ridge_moe(m$x, m$y, lambda = c(10, 1, 0.1), nfolds = 3)
    list(coef = coef(fit, "experts"), gate = coef(fit, "gate"), starts = fit$starts,
         seed_fit = seed_fit, poor = coef(poor, "experts"), poor_starts = poor$starts, cv = cv[c("lambda", "cvm", "cvsd",
                                         "lambda.min", "lambda.1se",
                                         "foldid", "fits")],
         cv_coef = coef(cv$fit, "experts"), seed_cv = .Random.seed)
}

test_that("fits and curves are identical on every engine", {
    skip_under_valgrind("a comparison of plans, whose fits and curves the tests below make in process")
    skip_if_not_installed("future.apply")
    engines <- engine_runs(run_engine, cluster = TRUE)
    # Under valgrind R's long-double sums run at double precision, so a
    # worker process outside valgrind may differ in the last bits: there
    # only the in-process engines are compared.
    if (nzchar(Sys.getenv("QUORVANE_UNDER_VALGRIND")))
        engines <- engines[c("lapply", "sequential")]
    got <- lapply(engines, function(run) run())
    for (nm in names(got)[-1L])
        expect_identical(got[[nm]], got$lapply, label = nm)
    # the engines really differ: the workers were other processes
    expect_true(all(got$lapply$starts$converged[got$lapply$starts$run ==
                                                "full"]))
    expect_true(any(got$lapply$poor_starts$kind == "random" &
                    got$lapply$poor_starts$run == "full"))
})

test_that("the plan alone decides where jobs run", {
    skip_if_not_installed("future.apply")
    ns <- asNamespace("quorvane")
    where <- function(njobs = 2L)
        vapply(ns$run_jobs(as.list(seq_len(njobs)),
                           function(job, context) list(pid = Sys.getpid())),
               function(r) as.double(r$pid), numeric(1L))
    here <- as.double(Sys.getpid())
    old_plan <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old_plan))
    expect_false(any(where() == here))
    # a single job gains nothing from a worker
    expect_identical(where(1L), here)
    expect_identical(without_future_apply(where()), c(here, here))
    # an option of the name once read chooses nothing any more
    op <- options(quorvane.future = FALSE)
    on.exit(options(op), add = TRUE)
    expect_false(any(expect_silent(where()) == here))
})

test_that("random starts run short; one that beats the full fits reruns", {
    m <- mf_data()
    poor <- same_line(m)
    fit_from <- function(...)
        suppressWarnings(do.call(ridge_moe, c(list(m$x, m$y), list(start = poor),
                                              list(nstart = 3, ...))))
    set.seed(5)
    fit <- fit_from()
    tab <- fit$starts
    # the given start's own fit is the poor one; random starts are short
    # runs, untested for convergence, unless one beat every full run
    expect_identical(tab$run[1L], "full")
    expect_true(all(is.na(tab$converged[tab$run == "short"])))
    chosen <- which(tab$chosen)
    expect_identical(tab$kind[chosen], "random")
    expect_identical(tab$run[chosen], "full")
    expect_true(tab$converged[chosen])
    expect_true(all(tab$objective[tab$run == "short"] <= fit$objective))
    # the fit is the one from that random start alone, in one call
    one <- do.call(ridge_moe, c(list(m$x, m$y), list(start = fit$start)))
    expect_identical(coef(one, "experts"), coef(fit, "experts"))
    expect_identical(one$objective, fit$objective)
    expect_equal(fit$loglik, fit_loglik(fit, m$x, m$y), tolerance = 1e-12)
    # every start in full (start_tol no looser than tol) reaches the same
    # optimum, from the same draws
    set.seed(5)
    all_full <- fit_from(control = list(start_tol = 1e-12))
    expect_identical(all_full$starts$run, rep("full", 3))
    expect_true(all(all_full$starts$converged[-1L]))
    expect_equal(all_full$objective, fit$objective, tolerance = 1e-9)
    expect_equal(coef(all_full, "experts"), coef(fit, "experts"), tolerance = 1e-5)
})

test_that("nstart keeps the best start, reproducibly, and tables them all", {
    m <- mf_data()
    set.seed(1)
    fit <- ridge_moe(m$x, m$y, nstart = 4)
    set.seed(1)
    again <- ridge_moe(m$x, m$y, nstart = 4)
    expect_identical(coef(again, "experts"), coef(fit, "experts"))
    expect_identical(again$starts, fit$starts)
    tab <- fit$starts
    expect_identical(tab$kind, c("default", rep("random", 3)))
    expect_true(all(tab$objective[tab$chosen] >= tab$objective - 1e-6))
    expect_identical(sum(tab$chosen), 1L)
    expect_identical(fit$objective, tab$objective[tab$chosen])
    # the table's log-likelihood is that of the returned fit
    expect_identical(fit$loglik, tab$loglik[tab$chosen])
    expect_equal(fit$loglik, fit_loglik(fit, m$x, m$y), tolerance = 1e-12)
    # the returned start reproduces the returned fit in one call
    one <- do.call(ridge_moe, c(list(m$x, m$y), list(start = fit$start)))
    expect_identical(coef(one, "experts"), coef(fit, "experts"))
    # nstart = 1 draws no random number
    seed <- .Random.seed
    ridge_moe(m$x, m$y)
    expect_identical(.Random.seed, seed)
})

test_that("ties go to the lower start index; failed starts are never chosen", {
    best <- quorvane:::best_start
    expect_identical(best(c(-3, -1, -1), rep(TRUE, 3)), 2L)
    # the same optimum reached to rounding counts as a tie
    expect_identical(best(c(-1000 - 1e-9, -1000, -999), c(TRUE, TRUE, FALSE)),
                     1L)
    expect_identical(best(c(-1000 - 1e-5, -1000), c(TRUE, TRUE)), 2L)
    expect_identical(best(c(-3, 5, -1), c(TRUE, FALSE, TRUE)), 3L)
    expect_identical(best(c(NaN, -2, Inf), rep(TRUE, 3)), 2L)
    expect_identical(best(c(1, 2), c(FALSE, FALSE)), NA_integer_)
    # six rows: some random memberships leave an expert fewer than 2 rows
    x <- cbind(1, c(1, 2, 3, 4, 5, 6))
    y <- c(1, 2.2, 2.8, 8, 10.1, 12.2)
    set.seed(3)
    expect_warning(fit <- ridge_moe(x, y, nstart = 12), "the fit is degenerate")
    bad <- fit$starts$error != ""
    expect_true(any(bad))
    expect_true(all(grepl("too few rows", fit$starts$error[bad])))
    expect_false(any(fit$starts$chosen[bad]))
    expect_true(any(fit$starts$chosen))
})

test_that("the CV curve is the held-out log-likelihood summed directly", {
    m <- mf_data()
    lambda <- c(5, 0.5)
    set.seed(2)
    # the two-point grid's best penalty is its smaller end
    low_end <- "smallest value of the grid"
    expect_warning(cv <- cv_ridge_moe(m$x, m$y, lambda = lambda, nfolds = 3),
                   low_end)
    set.seed(2)
    expect_identical(cv$foldid, sample(rep_len(1:3, nrow(m$x))))
    score <- matrix(NA_real_, 3, 2)
    for (l in 1:2) for (k in 1:3) {
        train <- cv$foldid != k
        f <- do.call(ridge_moe, c(list(m$x[train, ], m$y[train]), list(start = cv$start),
                                  list(lambda = lambda[l])))
        score[k, l] <- -2 * fit_loglik(f, m$x[!train, ], m$y[!train]) /
            sum(!train)
    }
    size <- tabulate(cv$foldid, 3)
    cvm <- colSums(score * size) / sum(size)
    expect_equal(cv$cvm, cvm, tolerance = 1e-10)
    expect_identical(cv$lambda.min, lambda[which.min(cv$cvm)])
    expect_identical(cv$fit$lambda, cv$lambda.min)
    # the same folds, given
    expect_warning(again <- cv_ridge_moe(m$x, m$y, lambda = lambda,
                                         foldid = cv$foldid), low_end)
    expect_identical(again$cvm, cv$cvm)
    # the formula method gives the same curve, its fit carries terms
    set.seed(2)
    expect_warning(cvf <- cv_ridge_moe(y ~ x, data = m$d, lambda = lambda,
                                       nfolds = 3), low_end)
    expect_identical(cvf$cvm, cv$cvm)
    expect_false(is.null(cvf$fit$terms))
    # rows with a missing value leave every fold; fold ids given for every
    # row of x lose theirs
    xna <- rbind(m$x, c(1, NA))
    yna <- c(m$y, 1)
    expect_warning(na <- cv_ridge_moe(xna, yna, lambda = lambda,
                                      foldid = c(cv$foldid, 1)), low_end)
    expect_identical(na$cvm, cv$cvm)
    expect_identical(as.vector(na$fit$na.action), 91L)
    # plot() draws without error
    pdf(NULL)
    on.exit(dev.off())
    expect_identical(plot(cv), cv)
})

test_that("a failing fold is reported and left out, the others go on", {
    m <- mf_data()
    ns <- asNamespace("quorvane")
    suppressMessages(trace("refit", where = ns, print = FALSE,
                           tracer = quote(if (lambda == 0.5 && prob$n < 70)
                                              stop("forced failure"))))
    on.exit(suppressMessages(untrace("refit", where = ns)), add = TRUE)
    # the traced function runs in this process
    expect_warning(cv <- without_future_apply(
                       cv_ridge_moe(m$x, m$y, lambda = c(5, 0.5),
                                    foldid = rep_len(1:3, 90))),
                   "largest value of the grid")
    failed <- cv$fits[!cv$fits$ok, ]
    expect_identical(failed$lambda, rep(0.5, 3))
    # the fold's fit failed in its one start, which its error names
    expect_match(unique(failed$error), "forced failure", fixed = TRUE)
    expect_identical(unique(failed$condition), "failed")
    expect_identical(cv$nfit, c(3L, 0L))
    expect_identical(cv$lambda.min, 5)
    expect_true(is.na(cv$cvm[2]))
})

test_that("experts that end as the same line warn and suggest nstart", {
    m <- mf_data()
    b <- c(3, 0.5)
    # (a symmetric point is a saddle of the likelihood, so the fit also
    # warns that it is not at a maximum)
    w <- capture_warnings(ridge_moe(m$x, m$y,
                                    start = list(beta1 = b, beta2 = b,
                                                 sigma = 1)))
    expect_true(any(grepl("same line.*nstart", w)))
    # (plain passes stay by that point; the accelerated drive's damped
    # steps leave it for a fit of two lines)
    w <- capture_warnings(ridge_moe(m$x, m$y, start = list(beta1 = b,
                                                           beta2 = b + 1e-3,
                                                           sigma = 1e6),
                                    control = list(accelerate = FALSE)))
    expect_true(any(grepl("same line.*nstart", w)))
    # a fit with separate experts does not
    expect_false(any(grepl("same line",
                           capture_warnings(ridge_moe(m$x, m$y)))))
})

test_that("progress is reported through progressr, one step per fit", {
    skip_if_not_installed("progressr")
    m <- mf_data()
    # progressr reports outside interactive sessions only when enabled
    old <- options(progressr.enable = TRUE)
    on.exit(options(old))
    steps <- 0L
    withCallingHandlers(
        { set.seed(1); ridge_moe(m$x, m$y, nstart = 3) },
        progression = function(c) if (identical(c$type, "update"))
            steps <<- steps + c$amount)
    expect_equal(steps, 3)
    set.seed(1)
    expect_silent(ridge_moe(m$x, m$y, nstart = 3))
})

test_that("bad arguments of many fits stop before any fit", {
    m <- mf_data(30)
    x <- m$x
    y <- m$y
    bad <- list(
        list(quote(ridge_moe(x, y, nstart = 0)),
             "'nstart' must be a whole number >= 1, not 0"),
        list(quote(ridge_moe(x, y, nstart = 2.5)),
             "'nstart' must be a whole number >= 1, not 2.5"),
        list(quote(ridge_moe(x, y, nstart = NA)),
             "'nstart' must be a whole number >= 1, not NA"),
        list(quote(ridge_moe(x, y, nstart = "3")),
             "'nstart' must be a whole number >= 1, not a character vector"),
        list(quote(cv_ridge_moe(x, y, nstart = c(2, 3))),
             "'nstart' must be a whole number >= 1, not a numeric vector"),
        list(quote(cv_ridge_moe(x, y, lambda = c(1, -1))),
             "'lambda' has negative values (-1)"),
        list(quote(cv_ridge_moe(x, y, lambda = c(1, NA))),
             "'lambda' has missing values"),
        list(quote(cv_ridge_moe(x, y, lambda = c(2, 1, 2))),
             "'lambda' has duplicated values (2)"),
        list(quote(cv_ridge_moe(x, y, lambda = "1")),
             "'lambda' must be a numeric vector of penalties"),
        list(quote(cv_ridge_moe(x, y, nfolds = 1)),
             "'nfolds' must be between 2 and the number of observations (30)"),
        list(quote(cv_ridge_moe(x, y, nfolds = 31)),
             "'nfolds' must be between 2 and the number of observations (30)"),
        list(quote(cv_ridge_moe(x, y, nfolds = 2.5)),
             "'nfolds' must be a whole number, not 2.5"),
        list(quote(cv_ridge_moe(x, y, foldid = rep(1:3, 5))),
             "'foldid' has length 15 but there are 30 complete observations"),
        list(quote(cv_ridge_moe(x, y, foldid = rep(1, 30))),
             "'foldid' names only one fold"),
        list(quote(cv_ridge_moe(x, y, foldid = c(rep(1, 26), 2, 2, 2, 2))),
             "fold 1 of 'foldid' leaves 4 training rows, fewer than the 6"),
        list(quote(cv_ridge_moe(x, y, nlambda = 0)),
             "'nlambda' must be a whole number between 1 and 1e6, not 0"))
    for (case in bad) {
        r <- reaches_routine(eval(case[[1L]]))
        expect_false(r$hit, label = deparse(case[[1L]]))
        expect_s3_class(r$result, "error")
        expect_identical(substr(conditionMessage(r$result), 1L,
                                nchar(case[[2L]])), case[[2L]],
                         label = deparse(case[[1L]]))
    }
})

test_that("cv_ridge_moe() scores y given the offset of its formula", {
    d <- mf_data()$d
    d$o <- 0.5 * d$x
    shifted <- d
    shifted$y <- d$y - d$o
    fid <- rep_len(1:3, nrow(d))
    expect_warning(with_offset <- cv_ridge_moe(y ~ x + offset(o), data = d,
                                               lambda = c(1, 0.1), foldid = fid),
                   "largest value of the grid")
    expect_warning(without <- cv_ridge_moe(y ~ x, data = shifted,
                                           lambda = c(1, 0.1), foldid = fid),
                   "largest value of the grid")
    expect_identical(with_offset$cvm, without$cvm)
    expect_identical(coef(with_offset$fit, "experts"), coef(without$fit, "experts"))
})

d60 <- two_regimes(60, seed = 5)

x60 <- cbind(1, d60$x)

test_that("random starts are drawn as used, from the same stream", {
    ns <- asNamespace("quorvane")
    x <- x60
    y <- d60$y
    # every membership drawn first, then the starts built: as before
    set.seed(42)
    members <- lapply(1:6, function(i) sample.int(2L, 60L, replace = TRUE))
    after <- .Random.seed
    expected <- lapply(members, function(z) {
        f1 <- lm.fit(x[z == 1L, ], y[z == 1L])
        f2 <- lm.fit(x[z == 2L, ], y[z == 2L])
        list(beta1 = unname(f1$coefficients), beta2 = unname(f2$coefficients),
             sigma = sqrt((sum(f1$residuals^2) + sum(f2$residuals^2)) / 56))
    })
    set.seed(42)
    got <- ns$random_starts(x, y, 6L)
    expect_identical(.Random.seed, after)
    for (i in 1:6) {
        expect_identical(got[[i]]$beta1, expected[[i]]$beta1)
        expect_identical(got[[i]]$beta2, expected[[i]]$beta2)
        expect_equal(got[[i]]$sigma, expected[[i]]$sigma, tolerance = 1e-14)
    }
})
