# The .C call of the compiled routine Ridge_MOE_EM, with the exact storage
# modes and lengths it reads and writes.

# The one call of the compiled routine.  Every buffer has the storage mode
# and length that Ridge_MOE_EM reads or writes: y[n], x[n*p] column-major,
# dims[8], gate_icpt_init[1], gate_coef_init[p], beta1_init[p],
# beta2_init[p], sigma_init[1], lambda[1], tol[1]; out_gate_coef[p],
# out_beta[2p].  dims[2..4] are not read by the routine and are passed as 0.
ridge_moe_em <- function(y, x, start, lambda, control)
{
    n <- nrow(x)
    p <- ncol(x)
    dims <- c(n, p, 0L, 0L, 0L, 2L, control$maxit, control$maxit_inner)
    res <- .C("Ridge_MOE_EM",
              y = as.double(y),
              # a double matrix goes as it is: .C copies it anyway
              x = if (is.double(x)) x else as.double(x),
              dims = as.integer(dims),
              gate_icpt_init = as.double(start$gate_intercept),
              gate_coef_init = as.double(start$gate_coef),
              beta1_init = as.double(start$beta1),
              beta2_init = as.double(start$beta2),
              sigma_init = as.double(start$sigma),
              lambda = as.double(lambda),
              tol = as.double(control$tol),
              out_gate_coef = double(p),
              out_beta = double(2L * p),
              PACKAGE = "quorvane")
    res[c("out_gate_coef", "out_beta")]
}
