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
#include "model/kernels/dispatch.h"
#include "model/kernels/newton_sums.h"
#include "model/kernels/row_dots.h"

namespace quorvane {

// Blocks of rows, stage by stage (residuals, densities, normalisation), so
// that the density calls of a block are independent and overlap; wdens
// holds the residuals until their densities replace them.
constexpr std::size_t kRespBlock = 128;

namespace {

// Two experts and the usual small designs (p = P): the same operations as
// the general loop below, each row's own, with W rows side by side in the
// lanes of a vector wherever no call is made: the means (kernels/row_dots.h), the
// residuals, and the normalisation T = (0.0 + wd_0) + wd_1, resp_k =
// wd_k / T.
struct RespTwo {
    template <class V, std::size_t P>
    static QUORVANE_INLINE void run(WorkingState &ws, Along *&newton);
};

template <class V, std::size_t P>
void RespTwo::run(WorkingState &ws, Along *&along)
{
    constexpr std::size_t W = cross::lanes<V>;
    const std::size_t n = ws.sz.n;
    const double sigma = ws.sigma;
    const rows::TwoColumns<P> beta(ws.beta);

    // The gate's Newton sums, when they are taken along (design rows of
    // length P + 1 within the unrolled kernels).
    constexpr std::size_t P1 = P + 1 <= dispatch::kMaxFixed ? P + 1 : 1;
    const bool newton = P1 == P + 1 && along != nullptr && along->want;
    gate_sums::Staged staged;
    // gate_hess, transposed while it is summed, its columns a whole number
    // of vectors apart (kernels/newton_sums.h).
    constexpr std::size_t LS = cross::column_stride<V, P1>;
    double hess_t[P1 * LS] = {};
    if (newton)
        for (std::size_t a = 0; a < P1; ++a) ws.gate_grad[a] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += kRespBlock) {
        const std::size_t m = n - i0 < kRespBlock ? n - i0 : kRespBlock;
        const double *xb = ws.xrow + at(i0, 0, P);
        const double *yb = ws.y + i0;
        double *wd = ws.wdens + at(i0, 0, 2);
        std::size_t c = 0;
        for (; c + W <= m; c += W) {
            V r0, r1;
            rows::residuals<V, P>(r0, r1, xb, yb, c, beta);
            rows::interleave<V>(wd + at(c, 0, 2), r0, r1);
        }
        for (; c < m; ++c)
            rows::residuals_one<P>(wd[at(c, 0, 2)], wd[at(c, 1, 2)], xb, yb, c, beta);
        const double *gp = ws.gate_prob + at(i0, 0, 2);
        for (std::size_t e = 0; e < 2 * m; ++e) wd[e] = Rf_dnorm4(wd[e], 0.0, sigma, 0) * gp[e];
        rows::normalise_two<V>(wd, m, ws.resp + at(i0, 0, 2));
        if constexpr (P1 == P + 1) {
            if (newton) {
                gate_sums::stage_two<V>(ws.gate_prob, ws.resp, i0, m, staged);
                gate_sums::add_block<V, P1>(xb, m, staged, ws.gate_grad, hess_t);
            }
        }
    }
    if (newton) {
        gate_sums::finish<V, P1>(hess_t, ws.gate_grad, ws.gate_hess);
        along->have = true;
    }
}

}  // namespace

void compute_resp(WorkingState &ws, Along *newton)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K;
    if (K == 2 && dispatch::run_unrolled<RespTwo, 1>(ws, p, ws, newton)) return;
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
