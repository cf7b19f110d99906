# Provisional: the likelihood and the numbers of one routine call, until
# the fit code that recovers sigma and the gate intercept is merged.
mixture_rows <- function(x, y, beta, sigma, c, gate) {
  eta <- as.vector(c + x %*% gate)
  lq0 <- -log1p(exp(-eta)); lq1 <- -log1p(exp(eta))
  mu <- x %*% beta
  l1 <- lq0 + dnorm(y, mu[,1], sigma, log=TRUE); l2 <- lq1 + dnorm(y, mu[,2], sigma, log=TRUE)
  m <- pmax(l1, l2); ll <- m + log(exp(l1-m)+exp(l2-m))
  post <- cbind(exp(l1-ll), exp(l2-ll))
  list(loglik = sum(ll), posterior = post, prob = cbind(exp(lq0), exp(lq1)))
}
penalised_objective <- function(loglik, c, gate, lambda) loglik - lambda/2 * (c^2 + sum(gate^2))
fit_numbers <- function(x, y, start, lambda, control) {
  out <- ridge_moe_em(y, x, start, lambda, control)
  p <- ncol(x)
  beta <- matrix(out$out_beta, p, 2L, byrow = TRUE)
  gate <- out$out_gate_coef
  r <- y - x %*% beta
  f <- function(par) -penalised_objective(mixture_rows(x, y, beta, exp(par[1]), par[2], gate)$loglik, par[2], gate, lambda)
  s0 <- sqrt(mean(pmin(r[,1]^2, r[,2]^2)))
  if (!all(is.finite(beta)) || !all(is.finite(gate)) || !is.finite(s0)) return(list(beta = beta, gate = gate, sigma = NaN, c = NaN, loglik = NaN, objective = NaN, converged = FALSE, decrement = NA))
  o <- optim(c(log(s0), 0), f)
  ll <- -o$value
  list(beta = beta, gate = gate, sigma = exp(o$par[1]), c = o$par[2], loglik = NA, objective = ll, converged = TRUE, decrement = NA)
}
