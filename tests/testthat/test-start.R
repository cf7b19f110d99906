# The screened default start on data sets that ship with R and its
# packages: its penalised objective against that of the residual split
# alone (the former default start) and against the fit started at the
# optimum flexmix finds from random starts, all at the same lambda.

screen_cases <- list(
    # name, formula, data, least gain over the residual split
    list("faithful", eruptions ~ waiting, function() datasets::faithful, 50),
    list("trees", Volume ~ Girth, function() datasets::trees, 1),
    list("stackloss", stack.loss ~ Air.Flow + Water.Temp,
         function() datasets::stackloss, 5),
    list("NPreg", yn ~ x, function() {
        e <- new.env()
        utils::data("NPreg", package = "flexmix", envir = e)
        e$NPreg
    }, 5))

# flexmix's best of 5 random starts, as a start of ridge_moe(): expert k is
# flexmix's component k, the gate's log-odds of component 1 against 2,
# whose intercept the gate intercept and the intercept column share.
flexmix_start <- function(f, d)
{
    set.seed(1)
    fm <- flexmix::stepFlexmix(f, data = d, k = 2, nrep = 5, verbose = FALSE,
                               model = flexmix::FLXMRglmfix(varFix = TRUE),
                               concomitant = flexmix::FLXPmultinom(f[-2]))
    b <- sapply(fm@components, function(cc) cc[[1L]]@parameters$coef)
    g <- flexmix::parameters(fm, which = "concomitant")
    g <- unname(g[, 1L] - g[, 2L])
    list(beta1 = unname(b[, 1L]), beta2 = unname(b[, 2L]),
         gate_intercept = g[1L] / 2, gate_coef = c(g[1L] / 2, g[-1L]),
         sigma = fm@components[[1L]][[1L]]@parameters$sigma)
}

# The residual split as a start: the least-squares fit's residuals split
# at their median, each half refitted (computed here from scratch).
residual_split <- function(f, d)
{
    mf <- model.frame(f, d)
    x <- model.matrix(f, mf)
    y <- model.response(mf)
    r <- lm.fit(x, y)$residuals
    up <- rank(r, ties.method = "first") > length(y) %/% 2L
    list(beta1 = unname(lm.fit(x[up, ], y[up])$coefficients),
         beta2 = unname(lm.fit(x[!up, ], y[!up])$coefficients),
         sigma = sqrt(sum(r^2) / (length(y) - ncol(x))))
}

test_that("the screened start reaches the better basin on real data", {
    skip_under_valgrind("some 20 fits of real data from several starts are a slow repeat of the screened start of every default fit and of the screen tests below")
    skip_if_not_installed("flexmix")
    # at lambda = 1, where the least gains above were measured (with the
    # default penalty the residual split alone reaches trees' better basin)
    ridge_moe <- function(...) quorvane::ridge_moe(..., lambda = 1)
    for (case in screen_cases) {
        f <- case[[2L]]
        d <- case[[3L]]()
        old <- residual_split(f, d)
        # stackloss's better basin (21 rows, p = 3) leaves expert2 fewer
        # than p + 2 effective rows, and its fits say so
        as_fitted <- function(expr)
            if (case[[1L]] == "stackloss")
                expect_warning(expr, "the fit is degenerate") else expr
        seed <- if (exists(".Random.seed", globalenv())) .Random.seed
        as_fitted(fit <- ridge_moe(f, data = d))
        expect_identical(if (exists(".Random.seed", globalenv()))
                             .Random.seed, seed)
        from_old <- do.call(ridge_moe, c(list(f, data = d), list(start = old)))
        from_flexmix <- suppressWarnings(
            do.call(ridge_moe, c(list(f, data = d), list(start = flexmix_start(f, d)))))
        expect_gt(fit$objective, from_old$objective + case[[4L]])
        expect_gt(fit$objective, from_flexmix$objective - 1e-3)
        expect_true(fit$converged, label = case[[1L]])
        # the start reported is the one the fit ran from
        as_fitted(again <- do.call(ridge_moe, c(list(f, data = d), list(start = fit$start))))
        expect_identical(coef(again, "experts"), coef(fit, "experts"), label = case[[1L]])
        expect_true(sum(fit$internal$screen$chosen) == 1L, label = case[[1L]])
    }
})

test_that("random starts run short reach what they reach in full", {
    skip_under_valgrind("random starts run short and in full are a slow repeat of test-multistart.R's 'random starts run short; one that beats the full fits reruns'")
    skip_if_not_installed("flexmix")
    for (case in screen_cases) {
        f <- case[[2L]]
        d <- case[[3L]]()
        # from the residual split, a poor basin on most of these data
        old <- residual_split(f, d)
        fits <- lapply(c(1e-6, 0), function(tol) {
            set.seed(1)
            suppressWarnings(do.call(ridge_moe, c(
                list(f, data = d), list(start = old),
                list(nstart = 10, control = list(start_tol = tol)))))
        })
        expect_equal(fits[[1L]]$objective, fits[[2L]]$objective,
                     tolerance = 1e-9, label = case[[1L]])
        expect_true(fits[[1L]]$converged, label = case[[1L]])
        expect_lt(sum(fits[[1L]]$starts$run == "full"), 10L)
    }
})

test_that("the screen drops duplicate, rank-deficient and symmetric splits", {
    sc <- quorvane:::screen_candidates
    # one covariate: the leading component is the fitted value again
    x <- cbind(1, c(1, 2, 3, 4, 5, 6, 7, 8))
    y <- c(1, 3, 2, 5, 4, 7, 6, 9)
    cand <- sc(x, y)
    # and a 2% tail of 8 rows is one row, fewer than the 10 a tail needs
    expect_identical(attr(cand, "dropped"),
                     c(leading = "duplicate", "top 2%" = "too few rows",
                       "bottom 2%" = "too few rows"))
    expect_identical(names(cand), c("residual", "fitted", "crossing"))
    # a dummy covariate: the split along it leaves each group constant in it
    x <- cbind(1, rep(0:1, each = 4), c(1, 2, 3, 4, 1, 2, 3, 4))
    y <- c(2, 3, 5, 4, 9, 8, 7, 6)
    dropped <- attr(sc(x, y), "dropped")
    expect_true("rank-deficient" %in% dropped)
    # a response symmetric about a flat line: both halves fit the same line
    s <- quorvane:::split_start(cbind(1, c(1, 1, 2, 2)), c(1, -1, 1, -1),
                                c(TRUE, FALSE, TRUE, FALSE), sigma = 1)
    expect_false(is.character(s))
    s <- quorvane:::split_start(cbind(c(1, 1, 2, 2)), c(1, 1, 2, 2),
                                c(TRUE, FALSE, TRUE, FALSE), sigma = 1)
    expect_identical(s, "symmetric")
})

test_that("on many rows the screen ranks on an evenly spaced subset", {
    full <- ridge_moe(eruptions ~ waiting, data = datasets::faithful)
    sub <- ridge_moe(eruptions ~ waiting, data = datasets::faithful,
                     control = list(screen_rows = 100))
    # the same split wins from 100 of the 272 rows, its start now from
    # those rows' least-squares fits, and the fit reaches the same optimum
    expect_identical(sub$internal$screen$split[sub$internal$screen$chosen],
                     full$internal$screen$split[full$internal$screen$chosen])
    expect_false(identical(sub$start, full$start))
    expect_equal(sub$objective, full$objective, tolerance = 1e-10)
    expect_equal(coef(sub, "experts"), coef(full, "experts"), tolerance = 1e-5)
    expect_false(identical(sub$internal$screen$objective, full$internal$screen$objective))
    expect_error(ridge_moe(eruptions ~ waiting, data = datasets::faithful,
                           control = list(screen_rows = 0)),
                 "'control$screen_rows' must be a whole number between 1 and 2147483647, not 0",
                 fixed = TRUE)
})

# A start from a two-group split computed from scratch: each group's
# least-squares line, sigma from the one-line fit, the gate's log-odds of
# expert1 at `gate`.
group_start <- function(x, y, group, gate = 0)
    list(beta1 = unname(lm.fit(x[group, ], y[group])$coefficients),
         beta2 = unname(lm.fit(x[!group, ], y[!group])$coefficients),
         gate_intercept = gate, gate_coef = c(0, 0),
         sigma = sqrt(sum(lm.fit(x, y)$residuals^2) / (nrow(x) - ncol(x))))

test_that("a tail of the residuals finds a small far regime the median splits miss", {
    skip_under_valgrind("four fits of 1000 rows; the tail's screen and its two full fits run under valgrind in 'where a tail wins the short runs but ends lower, the median split's fit is kept'")
    # 3% of the rows 8 error sds above the line of the rest
    set.seed(21)
    n <- 1000
    x <- rnorm(n)
    z <- runif(n) < 0.03
    y <- ifelse(z, 9 + x, 1 + x) + rnorm(n)
    d <- data.frame(x = x, y = y)
    X <- cbind(1, x)
    fit <- ridge_moe(y ~ x, data = d)
    sc <- fit$internal$screen
    expect_identical(sc$split[sc$chosen], "top 2%")
    expect_equal(fit$loglik, fit_loglik(fit, X, y), tolerance = 1e-10)
    # the best median split by the same short runs, started from scratch,
    # ends with two lines through the bulk
    median_splits <- c("residual", "fitted", "crossing", "leading")
    best <- sc$split[sc$split %in% median_splits][
        which.max(sc$objective[sc$split %in% median_splits])]
    expect_identical(best, "fitted")
    rk <- function(v) rank(v, ties.method = "first") > length(v) %/% 2L
    # the screen ran on an evenly spaced half of the rows
    rows <- unique(round(seq(1, n, length.out = 500)))
    fitted_split <- rk(lm.fit(X[rows, ], y[rows])$fitted.values)
    old <- ridge_moe(y ~ x, data = d,
                     start = group_start(X[rows, ], y[rows], fitted_split))
    expect_lt(old$loglik, fit$loglik - 300)
    # the default reaches the optimum that the true lines start at
    truth <- ridge_moe(y ~ x, data = d, start = list(
        beta1 = c(1, 1), beta2 = c(9, 1), gate_intercept = qlogis(0.97),
        sigma = 1))
    expect_equal(fit$loglik, truth$loglik, tolerance = 1e-8)
    expect_equal(colSums(fit$posterior)[[2L]], sum(z), tolerance = 0.2)
    # the fit ran from the start the screen judged: the tail's line, the
    # gate at the tail's share (10 of the 500 rows)
    top <- rank(-lm.fit(X[rows, ], y[rows])$residuals, ties.method = "first") <= 10L
    expect_equal(fit$start, group_start(X[rows, ], y[rows], !top, log(49)),
                 tolerance = 1e-10)
})

test_that("a clean two-regime fit keeps its median split's start", {
    d <- two_regimes(500, seed = 2)
    X <- cbind(1, d$x)
    fit <- ridge_moe(y ~ x, data = d)
    sc <- fit$internal$screen
    expect_true(all(c("top 2%", "bottom 2%") %in% sc$split[!is.na(sc$objective)]))
    chosen <- sc$split[sc$chosen]
    expect_true(chosen %in% c("residual", "fitted", "crossing"))
    # on 450 rows the screen's tails would have 9 rows, too few
    sc <- ridge_moe(y ~ x, data = d[1:450, ])$internal$screen
    expect_identical(sc$dropped[sc$split == "top 2%"], "too few rows")
    ls <- lm.fit(X, d$y)
    rk <- function(v) rank(v, ties.method = "first") > length(v) %/% 2L
    group <- switch(chosen, residual = rk(ls$residuals),
                    fitted = rk(ls$fitted.values),
                    crossing = rk(ls$residuals) == rk(ls$fitted.values))
    expect_equal(fit$start, group_start(X, d$y, group), tolerance = 1e-10)
    expect_identical(fit$start$gate_intercept, 0)
})

test_that("where a tail wins the short runs but ends lower, the median split's fit is kept", {
    # 1% of the rows 8 sds up: the tail's start wins the short runs and
    # ends in a lower basin of the small regime's line than the crossing
    # split's start
    set.seed(6)
    n <- 1000
    x <- rnorm(n)
    z <- runif(n) < 0.01
    y <- ifelse(z, 9 + x, 1 + x) + rnorm(n)
    d <- data.frame(x = x, y = y)
    X <- cbind(1, x)
    fit <- ridge_moe(y ~ x, data = d)
    expect_identical(fit$starts$kind, c("default", "tail"))
    expect_identical(fit$starts$chosen, c(TRUE, FALSE))
    expect_lt(fit$starts$objective[2L], fit$starts$objective[1L] - 1)
    sc <- fit$internal$screen
    expect_identical(sc$split[sc$chosen], "crossing")
    expect_gt(sc$objective[sc$split == "top 2%"], max(sc$objective[1:3]))
    # the fit is the crossing split's, started from scratch
    rows <- unique(round(seq(1, n, length.out = 500)))
    ls <- lm.fit(X[rows, ], y[rows])
    rk <- function(v) rank(v, ties.method = "first") > length(v) %/% 2L
    start <- group_start(X[rows, ], y[rows],
                         rk(ls$residuals) == rk(ls$fitted.values))
    expect_equal(fit$start, start, tolerance = 1e-10)
    again <- ridge_moe(y ~ x, data = d, start = start)
    expect_equal(fit$loglik, again$loglik, tolerance = 1e-12)
    expect_equal(fit$loglik, fit_loglik(fit, X, y), tolerance = 1e-10)
})

test_that("on one line a tail that outscores the median splits is kept out", {
    # a 2% expert barely moves the line and wins the short runs, by less
    # than two experts gain on one-line data
    set.seed(1)
    x <- rnorm(1000)
    d <- data.frame(x = x, y = 1 + x + rnorm(1000))
    fit <- ridge_moe(y ~ x, data = d)
    sc <- fit$internal$screen
    weak <- sc$dropped == "no gain on one line"
    expect_true(any(weak))
    expect_gt(max(sc$objective[weak]), max(sc$objective[!weak], na.rm = TRUE))
    # against one line fitted on the screen's 500 rows, on the routine's
    # scale (y over its sd about the mean, on n): every tail lies below
    # its bar
    rows <- unique(round(seq(1, 1000, length.out = 500)))
    ys <- d$y[rows] / sqrt(mean((d$y - mean(d$y))^2))
    ls <- lm.fit(cbind(1, x[rows]), ys)
    line <- sum(dnorm(ys, ls$fitted.values, sqrt(mean(ls$residuals^2)),
                      log = TRUE))
    expect_true(all(sc$objective[weak] <= line + qchisq(0.95, 6) / 2))
    expect_identical(fit$starts$kind, "default")
    expect_false(any(sc$chosen[weak]))
})
