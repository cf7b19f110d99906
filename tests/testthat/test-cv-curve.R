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
