# simulate() of a fit: responses drawn from the fitted mixture (the data
# refits of the bootstrap and the tests read are in R/data.R).

# simulate() as simulate.lm() does it: `seed` NULL continues the caller's
# generator; an integer sets it for this call and restores the caller's
# state afterwards.  The result carries the state it started from as
# attribute "seed".  Each simulated data set draws, row by row, the expert
# (expert 1 with the fit's gate probability) and then a normal error of
# sd sigma about that expert's mean, offset included: first the n * nsim
# uniforms that choose the experts, then the n * nsim normal deviates,
# both in column order.
simulate.ridge_moe <- function(object, nsim = 1, seed = NULL, ...)
{
    check_dots(...)
    nsim <- check_limit(nsim, "nsim", lower = 1L)
    if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L ||
                           !is.finite(seed)))
        stop_arg("'seed' must be NULL or a single finite number, not ",
                 if (is.numeric(seed) && length(seed) == 1L) format(seed)
                 else describe(seed))
    check_computable(object, "posterior", "simulated responses")
    means <- stats::fitted(object, type = "experts")
    check_size(nrow(means), nsim, "nsim")
    prob <- napredict(object$na.action, object$gate_prob)
    if (!exists(".Random.seed", envir = .GlobalEnv, inherits = FALSE))
        stats::runif(1)
    if (is.null(seed))
        rng_state <- get(".Random.seed", envir = .GlobalEnv)
    else {
        old <- get(".Random.seed", envir = .GlobalEnv)
        set.seed(seed)
        rng_state <- structure(seed, kind = as.list(RNGkind()))
        on.exit(assign(".Random.seed", old, envir = .GlobalEnv))
    }
    draw_mixture(means, prob[, 1L], object$sigma, nsim, rng_state)
}

# The nsim responses: expert 1 where a uniform falls below its gate
# probability, each mean plus sigma times a standard normal.  Rows that
# na.exclude kept as NA stay NA (their draws are made all the same, so
# that the other rows do not depend on where the gaps are).
draw_mixture <- function(means, q1, sigma, nsim, rng_state)
{
    n <- nrow(means)
    ntot <- n * nsim
    first <- stats::runif(ntot) < rep(q1, nsim)
    err <- stats::rnorm(ntot)
    mu <- ifelse(first, rep(means[, 1L], nsim), rep(means[, 2L], nsim))
    val <- matrix(mu + sigma * err, n, nsim)
    val <- as.data.frame(val)
    names(val) <- paste0("sim_", seq_len(nsim))
    rn <- rownames(means)
    row.names(val) <- if (!is.null(rn)) rn else seq_len(n)
    attr(val, "seed") <- rng_state
    val
}
