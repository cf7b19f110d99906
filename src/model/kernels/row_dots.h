// Dot products of covariate rows with fixed weights, several rows side by
// side: W rows of a block are transposed into W-lane columns, so that lane
// c of every vector belongs to row c and each row's sum is its own chain,
// from 0.0 over the entries in increasing order, exactly as the scalar
// loop  s = 0.0; for l: s = s + w[l] * x[c][l].  Used by the gate's
// predictors (gate_trial.cpp), the E-step (resp.cpp) and the update of
// sigma (sigma_terms.h).  Rows of any length take dots_any, the same sums
// in scalar arithmetic, several rows' chains side by side (gate_prob.cpp).
#ifndef QUORVANE_MODEL_KERNELS_ROW_DOTS_H
#define QUORVANE_MODEL_KERNELS_ROW_DOTS_H

#include <cstddef>
#include <utility>

#include "model/kernels/cross_products.h"

namespace quorvane {
namespace rows {

// Entries b .. b+W-1 of W rows of a row-major block (row length L) turned
// into W-lane columns col[b] .. col[b+W-1]: col[l] holds entry l of rows
// 0 .. W-1.
template <class V, std::size_t L>
QUORVANE_INLINE void transpose_group(const double *rows, V *col, std::size_t b)
{
    if constexpr (cross::lanes<V> == 2) {
        V r0, r1;
        cross::load_row<V>(r0, rows, b);
        cross::load_row<V>(r1, rows + L, b);
        col[b] = __builtin_shufflevector(r0, r1, 0, 2);
        col[b + 1] = __builtin_shufflevector(r0, r1, 1, 3);
    } else {
        V r0, r1, r2, r3;
        cross::load_row<V>(r0, rows, b);
        cross::load_row<V>(r1, rows + L, b);
        cross::load_row<V>(r2, rows + 2 * L, b);
        cross::load_row<V>(r3, rows + 3 * L, b);
        const V t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
        const V t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const V t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const V t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        col[b] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        col[b + 1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        col[b + 2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        col[b + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

template <class V, std::size_t L, std::size_t... G>
QUORVANE_INLINE void transpose_groups(const double *rows, V *col, std::index_sequence<G...>)
{
    (transpose_group<V, L>(rows, col, cross::lanes<V> * G), ...);
}

// Columns of a group of W rows of length L; lanes from past a row's end are
// never used.
template <class V, std::size_t L>
struct Columns {
    static constexpr std::size_t W = cross::lanes<V>;
    V col[(L + W - 1) / W * W];
};

// The W rows at `rows` (row length L) as columns.  Rows are read
// whole-vector, so the caller keeps the W rows inside the array plus its
// padding (xrow's kRowPad).
template <class V, std::size_t L>
QUORVANE_INLINE void transpose(const double *rows, Columns<V, L> &c)
{
    constexpr std::size_t W = cross::lanes<V>;
    transpose_groups<V, L>(rows, c.col, cross::Steps<(L + W - 1) / W>());
}

template <class V, bool RowFirst, std::size_t... I>
QUORVANE_INLINE void dot_terms(V &s, const double *w, const V *col, std::index_sequence<I...>)
{
    V wl[sizeof...(I)];
    (cross::splat_at<V>(wl[I], w + I), ...);
    if constexpr (RowFirst) {
        ((s = s + col[I] * wl[I]), ...);
    } else {
        ((s = s + wl[I] * col[I]), ...);
    }
}

// s = sum_l w[l] * col[l] from 0.0, l = 0 .. L-1 in this order, each lane
// its own row; with RowFirst each product is written x[c][l] * w[l], as
// the scalar loop that it replaces writes it.  w has L + 4 entries, the
// last 4 padding for splat_at.
template <class V, std::size_t L, bool RowFirst = false>
QUORVANE_INLINE void dot(V &s, const double *w, const Columns<V, L> &c)
{
    cross::splat<V>(s, 0.0);
    dot_terms<V, RowFirst>(s, w, c.col, cross::Steps<L>());
}

// The same sum for one row x of length L, in scalar arithmetic.
template <std::size_t L, bool RowFirst = false>
QUORVANE_INLINE double dot_one(const double *w, const double *x)
{
    double s = 0.0;
    for (std::size_t l = 0; l < L; ++l) s = RowFirst ? s + x[l] * w[l] : s + w[l] * x[l];
    return s;
}

// out[c] = (sum_l w[l] * x[c][l]) + add for the m rows of length L at blk:
// each sum from 0.0 over l in increasing order, then add; W rows at a time
// with one row's sum to a lane (then the last m mod W rows one by one, the
// same operations).  w has L + 4 entries, the last 4 padding for splat_at.
template <class V, std::size_t L>
QUORVANE_INLINE void dots(const double *blk, std::size_t m, const double *w, double add,
                          double *out)
{
    constexpr std::size_t W = cross::lanes<V>;
    V addv;
    cross::splat<V>(addv, add);
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        Columns<V, L> cols;
        transpose<V, L>(blk + c * L, cols);
        V s;
        dot<V, L>(s, w, cols);
        s = s + addv;
        __builtin_memcpy(out + c, &s, sizeof s);
    }
    for (; c < m; ++c) out[c] = dot_one<L>(w, blk + c * L) + add;
}

// Rows whose sums dots_any takes side by side.
constexpr std::size_t kSideBySide = 8;

// The sums of dots_any for kSideBySide rows of length p at xb, one scalar
// chain each.  The loop over the rows is written out, so the running sums
// are array elements at constant indices, held in registers at -O2 as well
// as at -O3 (a loop over r left them in memory at -O2, each addition
// waiting on the store of the one before).
template <std::size_t... R>
inline void dots_side_by_side(const double *xb, std::size_t p, const double *w, double add,
                              double *out, std::index_sequence<R...>)
{
    double s[] = {(static_cast<void>(R), 0.0)...};
    for (std::size_t l = 0; l < p; ++l) ((s[R] = s[R] + w[l] * xb[R * p + l]), ...);
    ((out[R] = s[R] + add), ...);
}

// dots for rows of any length p, in scalar arithmetic: each row's sum is a
// chain of dependent additions, and kSideBySide rows' chains side by side
// keep the adders busy, each sum still over l in increasing order.
inline void dots_any(const double *blk, std::size_t m, std::size_t p, const double *w, double add,
                     double *out)
{
    std::size_t c = 0;
    for (; c + kSideBySide <= m; c += kSideBySide)
        dots_side_by_side(blk + c * p, p, w, add, out + c, std::make_index_sequence<kSideBySide>());
    for (; c < m; ++c) {
        double s = 0.0;
        for (std::size_t l = 0; l < p; ++l) s = s + w[l] * blk[c * p + l];
        out[c] = s + add;
    }
}

// Lanes of two vectors a = (a_0 ..), b = (b_0 ..) interleaved into the
// 2W doubles at out: a_0, b_0, a_1, b_1, ... (two columns of an n x 2
// array), and back.
template <class V>
QUORVANE_INLINE void interleave(double *out, const V &a, const V &b)
{
    if constexpr (cross::lanes<V> == 2) {
        const V lo = __builtin_shufflevector(a, b, 0, 2);
        const V hi = __builtin_shufflevector(a, b, 1, 3);
        __builtin_memcpy(out, &lo, sizeof lo);
        __builtin_memcpy(out + 2, &hi, sizeof hi);
    } else {
        const V lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const V hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        __builtin_memcpy(out, &lo, sizeof lo);
        __builtin_memcpy(out + 4, &hi, sizeof hi);
    }
}

template <class V>
QUORVANE_INLINE void deinterleave(const double *in, V &a, V &b)
{
    V lo, hi;
    __builtin_memcpy(&lo, in, sizeof lo);
    __builtin_memcpy(&hi, in + cross::lanes<V>, sizeof hi);
    if constexpr (cross::lanes<V> == 2) {
        a = __builtin_shufflevector(lo, hi, 0, 2);
        b = __builtin_shufflevector(lo, hi, 1, 3);
    } else {
        a = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        b = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    }
}

// Two experts' coefficient columns of a P x 2 array (beta[l][k]), padded
// for splat_at.
template <std::size_t P>
struct TwoColumns {
    double c0[P + 4] = {}, c1[P + 4] = {};
    explicit TwoColumns(const double *beta)
    {
        for (std::size_t l = 0; l < P; ++l) {
            c0[l] = beta[2 * l];
            c1[l] = beta[2 * l + 1];
        }
    }
};

// Both experts' residuals r_k = y_c - sum_l x[c][l] * beta[l][k] of the W
// rows from c of the block at xb (row length P) and yb, one row to a lane;
// each product written x * beta, as the scalar loops write it.
template <class V, std::size_t P>
QUORVANE_INLINE void residuals(V &r0, V &r1, const double *xb, const double *yb, std::size_t c,
                               const TwoColumns<P> &b)
{
    Columns<V, P> cols;
    transpose<V, P>(xb + c * P, cols);
    V m0, m1, yv;
    dot<V, P, true>(m0, b.c0, cols);
    dot<V, P, true>(m1, b.c1, cols);
    __builtin_memcpy(&yv, yb + c, sizeof yv);
    r0 = yv - m0;
    r1 = yv - m1;
}

// The same for row c alone, in scalar arithmetic.
template <std::size_t P>
QUORVANE_INLINE void residuals_one(double &r0, double &r1, const double *xb, const double *yb,
                                   std::size_t c, const TwoColumns<P> &b)
{
    r0 = yb[c] - dot_one<P, true>(b.c0, xb + c * P);
    r1 = yb[c] - dot_one<P, true>(b.c1, xb + c * P);
}

// resp[c][k] = wd[c][k] / T_c with T_c = (0.0 + wd[c][0]) + wd[c][1], for
// the m rows of the n x 2 arrays at wd and resp: W rows at a time, then
// one by one (the same operations).
template <class V>
QUORVANE_INLINE void normalise_two(const double *wd, std::size_t m, double *resp)
{
    constexpr std::size_t W = cross::lanes<V>;
    V zero;
    cross::splat<V>(zero, 0.0);
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        V a, b;
        deinterleave<V>(wd + 2 * c, a, b);
        const V T = (zero + a) + b;
        interleave<V>(resp + 2 * c, a / T, b / T);
    }
    for (; c < m; ++c) {
        const double T = (0.0 + wd[2 * c]) + wd[2 * c + 1];
        resp[2 * c] = wd[2 * c] / T;
        resp[2 * c + 1] = wd[2 * c + 1] / T;
    }
}

}  // namespace rows
}  // namespace quorvane

#endif
