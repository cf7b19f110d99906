# Every malformed call stops with a message that names the argument, and
# the compiled routine is never reached.

x <- cbind(x = c(1, 2, 3, 4))
y <- c(1.1, 1.9, -3.2, -3.9)
x_na <- cbind(x = c(1, NA, 3, 4))
d <- data.frame(x = c(1, 2, 3, 4), y = y, g = factor(c("a", "b", "a", "b")))

bad_calls <- list(
    # x
    list(quote(ridge_moe(data.frame(x = 1:4), y)),
         "'x' must be a numeric matrix, not a data frame"),
    list(quote(ridge_moe(matrix(letters[1:4]), y)),
         "'x' must be a numeric matrix, not a character matrix"),
    list(quote(ridge_moe(matrix(c(TRUE, FALSE, TRUE, TRUE)), y)),
         "'x' must be a numeric matrix, not a logical matrix"),
    list(quote(ridge_moe(matrix(complex(real = 1:4)), y)),
         "'x' must be a numeric matrix, not a complex matrix"),
    list(quote(ridge_moe(1:4, y)),
         "'x' must be a numeric matrix, not an integer vector"),
    list(quote(ridge_moe(c(1, 2, 3, 4), y)),
         "'x' must be a numeric matrix, not a numeric vector"),
    list(quote(ridge_moe(list(1, 2, 3, 4), y)),
         "'x' must be a numeric matrix, not a list"),
    list(quote(ridge_moe(factor(1:4), y)),
         "'x' must be a numeric matrix, not a factor"),
    list(quote(ridge_moe(NULL, y)), "'x' must be a numeric matrix, not NULL"),
    list(quote(ridge_moe(array(1:8, c(4, 1, 2)), y)),
         "'x' must be a numeric matrix, not an integer array"),
    list(quote(ridge_moe(y = y)), "'x' is missing"),
    list(quote(ridge_moe(matrix(numeric(0), 4, 0), y)), "'x' has no column"),
    list(quote(ridge_moe(matrix(numeric(0), 0, 1), numeric(0))),
         "'x' has no row"),
    list(quote(ridge_moe(cbind(c(1, Inf, 3, 4)), y)),
         "'x' contains infinite values"),
    list(quote(ridge_moe(matrix(1:8 + 0, 2, 4), c(1, 2))),
         "'x' has more columns (4) than complete rows (2)"),
    list(quote(ridge_moe(cbind(1:4, 2 * (1:4)), y)),
         "the columns of 'x' are collinear (rank 1 < 2)"),
    list(quote(ridge_moe(cbind(1, 1:4), y, lambda = 0)),
         "'lambda' = 0 needs the gate design (1, x) to have full column rank"),
    # y
    list(quote(ridge_moe(x)), "'y' is missing"),
    list(quote(ridge_moe(x, as.character(y))),
         "'y' must be a numeric vector, not a character vector"),
    list(quote(ridge_moe(x, factor(y))),
         "'y' must be a numeric vector, not a factor"),
    list(quote(ridge_moe(x, y > 0)),
         "'y' must be a numeric vector, not a logical vector"),
    list(quote(ridge_moe(x, cbind(y, y))),
         "'y' must be a numeric vector, not a numeric matrix"),
    list(quote(ridge_moe(x, y[1:3])), "'y' has length 3 but 'x' has 4 rows"),
    list(quote(ridge_moe(x, c(y, 1))), "'y' has length 5 but 'x' has 4 rows"),
    list(quote(ridge_moe(x, c(1, -Inf, 3, 4))), "'y' contains infinite values"),
    # missing values
    list(quote(ridge_moe(x_na, y, na.action = na.fail)),
         "'x' or 'y' has missing values and 'na.action' failed"),
    list(quote(ridge_moe(x, c(1, NaN, 3, 4), na.action = "na.fail")),
         "'x' or 'y' has missing values and 'na.action' failed"),
    list(quote(ridge_moe(x_na, y, na.action = na.pass)),
         "'x' or 'y' has missing values that 'na.action' left in place"),
    list(quote(ridge_moe(x_na, y, na.action = 3)),
         "'na.action' must be a function or the name of one"),
    list(quote(ridge_moe(x, y, na.action = "no_such_function")),
         "'na.action' must be a function or the name of one"),
    list(quote(ridge_moe(x, rep(NA_real_, 4))), "no observation left"),
    # starting values
    list(quote(ridge_moe(x, y, beta1 = c(1, 2))),
         "'beta1' must be a numeric vector of length 1 (one value per covariate), not length 2"),
    list(quote(ridge_moe(x, y, beta2 = "a")),
         "'beta2' must be a numeric vector of length 1 (one value per covariate), not a character vector"),
    list(quote(ridge_moe(cbind(1, 1:4), y, beta2 = 1)),
         "'beta2' must be a numeric vector of length 2"),
    list(quote(ridge_moe(x, y, beta1 = NA_real_)), "'beta1' must be finite"),
    list(quote(ridge_moe(x, y, beta2 = Inf)), "'beta2' must be finite"),
    list(quote(ridge_moe(x, y, gate_intercept = c(0, 0))),
         "'gate_intercept' must be a numeric vector of length 1 (one value per gate), not length 2"),
    list(quote(ridge_moe(x, y, gate_intercept = NULL)),
         "'gate_intercept' must be a numeric vector of length 1 (one value per gate), not NULL"),
    list(quote(ridge_moe(x, y, gate_intercept = NaN)),
         "'gate_intercept' must be finite"),
    list(quote(ridge_moe(x, y, gate_coef = numeric(0))),
         "'gate_coef' must be a numeric vector of length 1 (one value per covariate), not length 0"),
    list(quote(ridge_moe(x, y, sigma = 0)),
         "'sigma' must be a single finite number > 0, not 0"),
    list(quote(ridge_moe(x, y, sigma = -1)),
         "'sigma' must be a single finite number > 0, not -1"),
    list(quote(ridge_moe(x, y, sigma = NaN)),
         "'sigma' must be a single finite number > 0, not NaN"),
    list(quote(ridge_moe(x, y, sigma = Inf)),
         "'sigma' must be a single finite number > 0, not Inf"),
    list(quote(ridge_moe(x, y, sigma = c(1, 1))),
         "'sigma' must be a single finite number > 0, not a numeric vector"),
    list(quote(ridge_moe(x, y, sigma = "1")),
         "'sigma' must be a single finite number > 0, not a character vector"),
    # lambda
    list(quote(ridge_moe(x, y, lambda = -1)),
         "'lambda' must be a single finite number >= 0, not -1"),
    list(quote(ridge_moe(x, y, lambda = NA)),
         "'lambda' must be a single finite number >= 0, not a logical vector"),
    list(quote(ridge_moe(x, y, lambda = NaN)),
         "'lambda' must be a single finite number >= 0, not NaN"),
    list(quote(ridge_moe(x, y, lambda = Inf)),
         "'lambda' must be a single finite number >= 0, not Inf"),
    list(quote(ridge_moe(x, y, lambda = c(1, 2))),
         "'lambda' must be a single finite number >= 0, not a numeric vector"),
    list(quote(ridge_moe(x, y, lambda = NULL)),
         "'lambda' must be a single finite number >= 0, not NULL"),
    # control
    list(quote(ridge_moe(x, y, control = "fast")),
         "'control' must be a list, not a character vector"),
    list(quote(ridge_moe(x, y, control = list(1e-8))),
         "every element of 'control' must be named"),
    list(quote(ridge_moe(x, y, control = list(tolerance = 1e-8))),
         "unknown 'control' element: tolerance (known: tol, maxit, maxit_inner)"),
    list(quote(ridge_moe(x, y, control = list(tol = 1, tol = 2))),
         "'control' names tol twice"),
    list(quote(ridge_moe(x, y, control = list(tol = -1e-8))),
         "'control$tol' must be a single finite number >= 0, not -1e-08"),
    list(quote(ridge_moe(x, y, control = list(tol = NaN))),
         "'control$tol' must be a single finite number >= 0, not NaN"),
    list(quote(ridge_moe(x, y, control = list(tol = Inf))),
         "'control$tol' must be a single finite number >= 0, not Inf"),
    list(quote(ridge_moe(x, y, control = list(tol = "0"))),
         "'control$tol' must be a single finite number >= 0, not a character vector"),
    list(quote(ridge_moe(x, y, control = list(maxit = 1.5))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not 1.5"),
    list(quote(ridge_moe(x, y, control = list(maxit = -1))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not -1"),
    list(quote(ridge_moe(x, y, control = list(maxit = NA_integer_))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not NA"),
    list(quote(ridge_moe(x, y, control = list(maxit = 3e9))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not 3e+09"),
    list(quote(ridge_moe(x, y, control = list(maxit = "10"))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not a character vector"),
    list(quote(ridge_moe(x, y, control = list(maxit = TRUE))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not a logical vector"),
    list(quote(ridge_moe(x, y, control = list(maxit = NULL))),
         "'control$maxit' must be a whole number between 0 and 2147483647, not NULL"),
    list(quote(ridge_moe(x, y, control = list(maxit_inner = -2))),
         "'control$maxit_inner' must be a whole number between 0 and 2147483647, not -2"),
    list(quote(ridge_moe(x, y, control = list(maxit_inner = c(5, 5)))),
         "'control$maxit_inner' must be a whole number between 0 and 2147483647, not a numeric vector"),
    # further arguments
    list(quote(ridge_moe(x, y, lamda = 2)), "unknown argument: lamda"),
    list(quote(ridge_moe(x, y, lamda = 2, tol = stop("evaluated"))),
         "unknown arguments: lamda, tol"),
    list(quote(ridge_moe(x, y, NULL, NULL, 0, NULL, NULL, 1, list(), na.omit, 7)),
         "unknown argument: <unnamed>"),
    # formula method
    list(quote(ridge_moe(~ x, d)), "'formula' has no response"),
    list(quote(ridge_moe(g ~ x, d)),
         "the response of 'formula' must be numeric, not a factor"),
    list(quote(ridge_moe(cbind(y, y) ~ x, d)),
         "the response of 'formula' must be a numeric vector, not a numeric matrix"),
    list(quote(ridge_moe(y ~ 0, d)), "'formula' gives no covariate"),
    list(quote(ridge_moe(y ~ nosuch, d)),
         "cannot build the model frame from 'formula' and 'data'"),
    list(quote(ridge_moe(y ~ x, d, subset = x > 10)),
         "'formula' and 'data' give no observation"),
    list(quote(ridge_moe(y ~ x, d, na.action = na.fail, subset = c(1, NA, 3))),
         "cannot build the model frame from 'formula' and 'data'"),
    list(quote(ridge_moe(y ~ x + I(2 * x), d)),
         "the columns of 'x' are collinear (rank 2 < 3)"),
    list(quote(ridge_moe(y ~ x, d, lamda = 1)), "unknown argument: lamda"),
    list(quote(ridge_moe(y ~ x, d, sigma = -1)),
         "'sigma' must be a single finite number > 0, not -1"),
    list(quote(ridge_moe(y ~ x, d, control = list(maxit = 0.5))),
         "'control$maxit' must be a whole number")
)

test_that("every bad call stops with its message before the routine runs", {
    for (case in bad_calls) {
        env <- new.env()
        got <- reaches_routine(eval(call("<-", quote(fit), case[[1]]), env))
        label <- deparse(case[[1]], width.cutoff = 500L)
        expect_s3_class(got$result, "error")
        expect_true(inherits(got$result, "error") &&
                        grepl(case[[2]], conditionMessage(got$result),
                              fixed = TRUE),
                    label = paste(label, "->",
                                  if (inherits(got$result, "error"))
                                      conditionMessage(got$result)
                                  else "no error"))
        expect_false(got$hit, label = paste(label, "reached the routine"))
        expect_false(exists("fit", envir = env, inherits = FALSE),
                     label = paste(label, "left a result"))
    }
})

test_that("the same arguments, well formed, do reach the routine", {
    got <- reaches_routine(ridge_moe(x, y, beta1 = 1, beta2 = -1,
                                     control = list(maxit = 5)))
    expect_true(got$hit)
    expect_s3_class(got$result, "ridge_moe")
})
