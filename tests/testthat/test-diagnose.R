# Why a fit broke down (R/diagnose.R): every breakdown told by its true
# cause, with a remedy that works.

d <- two_regimes(60, seed = 5)

rownames(d) <- paste0("obs", seq_len(nrow(d)))

test_that("a row far from both experts is fitted on the log scale and named", {
    d <- outlier_data()
    got <- fit_and_warnings(ridge_moe(y ~ x, d))
    fit <- got$fit
    expect_identical(got$warnings, character())
    expect_identical(fit$path, "log-scale")
    expect_identical(fit$far_rows, c("17" = 17L))
    expect_true(fit$converged)
    expect_null(fit$failure)
    note <- "the compiled routine broke down because row 17 of the data lies beyond the range of its normal densities"
    shown <- gsub("\\s+", " ", paste(capture.output(print(fit)), collapse = " "))
    expect_true(grepl(note, shown, fixed = TRUE))
    expect_false(grepl("typing error", shown, fixed = TRUE))
    summ <- gsub("\\s+", " ", paste(capture.output(print(summary(fit))),
                                     collapse = " "))
    expect_true(grepl(note, summ, fixed = TRUE))
    expect_true(all(is.finite(sqrt(diag(vcov(fit))))))
    # the routine alone breaks down in the pass that the diagnosis finds
    # and so does a plain fit, whose passes are all on the log scale
    plain <- suppressWarnings(ridge_moe(y ~ x, d, control = list(
        maxit = 3, accelerate = FALSE)))
    expect_identical(plain$path, "log-scale")
    expect_identical(plain$iter$log_passes, 3L)
    # rows are numbered as in the data: after rows removed for missing
    # values, by their names when they have them
    dn <- d
    dn$x[c(3, 5)] <- NA
    expect_identical(ridge_moe(cbind(1, dn$x), dn$y)$far_rows, c("17" = 15L))
    rownames(d) <- paste0("obs", seq_len(nrow(d)))
    named <- ridge_moe(y ~ x, d)
    expect_identical(named$far_rows, c(obs17 = 17L))
    expect_output(print(named), "row 'obs17' of the data lies beyond")
    name_rows <- asNamespace("quorvane")$name_rows
    expect_identical(name_rows(c("'a'", "'b'")), "rows 'a' and 'b' of the data")
    expect_identical(name_rows(c(3, 9, 11)), "rows 3, 9 and 11 of the data")
    expect_identical(name_rows(1:7), "rows 1, 2, 3, 4, 5 and 2 more of the data")
})

test_that("other breakdowns name their own cause", {
    set.seed(3)
    x <- cbind(1, rnorm(50))
    y <- drop(x %*% c(0, 1)) + rnorm(50)
    cases <- list(
        lost_expert = list(
            quote(ridge_moe(x, y, start = list(beta1 = c(0, 1),
                                               beta2 = c(1000, 0), sigma = 1))),
            "EM pass 1: expert2 lost every observation"),
        exact = list(quote(ridge_moe(cbind(1:10), (1:10) * c(1, -1))),
                     "the experts fit the data exactly"),
        gate_overflow = list(
            quote(ridge_moe(cbind(1, x[, 2] * 1e3), y, start = list(gate_coef = c(0, 1)),
                            standardize = FALSE, lambda = 0.1)),
            "its gate values (gate_coef = c(0, 1)) put the gate's log-odds as high as"))
    for (nm in names(cases)) {
        fit <- NULL
        w <- tryCatch(withCallingHandlers(
            fit <- eval(cases[[nm]][[1]]),
            warning = function(w) invokeRestart("muffleWarning")),
            error = function(e) e)
        expect_s3_class(fit, "ridge_moe")
        expect_true(!is.null(fit$failure) &&
                        grepl(cases[[nm]][[2]], fit$failure, fixed = TRUE),
                    label = paste(nm, "->", format(fit$failure)))
        expect_warning(eval(cases[[nm]][[1]]), cases[[nm]][[2]], fixed = TRUE)
    }
    expect_null(ridge_moe(x, y)$failure)
})

d60 <- two_regimes(60, seed = 5)

x60 <- cbind(1, d60$x)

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
        # the rows beyond the densities' range, all of them, where the
        # log-scale passes met them
        expect_true(is.null(got$fit$far_rows) ||
                        nm == "start_experts" && length(got$fit$far_rows) == 60L,
                    label = nm)
        expect_match(got$fit$failure, cases[[nm]][[2L]], fixed = TRUE,
                     label = paste(nm, "->", format(got$fit$failure)))
        expect_match(got$fit$failure, cases[[nm]][[3L]], fixed = TRUE,
                     label = nm)
        expect_false(grepl("typing error", got$fit$failure), label = nm)
        expect_true(any(grepl(cases[[nm]][[2L]], got$warnings, fixed = TRUE)),
                    label = nm)
    }
    # the remedy works: the default's starting experts
    expect_null(ridge_moe(x60, d60$y, start = list(sigma = 0.5))$failure)
    # a starting sd so small that every row lies beyond the densities'
    # range goes on on the log scale, to the default's maximum
    small <- ridge_moe(x60, d60$y, start = list(sigma = 0.01))
    expect_identical(small$path, "log-scale")
    expect_true(length(small$far_rows) > 0L &&
                    all(small$far_rows %in% seq_len(nrow(x60))))
    expect_true(small$converged)
    # (both stationary by the decrement's test, so equal to its precision)
    expect_equal(small$loglik, ridge_moe(x60, d60$y)$loglik, tolerance = 1e-6)
})

test_that("a breakdown at the drive's own point is not blamed on the start", {
    # the breakdown of a call from a point of the accelerated drive, with
    # every row beyond the densities' range there, and the log-scale
    # passes failing too (both of the routine's numbers non-finite)
    ns <- asNamespace("quorvane")
    prob <- ns$moe_problem(x60, d60$y, 0.03, ridge_moe_control(), TRUE,
                           ns$design_facts(x60))
    start <- list(beta1 = c(0.1, 0.5), beta2 = c(-0.1, 0.5),
                  gate_intercept = 0, gate_coef = c(0, 0), sigma = 1e-6)
    num <- list(beta = matrix(NaN, 2L, 2L), gate = c(NaN, NaN),
                call = list(start = start, passes = 25L, from_start = FALSE,
                            before = 31L))
    failed <- prob
    failed$control$maxit <- 25L
    msg <- ns$diagnose_failure(failed, start, num, as.character(1:60))
    expect_false(grepl("the start", msg, fixed = TRUE))
    expect_match(msg, "EM pass 1 of the routine's call from the accelerated fit's own point after 31 passes and Newton steps: rows 1, 2, 3, 4, 5 and 55 more of the data lie",
                 fixed = TRUE)
    expect_match(msg, "beyond the range of the normal densities", fixed = TRUE)
    expect_false(grepl("typing error", msg, fixed = TRUE))
    # the same point as the fit's own start blames the start's sd where
    # the user gave it, and names the rows where the package made it
    num$call$from_start <- TRUE
    expect_match(ns$diagnose_failure(failed, start, num, as.character(1:60),
                                     list(sigma = 1e-6)),
                 "the start makes the first EM pass non-finite: its sigma",
                 fixed = TRUE)
    own <- ns$diagnose_failure(failed, start, num, as.character(1:60))
    expect_match(own, "EM pass 1: rows 1, 2, 3, 4, 5 and 55 more of the data lie",
                 fixed = TRUE)
    expect_false(grepl("start makes|starting 'sigma'", own))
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

test_that("a gate left at its start names the cause, and the remedy works", {
    d <- edge_data()
    wide <- transform(d, x = 1e4 * x)
    # data, the arguments that leave the gate at its start, the message,
    # the remedy's arguments
    cases <- list(
        "no trials" = list(d, list(control = list(maxit_inner = 0)),
                           "control\\$maxit_inner = 0 allows no Newton trial",
                           list(control = list(maxit_inner = 1))),
        # the routine's own passes alone (the accelerated drive's Newton
        # steps move such a gate: below)
        "too small a penalty" = list(d, list(lambda = 1e-15,
                                             control = list(accelerate = FALSE)),
            "lambda = 1e-15 is below the rounding.*use lambda = 5e-07",
            list(lambda = 5e-7)),
        "too small, unstandardised x of 1e5" = list(wide,
            list(lambda = 1e-15, standardize = FALSE,
                 control = list(accelerate = FALSE)), "use lambda = 5e-07",
            list(lambda = 5e-7, standardize = FALSE)))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        fit_with <- function(args) do.call(ridge_moe, c(list(y ~ x, k[[1]]), args))
        expect_warning(f <- fit_with(k[[2]]), k[[3]], label = nm)
        # the summary's reason is the same cause, not the pass limit
        expect_warning(s <- summary(f), k[[3]], label = paste(nm, "summary"))
        expect_no_match(s$no_inference, "maxit\\b")
        ok <- fit_with(k[[4]])
        expect_true(ok$converged, label = paste(nm, "remedy"))
        # the remedy's gate is the default penalty's, to the penalty's pull
        ref <- ridge_moe(y ~ x, k[[1]])
        expect_equal(ok$gate, ref$gate, tolerance = 0.01,
                     label = paste(nm, "remedy's gate"))
    }
    # the default, accelerated fit at that penalty takes the gate's step in
    # R, where its Newton matrix is factored whole, and here is stationary.
    # Whether a matrix singular but for lambda = 1e-15 factors at all rests
    # on the last bits of its sums, which valgrind's double-precision long
    # doubles change: there it is left out.
    skip_under_valgrind("the factoring of a matrix singular but for 1e-15 rests on its last bits")
    tiny <- expect_silent(ridge_moe(y ~ x, d, lambda = 1e-15))
    expect_true(tiny$converged)
    expect_equal(tiny$gate, ridge_moe(y ~ x, d)$gate, tolerance = 0.01)
})

test_that("a breakdown is blamed on the start only where the user gave it, with a remedy that works", {
    D <- edge_data()
    # the call, the words its message must have, words it must not have
    # (a remedy in effect already, or one that cannot help), and calls of
    # the remedies it names, which must fit
    cases <- list(
        "gate intercept overflows exp()" = list(
            quote(ridge_moe(y ~ x, D, start = list(gate_intercept = 800))),
            "^the start makes the first EM pass non-finite: its gate values \\(gate_intercept = 800\\) put the gate's log-odds as high as 800 in rows 1, 2, 3, 4, 5 and 195 more .*beyond the range of exp\\(\\).*leave 'gate_intercept' out of 'start'.*within about \\+-30",
            "standardize|lambda|gate_coef",
            list(quote(ridge_moe(y ~ x, D)),
                 quote(ridge_moe(y ~ x, D, start = list(gate_intercept = 30))))),
        # below exp()'s range, but with log-odds above 37 expert2's
        # probability 1 - p rounds to 0 in every row
        "gate intercept starves an expert" = list(
            quote(ridge_moe(y ~ x, D, start = list(gate_intercept = 50))),
            "EM pass 1: expert2 lost every observation .* at the start: its starting gate values \\(gate_intercept = 50\\) give it a gate probability of 0 in every row; leave 'gate_intercept' out of 'start'",
            "standardize|lambda|nstart",
            list(quote(ridge_moe(y ~ x, D, start = list(gate_intercept = -30))))),
        # unscaled, where scaling would not help: the start's slope is
        # carried to the scaled column as the same log-odds
        "gate slope, unstandardised" = list(
            quote(ridge_moe(y ~ x, D, standardize = FALSE,
                            start = list(gate_coef = c(0, 100)))),
            "its gate values \\(gate_coef = c\\(0, 100\\)\\) put the gate's log-odds as high as 993 .*leave 'gate_coef' out of 'start'",
            "standardize|lambda|intercept",
            list(quote(ridge_moe(y ~ x, D, standardize = FALSE)),
                 quote(ridge_moe(y ~ x, D, standardize = FALSE,
                                 start = list(gate_coef = c(0, 3)))))))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        got <- fit_and_warnings(eval(k[[1L]]))
        expect_match(got$fit$failure, k[[2L]], label = nm)
        expect_no_match(got$fit$failure, k[[3L]], label = nm)
        expect_true(got$fit$failure %in% got$warnings, label = nm)
        # a fit, not a breakdown (whether it is stationary is its own
        # verdict: unstandardised, these data reach the gate's wall where
        # the rounding differs)
        for (remedy in k[[4L]]) {
            ok <- suppressWarnings(eval(remedy))
            expect_null(ok$failure, label = paste(nm, "remedy"))
            expect_true(is.finite(ok$loglik), label = paste(nm, "remedy"))
        }
    }
    # the same start with the default's gate among other starts: a random
    # start fits, and the fit is that one
    many <- suppressWarnings(ridge_moe(y ~ x, D, nstart = 3,
                                       start = list(gate_intercept = 800)))
    expect_null(many$failure)
    expect_identical(many$starts$error[1L], "the fit ended non-finite")
})

test_that("a start of the package's own is never blamed as the user's", {
    ns <- asNamespace("quorvane")
    # The routine's call that broke down from `start` (on the routine's
    # scale) at its first pass, diagnosed with the parts `given` as the
    # user's; `from_start` FALSE for a point of the accelerated drive.
    diagnosis <- function(x, y, start, given = list(), from_start = TRUE,
                          standardize = TRUE) {
        prob <- ns$moe_problem(x, y, 0.03, ridge_moe_control(), standardize,
                               ns$design_facts(x))
        prob$control$maxit <- 25L
        num <- list(beta = matrix(NaN, ncol(x), 2L), gate = rep(NaN, ncol(x)),
                    call = list(start = start, passes = 25L,
                                from_start = from_start, before = 31L))
        ns$diagnose_failure(prob, start, num, as.character(seq_len(nrow(x))),
                            given)
    }
    # A response at 1e100, whose scaling by the sd it makes leaves the
    # others near 1e-99: from the others' line with their sd row 5 lies
    # beyond the densities' range.  By the line of every row, which it
    # pulls to itself, it would lie 14 of that line's sds away.
    D <- edge_data()
    far <- replace(D$y, 5L, 1e100)
    xd <- cbind(1, D$x)
    prob <- ns$moe_problem(xd, far, 0.03, ridge_moe_control(), TRUE,
                           ns$design_facts(xd))
    rest <- lm.fit(prob$x[-5L, ], prob$y[-5L])
    b <- unname(rest$coefficients)
    far_start <- list(beta1 = b + c(1e-99, 0), beta2 = b - c(1e-99, 0),
                      gate_intercept = 0, gate_coef = c(0, 0),
                      sigma = sqrt(mean(rest$residuals^2)))
    tiny <- list(beta1 = c(0.1, 0.5), beta2 = c(-0.1, 0.5),
                 gate_intercept = 0, gate_coef = c(0, 0), sigma = 1e-6)
    wide <- list(beta1 = c(0.1, 0.5), beta2 = c(-0.1, 0.5),
                 gate_intercept = 0, gate_coef = c(0, 800), sigma = 1)
    # the arguments of diagnosis(), the words the message must have, the
    # words it must not have
    cases <- list(
        "far row, the package's start" = list(
            list(xd, far, far_start),
            "^the fit broke down in EM pass 1: row 5 of the data lies .* error sds from both experts.* that row lies far from the line of the other rows too: check it \\(a typing error\\?\\)",
            "start|nstart|close to"),
        # the user's sd is not to blame where the row is far from the others
        "far row, the user's sigma" = list(
            list(xd, far, far_start, list(sigma = 7e98)),
            "row 5 of the data lies .*far from the line of the other rows too",
            "start|nstart"),
        "small sd, the package's start" = list(
            list(x60, d60$y, tiny),
            "^the fit broke down in EM pass 1: rows 1, 2, 3, 4, 5 and 55 more of the data lie .* the rows lie close to the one-line least-squares fit, so other starting values reach them: try nstart = 10",
            "start makes|starting 'sigma'"),
        "small sd, the user's" = list(
            list(x60, d60$y, tiny, list(sigma = 1e-6)),
            "^the start makes the first EM pass non-finite: its sigma is .* give a starting 'sigma'",
            "nstart"),
        # the drive's point is no start, and its gate grew over passes:
        # no starting value to name, and standardize = TRUE is in effect
        "gate overflow at the drive's point" = list(
            list(x60, d60$y, wide, list(), FALSE),
            "^the fit broke down in EM pass 1 of the routine's call from the accelerated fit's own point after 31 passes and Newton steps: the gate's log-odds grew over the passes until they overflowed exp\\(\\) in rows .*use a larger 'lambda' \\(this fit's is 0.03\\)$",
            "start|standardize"),
        "the same, unstandardised" = list(
            list(x60, d60$y, wide, list(), FALSE, FALSE),
            "use a larger 'lambda' \\(this fit's is 0.03\\) or standardize = TRUE$",
            "start"))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        msg <- do.call(diagnosis, k[[1L]])
        expect_match(msg, k[[2L]], label = nm)
        expect_no_match(msg, k[[3L]], label = nm)
    }
    # a refit of the package's own (a replicate's, from the fit's estimate)
    # names the start's gate without calling it the user's
    ref <- ridge_moe(y ~ x, D)
    st <- ns$fit_start(ref)
    st$gate_intercept <- 800
    own <- ns$fit_request(ns$refit_request(ref, list(x = model.matrix(ref),
                                                     y = D$y), st),
                          ladder = FALSE, report = FALSE)
    expect_match(own$failure, "^the fit broke down in EM pass 1: the gate values it started from put the gate's log-odds as high as")
    expect_no_match(own$failure, "the start makes|gate_intercept = 800|leave")
    # The whole fit: where the rounding of the response's sd lets the
    # accelerated drive reach a point beyond the densities' range (under
    # valgrind, whose long doubles are doubles) the breakdown names row 5;
    # elsewhere the fit ends degenerate on it.  Either way the row, not
    # the default start or more starts.
    got <- fit_and_warnings(ridge_moe(y ~ x, transform(D, y = far)))
    said <- c(got$fit$failure, got$fit$degenerate)
    expect_length(said, 1L)
    expect_match(said, "row 5 of the data")
    expect_no_match(said, "start|nstart|close to")
})
