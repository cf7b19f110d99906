# lambda.min and the kept fit chosen together: where the curve's best
# penalty gives a full-data fit that is not usable (its gate at the wall),
# lambda.min is the smallest larger penalty whose full-data fit is
# stationary off the wall, the kept fit is that fit, coef() and predict()
# return it, and the reason is told.  Each choice is checked against fits
# made directly by ridge_moe() from the cross-validation's start.

# segmented's stagnant data (28 rows), whose curve is best at the wall.
stagnant <- data.frame(
    x = c(-0.8, 0.01, -0.25, -0.25, -0.12, -0.12, -0.94, 0.11, 0.11, -0.63,
          -0.63, -1.39, -1.39, 0.7, 0.7, 0.34, 1.19, 0.59, 0.85, 0.85, 0.99,
          0.99, 0.25, -1.08, -1.08, 0.44, 0.34, 0.25),
    y = c(0.9, 0.51, 0.65, 0.67, 0.6, 0.59, 0.92, 0.43, 0.43, 0.81, 0.83,
          1.12, 1.12, -0.13, -0.14, 0.25, -0.65, -0.01, -0.3, -0.33, -0.46,
          -0.43, 0.33, 0.99, 1.03, 0.13, 0.24, 0.3))

# nlme's Dialyzer data (140 rows), where it is installed (nlme ships with
# R as a recommended package), read from its data base so that the tests
# do not load the package.
dial <- local({
    db <- file.path(system.file("data", package = "nlme"), "Rdata")
    if (file.exists(paste0(db, ".rdb"))) {
        e <- new.env()
        lazyLoad(db, envir = e, filter = function(nm) nm == "Dialyzer")
        as.data.frame(e$Dialyzer)[c("rate", "pressure")]
    }
})

usable <- function(fit)
    fit$verdict$condition == "stationary" && is.null(fit$verdict$cause)

set_aside_cases <- function()
{
    cases <- list(stagnant = list(
        run = quote(cv_ridge_moe(y ~ x, data = stagnant,
                                 foldid = rep(1:5, length.out = 28))),
        formula = y ~ x, data = stagnant, on_grid = TRUE))
    if (!is.null(dial))
        cases$Dialyzer <- list(
            run = quote(cv_ridge_moe(rate ~ pressure, data = dial,
                                     foldid = rep(1:5, length.out = 140))),
            formula = rate ~ pressure, data = dial, on_grid = TRUE)
    # a given grid wholly at the wall: the wall's ladder is climbed
    cases$ladder <- list(
        run = quote(cv_ridge_moe(y ~ x, data = stagnant,
                                 lambda = c(0.0012, 0.001),
                                 foldid = rep(1:5, length.out = 28))),
        formula = y ~ x, data = stagnant, on_grid = FALSE)
    cases
}

test_that("a curve best at the wall keeps the smallest larger penalty whose full-data fit is stationary", {
    skip_under_valgrind("several cross-validations and refits at each penalty set aside are a slow repeat of the curve and kept fit of the next test")
    for (nm in names(cases <- set_aside_cases())) {
        cs <- cases[[nm]]
        got <- fit_and_warnings(eval(cs$run))
        cv <- got$fit
        direct <- function(lam)
            suppressWarnings(ridge_moe(cs$formula, data = cs$data,
                                       lambda = lam, start = cv$start))
        best <- max(cv$lambda[cv$cvm == min(cv$cvm, na.rm = TRUE)],
                    na.rm = TRUE)
        # the curve is left as computed; its best is the first set aside
        expect_identical(cv$lambda.aside[1L], best, label = nm)
        expect_identical(cv$set_aside$lambda, cv$lambda.aside, label = nm)
        expect_true(cv$lambda.min > best, label = nm)
        # every penalty set aside, fitted directly, is not usable ...
        for (lam in cv$lambda.aside)
            expect_false(usable(direct(lam)), label = paste(nm, lam))
        # ... and they are all the grid's penalties from the best upwards
        # below lambda.min
        expect_identical(sort(cv$lambda.aside),
                         sort(cv$lambda[cv$lambda >= best &
                                        cv$lambda < cv$lambda.min]),
                         label = nm)
        expect_identical(is.na(cv$index[["min"]]), !cs$on_grid, label = nm)
        # the kept fit is stationary off the wall and is the direct fit at
        # lambda.min
        expect_true(usable(cv$fit), label = nm)
        expect_identical(cv$fit$lambda, cv$lambda.min, label = nm)
        f <- direct(cv$lambda.min)
        expect_identical(coef(cv$fit), coef(f), label = nm)
        expect_identical(cv$fit$loglik, f$loglik, label = nm)
        # coef() and predict() return that same fit, without a refit
        expect_identical(quorvane:::cv_fit_at(cv, "lambda.min"), cv$fit,
                         label = nm)
        expect_identical(coef(cv), coef(cv$fit), label = nm)
        expect_identical(predict(cv), predict(cv$fit), label = nm)
        # the reason: one warning of the call, and in the print
        reason <- grep("full-data fit", got$warnings, value = TRUE)
        expect_length(reason, 1L)
        expect_match(reason, paste0("lambda.min = ",
                                    quorvane:::number_text(best),
                                    " gave a fit whose gate separates the ",
                                    "experts (at the wall)"), fixed = TRUE,
                     label = nm)
        expect_match(reason, quorvane:::number_text(cv$lambda.min),
                     fixed = TRUE, label = nm)
        expect_identical(reason, cv$set_aside_reason, label = nm)
        # a curve whose best was set aside says nothing of the grid's end
        expect_false(any(grepl("value of the grid", got$warnings)),
                     label = nm)
        out <- gsub("\\s+", " ", paste(capture.output(print(cv)),
                                        collapse = " "))
        expect_match(out, reason, fixed = TRUE, label = nm)
        # lambda.1se keeps its definition and is refitted at its penalty
        f1 <- direct(cv$lambda.1se)
        expect_identical(suppressWarnings(coef(cv, s = "lambda.1se")),
                         coef(f1), label = nm)
    }
})

test_that("a curve whose best gives a stationary full-data fit keeps it as before", {
    d <- two_regimes(80, seed = 31)
    cv <- cv_ridge_moe(y ~ x, data = d, nlambda = 4, nfolds = 3,
                       foldid = rep(1:3, length.out = 80))
    best <- max(cv$lambda[cv$cvm == min(cv$cvm)])
    expect_identical(cv$lambda.min, best)
    expect_identical(cv$index[["min"]], match(best, cv$lambda))
    expect_identical(cv$lambda.aside, numeric())
    expect_identical(nrow(cv$set_aside), 0L)
    expect_null(cv$set_aside_reason)
    f <- ridge_moe(y ~ x, data = d, lambda = best, start = cv$start)
    expect_true(usable(f))
    ignore <- c("call", "internal")
    expect_identical(unclass(cv$fit)[setdiff(names(f), ignore)],
                     unclass(f)[setdiff(names(f), ignore)])
    expect_false(any(grepl("full-data fit",
                           capture.output(print(cv)), fixed = TRUE)))
})

test_that("a cross-validation checks its settings once and fits lambda.min once", {
    ns <- asNamespace("quorvane")
    counts <- list()
    count <- function(name) {
        force(name)
        function() counts[[name]] <<- c(counts[[name]], 1L)
    }
    full_fits <- integer()
    for (nm in c("check_control", "check_nstart", "memory_files"))
        suppressMessages(trace(nm, where = ns, print = FALSE,
                               tracer = count(nm)))
    # the fits of the full data (28 rows) among all the fits made
    suppressMessages(trace("moe_problem", where = ns, print = FALSE,
                           tracer = function()
                               full_fits <<- c(full_fits,
                                               nrow(get("x", parent.frame())))))
    on.exit(for (nm in c("check_control", "check_nstart", "memory_files",
                         "moe_problem"))
        suppressMessages(untrace(nm, where = ns)), add = TRUE)
    set.seed(3)
    cv <- suppressWarnings(without_future_apply(
        cv_ridge_moe(y ~ x, data = stagnant, nstart = 2,
                     foldid = rep(1:5, length.out = 28))))
    # the settings, the memory probe of nstart among them, once per call
    # (the folds' own data are checked in each fold)
    expect_identical(lengths(counts[c("check_control", "check_nstart",
                                      "memory_files")]),
                     c(check_control = 1L, check_nstart = 1L,
                       memory_files = 1L))
    expect_gte(sum(full_fits != 28L), nrow(cv$fits))
    # the reference fit and the walk from the best penalty to lambda.min,
    # whose last fit is the one kept
    expect_identical(sum(full_fits == 28L),
                     1L + length(cv$lambda.aside) + 1L)
    expect_true(usable(cv$fit))
    expect_identical(cv$fit$lambda, cv$lambda.min)
})
