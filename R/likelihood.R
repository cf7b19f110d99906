# The observed-data log-likelihood of the two-expert mixture at given
# parameters on any rows, its posterior weights and gate probabilities
# (predict()'s posterior, the folds' held-out scores), and the penalised
# objective.  The per-row terms are the row kernel's (R/rows.R).

# The log-likelihood, posterior and gate probabilities of given parameters
# at rows x, y.  Rows are visited in chunks of `chunk` rows: every working
# vector is chunk-sized whatever n, and only the n x 2 results are full
# length.  With `weights = FALSE` only the log-likelihood is computed
# (posterior and prob come back NULL).  A fit's own rows go through the
# fit's one pass (row_pass(), R/numbers.R) instead, which shares its
# products with the recovery and the information.
mixture_rows <- function(x, y, beta, sigma, c, gate, chunk = 8192L,
                         weights = TRUE)
    rows_pass(x, y, list(beta = beta, gate = gate, c = c, sigma = sigma),
              if (weights) "posterior", chunk = chunk)[c("loglik",
                                                          "posterior", "prob")]

# The objective that the routine's EM increases: the log-likelihood minus
# the ridge on every gate parameter, the intercept included.
penalised_objective <- function(loglik, c, gate, lambda)
    loglik - lambda / 2 * (c * c + sum(gate * gate))
