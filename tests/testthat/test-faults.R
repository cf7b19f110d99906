# Fits that would otherwise mislead: degenerate fits named as such, every
# breakdown told by its true cause, data at extreme scales fitted as lm()
# fits them, and a number of starts bounded by what the call can hold.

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

# Replaces the package's call of the routine for the duration of the caller.
local_routine <- function(fun, env = parent.frame())
{
    ns <- asNamespace("quorvane")
    old <- get("ridge_moe_em", envir = ns)
    unlockBinding("ridge_moe_em", ns)
    assign("ridge_moe_em", fun, envir = ns)
    withr_defer <- function() {
        assign("ridge_moe_em", old, envir = ns)
        lockBinding("ridge_moe_em", ns)
    }
    do.call(on.exit, list(substitute(f(), list(f = withr_defer)), add = TRUE),
            envir = env)
}

test_that("each breakdown names its true cause and a remedy that works", {
    set.seed(3)
    cases <- list(
        start_sigma = list(
            quote(ridge_moe(x60, d60$y, start = list(sigma = 0.01))),
            "the start makes the first EM pass non-finite: its sigma is",
            "starting 'sigma' near the one-line fit's residual sd"),
        start_experts = list(
            quote(ridge_moe(x60, d60$y, start = list(beta1 = c(200, 0),
                                                     beta2 = c(-200, 0),
                                                     sigma = 0.5))),
            "close to the one-line least-squares fit but", "starting experts nearer"),
        exact_line = list(
            quote(ridge_moe(x60, 1 + 2 * d60$x)),
            "the response is an exact linear function of the covariates",
            "lm()"),
        exact_line_far = list(
            quote(ridge_moe(x60, 1e8 + 2 * d60$x)),
            "the response is an exact linear function of the covariates",
            "lm()"))
    for (nm in names(cases)) {
        got <- fit_and_warnings(eval(cases[[nm]][[1L]]))
        expect_match(got$fit$failure, cases[[nm]][[2L]], fixed = TRUE,
                     label = paste(nm, "->", format(got$fit$failure)))
        expect_match(got$fit$failure, cases[[nm]][[3L]], fixed = TRUE,
                     label = nm)
        expect_false(grepl("typing error", got$fit$failure), label = nm)
        expect_true(any(grepl(cases[[nm]][[2L]], got$warnings, fixed = TRUE)),
                    label = nm)
    }
    # the remedy works: the one-line fit's sd as the starting sigma
    s_line <- sqrt(sum(lm.fit(x60, d60$y)$residuals^2) / 58)
    expect_null(ridge_moe(x60, d60$y, start = list(sigma = s_line))$failure)
    # the row of a true outlier is still named (test-failures.R)
})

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

test_that("working memory the routine could not obtain is named with its size", {
    # The routine answers a failed allocation with NaN in every output,
    # also at a pass limit of 0, where it otherwise returns its start: the
    # premise of the test that tells the two apart.
    ns <- asNamespace("quorvane")
    start <- list(beta1 = c(0.5, 1), beta2 = c(8, -1), gate_intercept = 0.25,
                  gate_coef = c(-0.5, 0.125), sigma = 1)
    ctl <- ns$check_control(list(maxit = 0))
    out <- ns$ridge_moe_em(d60$y, x60, start, 1, ctl)
    expect_identical(out$out_beta, c(0.5, 8, 1, -1))
    expect_identical(out$out_gate_coef, c(-0.5, 0.125))
    local_routine(function(y, x, start, lambda, control)
        list(out_gate_coef = rep(NaN, ncol(x)),
             out_beta = rep(NaN, 2L * ncol(x))))
    expect_warning(fit <- ridge_moe(x60, d60$y),
                   "could not obtain its working memory, about", fixed = TRUE)
    expect_match(fit$failure, "for 60 rows and 2 columns", fixed = TRUE)
    expect_false(grepl("overflow", fit$failure))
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

test_that("nstart is bounded by what the call can hold", {
    ns <- asNamespace("quorvane")
    for (v in c(1e9, .Machine$integer.max)) {
        got <- reaches_routine(ridge_moe(x60, d60$y, nstart = v))
        expect_false(got$hit)
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result),
                     "'nstart' = [0-9e+.]+ is more starts than this call can hold")
        expect_match(conditionMessage(got$result), "use at most [0-9,]+")
    }
    most <- floor(ns$memory_available() / 2 / ns$start_bytes(2))
    expect_gt(most, 1000)
    expect_identical(ns$check_nstart(1000, 60, 2), 1000L)
    # without the sizes (the cross-validation's own check), only the form
    expect_identical(ns$check_nstart(1e9), 1000000000L)
})

test_that("random starts are drawn as used, from the same stream", {
    ns <- asNamespace("quorvane")
    x <- x60
    y <- d60$y
    # every membership drawn first, then the starts built: as before
    set.seed(42)
    members <- lapply(1:6, function(i) sample.int(2L, 60L, replace = TRUE))
    after <- .Random.seed
    expected <- lapply(members, function(z) {
        f1 <- lm.fit(x[z == 1L, ], y[z == 1L])
        f2 <- lm.fit(x[z == 2L, ], y[z == 2L])
        list(beta1 = unname(f1$coefficients), beta2 = unname(f2$coefficients),
             sigma = sqrt((sum(f1$residuals^2) + sum(f2$residuals^2)) / 56))
    })
    set.seed(42)
    got <- ns$random_starts(x, y, 6L)
    expect_identical(.Random.seed, after)
    for (i in 1:6) {
        expect_identical(got[[i]]$beta1, expected[[i]]$beta1)
        expect_identical(got[[i]]$beta2, expected[[i]]$beta2)
        expect_equal(got[[i]]$sigma, expected[[i]]$sigma, tolerance = 1e-14)
    }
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
