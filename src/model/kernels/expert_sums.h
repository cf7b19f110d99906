// The experts' sums of the weighted normal equations (experts.cpp) by the
// kernels unrolled for p = P: every entry from 0.0 in observation order,
//
//   rhs[j]    = sum_i (x_ij * w_i) * y_i
//   mat[j][l] = sum_i (x_ij * w_i) * x_il     (l >= j)
//
// with w_i = resp[i][k] and the row factors x_ij * w_i formed once per
// observation (cross::WeightFactor).
#ifndef QUORVANE_MODEL_KERNELS_EXPERT_SUMS_H
#define QUORVANE_MODEL_KERNELS_EXPERT_SUMS_H

#include <cstddef>
#include <utility>

#include "driver/working_state.h"
#include "model/kernels/cross_products.h"
#include "model/kernels/row_dots.h"

namespace quorvane {
namespace expert {

using cross::WeightFactor;

// Expert k's sums (resp is n x K, xrow n x P); mat's upper triangle only.
template <class V, std::size_t P>
QUORVANE_INLINE void one(const double *xrow, const double *resp, const double *y, std::size_t n,
                         std::size_t K, std::size_t k, double *rhs, double *mat)
{
    double wb[cross::kStaged] = {}, yb[cross::kStaged] = {};
    // mat, transposed while it is summed (padded for whole-vector loads)
    double mat_t[P * P + 4] = {};
    for (std::size_t j = 0; j < P; ++j) rhs[j] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        for (std::size_t c = 0; c < m; ++c) wb[c] = resp[at(i0 + c, k, K)];
        for (std::size_t c = 0; c < m; ++c) yb[c] = y[i0 + c];
        const double *blk = xrow + i0 * P;
        cross::vector_block<V, P, true>(blk, m, wb, yb, rhs);
        cross::matrix_block<V, P, true>(blk, m, WeightFactor{wb}, mat_t);
    }
    for (std::size_t j = 0; j < P; ++j)
        for (std::size_t l = j; l < P; ++l) mat[j * P + l] = mat_t[l * P + j];
}

// The two-expert kernel's tiles (both() below).
namespace two {

// The first column after the tile that starts at B0: columns are added
// while the tile's sums (two per vector of a column) and both experts' row
// factors for its longest column fit cross::kTileRegisters.
template <class V, std::size_t P>
constexpr std::size_t tile_end(std::size_t B0)
{
    std::size_t sums = 0, b = B0;
    for (; b <= P; ++b) {
        const std::size_t nv = cross::column_vectors<V, true, P>(b);
        constexpr std::size_t R = cross::kTileRegisters;
        const std::size_t room = R > 2 * nv ? R - 2 * nv : 0;
        if (b > B0 && sums + 2 * nv > room) break;
        sums += 2 * nv;
    }
    return b;
}

// Transposed running sums of one expert: column b (0 .. P) at
// st + b * column_stride (column P: the right-hand side).
template <class V, std::size_t P, std::size_t B, std::size_t NT>
QUORVANE_INLINE void column_terms(V (*acc)[NT], const V *t0, const V *t1, const double *x,
                                  const double *y)
{
    constexpr std::size_t nv = cross::column_vectors<V, true, P>(B);
    V d;
    cross::splat_at<V>(d, B < P ? x + B : y);
    cross::add_products(acc[0], t0, d, cross::Steps<nv>());
    cross::add_products(acc[1], t1, d, cross::Steps<nv>());
}

template <class V, std::size_t P, std::size_t NT, std::size_t B0, std::size_t... CB>
QUORVANE_INLINE void tile(const double *blk, const double *yb, std::size_t m, const V (*t0)[NT],
                          const V (*t1)[NT], double *st0, double *st1, std::index_sequence<CB...>)
{
    constexpr std::size_t LS = cross::column_stride<V, P>;
    V acc[sizeof...(CB)][2][NT];
    (cross::load_vectors<V, LS>(acc[CB][0], st0 + (B0 + CB) * LS,
                               cross::Steps<cross::column_vectors<V, true, P>(B0 + CB)>()),
     ...);
    (cross::load_vectors<V, LS>(acc[CB][1], st1 + (B0 + CB) * LS,
                               cross::Steps<cross::column_vectors<V, true, P>(B0 + CB)>()),
     ...);
    for (std::size_t c = 0; c < m; ++c)
        (column_terms<V, P, B0 + CB, NT>(acc[CB], t0[c], t1[c], blk + c * P, yb + c), ...);
    (cross::store_vectors<V, LS>(st0 + (B0 + CB) * LS, acc[CB][0],
                                cross::Steps<cross::column_vectors<V, true, P>(B0 + CB)>()),
     ...);
    (cross::store_vectors<V, LS>(st1 + (B0 + CB) * LS, acc[CB][1],
                                cross::Steps<cross::column_vectors<V, true, P>(B0 + CB)>()),
     ...);
}

template <class V, std::size_t P, std::size_t NT, std::size_t B0 = 0>
QUORVANE_INLINE void tiles(const double *blk, const double *yb, std::size_t m, const V (*t0)[NT],
                           const V (*t1)[NT], double *st0, double *st1)
{
    constexpr std::size_t E = tile_end<V, P>(B0);
    tile<V, P, NT, B0>(blk, yb, m, t0, t1, st0, st1, cross::Steps<E - B0>());
    if constexpr (E <= P) tiles<V, P, NT, E>(blk, yb, m, t0, t1, st0, st1);
}

// All columns in one tile, for rows that fit one vector (NT = 1): the row
// factors are formed in registers as each row is read, not staged.
template <class V, std::size_t P, std::size_t... CB>
QUORVANE_INLINE void direct(const double *blk, const double *yb, std::size_t m, const double *w0,
                            const double *w1, double *st0, double *st1, std::index_sequence<CB...>)
{
    constexpr std::size_t LS = cross::column_stride<V, P>;
    V acc[sizeof...(CB)][2][1];
    (cross::load_vectors<V, LS>(acc[CB][0], st0 + CB * LS, cross::Steps<1>()), ...);
    (cross::load_vectors<V, LS>(acc[CB][1], st1 + CB * LS, cross::Steps<1>()), ...);
    for (std::size_t c = 0; c < m; ++c) {
        const double *x = blk + c * P;
        V t[2];
        cross::row_factors<V, cross::Rows<P, false>>(t, x, WeightFactor{w0}, c, cross::Steps<1>());
        cross::row_factors<V, cross::Rows<P, false>>(t + 1, x, WeightFactor{w1}, c,
                                                     cross::Steps<1>());
        (column_terms<V, P, CB, 1>(acc[CB], t, t + 1, x, yb + c), ...);
    }
    (cross::store_vectors<V, LS>(st0 + CB * LS, acc[CB][0], cross::Steps<1>()), ...);
    (cross::store_vectors<V, LS>(st1 + CB * LS, acc[CB][1], cross::Steps<1>()), ...);
}

}  // namespace two

// Both experts' sums in one sweep, for K = 2: rhs of expert k at
// rhs + k * P, the upper triangle of its matrix (row length P) at
// mat + k * P * P.  The same terms as one(): the row factors
// t_kj = x_ij * w_ik, the matrix's column l gaining t_k * x_il and the
// right-hand side t_k * y_i, each entry in observation order.  The
// right-hand side is a column like the others (column P, broadcast y_i),
// and a tile holds the same columns of both experts: the broadcast of x_il
// or y_i serves both, and a tile has enough independent sums that no chain
// of additions waits on another.
template <class V, std::size_t P>
QUORVANE_INLINE void both(const double *xrow, const double *resp, const double *y, std::size_t n,
                          double *rhs, double *mat)
{
    using R = cross::Rows<P, false>;
    constexpr std::size_t NT = cross::vectors<V, P>;
    double wb0[cross::kStaged] = {}, wb1[cross::kStaged] = {}, yb[cross::kStaged] = {};
    // Each expert's columns 0 .. P-1 and rhs, transposed, column_stride apart.
    constexpr std::size_t LS = cross::column_stride<V, P>;
    double st[2][(P + 1) * LS] = {};
    V t0[cross::kStage][NT], t1[cross::kStage][NT];

    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        std::size_t c = 0;
        for (; c + cross::lanes<V> <= m; c += cross::lanes<V>) {
            V a, b;
            rows::deinterleave<V>(resp + at(i0 + c, 0, 2), a, b);
            __builtin_memcpy(wb0 + c, &a, sizeof a);
            __builtin_memcpy(wb1 + c, &b, sizeof b);
        }
        for (; c < m; ++c) {
            wb0[c] = resp[at(i0 + c, 0, 2)];
            wb1[c] = resp[at(i0 + c, 1, 2)];
        }
        __builtin_memcpy(yb, y + i0, m * sizeof(double));
        const double *blk = xrow + i0 * P;
        if constexpr (NT == 1 && two::tile_end<V, P>(0) > P) {
            two::direct<V, P>(blk, yb, m, wb0, wb1, st[0], st[1], cross::Steps<P + 1>());
            continue;
        }
        for (std::size_t s0 = 0; s0 < m; s0 += cross::kStage) {
            const std::size_t ms = m - s0 < cross::kStage ? m - s0 : cross::kStage;
            const double *sb = blk + s0 * P;
            for (std::size_t c = 0; c < ms; ++c) {
                cross::row_factors<V, R>(t0[c], sb + c * P, WeightFactor{wb0}, s0 + c,
                                         cross::Steps<NT>());
                cross::row_factors<V, R>(t1[c], sb + c * P, WeightFactor{wb1}, s0 + c,
                                         cross::Steps<NT>());
            }
            two::tiles<V, P, NT>(sb, yb + s0, ms, t0, t1, st[0], st[1]);
        }
    }
    for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t j = 0; j < P; ++j) {
            rhs[k * P + j] = st[k][P * LS + j];
            for (std::size_t l = j; l < P; ++l) mat[k * P * P + j * P + l] = st[k][l * LS + j];
        }
    }
}

}  // namespace expert
}  // namespace quorvane

#endif
