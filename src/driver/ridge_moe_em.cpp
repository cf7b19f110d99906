/*
 * The exported entry point.  Reads every scalar first, obtains the working
 * state, runs the fit and writes the two outputs last.
 *
 * Sizes the fit cannot run are answered without reading any input array:
 *   p < 1                  nothing is written (both outputs are empty);
 *   n < 0, K < 1 or K > 2  every existing output element is NaN (starting
 *                          values exist for two experts only);
 *   storage unobtainable   the same NaN outputs.
 * Nothing is thrown, printed or aborted across this boundary.
 */
#include "quorvane.h"

#include <cstddef>
#include <limits>

#include "driver/em_loop.h"
#include "driver/entry.h"
#include "driver/working_state.h"

namespace {

void write_nan_outputs(int p, int K, double *out_gate_coef, double *out_beta)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t np = static_cast<std::size_t>(p);
    for (std::size_t j = 0; j < np; ++j) out_gate_coef[j] = nan;
    if (K >= 1) {
        const std::size_t nb = np * static_cast<std::size_t>(K);
        for (std::size_t e = 0; e < nb; ++e) out_beta[e] = nan;
    }
}

}  // namespace

namespace quorvane {

void ridge_moe_em(const double *y, const double *x, const int *dims, const double *gate_icpt_init,
                  const double *gate_coef_init, const double *beta1_init, const double *beta2_init,
                  const double *sigma_init, const double *lambda, const double *tol,
                  double *out_gate_coef, double *out_beta, Kernels kernels)
{
    CallArgs args;
    args.n = dims[0];
    args.p = dims[1];
    args.K = dims[5];
    args.maxit = dims[6];
    args.maxit_inner = dims[7];
    args.tol = *tol;
    args.sigma_init = *sigma_init;
    args.lambda = *lambda;
    args.y = y;
    args.x = x;
    args.gate_icpt_init = gate_icpt_init;
    args.gate_coef_init = gate_coef_init;
    args.beta1_init = beta1_init;
    args.beta2_init = beta2_init;
    args.kernels = kernels;

    if (args.p < 1) return;
    if (args.n >= 0 && args.K >= 1 && args.K <= 2) {
        try {
            WorkingState ws;
            if (init_working_state(ws, args)) {
                run_em(ws, out_gate_coef, out_beta);
                return;
            }
        } catch (...) {
            // Nothing in the fit throws; this keeps it so for R.
        }
    }
    write_nan_outputs(args.p, args.K, out_gate_coef, out_beta);
}

}  // namespace quorvane

extern "C" void Ridge_MOE_EM(const double *y, const double *x, const int *dims,
                             const double *gate_icpt_init, const double *gate_coef_init,
                             const double *beta1_init, const double *beta2_init,
                             const double *sigma_init, const double *lambda, const double *tol,
                             double *out_gate_coef, double *out_beta)
{
    quorvane::ridge_moe_em(y, x, dims, gate_icpt_init, gate_coef_init, beta1_init, beta2_init,
                           sigma_init, lambda, tol, out_gate_coef, out_beta,
                           quorvane::Kernels::best);
}
