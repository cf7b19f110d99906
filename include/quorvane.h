/*
 * quorvane: mixture-of-experts linear regression fitted by EM.
 *
 * Ridge_MOE_EM is called from R through .C: every argument is the address
 * of the first element of an R-owned buffer, and the routine returns
 * nothing.  The model has K linear experts without intercept sharing one
 * normal error sd, and a multinomial-logit gate (classes 0 .. K-2 free,
 * class K-1 the reference) with a ridge penalty lambda on every gate
 * parameter, intercepts included.
 *
 *   y               [n]     in   response
 *   x               [n*p]   in   covariates, column-major (x[j*n + i])
 *   dims            [8]     in   n, p, -, -, -, K, outer limit, inner limit
 *   gate_icpt_init  [K-1]   in   starting gate intercepts
 *   gate_coef_init  [p]     in   starting gate coefficients (every free class)
 *   beta1_init      [p]     in   starting coefficients of expert 0
 *   beta2_init      [p]     in   starting coefficients of expert 1
 *   sigma_init      [1]     in   starting error sd
 *   lambda          [1]     in   ridge penalty of the gate
 *   tol             [1]     in   tolerance of both convergence tests
 *   out_gate_coef   [p]     out  gate coefficients of class 0
 *   out_beta        [p*K]   out  expert coefficients, out_beta[j*K + k]
 *
 * On exit every input buffer is unchanged and both outputs are fully
 * written.  The routine is built for K = 2; sizes it cannot run are
 * answered with NaN outputs (see src/driver/ridge_moe_em.cpp).
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#if defined(__GNUC__)
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUORVANE_EXPORT void Ridge_MOE_EM(const double *y, const double *x,
                                  const int *dims,
                                  const double *gate_icpt_init,
                                  const double *gate_coef_init,
                                  const double *beta1_init,
                                  const double *beta2_init,
                                  const double *sigma_init,
                                  const double *lambda, const double *tol,
                                  double *out_gate_coef, double *out_beta);

#ifdef __cplusplus
}
#endif

#endif
