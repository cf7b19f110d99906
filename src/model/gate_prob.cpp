/*
 * Multinomial-logit gate with class K-1 as reference:
 *
 *   eta_ij  = (sum_l coef[l][j] * x[i][l]) + icpt[j]      j = 0 .. K-2
 *   D_i     = (sum_j exp(eta_ij)) + 1.0
 *   prob_ij = exp(eta_ij) / D_i
 *   prob_i,K-1 = 1.0 - sum_j prob_ij
 *
 * Sums start at 0.0 and run in index order; the intercept is added after
 * the dot product and the reference term 1.0 after the exponentials.  The
 * reference probability is the remainder, not 1/D, and no maximum is
 * subtracted before exp: an overflowing predictor gives Inf/Inf = NaN for
 * its class and the reference, exactly as plain arithmetic says.
 */
#include "model/gate_prob.h"

#include <cmath>

#include "model/kernels/row_dots.h"

namespace quorvane {

// Rows are done in blocks, each stage over the whole block before the next:
// the predictors, then the exponentials, then the normalisation.  The exp
// calls of a block are then independent of each other and overlap in the
// processor, where one row at a time would wait on each call in turn.  The
// block is staged in the output rows themselves; every value is computed
// exactly as above, only interleaved differently between rows.
constexpr std::size_t kGateBlock = 128;

namespace {

// K = 2, the case the entry point runs: one free class, so the loops over
// classes collapse and each stage is a plain loop over the block's rows.
// The same operations in the same order as the general loop below.
void gate_prob_two(const WorkingState &ws, double icpt0, const double *coef, double *prob)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p;
    double eb[kGateBlock];
    for (std::size_t i0 = 0; i0 < n; i0 += kGateBlock) {
        const std::size_t m = n - i0 < kGateBlock ? n - i0 : kGateBlock;
        const double *xb = ws.xrow + at(i0, 0, p);
        rows::dots_any(xb, m, p, coef, icpt0, eb);
        for (std::size_t c = 0; c < m; ++c) eb[c] = std::exp(eb[c]);
        for (std::size_t c = 0; c < m; ++c) eb[c] = eb[c] / ((0.0 + eb[c]) + 1.0);
        double *pb = prob + at(i0, 0, 2);
        for (std::size_t c = 0; c < m; ++c) {
            pb[at(c, 0, 2)] = eb[c];
            pb[at(c, 1, 2)] = 1.0 - (0.0 + eb[c]);
        }
    }
}

}  // namespace

void compute_gate_prob(const WorkingState &ws, const double *icpt, const double *coef,
                       double *prob)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K, nfree = ws.sz.nfree;
    if (K == 2) return gate_prob_two(ws, icpt[0], coef, prob);
    for (std::size_t i0 = 0; i0 < n; i0 += kGateBlock) {
        const std::size_t i1 = i0 + kGateBlock < n ? i0 + kGateBlock : n;
        for (std::size_t i = i0; i < i1; ++i) {
            const double *xi = ws.xrow + at(i, 0, p);
            double *pr = prob + at(i, 0, K);
            for (std::size_t j = 0; j < nfree; ++j) {
                double eta = 0.0;
                for (std::size_t l = 0; l < p; ++l) eta = eta + coef[at(l, j, nfree)] * xi[l];
                pr[j] = eta + icpt[j];
            }
        }
        for (std::size_t i = i0; i < i1; ++i) {
            double *pr = prob + at(i, 0, K);
            for (std::size_t j = 0; j < nfree; ++j) pr[j] = std::exp(pr[j]);
        }
        for (std::size_t i = i0; i < i1; ++i) {
            double *pr = prob + at(i, 0, K);
            double S = 0.0;
            for (std::size_t j = 0; j < nfree; ++j) S = S + pr[j];
            const double D = S + 1.0;
            double acc = 0.0;
            for (std::size_t j = 0; j < nfree; ++j) {
                pr[j] = pr[j] / D;
                acc = acc + pr[j];
            }
            pr[K - 1] = 1.0 - acc;
        }
    }
}

}  // namespace quorvane
