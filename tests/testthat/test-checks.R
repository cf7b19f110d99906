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
    list(quote(ridge_moe()), "'x' is missing"),
    list(quote(ridge_moe(ts(cbind(1:4)), y)),
         "'x' must be a numeric matrix, not an object of class 'ts'"),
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
    list(quote(ridge_moe(x, ts(y))),
         "'y' must be a numeric vector, not an object of class 'ts'"),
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
    list(quote(ridge_moe(x, y, start = list(beta1 = c(1, 2)))),
         "'start$beta1' must be a numeric vector of length 1 (one value per covariate), not length 2"),
    list(quote(ridge_moe(x, y, start = list(beta2 = "a"))),
         "'start$beta2' must be a numeric vector of length 1 (one value per covariate), not a character vector"),
    list(quote(ridge_moe(cbind(1, 1:4), y, start = list(beta2 = 1))),
         "'start$beta2' must be a numeric vector of length 2"),
    list(quote(ridge_moe(x, y, start = list(beta1 = NA_real_))),
        "'start$beta1' must be finite"),
    list(quote(ridge_moe(x, y, start = list(beta2 = Inf))),
        "'start$beta2' must be finite"),
    list(quote(ridge_moe(x, y, start = list(beta1 = 1i))),
         "'start$beta1' must be a numeric vector of length 1 (one value per covariate), not a complex vector"),
    list(quote(ridge_moe(x, y, start = list(beta1 = list(1)))),
         "'start$beta1' must be a numeric vector of length 1 (one value per covariate), not a list"),
    list(quote(ridge_moe(x, y, start = list(gate_intercept = c(0, 0)))),
         "'start$gate_intercept' must be a numeric vector of length 1 (one value per gate), not length 2"),
    list(quote(ridge_moe(x, y, start = list(beta3 = 1, gamma = 2))),
         "unknown 'start' entries: beta3, gamma (known: beta1, beta2, gate_intercept, gate_coef, sigma)"),
    list(quote(ridge_moe(x, y, start = list(1, sigma = 2))),
         "every entry of 'start' must be named"),
    list(quote(ridge_moe(x, y, start = c(beta1 = 1))),
         "'start' must be a list naming any of beta1, beta2, gate_intercept, gate_coef, sigma, or a fit of ridge_moe(), not a numeric vector"),
    list(quote(ridge_moe(x, y, start = list(sigma = 1, sigma = 2))),
         "'start' names sigma twice"),
    list(quote(ridge_moe(x, y, start = list(gate_intercept = NaN))),
         "'start$gate_intercept' must be finite"),
    list(quote(ridge_moe(x, y, start = list(gate_coef = numeric(0)))),
         "'start$gate_coef' must be a numeric vector of length 1 (one value per covariate), not length 0"),
    list(quote(ridge_moe(x, y, start = list(sigma = 0))),
         "'start$sigma' must be a single finite number > 0, not 0"),
    list(quote(ridge_moe(x, y, start = list(sigma = -1))),
         "'start$sigma' must be a single finite number > 0, not -1"),
    list(quote(ridge_moe(x, y, start = list(sigma = NaN))),
         "'start$sigma' must be a single finite number > 0, not NaN"),
    list(quote(ridge_moe(x, y, start = list(sigma = Inf))),
         "'start$sigma' must be a single finite number > 0, not Inf"),
    list(quote(ridge_moe(x, y, start = list(sigma = c(1, 1)))),
         "'start$sigma' must be a single finite number > 0, not a numeric vector"),
    list(quote(ridge_moe(x, y, start = list(sigma = "1"))),
         "'start$sigma' must be a single finite number > 0, not a character vector"),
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
    list(quote(ridge_moe(x, y, control = NULL)),
         "'control' must be a list, not NULL"),
    list(quote(ridge_moe(x, y, control = data.frame(tol = 1))),
         "'control' must be a list, not a data frame"),
    list(quote(ridge_moe(x, y, control = "fast")),
         "'control' must be a list, not a character vector"),
    list(quote(ridge_moe(x, y, control = list(1e-8))),
         "every element of 'control' must be named"),
    list(quote(ridge_moe(x, y, control = list(tolerance = 1e-8))),
         "unknown 'control' element: tolerance (known: tol, maxit, maxit_inner, start_tol, screen_rows, accelerate, retries)"),
    list(quote(ridge_moe(x, y, control = list(retries = -1))),
         "'control$retries' must be a whole number between 0 and 2147483647, not -1"),
    list(quote(cv_ridge_moe(x, y, control = list(retries = 1.5))),
         "'control$retries' must be a whole number between 0 and 2147483647, not 1.5"),
    list(quote(ridge_moe(x, y, control = list(accelerate = NA))),
         "'control$accelerate' must be TRUE or FALSE, not a logical vector"),
    list(quote(ridge_moe(x, y, control = list(accelerate = 1))),
         "'control$accelerate' must be TRUE or FALSE, not a numeric vector"),
    list(quote(ridge_moe(x, y, control = list(accelerate = c(TRUE, TRUE)))),
         "'control$accelerate' must be TRUE or FALSE, not a logical vector"),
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
    list(quote(ridge_moe(x, y, control = list(start_tol = NA))),
         "'control$start_tol' must be a single finite number >= 0, not a logical vector"),
    list(quote(ridge_moe(x, y, control = list(accelerate = NA))),
         "'control$accelerate' must be TRUE or FALSE, not a logical vector"),
    list(quote(ridge_moe(x, y, control = ridge_moe_control(tol = -1))),
         "'tol' must be a single finite number >= 0, not -1"),
    # further arguments
    list(quote(ridge_moe(x, y, lamda = 2)), "unknown argument: lamda"),
    list(quote(ridge_moe(x, y, lamda = 2, tol = stop("evaluated"))),
         "unknown arguments: lamda, tol"),
    list(quote(ridge_moe(x, y, 1, NULL, list(), na.omit, 7)),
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
         "the columns of the model matrix of 'formula' are collinear (rank 2 < 3)"),
    list(quote(ridge_moe(y ~ x, d, lambda = 0)),
         "but the model matrix of 'formula' has a constant column"),
    list(quote(ridge_moe(y ~ x, data.frame(x = c(1, 2, Inf, 4), y = y))),
         "the model matrix of 'formula' contains infinite values"),
    list(quote(ridge_moe(y ~ x, data.frame(x = 1:4, y = c(1, 2, Inf, 4)))),
         "the response of 'formula' contains infinite values"),
    list(quote(ridge_moe(y ~ x, d, na.action = na.pass, subset = c(1, NA, 3))),
         "the model matrix of 'formula' or the response of 'formula' has missing values"),
    list(quote(ridge_moe(y ~ x, d, lamda = 1)), "unknown argument: lamda"),
    list(quote(ridge_moe(y ~ x, d, start = list(sigma = -1))),
         "'start$sigma' must be a single finite number > 0, not -1"),
    list(quote(ridge_moe(y ~ x, d, control = list(maxit = 0.5))),
         "'control$maxit' must be a whole number")
)

test_that("every bad call stops with its message before the routine runs", {
    skip_under_valgrind("no call reaches the routine (the test checks it); the well-formed calls that do are the next test")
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
    # the fixture's few rows leave an expert fewer than p + 2 effective rows
    expect_warning(got <- reaches_routine(ridge_moe(x, y, start = list(beta1 = 1, beta2 = -1),
                                                    control = list(maxit = 5))),
                   "the fit is degenerate")
    expect_true(got$hit)
    expect_s3_class(got$result, "ridge_moe")
})

d <- two_regimes(60, seed = 5)

rownames(d) <- paste0("obs", seq_len(nrow(d)))

test_that("samples too small for two experts are refused before any work", {
    cases <- list(
        n1_p1 = list(x = matrix(2), y = 3, need = 4),
        n_is_p = list(x = diag(3) + 1, y = c(1, 2, 3), need = 8),
        n10_p8 = list(x = cbind(1, outer(1:10, 1:7, function(i, j) cos(i * j))),
                      y = 1:10 + 0, need = 18),
        one_short = list(x = cbind(1, 1:5), y = c(1, 3, 2, 5, 4), need = 6))
    for (nm in names(cases)) {
        case <- cases[[nm]]
        n <- nrow(case$x)
        p <- ncol(case$x)
        if (nm != "n1_p1") expect_identical(qr(case$x)$rank, p, label = nm)
        got <- reaches_routine(ridge_moe(case$x, case$y))
        expect_false(got$hit, label = nm)
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result),
                     paste0("'x' has ", n, " complete row", if (n > 1) "s",
                            " for ", p, " column", if (p > 1) "s",
                            ": two experts of ", p, " coefficient"),
                     fixed = TRUE, label = nm)
        expect_match(conditionMessage(got$result),
                     paste0("at least 2p + 2 = ", case$need, " rows"),
                     fixed = TRUE, label = nm)
    }
    # the rule counts complete rows, after na.action and subset
    dn <- d[1:6, ]
    dn$x[2] <- NA
    expect_error(ridge_moe(y ~ x, dn),
                 "the model matrix of 'formula' has 5 complete rows for 2 columns")
    expect_error(ridge_moe(y ~ x, d, subset = 1:5), "2p + 2 = 6 rows",
                 fixed = TRUE)
    # at 2p + 2 rows an expert rests on at most p + 1: degenerate, and said so
    expect_warning(smallest <- ridge_moe(y ~ x, d, subset = 1:6),
                   "the fit is degenerate")
    expect_s3_class(smallest, "ridge_moe")
    expect_type(smallest$degenerate, "character")
})

test_that("named starting values are matched to the columns by name", {
    x <- cbind(a = 1, b = d$x)
    by_position <- ridge_moe(x, d$y, start = list(beta1 = c(2, 1),
                                                  beta2 = c(8, -1),
                                                  gate_coef = c(0.1, 0.2),
                                                  sigma = 1))
    by_name <- ridge_moe(x, d$y, start = list(beta1 = c(b = 1, a = 2),
                                              beta2 = c(b = -1, a = 8),
                                              gate_coef = c(b = 0.2, a = 0.1),
                                              sigma = 1))
    expect_true(same_bits(coef(by_name, "experts"), coef(by_position, "experts")))
    expect_true(same_bits(coef(by_name, "gate"), coef(by_position, "gate")))
    expect_identical(by_name$start, by_position$start)
    from_formula <- ridge_moe(y ~ x, data = d,
                              start = list(sigma = 1,
                                           beta1 = c(x = 1, "(Intercept)" = 2),
                                           beta2 = c(8, -1)))
    expect_identical(from_formula$start$beta1, c(2, 1))
    bad <- list(
        unknown = list(quote(ridge_moe(x, d$y, start = list(beta1 = c(b = 1, c = 2)))),
                       "'start$beta1' names 'c', which is not a column of 'x' (columns: 'a', 'b')"),
        two_unknown = list(quote(ridge_moe(x, d$y, start = list(beta2 = c(B = 1, A = 2)))),
                           "'start$beta2' names 'B', 'A', which are not columns of 'x'"),
        partly = list(quote(ridge_moe(x, d$y, start = list(gate_coef = c(b = 1, 2)))),
                      "'start$gate_coef' names some of its values but not all"),
        twice = list(quote(ridge_moe(x, d$y, start = list(beta1 = c(a = 1, a = 2)))),
                     "'start$beta1' names a twice"),
        formula = list(quote(ridge_moe(y ~ x, d, start = list(beta1 = c(Intercept = 1, x = 2)))),
                       "'start$beta1' names 'Intercept', which is not a column of the model matrix of 'formula'"))
    for (nm in names(bad)) {
        got <- reaches_routine(eval(bad[[nm]][[1]]))
        expect_false(got$hit, label = nm)
        expect_true(inherits(got$result, "error") &&
                        grepl(bad[[nm]][[2]], conditionMessage(got$result),
                              fixed = TRUE),
                    label = nm)
    }
})

test_that("bad arguments of the methods stop with a message naming them", {
    dm <- d
    dm$o <- 0.5
    f <- ridge_moe(y ~ x + offset(o), dm)
    m <- ridge_moe(cbind(a = 1, b = d$x), d$y)
    x <- d$x[1:3] # a global the formula could silently pick up
    nd <- data.frame(x = 1:3, o = 0)
    bad <- list(
        list(quote(predict(f, data.frame(z = 1))),
             "'newdata' has no column 'x', 'o', which the fit's formula uses"),
        list(quote(predict(f, data.frame(o = 1:3))),
             "'newdata' has no column 'x'"),
        list(quote(predict(f, data.frame(x = "a", o = 0))),
             "'newdata' does not match the fit's variables: variable 'x' was fitted with type \"numeric\""),
        list(quote(predict(f, data.frame(x = Inf, o = 0))),
             "'newdata' gives infinite values in 'x'"),
        list(quote(predict(f, nd, type = "posterior")),
             "'newdata' has no column 'y', which the fit's formula uses (type = \"posterior\" needs the response)"),
        list(quote(predict(f, nd, na.action = na.fail, y = 1)),
             "'y' is used only by type = \"posterior\", not by type = \"response\""),
        list(quote(predict(f, y = d$y, type = "posterior")),
             "'y' needs 'newdata'"),
        list(quote(predict(f, nd, na.action = 3)),
             "'na.action' must be a function or the name of one"),
        list(quote(predict(f, data.frame(x = c(1, NA), o = 0),
                           na.action = na.fail)),
             "cannot build the model frame from 'newdata'"),
        list(quote(predict(f, type = "bogus")),
             "'type' must be one of \"response\", \"experts\", \"gate\", \"posterior\", not \"bogus\""),
        list(quote(predict(f, type = NA)),
             "'type' must be one of \"response\", \"experts\", \"gate\", \"posterior\", not a logical vector"),
        list(quote(predict(f, nd, kind = "gate")), "unknown argument: kind"),
        list(quote(predict(m, data.frame(a = 1, b = 2))),
             "'newdata' must be a numeric matrix with 2 columns"),
        list(quote(predict(m, cbind(1, 2, 3))),
             "'newdata' must be a numeric matrix with 2 columns"),
        list(quote(predict(m, cbind(c = 1, a = 2))),
             "the columns of 'newdata' ('c', 'a') are not those of the fit ('a', 'b')"),
        list(quote(predict(m, cbind(1, -Inf))), "'newdata' contains infinite values"),
        list(quote(predict(m, cbind(1, NA), na.action = na.fail)),
             "'newdata' has missing values and 'na.action' failed"),
        list(quote(predict(m, cbind(1, 2), type = "posterior")),
             "type = \"posterior\" needs the response of 'newdata': give it as 'y'"),
        list(quote(predict(m, cbind(1, 2), type = "posterior", y = "1")),
             "'y' must be a numeric vector, not a character vector"),
        list(quote(predict(m, cbind(1, 2), type = "posterior", y = c(1, 2))),
             "'y' has length 2 but 'x' has 1 row"),
        list(quote(fitted(f, type = "mixture")),
             "'type' must be one of \"response\", \"experts\", not \"mixture\""),
        list(quote(fitted(f, "experts", 2)), "unknown argument: <unnamed>"),
        list(quote(residuals(f, type = c("experts", "response"))),
             "'type' must be one of \"response\", \"experts\", \"quantile\", not a character vector"),
        list(quote(ridge_moe(y ~ x, d, standardize = "yes")),
             "'standardize' must be TRUE or FALSE, not a character vector"),
        list(quote(ridge_moe(y ~ x, d, standardize = NA)),
             "'standardize' must be TRUE or FALSE, not a logical vector"),
        list(quote(ridge_moe(cbind(1, d$x), d$y, standardize = c(TRUE, FALSE))),
             "'standardize' must be TRUE or FALSE, not a logical vector"),
        list(quote(ridge_moe(cbind(1, d$x), d$y, standardize = 1)),
             "'standardize' must be TRUE or FALSE, not a numeric vector"))
    for (case in bad) {
        label <- deparse(case[[1]], width.cutoff = 500L)
        got <- tryCatch(eval(case[[1]]), error = function(e) e)
        expect_true(inherits(got, "error") &&
                        grepl(case[[2]], conditionMessage(got), fixed = TRUE),
                    label = paste(label, "->", if (inherits(got, "error"))
                        conditionMessage(got) else "no error"))
    }
    # the same arguments, well formed, work; partial names of type too
    expect_identical(predict(m, cbind(b = 2, a = 1)), predict(m, cbind(1, 2)))
    expect_identical(predict(f, nd, type = "exp"), predict(f, nd, type = "experts"))
    expect_true(anyNA(predict(m, rbind(c(1, NA), c(1, 2)))))
    expect_identical(nrow(predict(m, rbind(c(1, NA), c(1, 2)), type = "gate",
                                  na.action = na.omit)), 1L)
})

test_that("methods say so when a broken fit cannot give a quantity", {
    expect_warning(broken <- ridge_moe(y ~ x, outlier_data(),
                                       start = list(beta1 = c(200, 0),
                                                    beta2 = c(-200, 0),
                                                    sigma = 0.5)),
                   "non-finite")
    for (call in list(quote(fitted(broken)), quote(residuals(broken, "experts")),
                      quote(predict(broken, data.frame(x = 1))),
                      quote(predict(broken, type = "gate"))))
        expect_error(eval(call), "starting sds from both starting experts",
                     fixed = TRUE, label = deparse(call))
    expect_error(fitted(broken), "cannot compute fitted values (type = \"response\")",
                 fixed = TRUE)
    # exact experts have means but no posterior: the sd is 0
    expect_warning(exact <- ridge_moe(cbind(1:10), (1:10) * c(1, -1)), "exactly")
    expect_identical(unname(fitted(exact, "experts")),
                     unname(cbind(1:10) %*% coef(exact, "experts")))
    expect_error(predict(exact, cbind(1:2), type = "posterior", y = c(1, -2)),
                 "cannot compute predictions (type = \"posterior\"): the experts fit the data exactly",
                 fixed = TRUE)
})

test_that("a constant response is refused before any work", {
    d <- data.frame(x = 1:10, y = 3, o = 1:10)
    d$z <- d$o + 2
    cases <- list(
        matrix = list(quote(ridge_moe(cbind(1, 1:10), rep(3, 10))),
                      "'y' is constant (every value is 3)"),
        formula = list(quote(ridge_moe(y ~ x, d)),
                       "the response of 'formula' is constant"),
        offset = list(quote(ridge_moe(z ~ x + offset(o), d)),
                      "the response of 'formula' is constant (every value is 2)"))
    for (nm in names(cases)) {
        got <- reaches_routine(eval(cases[[nm]][[1L]]))
        expect_false(got$hit, label = nm)
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result), cases[[nm]][[2L]],
                     fixed = TRUE, label = nm)
    }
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

test_that("a malformed number is described as what it is", {
    fit <- ridge_moe(y ~ x, d)
    cases <- list(
        list(quote(ridge_moe(y ~ x, d, lambda = matrix(1))),
             "'lambda' must be a single finite number >= 0, not a numeric matrix (1 x 1)"),
        list(quote(ridge_moe(y ~ x, d, lambda = numeric(0))),
             "'lambda' must be a single finite number >= 0, not an empty numeric vector"),
        list(quote(ridge_moe(y ~ x, d, start = list(sigma = matrix(2)))),
             "'start$sigma' must be a single finite number > 0, not a numeric matrix (1 x 1)"),
        list(quote(ridge_moe(y ~ x, d, nstart = matrix(2L))),
             "'nstart' must be a whole number >= 1, not an integer matrix (1 x 1)"),
        list(quote(cv_ridge_moe(y ~ x, d, lambda = numeric(0))),
             "'lambda' has no penalty (it is empty): give at least one, or leave 'lambda' out for the default grid of 'nlambda' penalties"),
        list(quote(cv_ridge_moe(y ~ x, d, lambda = matrix(1:4, 2))),
             "'lambda' must be a numeric vector of penalties, not an integer matrix (2 x 2)"),
        # a lower bound of 1 is said as such, for 1.5 as for 0
        list(quote(ridge_moe(y ~ x, d, control = list(screen_rows = 1.5))),
             "'control$screen_rows' must be a whole number between 1 and 2147483647, not 1.5"),
        list(quote(ridge_moe(y ~ x, d, control = list(screen_rows = 0))),
             "'control$screen_rows' must be a whole number between 1 and 2147483647, not 0"),
        list(quote(simulate(fit, nsim = 0.5)),
             "'nsim' must be a whole number between 1 and 2147483647, not 0.5"),
        list(quote(mixture_test(fit, R = 0)),
             "'R' must be a whole number between 1 and 2147483647, not 0"),
        list(quote(boot_ridge_moe(fit, R = 1)),
             "'R' must be a whole number between 2 and 2147483647, not 1"),
        list(quote(confint(fit, target = "unpenalised", steps = matrix(2))),
             "'steps' must be a whole number from 1 to 100, not a numeric matrix (1 x 1)"),
        list(quote(plot(fit, which = integer(0))),
             "'which' must hold numbers among 1 to 4, not an empty integer vector"),
        list(quote(plot(fit, which = c(1, 5))),
             "'which' must hold numbers among 1 to 4, not 1, 5"))
    for (case in cases) {
        got <- reaches_routine(eval(case[[1]]))
        label <- deparse(case[[1]], width.cutoff = 500L)
        expect_false(got$hit, label = label)
        expect_true(inherits(got$result, "error") &&
                        identical(conditionMessage(got$result), case[[2]]),
                    label = paste(label, "->",
                                  if (inherits(got$result, "error"))
                                      conditionMessage(got$result)
                                  else "no error"))
    }
})
