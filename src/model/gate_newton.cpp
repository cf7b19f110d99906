/*
 * The sums behind the gate's Newton step for free class j, with
 * q_i = gate_prob[i][j], r_i = resp[i][j] and the design row
 * d_i = (1, xrow[i]):
 *
 *   grad[a]    = sum_i (r_i - q_i) * d_ia
 *   hess[a][b] = sum_i ((d_ia * q_i) * (1 - q_i)) * d_ib
 *
 * Every entry starts at 0.0 and adds its own terms in observation order.
 * One sweep over the observations serves all entries: blocks of rows whose
 * q_i, 1 - q_i and r_i - q_i are staged once, then the blocked kernels of
 * cross_products.h, in which (d_ia * q_i) * (1 - q_i) is formed once per
 * row a and observation.  Designs longer than the unrolled kernels take the
 * tiled kernels of tiled_sums.h, which form it once per row a and
 * observation too, and designs too long for their scratch the plain loop
 * at the end.
 */
#include "model/gate_newton.h"

#include <utility>

#include "model/cross_products.h"
#include "model/dispatch.h"
#include "model/gate_newton_kernel.h"
#include "model/tiled_sums.h"

namespace quorvane {

namespace {

// The sums by the kernels unrolled for p + 1 = P1.
struct NewtonSums {
    template <class V, std::size_t P1>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t j, double *grad,
                                    double *hess);
};

template <class V, std::size_t P1>
void NewtonSums::run(const WorkingState &ws, std::size_t j, double *grad, double *hess)
{
    const std::size_t n = ws.sz.n, K = ws.sz.K;
    double qb[cross::kStaged] = {}, wb[cross::kStaged] = {}, rb[cross::kStaged] = {};
    // hess, transposed while it is summed (padded as in resp.cpp)
    double hess_t[P1 * P1 + 4] = {};

    for (std::size_t a = 0; a < P1; ++a) grad[a] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        if (K == 2) {
            gate_sums::stage_two<V>(ws.gate_prob, ws.resp, i0, m, qb, wb, rb);
        } else {
            gate_sums::stage(ws.gate_prob, ws.resp, K, j, i0, m, qb, wb, rb);
        }
        gate_sums::add_block<V, P1>(ws.xrow + i0 * (P1 - 1), m, qb, wb, rb, grad, hess_t);
    }
    gate_sums::untranspose<P1>(hess_t, hess);
}

// The sums by the tiled kernels, for any p + 1 whose panels fit their
// scratch.
struct TiledNewtonSums {
    template <class V>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t j, double *grad,
                                    double *hess)
    {
        tiled::gate_newton<V>(ws.xrow, ws.gate_prob, ws.resp, ws.sz.n, ws.sz.p + 1, ws.sz.K, j,
                              grad, hess);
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
    if (dispatch::run_unrolled<NewtonSums, 2>(ws, p1, ws, j, grad, hess)) return;
    if (tiled::fits(p1)) {
        dispatch::run_any_length<TiledNewtonSums>(ws, ws, j, grad, hess);
    } else {
        newton_sums_any(ws, j, grad, hess);
    }
}

}  // namespace quorvane
