# The score and the observed information of the penalised log-likelihood
# at given parameters, from the row kernel (R/rows.R), whose header
# derives them; and the names of the parameters in theta order,
#     theta = (beta1[1:p], beta2[1:p], sigma, c, gate[1:p]).
#
# The parameters `par` are a list of beta (p x 2), sigma, c and gate
# (unpack_theta()'s form).  Where `scales` holds `center` and `scale`,
# the covariates are (x - center) / scale, column by column, formed chunk
# by chunk rather than as a second n x p matrix.
moe_information <- function(x, y, par, lambda, chunk = 4096L, scales = NULL)
{
    pass <- rows_pass(x, y, par, "information", lambda = lambda,
                      chunk = chunk, scales = scales)
    list(score = pass$score, info = pass$info)
}

# Names of theta's elements, in theta order.
theta_names <- function(xnames, p)
{
    if (is.null(xnames)) xnames <- paste0("x", seq_len(p))
    c(paste0("expert1:", xnames), paste0("expert2:", xnames), "sigma",
      paste0("gate:", gate_intercept_name(xnames)), paste0("gate:", xnames))
}
