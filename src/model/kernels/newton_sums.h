// One block's share of the gate's Newton sums, for the unrolled kernels of
// the E-step (resp.cpp) and the gate's trials (gate_trial.cpp).
#ifndef QUORVANE_MODEL_KERNELS_NEWTON_SUMS_H
#define QUORVANE_MODEL_KERNELS_NEWTON_SUMS_H

#include <cstddef>
#include <utility>

#include "model/kernels/cross_products.h"
#include "model/kernels/row_dots.h"

namespace quorvane {
namespace gate_sums {

// The Hessian's running sums are kept transposed, columns
// cross::column_stride<V, P1> apart; callers size hess_t as
// P1 * column_stride and untranspose with finish().

// The per-observation factors of one block's Newton terms: q_i, 1 - q_i and
// r_i - q_i at entry c of q, omq and rmq (the last entries padding for
// splat_at).
struct Staged {
    double q[cross::kStaged] = {}, omq[cross::kStaged] = {}, rmq[cross::kStaged] = {};

    // Entry c from q_c and r_c.
    QUORVANE_INLINE void set(std::size_t c, double qc, double rc)
    {
        q[c] = qc;
        omq[c] = 1.0 - qc;
        rmq[c] = rc - qc;
    }

    // Entries c .. c+W-1, lane by lane (the same operations).
    template <class V>
    QUORVANE_INLINE void set(std::size_t c, const V &qv, const V &rv)
    {
        V one;
        cross::splat<V>(one, 1.0);
        const V w = one - qv, d = rv - qv;
        __builtin_memcpy(q + c, &qv, sizeof qv);
        __builtin_memcpy(omq + c, &w, sizeof w);
        __builtin_memcpy(rmq + c, &d, sizeof d);
    }

    // The row factors (d_ia * q_i) * (1 - q_i) of these observations.
    cross::GateFactor factor() const { return cross::GateFactor{q, omq}; }
};

// Staged for K = 2 and class 0 (q_i = prob[i][0], r_i = resp[i][0]) for
// the m rows from i0, W rows at a time.
template <class V>
QUORVANE_INLINE void stage_two(const double *prob, const double *resp, std::size_t i0,
                               std::size_t m, Staged &s)
{
    constexpr std::size_t W = cross::lanes<V>;
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        V qv, q1, rv, r1;
        rows::deinterleave<V>(prob + 2 * (i0 + c), qv, q1);
        rows::deinterleave<V>(resp + 2 * (i0 + c), rv, r1);
        s.set<V>(c, qv, rv);
    }
    for (; c < m; ++c) s.set(c, prob[2 * (i0 + c)], resp[2 * (i0 + c)]);
}

// One observation's design vectors dv of the row at d (see cross::Rows):
// g[i] gains dv[i] * rv, and t[i] = (dv[i] * qv) * wv are its row factors.
template <class V, class D, std::size_t... I>
QUORVANE_INLINE void gradient_terms(V *g, V *t, const double *d, const V &qv, const V &wv,
                                    const V &rv, std::index_sequence<I...>)
{
    V dv[sizeof...(I)];
    (D::template vec<V>(dv[I], d, cross::lanes<V> * I), ...);
    ((g[I] = g[I] + dv[I] * rv), ...);
    ((t[I] = (dv[I] * qv) * wv), ...);
}

// add_block for small designs: every running sum fits in registers at
// once, so one loop over the block carries the gradient and every column
// B of the Hessian.
template <class V, std::size_t P1, std::size_t... B>
QUORVANE_INLINE void add_block_registers(const double *xblk, std::size_t m, const Staged &s,
                                         double *grad, double *hess_t, std::index_sequence<B...>)
{
    using D = cross::Rows<P1, true>;
    constexpr std::size_t NT = cross::vectors<V, P1>;
    using Vectors = cross::Steps<NT>;
    V g[NT], h[P1][NT];
    cross::load_vectors<V, P1>(g, grad, Vectors());
    constexpr std::size_t LS = cross::column_stride<V, P1>;
    (cross::load_vectors<V, LS>(h[B], hess_t + B * LS, Vectors()), ...);
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = xblk + c * D::stride;
        V qv, wv, rv;
        cross::splat_at<V>(qv, s.q + c);
        cross::splat_at<V>(wv, s.omq + c);
        cross::splat_at<V>(rv, s.rmq + c);
        V t[NT];
        gradient_terms<V, D>(g, t, d, qv, wv, rv, Vectors());
        // Column 0 of the design is the intercept's 1.0.
        (cross::column_terms<V, P1, false, true, B>(h[B], t, d), ...);
    }
    cross::store_vectors<V, P1>(grad, g, Vectors());
    (cross::store_vectors<V, LS>(hess_t + B * LS, h[B], Vectors()), ...);
}

// Whether add_block keeps every running sum in registers: the gradient, P1
// columns and one row's factors, NT vectors each, fit cross::kTileRegisters.
template <class V, std::size_t P1>
constexpr bool in_registers = (P1 + 2) * cross::vectors<V, P1> <= cross::kTileRegisters;

// add_block for longer designs: the row factors of kStage observations are
// formed once, and the gradient's terms with them from the same design
// vectors (its sums stay in registers across the sub-block, or ride in the
// factors, see grad_in_lanes), then each tile of columns passes over the
// factors (cross::column_tiles).
template <class V, std::size_t P1, std::size_t... I>
QUORVANE_INLINE void staged_terms(V *g, V *t, const double *d, const V &qv, const V &wv,
                                  const V &rv, std::index_sequence<I...> idx)
{
    gradient_terms<V, cross::Rows<P1, true>>(g, t, d, qv, wv, rv, idx);
}

// Whether the staged kernel sums the gradient in lane P1 of the Hessian's
// columns: where P1 is not a whole number of vectors, lane P1 of the row
// factors' last vector is spare, and set to r_i - q_i it makes column b's
// lane P1 gain (r_i - q_i) * d_ib, the gradient's own term (the product of
// the same two numbers), in observation order from the same 0.0.  That
// saves the gradient's NT multiplications and additions a row.
template <class V, std::size_t P1>
constexpr bool grad_in_lanes = !in_registers<V, P1> && P1 % cross::lanes<V> != 0;

// Lane L of t replaced by lane L of r.
template <class V, std::size_t L, std::size_t... I>
QUORVANE_INLINE void with_lane(V &t, const V &r, std::index_sequence<I...>)
{
    t = __builtin_shufflevector(t, r, (I == L ? cross::lanes<V> + I : I)...);
}

// One observation's row factors t[i] = (dv[i] * qv) * wv, with r_i - q_i
// (rv) in lane P1.
template <class V, std::size_t P1, std::size_t... I>
QUORVANE_INLINE void lane_terms(V *t, const double *d, const V &qv, const V &wv, const V &rv,
                                std::index_sequence<I...>)
{
    constexpr std::size_t W = cross::lanes<V>, last = sizeof...(I) - 1;
    V dv[sizeof...(I)];
    (cross::Rows<P1, true>::template vec<V>(dv[I], d, W * I), ...);
    ((t[I] = (dv[I] * qv) * wv), ...);
    with_lane<V, P1 % W>(t[last], rv, cross::Steps<W>());
}

template <class V, std::size_t P1>
QUORVANE_INLINE void add_block_staged(const double *xblk, std::size_t m, const Staged &s,
                                      double *grad, double *hess_t)
{
    using D = cross::Rows<P1, true>;
    constexpr std::size_t NT = cross::vectors<V, P1>;
    using Vectors = cross::Steps<NT>;
    V t[cross::kStage][NT];
    V g[NT];
    if constexpr (!grad_in_lanes<V, P1>) cross::load_vectors<V, P1>(g, grad, Vectors());
    for (std::size_t s0 = 0; s0 < m; s0 += cross::kStage) {
        const std::size_t ms = m - s0 < cross::kStage ? m - s0 : cross::kStage;
        const double *sb = xblk + s0 * D::stride;
        for (std::size_t c = 0; c < ms; ++c) {
            V qv, wv, rv;
            cross::splat_at<V>(qv, s.q + s0 + c);
            cross::splat_at<V>(wv, s.omq + s0 + c);
            cross::splat_at<V>(rv, s.rmq + s0 + c);
            if constexpr (grad_in_lanes<V, P1>)
                lane_terms<V, P1>(t[c], sb + c * D::stride, qv, wv, rv, Vectors());
            else
                staged_terms<V, P1>(g, t[c], sb + c * D::stride, qv, wv, rv, Vectors());
        }
        cross::column_tiles<V, P1, false, true, NT, cross::column_stride<V, P1>>(sb, ms, t, hess_t);
    }
    if constexpr (!grad_in_lanes<V, P1>) cross::store_vectors<V, P1>(grad, g, Vectors());
}

// For the m design rows d_i = (1, x_i) of the covariate rows at xblk (row
// length P1 - 1), with q_i, 1 - q_i and r_i - q_i staged in s:
//   grad[a]   += (r_i - q_i) * d_ia
//   hess_t[b][a] += ((d_ia * q_i) * (1 - q_i)) * d_ib    (hess, transposed)
// each in observation order; the gradient's sums may be kept in hess_t
// instead (grad_in_lanes), so finish() gives both.
template <class V, std::size_t P1>
QUORVANE_INLINE void add_block(const double *xblk, std::size_t m, const Staged &s, double *grad,
                               double *hess_t)
{
    if constexpr (in_registers<V, P1>) {
        add_block_registers<V, P1>(xblk, m, s, grad, hess_t, cross::Steps<P1>());
    } else {
        add_block_staged<V, P1>(xblk, m, s, grad, hess_t);
    }
}

// hess[a][b] = hess_t[b][a] (hess_t's columns column_stride apart), and
// grad from hess_t where add_block kept it there.
template <class V, std::size_t P1>
inline void finish(const double *hess_t, double *grad, double *hess)
{
    constexpr std::size_t LS = cross::column_stride<V, P1>;
    for (std::size_t a = 0; a < P1; ++a)
        for (std::size_t b = 0; b < P1; ++b) hess[a * P1 + b] = hess_t[b * LS + a];
    if constexpr (grad_in_lanes<V, P1>)
        for (std::size_t b = 0; b < P1; ++b) grad[b] = hess_t[b * LS + P1];
}

}  // namespace gate_sums
}  // namespace quorvane

#endif
