# Degenerate fits (R/degenerate.R): named by expert, effective rows and
# rows, and the rule's two tests.

d60 <- two_regimes(60, seed = 5)

x60 <- cbind(1, d60$x)

test_that("degenerate fits are named by expert, effective rows and rows", {
    set.seed(11)
    noise <- list(x = cbind(1, rnorm(6)), y = rnorm(6))
    outlier <- function(size) { y <- d60$y; y[5L] <- size; y }
    cases <- list(
        noise_n6 = list(x = noise$x, y = noise$y, rows = NULL),
        outlier_1e4 = list(x = x60, y = outlier(1e4), rows = "row 5 of the data alone"),
        outlier_1e6 = list(x = x60, y = outlier(1e6), rows = "row 5 of the data alone"),
        outlier_1e10 = list(x = x60, y = outlier(1e10), rows = "row 5 of the data alone"),
        outlier_1e14 = list(x = x60, y = outlier(1e14), rows = "row 5 of the data alone"),
        outlier_1e100 = list(x = x60, y = outlier(1e100), rows = "row 5 of the data alone"),
        outlier_low = list(x = x60, y = outlier(-1e5), rows = "row 5 of the data alone"))
    for (nm in names(cases)) {
        case <- cases[[nm]]
        got <- fit_and_warnings(ridge_moe(case$x, case$y))
        fit <- got$fit
        # an expert captured so fully that its system became singular
        # ends in a breakdown, which names the row the same way
        if (!is.null(fit$failure)) {
            expect_match(fit$failure, paste0("expert[12] came to rest on ",
                                             case$rows), label = nm)
            expect_identical(got$warnings, fit$failure)
            expect_null(fit$degenerate)
            next
        }
        p <- ncol(case$x)
        # the expert named is the one with the fewest effective rows, and
        # the count is that of its posterior weights
        eff <- colSums(fit$posterior)
        k <- which.min(eff)
        expect_lt(eff[[k]], p + 2)
        reason <- fit$degenerate
        expect_true(is.character(reason) && length(reason) == 1L, label = nm)
        expect_identical(asNamespace("quorvane")$degenerate_reason(fit), reason)
        expect_match(reason, paste0("expert", k, " rests on "), fixed = TRUE,
                     label = nm)
        expect_match(reason, format(round(eff[[k]], 2L), nsmall = 2L),
                     fixed = TRUE, label = nm)
        if (!is.null(case$rows))
            expect_match(reason, case$rows, fixed = TRUE, label = nm)
        expect_length(got$warnings, 1L)
        expect_match(got$warnings, paste("the fit is degenerate:", reason),
                     fixed = TRUE, label = nm)
        # advice that cannot help is not given; nothing is called exact
        expect_false(any(grepl("control$maxit", got$warnings, fixed = TRUE)),
                     label = nm)
        expect_null(fit$failure, label = nm)
        # the sd is finite and the fit keeps its own stationarity verdict
        expect_true(is.finite(fit$sigma) && fit$sigma > 0, label = nm)
        expect_type(fit$converged, "logical")
    }
    # what the outlier message says to do works: without row 5, no verdict
    clean <- fit_and_warnings(ridge_moe(x60[-5, ], d60$y[-5]))
    expect_null(clean$fit$degenerate)
    expect_length(clean$warnings, 0L)
    expect_true("degenerate" %in% names(clean$fit))
    # the row is named as the data name it
    named <- x60
    rownames(named) <- paste0("obs", seq_len(60))
    expect_warning(f <- ridge_moe(named, outlier(1e4)),
                   "row 'obs5' of the data alone", fixed = TRUE)
})

test_that("the rule's two tests: effective rows and a collapsing sd", {
    ns <- asNamespace("quorvane")
    set.seed(4)
    x <- cbind(1, rnorm(40))
    y <- drop(x %*% c(1, 2)) + rnorm(40)
    labels <- seq_len(40)
    half <- cbind(rep(0.5, 40), rep(0.5, 40))
    s_line <- sqrt(sum(lm.fit(x, y)$residuals^2) / 38)
    # balanced weights and an sd near the line's: nothing to say
    expect_null(ns$find_degenerate(half, s_line, x, y, labels))
    expect_null(ns$find_degenerate(half, 2e-4 * s_line, x, y, labels))
    # an sd four orders below the one-line fit's residual sd
    got <- ns$find_degenerate(half, 5e-5 * s_line, x, y, labels)
    expect_match(got$reason, "the error sd collapsed to 5e-05 of the one-line fit's residual sd",
                 fixed = TRUE)
    # p + 2 effective rows are enough, a little less is not
    w <- c(rep(1, 4), rep(0, 36))
    expect_null(ns$find_degenerate(cbind(w, 1 - w), s_line, x, y, labels))
    w[4] <- 0.9
    got <- ns$find_degenerate(cbind(w, 1 - w), s_line, x, y, labels)
    expect_identical(got$reason, paste0("expert1 rests on 3.90 effective rows ",
                                        "(rows 1, 2, 3 and 4 of the data) ",
                                        "for 2 coefficients"))
    # non-finite numbers belong to the failure, not to this rule
    expect_null(ns$find_degenerate(half * NaN, 1, x, y, labels))
    # proper two-regime fits are not flagged
    expect_null(ridge_moe(x60, d60$y)$degenerate)
    expect_null(suppressWarnings(ridge_moe(y ~ x, two_regimes(20, seed = 2)))$degenerate)
})

test_that("an expert that no row leans to is not blamed on a row", {
    ns <- asNamespace("quorvane")
    set.seed(4)
    x <- cbind(rnorm(40))
    y <- drop(2 * x) + rnorm(40)
    # expert 2's largest weight, 1e-3, sits on row 1: it captured nothing
    w <- c(1e-3, rep(1e-12, 39))
    got <- ns$find_degenerate(cbind(1 - w, w), 1, x, y, seq_len(40))
    expect_identical(got$reason, paste0(
        "expert2 carries almost no weight (0.00 effective rows, no row ",
        "with a posterior weight above 1/2)"))
    expect_match(got$message, paste0("the fit is degenerate: ", got$reason,
                                     ", so the other expert carries every row"),
                 fixed = TRUE)
    expect_false(grepl("typing error|row 1", got$message))
    # a row that does hold the expert is still named
    w[1] <- 0.9
    got <- ns$find_degenerate(cbind(1 - w, w), 1, x, y, seq_len(40))
    expect_match(got$reason, "expert2 rests on row 1 of the data alone",
                 fixed = TRUE)
})
