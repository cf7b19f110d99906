# The aggregation of the folds' scores and the two choices of the penalty,
# against direct computations of what cv.glmnet defines.

test_that("cvm and cvsd are the fold-size weighted mean and standard error", {
    set.seed(4)
    size <- c(7, 6, 6, 5)
    total <- matrix(rnorm(4 * 3, 50, 5), 4, 3)   # summed held-out loss
    score <- total / size                         # per-fold mean loss
    got <- quorvane:::cv_aggregate(score, size)
    # the weighted mean of fold means is the pooled mean over all rows
    expect_equal(got$cvm, colSums(total) / sum(size), tolerance = 1e-14)
    for (l in 1:3) {
        dev2 <- (score[, l] - got$cvm[l])^2
        expect_equal(got$cvsd[l], sqrt(sum(size * dev2) / sum(size) / 3),
                     tolerance = 1e-14)
    }
    # a failed fold drops out of its column: N - 1 = 2 there
    score[2, 2] <- NA
    got <- quorvane:::cv_aggregate(score, size)
    keep <- -2
    m <- sum(total[keep, 2]) / sum(size[keep])
    expect_equal(got$cvm[2], m, tolerance = 1e-14)
    expect_equal(got$cvsd[2],
                 sqrt(sum(size[keep] * (score[keep, 2] - m)^2) /
                      sum(size[keep]) / 2), tolerance = 1e-14)
    expect_identical(got$nfit, c(4L, 3L, 4L))
})

test_that("lambda.min and lambda.1se follow cv.glmnet's rules", {
    lambda <- c(100, 10, 1, 0.1)
    cases <- list(
        plain = list(cvm = c(5, 3, 2, 2.5), cvsd = c(1, 1, 1.2, 1),
                     min = 1, se = 10),
        # equal minima: the larger penalty
        tie = list(cvm = c(5, 2, 2, 3), cvsd = rep(0.1, 4), min = 10, se = 10),
        # a failed penalty (NA) is never chosen
        failed = list(cvm = c(NA, 4, 1, 3), cvsd = c(NA, 1, 0.2, 5),
                      min = 1, se = 1))
    for (nm in names(cases)) {
        cs <- cases[[nm]]
        got <- quorvane:::cv_choose(lambda, cs$cvm, cs$cvsd)
        expect_identical(got$lambda.min, cs$min, label = nm)
        expect_identical(got$lambda.1se, cs$se, label = nm)
    }
})

test_that("the default grid is the documented one: four decades down from 10 n / 4", {
    # 80 rows whose curve has its least value inside the grid, so that it
    # is not extended
    d <- two_regimes(80, seed = 1)
    fid <- rep_len(1:3, 80)
    cv <- cv_ridge_moe(y ~ x, data = d, nlambda = 5, foldid = fid)
    documented <- 10 * 80 / 4 * 10^-(0:4)
    expect_equal(cv$lambda, documented, tolerance = 1e-12)
    # the default grid is scored as the same grid given as lambda
    given <- cv_ridge_moe(y ~ x, data = d, lambda = cv$lambda, foldid = fid)
    expect_identical(given$cvm, cv$cvm)
    expect_identical(given$lambda.min, cv$lambda.min)
    # a grid of one is its top
    one <- cv_ridge_moe(y ~ x, data = d, nlambda = 1, foldid = fid)
    expect_equal(one$lambda, documented[1], tolerance = 1e-12)
})

# The ends of the cross-validation grid: a lambda.min at an end extends
# the default grid in that direction, within its limits, and what is left
# at an end says so with the call that goes on.

# A cross-validation of a grid from a known curve: three folds whose
# scores are cvm(lambda) - 0.1, cvm(lambda), cvm(lambda) + 0.1, the fits
# stationary where `stationary` says so.
curve_run <- function(cvm, stationary = function(l) rep(TRUE, length(l)))
{
    function(g) {
        score <- rbind(cvm(g) - 0.1, cvm(g), cvm(g) + 0.1)
        agg <- quorvane:::cv_aggregate(score, c(5, 5, 5))
        fits <- data.frame(fold = rep(1:3, length(g)),
                           lambda = rep(g, each = 3L), score = c(score),
                           converged = rep(stationary(g), each = 3L),
                           ok = TRUE, error = "")
        c(agg, quorvane:::cv_choose(g, agg$cvm, agg$cvsd),
          list(fits = fits, score = score))
    }
}

ends <- function(run, grid, extend = TRUE)
{
    w <- NULL
    cv <- withCallingHandlers(
        quorvane:::cv_grid_ends(run, grid, c(5, 5, 5),
                                quote(cv_ridge_moe(y ~ x, data = d)),
                                extend = extend),
        warning = function(e) {
            w <<- c(w, conditionMessage(e))
            invokeRestart("muffleWarning")
        })
    list(cv = cv, warning = w)
}

test_that("a grid's end that holds lambda.min is extended or named", {
    grid <- c(100, 10, 1)
    cases <- list(
        # the minimum (at 0.05) lies just below the grid: two more values
        beyond = list(cvm = function(l) (log(l) - log(0.05))^2,
                      grid = c(grid, 0.1, 0.01), min = 0.1, warning = NA),
        # still falling after the limit of 10 values
        limit = list(cvm = log, grid = c(grid, 10^-(1:10)), min = 1e-10,
                     warning = c("(the limit)", "to go on: cv_ridge_moe(y ~ x, data = d, lambda = exp(seq(log(1e-10), log(1e-14)")),
        # below 0.01 the folds' fits are not stationary: the wall waits
        wall = list(cvm = log, stationary = function(l) l >= 0.01,
                    grid = c(grid, 0.1, 0.01), min = 0.01,
                    warning = c("below it, at 0.001, most folds' fits are not stationary",
                                "exactly 0 or 1")),
        # rising to a plateau at the top: the extension stops where flat
        flat = list(cvm = function(l) 1 / l,
                    grid = c(1e6, 1e5, 1e4, 1e3, grid),
                    min = 1e6, warning = c("largest value", "flat beyond it")),
        inside = list(cvm = function(l) (log(l) - log(10))^2, grid = grid,
                      min = 10, warning = NA))
    for (nm in names(cases)) {
        cs <- cases[[nm]]
        run <- if (is.null(cs$stationary)) curve_run(cs$cvm)
               else curve_run(cs$cvm, cs$stationary)
        got <- ends(run, grid)
        expect_equal(got$cv$lambda, cs$grid, tolerance = 1e-12, label = nm)
        expect_equal(got$cv$lambda.min, cs$min, tolerance = 1e-12, label = nm)
        # the curve of the extended grid is that of the grid in one piece
        whole <- run(got$cv$lambda)
        expect_equal(got$cv$cvm, whole$cvm, label = nm)
        expect_identical(nrow(got$cv$fits), 3L * length(cs$grid))
        if (anyNA(cs$warning)) expect_null(got$warning, label = nm)
        else for (m in cs$warning)
            expect_match(got$warning, m, fixed = TRUE, label = nm)
    }
    # a grid given by the user is used as it is, with the warning
    got <- ends(curve_run(log), grid, extend = FALSE)
    expect_identical(got$cv$lambda, grid)
    expect_match(got$warning, "smallest value of the grid: a grid given as 'lambda' is used as it is",
                 fixed = TRUE)
    expect_match(got$warning, "lambda = exp(seq(log(1), log(1e-04)",
                 fixed = TRUE)
})

test_that("cv_ridge_moe() extends its default grid past the end it chose", {
    # a gate that matters: the least penalty is best, below the default grid
    d <- two_regimes(300, seed = 8, g = c(-12, 2.4))
    set.seed(3)
    cv <- suppressWarnings(cv_ridge_moe(y ~ x, data = d, nlambda = 5,
                                        nfolds = 3))
    g0 <- quorvane:::default_lambda_grid(300, 5L)
    k <- length(cv$lambda)
    expect_gt(k, 5L)
    expect_identical(cv$lambda[1:5], g0)
    # the new values continue the grid's geometric step
    expect_equal(cv$lambda[-1L] / cv$lambda[-k], rep(g0[2] / g0[1], k - 1L),
                 tolerance = 1e-12)
    expect_identical(length(cv$cvm), k)
    expect_identical(nrow(cv$fits), 3L * k)
    expect_identical(cv$fit$lambda, cv$lambda.min)
})

test_that("the grid's ends are written as R prints three digits, in any process", {
    # literal text: format() itself rounds otherwise without long double
    cases <- c("1e-14" = 1.0000000000000001e-14, "1e-14" = 9.999999999999999e-15,
               "1e-04" = 1e-4, "5e-05" = 5e-5, "0.00012" = 0.00012,
               "0.5" = 0.5, "1" = 0.99996, "316" = 316.2, "10000" = 1e4,
               "50000" = 5e4, "123000" = 123456, "1e+05" = 99950)
    got <- vapply(unname(cases), quorvane:::number_text, "")
    expect_identical(got, names(cases))
})
