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

// Blocks of rows, stage by stage (residuals, densities, normalisation), so
// that the density calls of a block are independent and overlap; wdens
// holds the residuals until their densities replace them.
constexpr std::size_t kRespBlock = 128;

void compute_resp(WorkingState &ws)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K;
    const double sigma = ws.sigma;
    for (std::size_t i0 = 0; i0 < n; i0 += kRespBlock) {
        const std::size_t i1 = i0 + kRespBlock < n ? i0 + kRespBlock : n;
        for (std::size_t i = i0; i < i1; ++i) {
            const double *xi = ws.xrow + at(i, 0, p);
            double *wd = ws.wdens + at(i, 0, K);
            for (std::size_t k = 0; k < K; ++k) {
                double mean = 0.0;
                for (std::size_t l = 0; l < p; ++l) mean = mean + xi[l] * ws.beta[at(l, k, K)];
                wd[k] = ws.y[i] - mean;
            }
        }
        for (std::size_t e = i0 * K; e < i1 * K; ++e)
            ws.wdens[e] = Rf_dnorm4(ws.wdens[e], 0.0, sigma, 0) * ws.gate_prob[e];
        for (std::size_t i = i0; i < i1; ++i) {
            const double *wd = ws.wdens + at(i, 0, K);
            double T = 0.0;
            for (std::size_t k = 0; k < K; ++k) T = T + wd[k];
            double *r = ws.resp + at(i, 0, K);
            for (std::size_t k = 0; k < K; ++k) r[k] = wd[k] / T;
        }
    }
}

}  // namespace quorvane
