# Data at extreme scales (R/scales.R, R/problem.R): fitted as lm() fits
# them, refused where doubles cannot hold them, and extreme rows named.

d60 <- two_regimes(60, seed = 5)

x60 <- cbind(1, d60$x)

test_that("a response far from 0 is no exact fit: the fit is that of y", {
    base <- ridge_moe(x60, d60$y)
    for (shift in c(1e6, 1e8, -1e9, 1e12, 1e13)) {
        got <- fit_and_warnings(ridge_moe(x60, d60$y + shift))
        f <- got$fit
        expect_length(got$warnings, 0L)
        expect_true(is.finite(f$loglik), label = format(shift))
        # the same optimum, to where each run stopped and to the digits
        # that the shift leaves the data (about 1e-4 of the noise at 1e12,
        # where lm() loses as many)
        tol <- if (abs(shift) < 1e10) 1e-5 else 1e-2
        expect_equal(f$sigma, base$sigma, tolerance = tol)
        expect_equal(f$loglik, base$loglik, tolerance = tol)
        expect_equal(unname(coef(f, "experts")[2L, ]), unname(coef(base, "experts")[2L, ]),
                     tolerance = tol)
        expect_equal(unname(coef(f, "experts")[1L, ]) - shift, unname(coef(base, "experts")[1L, ]),
                     tolerance = tol)
    }
    ns <- asNamespace("quorvane")
    # the test itself: residuals at rounding count, small real ones do not
    x <- cbind(1, 1:10)
    b <- cbind(c(1e8, 2), c(1e8, 2))
    y <- drop(x %*% b[, 1L])
    expect_true(ns$exact_fit(x, y, b, 0))
    expect_false(ns$exact_fit(x, y + c(1, 0), b, 0))
    expect_false(ns$exact_fit(x, y, b, 10))
})

test_that("data whose squares doubles cannot hold need standardize = TRUE", {
    set.seed(1)
    z <- rnorm(60)
    x3 <- cbind(1, d60$x, z)
    cases <- list(
        y_1e155 = list(x = x60, y = d60$y * 1e155, what = "'y' (its sd is"),
        y_1em170 = list(x = x60, y = d60$y * 1e-170, what = "'y' (its sd is"),
        x_1e154 = list(x = x3 * rep(c(1, 1e154, 1e154), each = 60), y = d60$y,
                       what = "'x' (its columns' largest magnitudes run from"),
        x_y_opposite = list(x = x3 * rep(c(1, 1e-300, 1e-300), each = 60),
                            y = d60$y * 1e300, what = "'y' (its sd is"))
    for (nm in names(cases)) {
        case <- cases[[nm]]
        got <- reaches_routine(ridge_moe(case$x, case$y, standardize = FALSE))
        expect_false(got$hit, label = nm)
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result),
                     paste("with standardize = FALSE the routine works on the",
                           "data as given, and", case$what), fixed = TRUE,
                     label = nm)
        expect_match(conditionMessage(got$result), "use standardize = TRUE",
                     fixed = TRUE, label = nm)
    }
})

test_that("data at extreme scales are fitted as lm() fits them", {
    base <- ridge_moe(x60, d60$y)
    scales <- list(
        y_1e155 = list(x = c(1, 1), y = 1e155),
        y_1em170 = list(x = c(1, 1), y = 1e-170),
        y_1e300 = list(x = c(1, 1), y = 1e300),
        x_1e154 = list(x = c(1, 1e154), y = 1),
        x_1em300 = list(x = c(1, 1e-300), y = 1),
        x_1em300_y_1em100 = list(x = c(1, 1e-300), y = 1e-100),
        intercept_1e200 = list(x = c(1e200, 1), y = 1))
    for (nm in names(scales)) {
        sc <- scales[[nm]]
        xs <- x60 * rep(sc$x, each = 60)
        ys <- d60$y * sc$y
        # lm copes with these: the same coefficients, scaled
        l <- lm.fit(xs, ys)
        expect_equal(unname(l$coefficients) * sc$x / sc$y,
                     unname(lm.fit(x60, d60$y)$coefficients), label = nm)
        got <- fit_and_warnings(ridge_moe(xs, ys))
        f <- got$fit
        expect_length(got$warnings, 0L)
        expect_equal(unname(coef(f, "experts")) * sc$x / sc$y, unname(coef(base, "experts")),
                     tolerance = 1e-8, label = nm)
        expect_equal(f$sigma / sc$y, base$sigma, tolerance = 1e-8, label = nm)
        expect_equal(f$loglik + 60 * log(sc$y), base$loglik, tolerance = 1e-8,
                     label = nm)
        expect_true(f$converged, label = nm)
    }
    # base R's routines fail in the package's words
    expect_error(asNamespace("quorvane")$design_facts(cbind(1, c(1, NaN, 3))),
                 "the rank of the covariates cannot be found")
})

test_that("standard errors follow the response to scales whose variances overflow", {
    d <- datasets::faithful
    base <- summary(ridge_moe(eruptions ~ waiting, data = d))$coefficients
    for (k in c(1e155, 1e-170)) {
        d$e <- d$eruptions * k
        s <- summary(ridge_moe(e ~ waiting, data = d))$coefficients
        for (part in c("expert1", "expert2")) {
            rows <- startsWith(rownames(s), paste0(part, ":"))
            expect_true(all(is.finite(s[rows, 2L])), label = part)
            expect_equal(s[rows, 2L] / k, base[rows, 2L],
                         tolerance = 1e-6, label = part)
        }
        # the gate does not move with the response's scale
        gate <- startsWith(rownames(s), "gate:")
        expect_equal(s[gate, 2L], base[gate, 2L], tolerance = 1e-6)
    }
})

test_that("an extreme row is named where the fit would rest on it alone", {
    d <- edge_data()
    with_value <- function(col, rows, v) { d[rows, col] <- v; d }
    cases <- list(
        "x, standardised" = list(with_value("x", 1, 1e300), TRUE, "warning",
            "column 'x' .* has a value far beyond .*row 1 of the data \\(1e\\+300\\)"),
        "x, two rows" = list(with_value("x", c(1, 5), c(1e300, -1e20)), TRUE,
            "warning", "rows 1 and 5 of the data \\(1e\\+300, -1e\\+20\\)"),
        "x, unstandardised" = list(with_value("x", 1, 1e300), FALSE, "error",
            "column 'x' .*row 1 of the data"),
        "y, unstandardised" = list(with_value("y", 1, 1e300), FALSE, "error",
            "the response of 'formula' has a value far beyond .*row 1"),
        # scaled by the sd that row 5 makes, the others' spread squares
        # to below the smallest double: the fit broke down, blaming nothing
        "y, standardised, beyond the squares" = list(
            with_value("y", 5, 1e300), TRUE, "error",
            "the response of 'formula' has a value far beyond its other values: row 5 of the data \\(1e\\+300\\)"))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        call <- quote(ridge_moe(y ~ x, k[[1]], standardize = k[[2]]))
        if (k[[3]] == "error") expect_error(eval(call), k[[4]], label = nm)
        else expect_warning(eval(call), k[[4]], label = nm)
    }
    # that row stops the call before any fit; one less far out is left to
    # the fit, whose verdict names it (test-degenerate.R)
    expect_false(reaches_routine(ridge_moe(y ~ x, with_value("y", 5, 1e300)))$hit)
    got <- reaches_routine(suppressWarnings(
        ridge_moe(y ~ x, with_value("y", 5, 1e100))))
    expect_true(got$hit)
    expect_s3_class(got$result, "ridge_moe")
    # a leverage point that the doubles still resolve, and a column of
    # zeros with one large entry, are data, not errors
    quiet <- list(with_value("x", 1, 1e10),
                  transform(d, g = replace(numeric(nrow(d)), 3, 1e300)))
    expect_no_warning(ridge_moe(y ~ x, quiet[[1]]))
    expect_false(any(grepl("far beyond", tryCatch(
        ridge_moe(y ~ x + g, quiet[[2]]), warning = conditionMessage))))
    # the rule itself against a direct computation
    v <- c(0, 1, 2, 3, 1e13, 4)
    expect_identical(quorvane:::extreme_rows(v), 5L)
    expect_identical(quorvane:::extreme_rows(c(v[-5], 1e11)), integer())
    # the spread of 1:10 (3) against the sd that one far value makes:
    # 1e-159 squares below 2.2e-308, 1e-150 does not
    expect_true(quorvane:::spread_underflows(c(1:10, 1e160)))
    expect_false(quorvane:::spread_underflows(c(1:10, 1e150)))
})
