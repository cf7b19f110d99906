# The two regimes of the interval calibrations (sigma_coverage.R,
# predict_coverage.R): expert 1 (1 + 1.5 x) above x = 5, expert 2
# (9 - 0.8 x) below, the gate plogis(-3 + 0.6 x); with `two` a normal
# covariate z enters both experts and the gate.  Sourced from the
# repository's root.
simulate_set <- function(seed, n, sd, two)
{
    set.seed(seed)
    x <- runif(n, 0, 10)
    z <- rnorm(n)
    eta <- -3 + 0.6 * x + if (two) 0.5 * z else 0
    m1 <- 1 + 1.5 * x + if (two) 0.5 * z else 0
    m2 <- 9 - 0.8 * x - if (two) 0.5 * z else 0
    y <- ifelse(runif(n) < plogis(eta), m1, m2) + rnorm(n, sd = sd)
    data.frame(x = x, z = z, y = y)
}
