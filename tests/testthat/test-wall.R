# A gate that reaches probabilities of exactly 0 or 1: the fit names the
# rows, says why it cannot move, and finds the penalty that gives a
# stationary fit off the wall.

# women (15 rows): with a near-zero penalty the gate separates the tallest
# woman's row from the others until its probability rounds to 1.
wall_fit <- function(...)
{
    w <- NULL
    fit <- withCallingHandlers(
        ridge_moe(weight ~ height, data = datasets::women, lambda = 1e-4,
                  ...),
        warning = function(e) {
            w <<- c(w, conditionMessage(e))
            invokeRestart("muffleWarning")
        })
    list(fit = fit, warnings = w)
}

test_that("the wall's rows are named, with the remedy that works", {
    got <- wall_fit()
    fit <- got$fit
    expect_false(fit$converged)
    # the rows whose gate probability, computed here from the fit's
    # coefficients, rounds to exactly 0 or 1
    x <- model.matrix(weight ~ height, datasets::women)
    eta <- as.vector(x %*% coef(fit, "gate"))
    q <- plogis(eta)
    at <- rownames(x)[q == 0 | q == 1]
    expect_true(length(at) >= 1L)
    expect_identical(fit$wall$rows, at)
    expect_true(all(abs(eta[q == 0 | q == 1]) > 36))
    expect_length(got$warnings, 1L)
    msg <- got$warnings
    expect_match(msg, paste0("exactly 0 or 1 on row", if (length(at) > 1L)
                             "s", " ", paste(at, collapse = ", ")),
                 fixed = TRUE)
    expect_match(msg, "separates the experts", fixed = TRUE)
    expect_match(msg, "maxit or a smaller control$tol cannot help",
                 fixed = TRUE)
    expect_false(grepl("try a larger control$maxit", msg, fixed = TRUE))
    # the penalty found is the smallest of the ladder whose fit from the
    # same start is stationary with its gate off the wall: refitted here
    lad <- fit$wall$ladder
    expect_identical(fit$wall$lambda, lad$lambda[nrow(lad)])
    expect_match(msg, paste0("lambda = ", format(fit$wall$lambda,
                                                 digits = 3L)), fixed = TRUE)
    for (i in seq_len(nrow(lad))) {
        again <- suppressWarnings(do.call(ridge_moe, c(
            list(weight ~ height, data = datasets::women), list(start = fit$start),
            list(lambda = lad$lambda[i]))))
        off <- !any(again$gate_prob == 0 | again$gate_prob == 1)
        expect_identical(again$converged && off, i == nrow(lad))
        expect_equal(again$loglik, lad$loglik[i], tolerance = 1e-10)
    }
})

test_that("without the ladder the wall is still named, and no option chooses", {
    got <- wall_fit()
    # a replicate's refit (the bootstrap's, anova's) climbs no ladder and
    # tells no warning, and names the wall all the same
    data <- list(x = model.matrix(weight ~ height, datasets::women),
                 y = datasets::women$weight)
    expect_silent(quiet <- quorvane:::replicate_fit(got$fit, data,
                                                    start = got$fit$start))
    expect_identical(nrow(quiet$wall$ladder), 0L)
    expect_true(is.na(quiet$wall$lambda))
    expect_identical(quiet$wall$rows, got$fit$wall$rows)
    expect_identical(quiet$coefficients, got$fit$coefficients)
    v <- quorvane:::verdict(quiet)
    expect_identical(v$cause, "wall")
    expect_match(v$sentence, "separates the experts", fixed = TRUE)
    expect_match(v$sentence, "a larger 'lambda' or fewer covariates",
                 fixed = TRUE)
    # the option that once skipped the ladder changes nothing
    old <- options(quorvane.ladder = FALSE)
    on.exit(options(old))
    again <- wall_fit()
    expect_identical(again$fit$wall, got$fit$wall)
    expect_identical(again$warnings, got$warnings)
})

test_that("a gate off the wall gets no wall", {
    fit <- ridge_moe(weight ~ height, data = datasets::women)
    expect_null(fit$wall)
    expect_true(fit$converged)
})

test_that("a '|' in a formula is refused with the way to write the model", {
    d <- data.frame(y = c(1, 3, 2, 5, 4, 6), x = 1:6, z = c(0, 1, 0, 1, 1, 0))
    cases <- list(
        ridge_moe = quote(ridge_moe(y ~ x | z, data = d)),
        cv_ridge_moe = quote(cv_ridge_moe(y ~ x | z, data = d)),
        stored = quote(ridge_moe(f, data = d)))
    f <- y ~ x | z
    for (nm in names(cases)) {
        got <- reaches_routine(eval(cases[[nm]]))
        expect_false(got$hit, label = nm)
        expect_s3_class(got$result, "error")
        msg <- conditionMessage(got$result)
        expect_match(msg, "one set of covariates serves both the experts and the gate",
                     fixed = TRUE, label = nm)
        expect_match(msg, "y ~ x + z", fixed = TRUE, label = nm)
    }
    # a logical "or" inside a term is not a gate formula
    e <- two_regimes(40, seed = 2)
    e$a <- e$x > 7
    e$b <- e$x < 2
    expect_s3_class(suppressWarnings(ridge_moe(y ~ x + I(a | b), data = e)),
                    "ridge_moe")
})

test_that("the ladder runs in the call made, not in its starts or folds", {
    ns <- asNamespace("quorvane")
    skip_if_not_installed("future")
    # the starts and folds run in this session, where the tracer counts
    old <- future::plan(future::sequential)
    on.exit(future::plan(old))
    calls <- 0L
    # every fit names its wall; only the call made climbs the ladder
    suppressMessages(trace("gate_wall", where = ns, print = FALSE,
                           tracer = function()
                               if (get("ladder", parent.frame()))
                                   calls <<- calls + 1L))
    on.exit(suppressMessages(untrace("gate_wall", where = ns)), add = TRUE)
    set.seed(1)
    fit <- suppressWarnings(ridge_moe(weight ~ height, data = datasets::women,
                                      lambda = 1e-4, nstart = 4))
    expect_identical(calls, 1L)
    calls <- 0L
    cv <- suppressWarnings(cv_ridge_moe(weight ~ height,
                                        data = datasets::women,
                                        lambda = c(1e-4, 1e-3), nfolds = 3))
    # the reference fit and, where every penalty from the best up is set
    # aside, the full-data fit whose ladder gives lambda.min, and the fit
    # there; not the walk's fits that choose lambda.min, nor the 6 folds'
    expect_identical(calls, 1L + 2L * is.na(cv$index[["min"]]))
    expect_identical(nrow(cv$fits), 6L)
})
