/*
 * E-step of the EM fit.  For each observation i and expert k
 *
 *   mean_ik    = sum_l x[i][l] * beta[l][k]
 *   wdens[i][k] = dnorm(y_i - mean_ik; 0, sigma) * gate_prob[i][k]
 *   resp[i][k]  = wdens[i][k] / sum_k wdens[i][k]
 *
 * on the densities themselves, not their logarithms, with R's own dnorm so
 * that the result matches the host to the bit.  An observation whose
 * weighted densities all underflow gets a NaN row (0/0): the NaN reaches
 * the change measure, which ends the fit.
 */
#include "model/resp.h"

#include "model/density.h"

namespace quorvane {

void compute_resp(WorkingState &ws)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K;
    const double sigma = ws.sigma;
    for (std::size_t i = 0; i < n; ++i) {
        const double *xi = ws.xrow + at(i, 0, p);
        const double *gp = ws.gate_prob + at(i, 0, K);
        double *wd = ws.wdens + at(i, 0, K);
        double T = 0.0;
        for (std::size_t k = 0; k < K; ++k) {
            double mean = 0.0;
            for (std::size_t l = 0; l < p; ++l) mean = mean + xi[l] * ws.beta[at(l, k, K)];
            const double d = Rf_dnorm4(ws.y[i] - mean, 0.0, sigma, 0) * gp[k];
            wd[k] = d;
            T = T + d;
        }
        double *r = ws.resp + at(i, 0, K);
        for (std::size_t k = 0; k < K; ++k) r[k] = wd[k] / T;
    }
}

}  // namespace quorvane
