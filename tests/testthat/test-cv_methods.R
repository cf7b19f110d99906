# coef() and predict() of a cross-validation at lambda.min, lambda.1se and
# another number, against fits made directly from the cross-validation's
# start.

cvm_data <- two_regimes(80, seed = 31)

test_that("coef and predict at s are those of a fit at that penalty from the cross-validation's start", {
    X0 <- cbind(one = 1, x = cvm_data$x)
    cvs <- list(
        formula = cv_ridge_moe(y ~ x, data = cvm_data, nlambda = 4,
                               nfolds = 3, foldid = rep(1:3, length.out = 80)),
        matrix = cv_ridge_moe(X0, cvm_data$y, nlambda = 4, nfolds = 3,
                              foldid = rep(1:3, length.out = 80)))
    nd <- list(formula = data.frame(x = c(1, 5, 9)),
               matrix = cbind(1, c(1, 5, 9)))
    for (name in names(cvs)) {
        cv <- cvs[[name]]
        direct <- function(lam) {
            if (name == "formula")
                ridge_moe(y ~ x, data = cvm_data, lambda = lam,
                          start = cv$start)
            else ridge_moe(X0, cvm_data$y, lambda = lam, start = cv$start)
        }
        expect_identical(coef(cv, part = "experts"), coef(cv$fit, "experts"),
                         label = name)
        expect_identical(coef(cv, s = "lambda.min", part = "gate"),
                         coef(cv$fit, part = "gate"), label = name)
        expect_identical(predict(cv, nd[[name]]), predict(cv$fit, nd[[name]]),
                         label = name)
        for (s in list("lambda.1se", 0.7)) {
            lam <- if (is.character(s)) cv[[s]] else s
            f <- direct(lam)
            expect_identical(coef(cv, s = s), coef(f), label = name)
            expect_identical(coef(cv, s = s, part = "gate"),
                             coef(f, part = "gate"), label = name)
            expect_identical(predict(cv, nd[[name]], s = s, type = "gate"),
                             predict(f, nd[[name]], type = "gate"),
                             label = name)
        }
        expect_false(identical(coef(cv, s = 0.7), coef(cv, part = "experts")))
    }
})

test_that("a bad s stops with an error naming it", {
    expect_warning(cv <- cv_ridge_moe(y ~ x, data = cvm_data, lambda = c(5, 1),
                                      nfolds = 3, foldid = rep(1:3, length.out = 80)),
                   "smallest value of the grid")
    cases <- list(
        list(quote(coef(cv, s = "lambda.max")), "'s' must be one of"),
        list(quote(coef(cv, s = -1)), "'s' must be \"lambda.min\""),
        list(quote(predict(cv, s = c(1, 2))), "'s' must be \"lambda.min\""))
    for (k in cases)
        expect_error(eval(k[[1]]), k[[2]], fixed = TRUE,
                     label = deparse(k[[1]]))
})
