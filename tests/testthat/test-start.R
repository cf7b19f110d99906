# The screened default start on data sets that ship with R and its
# packages: its penalised objective against that of the residual split
# alone (the former default start) and against the fit started at the
# optimum flexmix finds from random starts, all at the same lambda.

screen_cases <- list(
    # name, formula, data, least gain over the residual split
    list("faithful", eruptions ~ waiting, function() datasets::faithful, 50),
    list("trees", Volume ~ Girth, function() datasets::trees, 1),
    list("stackloss", stack.loss ~ Air.Flow + Water.Temp,
         function() datasets::stackloss, 5),
    list("NPreg", yn ~ x, function() {
        e <- new.env()
        utils::data("NPreg", package = "flexmix", envir = e)
        e$NPreg
    }, 5))

# flexmix's best of 5 random starts, as a start of ridge_moe(): expert k is
# flexmix's component k, the gate's log-odds of component 1 against 2,
# whose intercept the gate intercept and the intercept column share.
flexmix_start <- function(f, d)
{
    set.seed(1)
    fm <- flexmix::stepFlexmix(f, data = d, k = 2, nrep = 5, verbose = FALSE,
                               model = flexmix::FLXMRglmfix(varFix = TRUE),
                               concomitant = flexmix::FLXPmultinom(f[-2]))
    b <- sapply(fm@components, function(cc) cc[[1L]]@parameters$coef)
    g <- flexmix::parameters(fm, which = "concomitant")
    g <- unname(g[, 1L] - g[, 2L])
    list(beta1 = unname(b[, 1L]), beta2 = unname(b[, 2L]),
         gate_intercept = g[1L] / 2, gate_coef = c(g[1L] / 2, g[-1L]),
         sigma = fm@components[[1L]][[1L]]@parameters$sigma)
}

# The residual split as a start: the least-squares fit's residuals split
# at their median, each half refitted (computed here from scratch).
residual_split <- function(f, d)
{
    mf <- model.frame(f, d)
    x <- model.matrix(f, mf)
    y <- model.response(mf)
    r <- lm.fit(x, y)$residuals
    up <- rank(r, ties.method = "first") > length(y) %/% 2L
    list(beta1 = unname(lm.fit(x[up, ], y[up])$coefficients),
         beta2 = unname(lm.fit(x[!up, ], y[!up])$coefficients),
         sigma = sqrt(sum(r^2) / (length(y) - ncol(x))))
}

test_that("the screened start reaches the better basin on real data", {
    skip_under_valgrind("some 20 fits of real data from several starts are a slow repeat of the screened start of every default fit and of the screen tests below")
    skip_if_not_installed("flexmix")
    # at lambda = 1, where the least gains above were measured (with the
    # default penalty the residual split alone reaches trees' better basin)
    ridge_moe <- function(...) quorvane::ridge_moe(..., lambda = 1)
    for (case in screen_cases) {
        f <- case[[2L]]
        d <- case[[3L]]()
        old <- residual_split(f, d)
        # stackloss's better basin (21 rows, p = 3) leaves expert2 fewer
        # than p + 2 effective rows, and its fits say so
        as_fitted <- function(expr)
            if (case[[1L]] == "stackloss")
                expect_warning(expr, "the fit is degenerate") else expr
        seed <- if (exists(".Random.seed", globalenv())) .Random.seed
        as_fitted(fit <- ridge_moe(f, data = d))
        expect_identical(if (exists(".Random.seed", globalenv()))
                             .Random.seed, seed)
        from_old <- do.call(ridge_moe, c(list(f, data = d), list(start = old)))
        from_flexmix <- suppressWarnings(
            do.call(ridge_moe, c(list(f, data = d), list(start = flexmix_start(f, d)))))
        expect_gt(fit$objective, from_old$objective + case[[4L]])
        expect_gt(fit$objective, from_flexmix$objective - 1e-3)
        expect_true(fit$converged, label = case[[1L]])
        # the start reported is the one the fit ran from
        as_fitted(again <- do.call(ridge_moe, c(list(f, data = d), list(start = fit$start))))
        expect_identical(coef(again, "experts"), coef(fit, "experts"), label = case[[1L]])
        expect_true(sum(fit$internal$screen$chosen) == 1L, label = case[[1L]])
    }
})

test_that("random starts run short reach what they reach in full", {
    skip_under_valgrind("random starts run short and in full are a slow repeat of test-multistart.R's 'random starts run short; one that beats the full fits reruns'")
    skip_if_not_installed("flexmix")
    for (case in screen_cases) {
        f <- case[[2L]]
        d <- case[[3L]]()
        # from the residual split, a poor basin on most of these data
        old <- residual_split(f, d)
        fits <- lapply(c(1e-6, 0), function(tol) {
            set.seed(1)
            suppressWarnings(do.call(ridge_moe, c(
                list(f, data = d), list(start = old),
                list(nstart = 10, control = list(start_tol = tol)))))
        })
        expect_equal(fits[[1L]]$objective, fits[[2L]]$objective,
                     tolerance = 1e-9, label = case[[1L]])
        expect_true(fits[[1L]]$converged, label = case[[1L]])
        expect_lt(sum(fits[[1L]]$starts$run == "full"), 10L)
    }
})

test_that("the screen drops duplicate, rank-deficient and symmetric splits", {
    sc <- quorvane:::screen_candidates
    # one covariate: the leading component is the fitted value again
    x <- cbind(1, c(1, 2, 3, 4, 5, 6, 7, 8))
    y <- c(1, 3, 2, 5, 4, 7, 6, 9)
    cand <- sc(x, y)
    expect_identical(attr(cand, "dropped"), c(leading = "duplicate"))
    expect_identical(names(cand), c("residual", "fitted", "crossing"))
    # a dummy covariate: the split along it leaves each group constant in it
    x <- cbind(1, rep(0:1, each = 4), c(1, 2, 3, 4, 1, 2, 3, 4))
    y <- c(2, 3, 5, 4, 9, 8, 7, 6)
    dropped <- attr(sc(x, y), "dropped")
    expect_true("rank-deficient" %in% dropped)
    # a response symmetric about a flat line: both halves fit the same line
    s <- quorvane:::split_start(cbind(1, c(1, 1, 2, 2)), c(1, -1, 1, -1),
                                c(TRUE, FALSE, TRUE, FALSE), sigma = 1)
    expect_false(is.character(s))
    s <- quorvane:::split_start(cbind(c(1, 1, 2, 2)), c(1, 1, 2, 2),
                                c(TRUE, FALSE, TRUE, FALSE), sigma = 1)
    expect_identical(s, "symmetric")
})

test_that("on many rows the screen ranks on an evenly spaced subset", {
    full <- ridge_moe(eruptions ~ waiting, data = datasets::faithful)
    sub <- ridge_moe(eruptions ~ waiting, data = datasets::faithful,
                     control = list(screen_rows = 100))
    # the same split wins from 100 of the 272 rows, its start now from
    # those rows' least-squares fits, and the fit reaches the same optimum
    expect_identical(sub$internal$screen$split[sub$internal$screen$chosen],
                     full$internal$screen$split[full$internal$screen$chosen])
    expect_false(identical(sub$start, full$start))
    expect_equal(sub$objective, full$objective, tolerance = 1e-10)
    expect_equal(coef(sub, "experts"), coef(full, "experts"), tolerance = 1e-5)
    expect_false(identical(sub$internal$screen$objective, full$internal$screen$objective))
    expect_error(ridge_moe(eruptions ~ waiting, data = datasets::faithful,
                           control = list(screen_rows = 0)),
                 "'control$screen_rows' must be a whole number between 1 and 2147483647, not 0",
                 fixed = TRUE)
})
