# simulate(): draws from the fitted mixture, the generator as simulate.lm
# handles it.

sim_fixture <- function()
{
    d <- two_regimes(60, seed = 11)
    d$o <- seq(-1, 1, length.out = 60)
    d$y <- d$y + d$o
    d$y[5] <- NA
    list(d = d, fit = ridge_moe(y ~ x + offset(o), data = d,
                                na.action = na.exclude))
}

test_that("simulate() is a direct draw from the fitted mixture, offset included", {
    f <- sim_fixture()
    fit <- f$fit
    set.seed(3)
    s <- simulate(fit, nsim = 2)
    # the same draw by hand: the experts chosen by uniforms against the
    # gate probability of expert 1, then normal errors about their means
    nd <- f$d
    mu <- predict(fit, nd, type = "experts")
    q1 <- predict(fit, nd, type = "gate")[, 1L]
    n <- nrow(nd)
    set.seed(3)
    u <- runif(2 * n)
    e <- rnorm(2 * n)
    direct <- ifelse(u < rep(q1, 2), rep(mu[, 1L], 2), rep(mu[, 2L], 2)) +
        sigma(fit) * e
    direct[c(5, n + 5)] <- NA   # the row na.exclude kept
    expect_identical(dim(s), c(n, 2L))
    expect_identical(names(s), c("sim_1", "sim_2"))
    expect_equal(unlist(s, use.names = FALSE), unname(direct),
                 tolerance = 1e-13)
    expect_identical(row.names(s), as.character(seq_len(n)))
})

test_that("simulate() keeps the caller's generator as simulate.lm does", {
    fit <- sim_fixture()$fit
    set.seed(9)
    before <- .Random.seed
    s <- simulate(fit, 1)
    expect_identical(attr(s, "seed"), before)
    # the caller's generator moved on; a given seed leaves it where it was
    expect_false(identical(.Random.seed, before))
    state <- .Random.seed
    a <- simulate(fit, 3, seed = 42)
    expect_identical(.Random.seed, state)
    b <- simulate(fit, 3, seed = 42)
    expect_identical(a, b)
    expect_identical(as.vector(attr(a, "seed")), 42)
    expect_identical(attr(attr(a, "seed"), "kind"), as.list(RNGkind()))
    # the draw is the one the seed gives, with the caller's generator
    set.seed(42)
    direct <- simulate(fit, 3)
    attr(direct, "seed") <- NULL
    attr(a, "seed") <- NULL
    expect_identical(direct, a)
})

test_that("simulate() refuses what it cannot do, naming the argument", {
    fit <- sim_fixture()$fit
    expect_error(simulate(fit, nsim = 0), "'nsim'")
    expect_error(simulate(fit, nsim = 1.5), "'nsim'")
    expect_error(simulate(fit, seed = "a"), "'seed'")
    expect_error(simulate(fit, 1, what = 2), "unknown argument: what")
})
