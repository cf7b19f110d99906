# The library as R loads it: dyn.load of the shared object and a .C call on
# the worked example.  Usage: Rscript worked_example.R path/to/quorvane.so
args <- commandArgs(trailingOnly = TRUE)
so <- if (length(args)) args[[1]] else "build/quorvane.so"
dll <- dyn.load(so)
stopifnot(is.loaded("Ridge_MOE_EM"))

fit <- function(maxit) {
  .C("Ridge_MOE_EM",
     y = c(1.1, 1.9, -3.2, -3.9), x = c(1, 2, 3, 4),
     dims = as.integer(c(4, 1, 0, 0, 0, 2, maxit, 20)),
     gate_icpt_init = 0, gate_coef_init = 0,
     beta1_init = 0.5, beta2_init = -0.5,
     sigma_init = 1, lambda = 1, tol = 1e-8,
     out_gate_coef = double(1), out_beta = double(2),
     PACKAGE = dll[["name"]])
}

r <- fit(100)
stopifnot(identical(r$out_beta, c(4.9 / 5, -25.2 / 25)))
stopifnot(abs(r$out_gate_coef - -0.386253) < 5e-7)
# .C hands back copies: the caller's inputs come back as they went in.
stopifnot(identical(r$y, c(1.1, 1.9, -3.2, -3.9)), identical(r$sigma_init, 1))

r1 <- fit(1)
stopifnot(max(abs(r1$out_beta - c(0.973868, -0.980456))) < 5e-7)
stopifnot(abs(r1$out_gate_coef - -0.382654) < 5e-7)

cat(sprintf("out_beta = (%.17g, %.17g), out_gate_coef = %.9g\n",
            r$out_beta[1], r$out_beta[2], r$out_gate_coef))
cat("1 passed, 0 failed\n")
