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
 * plain loop at the end.
 */
#include "model/gate_newton.h"

#include <utility>

#include "model/cross_products.h"
#include "model/gate_newton_kernel.h"
#include "model/tiled_sums.h"

namespace quorvane {

namespace {

template <class V, std::size_t P1>
QUORVANE_INLINE void newton_sums_fixed(const WorkingState &ws, std::size_t j, double *grad,
                                       double *hess)
{
    const std::size_t n = ws.sz.n, K = ws.sz.K;
    double qb[cross::kStaged] = {}, wb[cross::kStaged] = {}, rb[cross::kStaged] = {};
    double hess_t[P1 * P1] = {};  // hess, transposed while it is summed

    for (std::size_t a = 0; a < P1; ++a) grad[a] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        gate_sums::stage(ws.gate_prob, ws.resp, K, j, i0, m, qb, wb, rb);
        gate_sums::add_block<V, P1>(ws.xrow + i0 * (P1 - 1), m, qb, wb, rb, grad, hess_t);
    }
    gate_sums::untranspose<P1>(hess_t, hess);
}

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

// p + 1 = 2 .. kMaxFixed unrolled with vectors V; false for any other size.
template <class V, std::size_t... L>
QUORVANE_INLINE bool sums_fixed(std::size_t p1, const WorkingState &ws, std::size_t j,
                                double *grad, double *hess, std::index_sequence<L...>)
{
    return ((p1 == L + 2 ? (newton_sums_fixed<V, L + 2>(ws, j, grad, hess), true) : false) || ...);
}

constexpr auto kFixedSizes = std::make_index_sequence<cross::kMaxFixed - 1>();

// Longer designs take the tiled kernels while a row's panels fit their
// scratch; false beyond.
template <class V>
QUORVANE_INLINE bool sums_tiled(std::size_t p1, const WorkingState &ws, std::size_t j,
                                double *grad, double *hess)
{
    if (tiled::block_rows<V>(p1) == 0) return false;
    tiled::gate_newton<V>(ws.xrow, ws.gate_prob, ws.resp, ws.sz.n, p1, ws.sz.K, j, grad, hess);
    return true;
}

template <class V>
QUORVANE_INLINE bool sums_vector(std::size_t p1, const WorkingState &ws, std::size_t j,
                                 double *grad, double *hess)
{
    return sums_fixed<V>(p1, ws, j, grad, hess, kFixedSizes) || sums_tiled<V>(p1, ws, j, grad, hess);
}

#if QUORVANE_HAVE_AVX2_CLONE
QUORVANE_AVX2 bool sums_vector_avx2(std::size_t p1, const WorkingState &ws, std::size_t j,
                                    double *grad, double *hess)
{
    return sums_vector<cross::v4d>(p1, ws, j, grad, hess);
}
#endif

}  // namespace

void newton_sums(const WorkingState &ws, std::size_t j, double *grad, double *hess)
{
    const std::size_t p1 = ws.sz.p + 1;
#if QUORVANE_HAVE_AVX2_CLONE
    if (cross::have_avx2()) {
        if (!sums_vector_avx2(p1, ws, j, grad, hess)) newton_sums_any(ws, j, grad, hess);
        return;
    }
#endif
    if (!sums_vector<cross::v2d>(p1, ws, j, grad, hess)) newton_sums_any(ws, j, grad, hess);
}

}  // namespace quorvane
