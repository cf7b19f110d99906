# The one refit path (R/refit.R): a cross-validation keeps its data, not a
# call with the data written into it.

test_that("a cross-validation refits its own data, whatever the variables hold now", {
    d <- two_regimes(80, seed = 31)
    X <- cbind(one = 1, x = d$x)
    y <- d$y
    fold <- rep(1:3, length.out = 80)
    cvs <- list(formula = cv_ridge_moe(y ~ x, data = d, nlambda = 4,
                                       foldid = fold),
                matrix = cv_ridge_moe(X, y, nlambda = 4, foldid = fold))
    direct <- list(
        formula = function(lam, st)
            ridge_moe(y ~ x, data = d, lambda = lam, start = st),
        matrix = function(lam, st)
            ridge_moe(X, y, lambda = lam, start = st))
    want <- lapply(names(cvs), function(nm)
        coef(direct[[nm]](0.5, cvs[[nm]]$start)))
    names(want) <- names(cvs)
    # the variables the cross-validations were made from change
    d$y <- rev(d$y)
    X[, "x"] <- X[, "x"] + 1
    y <- y * 2
    for (nm in names(cvs)) {
        cv <- cvs[[nm]]
        expect_identical(coef(cv, s = 0.5), want[[nm]], label = nm)
        # the kept fit's call names the data, as the user wrote them,
        # rather than holding them: its print stays short
        expect_true(length(capture.output(print(cv$fit))) < 30L, label = nm)
        expect_true(all(lengths(as.list(cv$fit$call)) < 20L), label = nm)
    }
})
