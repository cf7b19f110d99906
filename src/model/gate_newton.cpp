/*
 * The sums behind the gate's Newton step for free class j, with
 * q_i = gate_prob[i][j], r_i = resp[i][j] and the design row
 * d_i = (1, xrow[i]):
 *
 *   grad[a]    = sum_i (r_i - q_i) * d_ia
 *   hess[a][b] = sum_i ((d_ia * q_i) * (1 - q_i)) * d_ib
 *
 * Every entry starts at 0.0 and adds its own terms in observation order.
 * One sweep over the observations serves all entries: the tiled kernels
 * (kernels/tiled_sums.h), which form (d_ia * q_i) * (1 - q_i) once per
 * row a and observation, and designs too long for their scratch the plain
 * loop at the end.  For two classes and the short designs of the blocked
 * kernels (kernels/newton_sums.h) the sums are taken elsewhere: the first
 * of a pass by the E-step (resp.cpp), the later ones by the trials
 * (gate_trial.cpp); every way gives the same bits.
 */
#include "model/gate_newton.h"

#include <utility>

#include "model/kernels/cross_products.h"
#include "model/kernels/dispatch.h"
#include "model/kernels/tiled_sums.h"

namespace quorvane {

namespace {

// The sums by the tiled kernels, for any p + 1 whose panels fit their
// scratch.
struct TiledNewtonSums {
    template <class V>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t j, double *grad,
                                    double *hess)
    {
        tiled::NewtonShape shape{ws.xrow, ws.gate_prob, ws.resp, ws.sz.p, ws.sz.K, j};
        tiled::sums<V>(shape, ws.sz.n, grad, hess);
    }
};

void newton_sums_any(const WorkingState &ws, std::size_t j, double *__restrict grad,
                     double *__restrict hess)
{
    const std::size_t n = ws.sz.n, K = ws.sz.K, p = ws.sz.p, p1 = p + 1;
    for (std::size_t a = 0; a < p1; ++a) {
        grad[a] = 0.0;
        for (std::size_t b = 0; b < p1; ++b) hess[at(a, b, p1)] = 0.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double *__restrict x = ws.xrow + at(i, 0, p);
        const double q = ws.gate_prob[at(i, j, K)];
        const double gr = ws.resp[at(i, j, K)] - q;
        const double omq = 1.0 - q;
        for (std::size_t a = 0; a < p1; ++a) {
            const double da = a == 0 ? 1.0 : x[a - 1];
            grad[a] = grad[a] + gr * da;
            const double t = (da * q) * omq;
            double *__restrict row = hess + at(a, 0, p1);
            row[0] = row[0] + t * 1.0;
            for (std::size_t b = 1; b < p1; ++b) row[b] = row[b] + t * x[b - 1];
        }
    }
}

}  // namespace

void newton_sums(const WorkingState &ws, std::size_t j, double *grad, double *hess)
{
    const std::size_t p1 = ws.sz.p + 1;
    // For two classes and the short designs the E-step takes these sums
    // along (resp.h); here the tiled kernels serve every length they fit.
    if (tiled::fits(p1)) {
        dispatch::run_any_length<TiledNewtonSums>(ws, ws, j, grad, hess);
    } else {
        newton_sums_any(ws, j, grad, hess);
    }
}

}  // namespace quorvane
