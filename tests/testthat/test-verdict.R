# The verdict on a fit (R/verdict.R): one condition, one sentence with the
# remedy for its cause, and every reader of it agreeing.

vd <- two_regimes(60, seed = 3)
vd_out <- local({
    set.seed(2)
    x <- runif(40, 0, 10)
    X <- cbind(1, x, rnorm(40))
    y <- 1 + x + rnorm(40, sd = 0.5)
    y[1:2] <- c(30, 31)
    list(X = X, y = y)
})

vd_line <- unname(coef(lm(y ~ x, vd)))

# The messages of the warnings `expr` gives.
warnings_of <- function(expr) fit_and_warnings(expr)$warnings

verdict_cases <- list(
    stationary = list(
        fit = quote(ridge_moe(y ~ x, vd)),
        condition = "stationary", cause = NULL,
        says = "at a stationary point"),
    "pass limit" = list(
        fit = quote(ridge_moe(y ~ x, vd, control = list(maxit = 2))),
        condition = "not stationary", cause = "passes",
        says = "try a larger control$maxit"),
    "gate at the wall" = list(
        fit = quote(ridge_moe(weight ~ height, data = datasets::women,
                              lambda = 1e-4)),
        condition = "not stationary", cause = "wall",
        says = "a larger control$maxit or a smaller control$tol cannot help"),
    "stationary at the wall" = list(
        fit = quote(ridge_moe(weight ~ height, data = datasets::women,
                              lambda = 3e-5)),
        condition = "stationary", cause = "wall",
        says = "held there by the penalty alone"),
    # the experts' start is one line and the gate's 0: every posterior is
    # 1/2, and no pass separates the experts
    saddle = list(
        fit = quote(ridge_moe(y ~ x, vd, start = list(beta1 = vd_line,
                                                      beta2 = vd_line),
                              control = list(accelerate = FALSE))),
        condition = "not stationary", cause = "saddle",
        says = "its two experts are the same line, a saddle point"),
    "gate left unmoved" = list(
        fit = quote(ridge_moe(y ~ x, vd, control = list(maxit_inner = 0))),
        condition = "not stationary", cause = "unmoved",
        says = "control$maxit_inner = 0 allows no Newton trial"),
    degenerate = list(
        fit = quote(ridge_moe(vd_out$X, vd_out$y,
                              start = list(beta1 = c(1, 1, 0),
                                           beta2 = c(30.5, 0, 0),
                                           sigma = 0.5))),
        condition = "degenerate", cause = NULL,
        says = "the fit is degenerate: expert2 rests on"),
    failed = list(
        fit = quote(ridge_moe(y ~ x, vd, start = list(beta1 = c(200, 0),
                                                      beta2 = c(-200, 0),
                                                      sigma = 0.5))),
        condition = "failed", cause = NULL,
        says = "give starting experts nearer the data"))

# Spaces and line breaks as print() wraps them, made one space.
one_line <- function(lines) gsub("\\s+", " ", paste(lines, collapse = " "))

test_that("every condition has its sentence, and every reader tells it", {
    for (nm in names(verdict_cases)) {
        k <- verdict_cases[[nm]]
        got <- fit_and_warnings(eval(k$fit))
        fit <- got$fit
        v <- quorvane:::verdict(fit)
        expect_identical(v$condition, k$condition, label = nm)
        expect_identical(v$cause, k$cause, label = nm)
        expect_true(grepl(k$says, v$sentence, fixed = TRUE), label = nm)
        plain <- nm == "stationary"
        # standard errors, with the sentence as a caution
        caution <- k$condition == "stationary" && !plain
        barred <- k$condition != "stationary"
        # the fit's own warning is the sentence, and only that
        expect_identical(got$warnings, if (!plain) v$sentence else character(),
                         label = nm)
        expect_identical(quorvane:::inference_barrier(fit),
                         if (barred) v$sentence, label = nm)
        expect_identical(quorvane:::replicate_state(fit),
                         if (!barred) "usable" else k$condition, label = nm)
        # print() gives the state's head and the sentence
        shown <- one_line(capture.output(print(fit)))
        expect_true(grepl(one_line(paste0(
            quorvane:::verdict_table[[v$state]]$head, ": ", v$sentence, ".")),
            shown, fixed = TRUE), label = nm)
        # the readers of uncertainty: the sentence and NA, or numbers
        readers <- list(
            vcov = quote(vcov(fit)),
            sandwich = quote(vcov(fit, type = "sandwich")),
            confint = quote(confint(fit)),
            unpenalised = quote(confint(fit, target = "unpenalised")),
            summary = quote(summary(fit)$cov))
        if (nm != "failed")
            readers$predict <- quote(predict(fit, se.fit = TRUE)$se.fit)
        if (!plain)
            readers <- c(readers, list(
                bootstrap = quote(confint(fit, method = "bootstrap", R = 19)),
                boot_vcov = quote(vcov(fit, type = "bootstrap", R = 19))))
        for (r in names(readers)) {
            set.seed(1)
            w <- warnings_of(val <- eval(readers[[r]]))
            if (plain) {
                expect_identical(w, character(), label = paste(nm, r))
                expect_true(all(is.finite(val)), label = paste(nm, r))
            } else if (caution) {
                # (the bootstrap's replicates may warn of their own)
                expect_identical(w[1L], v$sentence, label = paste(nm, r))
                if (!startsWith(r, "boot"))
                    expect_true(all(is.finite(val)), label = paste(nm, r))
            } else {
                expect_length(w, 1L)
                expect_true(startsWith(w[1L], paste0(v$sentence, ": ")),
                            label = paste(nm, r))
                expect_true(all(is.na(val)), label = paste(nm, r))
            }
        }
        expect_identical(suppressWarnings(summary(fit))$no_inference,
                         if (barred) v$sentence, label = nm)
    }
})

test_that("a gate at the wall is never told that more passes would help", {
    got <- fit_and_warnings(eval(verdict_cases[["gate at the wall"]]$fit))
    fit <- got$fit
    for (w in c(got$warnings, warnings_of(vcov(fit)),
                warnings_of(confint(fit)),
                warnings_of(confint(fit, method = "bootstrap")))) {
        expect_match(w, "cannot help", fixed = TRUE)
        expect_false(grepl("try a larger control$maxit", w, fixed = TRUE))
    }
})

test_that("anova() and tidy() read the verdict", {
    short <- suppressWarnings(eval(verdict_cases[["pass limit"]]$fit))
    small <- ridge_moe(y ~ 1, vd)
    # a fit short of its maximum gives no likelihood ratio to refer
    expect_error(anova(small, short),
                 paste0("model 2 cannot be compared: ",
                        quorvane:::verdict(short)$sentence), fixed = TRUE)
    skip_if_not_installed("generics")
    w <- warnings_of(tab <- generics::tidy(short))
    expect_identical(w, paste0(quorvane:::verdict(short)$sentence,
                               ": standard errors are NA"))
    expect_true(all(is.na(tab$std.error)))
})

test_that("a fit whose sd and gate intercept were not recovered says so", {
    # the numbers of a finite run whose recovery failed
    num <- list(beta = matrix(1, 1, 2), gate = 0.5, sigma = 1, c = 0,
                loglik = -3, objective = -3, converged = FALSE,
                decrement = NaN, cause = "recovery")
    v <- quorvane:::fit_verdict(num, NULL, list(
        control = list(maxit = 10L, maxit_inner = 20L),
        start = list(gate_coef = 0), lambda = 1, n = 1L, span = NULL,
        same_line = FALSE))
    expect_identical(v$condition, "not stationary")
    expect_identical(v$cause, "recovery")
    expect_match(v$sentence, "gate intercept could not be recovered",
                 fixed = TRUE)
    expect_false(v$inference)
})

test_that("the table of states answers both questions and opens print's line", {
    tab <- quorvane:::verdict_table
    # state: condition, cause, counts as a replicate, cv may choose, head
    want <- list(
        "stationary" = list("stationary", NA, TRUE, TRUE, "Converged"),
        "stationary at the wall" = list("stationary", "wall", TRUE, FALSE,
                                        "Converged at the wall"),
        "not stationary: wall" = list("not stationary", "wall", FALSE, FALSE,
                                      "Not converged"),
        "not stationary: recovery" = list("not stationary", "recovery", FALSE,
                                          FALSE, "Not converged"),
        "not stationary: saddle" = list("not stationary", "saddle", FALSE,
                                        FALSE, "Not converged"),
        "not stationary: unmoved" = list("not stationary", "unmoved", FALSE,
                                         FALSE, "Not converged"),
        "not stationary: rounding" = list("not stationary", "rounding", FALSE,
                                          FALSE, "Not converged"),
        "not stationary: passes" = list("not stationary", "passes", FALSE,
                                        FALSE, "Not converged"),
        "degenerate" = list("degenerate", NA, FALSE, FALSE, "Degenerate"),
        "failed" = list("failed", NA, FALSE, FALSE,
                        "Failed (non-finite coefficients or a zero error sd)"))
    expect_identical(names(tab), names(want))
    # the facts every sentence may read, made up
    d <- list(num = list(decrement = 0.5, converged = FALSE,
                         wall = list(message = "WALL"), failure = "FAILURE",
                         unmoved = "UNMOVED", iter = list(calls = 2L,
                                                         passes = 31L,
                                                         bound = TRUE)),
              deg = list(message = "DEGENERATE"),
              control = list(maxit = 1000L), lambda = 1e-15, n = 2000L)
    sentences <- character()
    for (nm in names(want)) {
        s <- tab[[nm]]
        w <- want[[nm]]
        expect_identical(list(s$condition, s$cause, s$counts_as_replicate,
                              s$cv_may_choose, s$head), w, label = nm)
        # the lookup by condition and cause finds the same state
        expect_identical(quorvane:::verdict_state(
            w[[1]], if (!is.na(w[[2]])) w[[2]])$state, nm)
        sentences[nm] <- s$sentence(d)
        expect_true(nzchar(s$phrase), label = nm)
    }
    # each state its own sentence, the wall's two aside (its message
    # tells both), and every not-stationary one but the recovery's (whose
    # message the table of starts shares) opening with the same words
    expect_identical(anyDuplicated(sentences[!grepl("wall", names(sentences))]), 0L)
    ns <- startsWith(names(sentences), "not stationary") &
        !grepl("wall|recovery", names(sentences))
    expect_true(all(startsWith(sentences[ns], quorvane:::not_stationary_head)))
    expect_match(sentences[["not stationary: passes"]],
                 "having made at most 31 of control$maxit = 1000 passes in 2 routine calls",
                 fixed = TRUE)
    expect_match(sentences[["not stationary: rounding"]],
                 "use lambda = 5e-06 or more", fixed = TRUE)
    # the replicates' states: "usable" for the states that count, then
    # the conditions of the others
    expect_identical(quorvane:::replicate_states,
                     c("usable", "not stationary", "degenerate", "failed"))
    # an unknown state is an error, not a guess
    expect_error(quorvane:::verdict_state("stationary", "passes"),
                 "no verdict state")
})

test_that("a penalty below the rounding of the gate's Newton matrix is named", {
    # the accelerated fit reaches the optimum of lambda = 1e-12 (to 1e-5)
    # but its information is singular in doubles, as the plain fit's is.
    # Whether a matrix singular but for lambda = 1e-15 factors rests on the
    # last bits of its sums, which valgrind's double-precision long doubles
    # change: there it is left out.
    skip_under_valgrind("the factoring of a matrix singular but for 1e-15 rests on its last bits")
    set.seed(1)
    x <- rnorm(2000)
    y <- ifelse(runif(2000) < plogis(.3 + .8 * x), x, .25 + .85 * x) +
        rnorm(2000)
    tiny <- fit_and_warnings(ridge_moe(y ~ x, lambda = 1e-15,
                                       control = list(maxit = 1e5)))
    v <- quorvane:::verdict(tiny$fit)
    expect_identical(v$cause, "rounding")
    expect_identical(tiny$warnings, v$sentence)
    expect_match(v$sentence, "below the rounding of the gate's Newton matrix",
                 fixed = TRUE)
    expect_false(grepl("control$maxit", v$sentence, fixed = TRUE))
    # the remedy it names works
    fixed <- ridge_moe(y ~ x, lambda = 5e-6)
    expect_identical(quorvane:::verdict(fixed)$state, "stationary")
    expect_equal(coef(fixed), coef(tiny$fit), tolerance = 1e-5)
})

test_that("two experts left as one line are named as a saddle", {
    # Two experts that start as one line under a gate of 0 stay one line,
    # under plain EM and the accelerated drive alike; so do experts apart
    # under a starting sd so large that the first E-step cannot tell them
    # apart (plain EM then stops on its tolerance with the gate moved by
    # 1e-15, whatever control$maxit).  The saddle is named, once, and a
    # starting sd that caused it beside it.
    starts <- list(
        "one line" = list(start = list(beta1 = vd_line, beta2 = vd_line),
                          accelerate = c(FALSE, TRUE)),
        "sd 1e8" = list(start = list(beta1 = c(1, 1.5), beta2 = c(9, -0.8),
                                     sigma = 1e8),
                        accelerate = FALSE))
    for (nm in names(starts)) for (acc in starts[[nm]]$accelerate) {
        lab <- paste(nm, acc)
        got <- fit_and_warnings(ridge_moe(y ~ x, vd, start = starts[[nm]]$start,
                                          control = list(accelerate = acc,
                                                         maxit = 100)))
        v <- quorvane:::verdict(got$fit)
        expect_identical(v$cause, "saddle", label = lab)
        # a starting sd that caused the saddle is named beside it
        named_sigma <- if (!is.null(starts[[nm]]$start$sigma))
            grep("the starting sigma, 1e+08", got$warnings, fixed = TRUE,
                 value = TRUE)
        expect_identical(got$warnings, c(named_sigma, v$sentence), label = lab)
        expect_length(named_sigma, as.integer(!is.null(starts[[nm]]$start$sigma)))
        expect_false(grepl("control$maxit", v$sentence, fixed = TRUE),
                     label = lab)
        expect_identical(quorvane:::replicate_state(got$fit), "not stationary",
                         label = lab)
    }
})

test_that("several starts separate two experts left as one line", {
    # ten fits: too slow under valgrind
    skip_under_valgrind("ten fits are too slow under valgrind")
    # the remedy the saddle's sentence names: its random starts (random
    # memberships, each expert the least-squares fit of its rows)
    # separate the experts
    many <- ridge_moe(y ~ x, vd, start = list(beta1 = vd_line,
                                              beta2 = vd_line),
                      nstart = 10)
    expect_identical(quorvane:::verdict(many)$state, "stationary")
    expect_gt(abs(diff(coef(many, "experts")[2, ])), 1)
})
