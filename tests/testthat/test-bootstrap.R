# The bootstrap: replicates identical on every engine, standard errors
# beside the observed information's, labels aligned, and every replicate
# that cannot be used counted and reported.

boot_data <- function(n, seed)
{
    d <- two_regimes(n, seed = seed)
    list(d = d, fit = ridge_moe(y ~ x, data = d))
}

# What one engine gives: both bootstraps, the one-line test of a fit with
# random starts, and the generator's state after them.
run_model_choice <- function()
{
    b <- boot_data(80, seed = 31)
    d <- b$d
    set.seed(8)
    par <- boot_ridge_moe(b$fit, R = 5)
    case <- boot_ridge_moe(b$fit, R = 5, sim = "case")
    ci <- confint(b$fit, method = "bootstrap", R = 39, sim = "case")
    seed_boot <- .Random.seed
    set.seed(5)
    two <- ridge_moe(y ~ x, data = d, nstart = 2)
    mt <- mixture_test(two, R = 4)
    list(par = unclass(par)[c("t", "state", "swapped")],
         case = unclass(case)[c("t", "state", "swapped")], ci = ci,
         seed_boot = seed_boot, mt = unclass(mt)[c("replicates", "p.value",
                                                    "state")],
         seed_mt = .Random.seed)
}

test_that("replicates are identical on every engine", {
    skip_under_valgrind("a comparison of plans over many replicates, whose refits the tests below make in process")
    skip_if_not_installed("future.apply")
    engines <- engine_runs(run_model_choice)
    # worker processes run outside valgrind (see test-multistart.R)
    if (nzchar(Sys.getenv("QUORVANE_UNDER_VALGRIND")))
        engines <- engines[c("lapply", "sequential")]
    got <- lapply(engines, function(run) run())
    for (nm in names(got)[-1L])
        expect_identical(got[[nm]], got$lapply, label = nm)
    expect_true(all(got$lapply$par$state == "usable"))
    expect_true(all(is.finite(got$lapply$mt$replicates)))
})

test_that("bootstrap standard errors agree with the observed information's", {
    # some 300 refits, a statistical check rather than one of memory
    skip_under_valgrind("some 300 refits are too slow under valgrind")
    b <- boot_data(400, seed = 7)
    wald <- sqrt(diag(vcov(b$fit)))
    for (sim in c("parametric", "case")) {
        set.seed(12)
        V <- vcov(b$fit, type = "bootstrap", R = 99, sim = sim)
        expect_identical(dimnames(V), dimnames(vcov(b$fit)))
        # 99 replicates estimate a standard error to about 7%
        expect_true(all(abs(sqrt(diag(V)) / wald - 1) < 0.3), label = sim)
    }
    set.seed(12)
    bt <- boot_ridge_moe(b$fit, R = 99)
    ci <- confint(bt)
    basic <- confint(bt, type = "basic", level = 0.9)
    wci <- confint(b$fit)
    expect_identical(dimnames(ci), dimnames(wci))
    expect_identical(colnames(basic), c("5 %", "95 %"))
    # the intervals contain the estimate and have about the Wald width
    est <- bt$t0
    expect_true(all(ci[, 1] < est & est < ci[, 2]))
    expect_true(all(basic[, 1] < est & est < basic[, 2]))
    w <- (ci[, 2] - ci[, 1]) / (wci[, 2] - wci[, 1])
    expect_true(all(w > 0.6 & w < 1.4))
    # a replicate's refit is the fit of its own simulated response
    set.seed(12)
    y1 <- simulate(b$fit, 99)[[1]]
    d1 <- transform(b$d, y = y1)
    # from the fit's estimate, as every replicate
    one <- suppressWarnings(ridge_moe(y ~ x, data = d1, start = b$fit))
    expect_equal(bt$t[1, ], quorvane:::estimate_vector(one),
                 tolerance = 1e-12)
})

test_that("replicates that end with the labels swapped are aligned", {
    b <- boot_data(300, seed = 3)
    fit <- b$fit
    x <- model.matrix(fit$terms, b$d)
    s <- quorvane:::fit_start(fit)
    # refits from the mirrored start end at the mirror image of the
    # optimum: expert 1 where the fit has expert 2, the gate negated
    mirrored <- list(beta1 = s$beta2, beta2 = s$beta1,
                     gate_intercept = -s$gate_intercept,
                     gate_coef = -s$gate_coef, sigma = s$sigma)
    set.seed(2)
    ys <- simulate(fit, 4)
    jobs <- lapply(ys, function(v) list(y = v))
    data <- list(x = x, y = b$d$y)
    from <- function(start) {
        f <- quorvane:::replicate_settings(fit)
        st <- quorvane:::start_to_theta(start)
        p <- ncol(x)
        f$coefficients <- matrix(st[1:(2 * p)], p)
        f$sigma <- st[2 * p + 1]
        f$gate_split <- list(intercept = st[2 * p + 2],
                             coef = st[2 * p + 2 + 1:p])
        f
    }
    run <- function(start)
        quorvane:::collect_replicates(
            quorvane:::run_jobs(jobs, quorvane:::boot_worker,
                                fit = from(start), data = data),
            quorvane:::estimate_vector(fit), x %*% coef(fit, "experts"), x, list())
    straight <- run(s)
    swapped <- run(mirrored)
    expect_false(any(straight$swapped))
    expect_true(all(swapped$swapped))
    expect_equal(swapped$t, straight$t, tolerance = 1e-4)
    # the mirrored refits really were mirrored
    raw <- quorvane:::boot_worker(jobs[[1]], from(mirrored), data)
    expect_equal(matrix(raw$beta, 2)[, 2:1], unname(coef(fit, "experts")),
                 tolerance = 0.2)
})

test_that("replicates that cannot be used are counted, shown and left out", {
    skip_under_valgrind("120 replicates are a slow repeat of the failed, degenerate and short fits of test-verdict.R and test-degenerate.R, and of the replicate loop of the other tests here")
    set.seed(4)
    n <- 40
    rare <- data.frame(x = runif(n, 0, 10), rare = c(1, 1, rep(0, n - 2)))
    from1 <- runif(n) < plogis(-3 + 0.6 * rare$x)
    rare$y <- ifelse(from1, 1 + 1.5 * rare$x, 9 - 0.8 * rare$x) +
        rnorm(n, sd = 0.7)
    # two outliers that an expert of three coefficients takes for itself
    set.seed(2)
    x <- runif(n, 0, 10)
    X <- cbind(1, x, rnorm(n))
    y <- 1 + x + rnorm(n, sd = 0.5)
    y[1:2] <- c(30, 31)
    expect_warning(degen <- ridge_moe(X, y,
                                      start = list(beta1 = c(1, 1, 0),
                                                   beta2 = c(30.5, 0, 0),
                                                   sigma = 0.5)),
                   "the fit is degenerate")
    cases <- list(
        # resamples without either row of the rare dummy are collinear
        failed = list(fit = ridge_moe(y ~ x + rare, data = rare),
                      sim = "case", state = "failed"),
        degenerate = list(fit = degen, sim = "parametric", state = "degenerate"),
        # two EM passes stop short of a stationary point
        "not stationary" = list(
            fit = suppressWarnings(ridge_moe(y ~ x, data = rare,
                                             control = list(maxit = 2))),
            sim = "parametric", state = "not stationary"))
    for (nm in names(cases)) {
        k <- cases[[nm]]
        set.seed(1)
        bt <- boot_ridge_moe(k$fit, R = 40, sim = k$sim)
        bad <- sum(bt$state == k$state)
        expect_true(bad > 0, label = nm)
        expect_output(print(bt), paste0(bad, " ", k$state), fixed = TRUE)
        # a fit that is not stationary itself gets no bootstrap covariance
        # or intervals, for the reason its verdict gives
        if (nm != "failed") {
            why <- quorvane:::inference_barrier(k$fit)
            expect_warning(V <- vcov(bt), why, fixed = TRUE)
            expect_true(all(is.na(V)), label = nm)
            expect_warning(ci <- confint(bt), why, fixed = TRUE)
            expect_true(all(is.na(ci)), label = nm)
            bt$barrier <- NULL
        }
        # every unusable replicate, of this kind or another, is named in
        # the warning and left out
        expect_warning(V <- vcov(bt),
                       paste0(sum(bt$state != "usable"), " of 40 bootstrap"),
                       fixed = TRUE)
        use <- bt$state == "usable"
        if (sum(use) > 1L)
            expect_equal(V, cov(bt$t[use, , drop = FALSE]))
        expect_warning(ci <- confint(bt, level = 0.5), "left out")
        expect_true(all(ci[, 1] <= ci[, 2]) || sum(use) < 3L, label = nm)
    }
})

test_that("bad bootstrap arguments stop before any fit, naming the argument", {
    fit <- boot_data(60, seed = 2)$fit
    cases <- list(
        method = quote(confint(fit, method = "jackknife")),
        R = quote(confint(fit, method = "bootstrap", R = 1)),
        sim = quote(confint(fit, method = "bootstrap", sim = "wild")),
        type = quote(confint(fit, method = "bootstrap", type = "bca")),
        parm = quote(confint(fit, "nothing", method = "bootstrap")),
        level = quote(confint(fit, level = 2, method = "bootstrap")),
        "unknown argument" = quote(confint(fit, method = "bootstrap",
                                           B = 10)),
        type = quote(vcov(fit, type = "robust")),
        R = quote(vcov(fit, type = "bootstrap", R = NA)),
        object = quote(boot_ridge_moe(lm(y ~ x, data = data.frame(x = 1:3,
                                                                  y = 1:3)))))
    for (i in seq_along(cases)) {
        got <- reaches_routine(eval(cases[[i]]))
        expect_false(got$hit, label = deparse(cases[[i]]))
        expect_s3_class(got$result, "error")
        expect_match(conditionMessage(got$result), names(cases)[i],
                     fixed = TRUE, label = deparse(cases[[i]]))
    }
})

test_that("the bootstrap of the unpenalised target debiases each replicate", {
    skip_under_valgrind("some 80 replicates are a slow repeat of the refits of replicates, usable or not, in the other tests here")
    d <- edge_data()
    fit <- ridge_moe(y ~ x, d, lambda = 100)
    pp <- penalty_pull(fit)
    set.seed(3)
    b <- boot_ridge_moe(fit, R = 3, sim = "case", target = "unpenalised")
    expect_equal(b$t0, setNames(pp$debiased, rownames(pp)))
    # the first replicate by hand: its rows, the refit from the fit's
    # estimate, and that refit's own debiased estimate
    set.seed(3)
    rows <- sample.int(nrow(d), nrow(d), replace = TRUE)
    xr <- model.matrix(fit)[rows, ]
    yr <- d$y[rows]
    refit <- suppressWarnings(ridge_moe(xr, yr, start = fit, lambda = 100))
    expect_identical(as.character(b$state[1]), "usable")
    expect_false(b$swapped[1])
    expect_equal(unname(b$t[1, ]), penalty_pull(refit)$debiased,
                 tolerance = 1e-10)
    set.seed(3)
    pen <- boot_ridge_moe(fit, R = 3, sim = "case")
    expect_gt(max(abs(pen$t[1, ] - b$t[1, ])), 0.1)
    # confint() passes its target on
    set.seed(4)
    ci <- confint(fit, "gate:x", method = "bootstrap", R = 19,
                  level = 0.8, target = "unpenalised")
    set.seed(4)
    ci_pen <- confint(fit, "gate:x", method = "bootstrap", R = 19,
                      level = 0.8)
    expect_false(isTRUE(all.equal(ci, ci_pen)))
    expect_error(boot_ridge_moe(fit, R = 3, target = "raw"), "'target'")
    # replicates that cannot be used keep their states under either target
    # (resamples without either row of a rare dummy fail)
    set.seed(4)
    rare <- data.frame(x = runif(40, 0, 10), rare = c(1, 1, rep(0, 38)))
    rare$y <- 1 + rare$x + rnorm(40)
    rfit <- suppressWarnings(ridge_moe(y ~ x + rare, rare))
    bs <- lapply(c("penalised", "unpenalised"), function(tg) {
        set.seed(1)
        boot_ridge_moe(rfit, R = 20, sim = "case", target = tg)
    })
    pen_state <- bs[[1]]$state
    unp_state <- bs[[2]]$state
    expect_true(any(pen_state == "failed"))
    expect_identical(unp_state[pen_state != "usable"],
                     pen_state[pen_state != "usable"])
    # a usable penalised replicate without an unpenalised estimate fails
    # with that reason
    lost <- pen_state == "usable" & unp_state != "usable"
    expect_true(all(unp_state[lost] == "failed"))
    if (any(lost)) expect_match(bs[[2]]$errors[lost], "without the penalty")
    # a fit without a debiased estimate is refused before any replicate
    short <- suppressWarnings(ridge_moe(y ~ x, d, control = list(maxit = 2)))
    seed <- .Random.seed
    expect_error(boot_ridge_moe(short, R = 3, target = "unpenalised"),
                 "no bootstrap of the unpenalised parameters: the fit is not")
    expect_identical(.Random.seed, seed)
})

test_that("the parametric bootstrap of the unpenalised target draws from the debiased fit", {
    set.seed(1)
    x <- runif(200, 0, 10)
    y <- ifelse(runif(200) < plogis(-3 + 0.6 * x), 1 + 1.5 * x,
                9 - 0.8 * x) + rnorm(200, sd = 0.7)
    d <- data.frame(x, y)
    fit <- ridge_moe(y ~ x, d, lambda = 100)
    # the unpenalised estimate found independently: the fit with a
    # negligible penalty, from the debiased estimate's neighbourhood
    mle <- coef(ridge_moe(y ~ x, d, lambda = 1e-8))
    gate <- c("gate:(Intercept)", "gate:x")
    # the penalty pulls the gate many standard errors from it
    expect_gt(min(abs(coef(fit)[gate] - mle[gate]) /
                  sqrt(diag(vcov(fit))[gate])), 5)
    set.seed(2)
    b <- boot_ridge_moe(fit, R = 49, target = "unpenalised")
    expect_true(all(b$state == "usable"))
    expect_equal(b$t0, penalty_pull(fit)$debiased |>
                     setNames(names(mle)))
    # the replicates centre on the unpenalised estimate (within their own
    # sd: 49 replicates and the two Newton steps' remaining bias), and
    # their intervals hold it; drawn from the penalised fit they centred
    # on the penalised gate, 5 of their sds away
    sds <- apply(b$t, 2L, sd)
    expect_true(all(abs(colMeans(b$t) - mle) < sds))
    expect_true(all(abs(b$t0 - mle) < 0.5 * sds))
    for (type in c("percentile", "basic")) {
        ci <- confint(b, type = type)
        expect_true(all(ci[, 1L] < mle & mle < ci[, 2L]), label = type)
        expect_true(all(ci[gate, 1L] > coef(fit)[gate] |
                        ci[gate, 2L] < coef(fit)[gate]), label = type)
    }
    # the responses are those simulate() draws from a fit at the debiased
    # estimate: the same uniforms and normal deviates, the same generator's
    # advance
    deb <- ridge_moe(y ~ x, d, lambda = 1e-8)
    set.seed(5)
    ys <- quorvane:::debiased_draws(fit, list(x = model.matrix(fit)),
                                    coef(deb), 3)
    after <- .Random.seed
    set.seed(5)
    sim <- simulate(deb, nsim = 3)
    expect_identical(.Random.seed, after)
    expect_equal(unname(as.matrix(sim)), ys, tolerance = 1e-12)
})
