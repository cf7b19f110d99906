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

namespace quorvane {

void compute_gate_prob(const WorkingState &ws, const double *icpt, const double *coef,
                       double *prob)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K, nfree = ws.sz.nfree;
    for (std::size_t i = 0; i < n; ++i) {
        const double *xi = ws.xrow + at(i, 0, p);
        double *pr = prob + at(i, 0, K);
        double S = 0.0;
        for (std::size_t j = 0; j < nfree; ++j) {
            double eta = 0.0;
            for (std::size_t l = 0; l < p; ++l) eta = eta + coef[at(l, j, nfree)] * xi[l];
            eta = eta + icpt[j];
            const double e = std::exp(eta);
            pr[j] = e;  // held here until D is known
            S = S + e;
        }
        const double D = S + 1.0;
        double acc = 0.0;
        for (std::size_t j = 0; j < nfree; ++j) {
            pr[j] = pr[j] / D;
            acc = acc + pr[j];
        }
        pr[K - 1] = 1.0 - acc;
    }
}

}  // namespace quorvane
