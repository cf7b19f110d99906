/*
 * Weighted least squares for each expert k, weights w_i = resp[i][k]:
 *
 *   (X' W X) b = X' W y,   X' W X [j][l] = sum_i (x_ij * w_i) * x_il
 *                          X' W y [j]    = sum_i (x_ij * w_i) * y_i
 *
 * no intercept, no penalty, solved by elimination with partial pivoting.
 * Each sum runs over i in increasing order from 0.0, the weight multiplied
 * in first.  Only l >= j is accumulated and then mirrored, so the matrix is
 * exactly symmetric.  One sweep over the observations serves all entries:
 * the blocked kernels of cross_products.h for the usual small designs, the
 * tiled kernels of tiled_sums.h for longer rows, and a plain loop for rows
 * too long for their scratch; every way, each entry adds its own terms in
 * observation order, and x_ij * w_i is the same rounded value in every
 * entry of row j.  A singular system (an expert with no weight, collinear
 * columns) gives non-finite coefficients, which end the fit.
 */
#include "model/experts.h"

#include <utility>

#include "model/kernels/cross_products.h"
#include "model/kernels/dispatch.h"
#include "model/kernels/row_dots.h"
#include "model/kernels/tiled_sums.h"
#include "solver/gauss.h"

namespace quorvane {

namespace {

using cross::WeightFactor;

// rhs[j] and the upper triangle l >= j of mat for expert k, by the
// kernels unrolled for p = P.
struct ExpertSums {
    template <class V, std::size_t P>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t k, double *rhs, double *mat);
};

template <class V, std::size_t P>
void ExpertSums::run(const WorkingState &ws, std::size_t k, double *rhs, double *mat)
{
    const std::size_t n = ws.sz.n, K = ws.sz.K;
    double wb[cross::kStaged] = {}, yb[cross::kStaged] = {};
    // mat, transposed while it is summed (padded as in resp.cpp)
    double mat_t[P * P + 4] = {};
    for (std::size_t j = 0; j < P; ++j) rhs[j] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        for (std::size_t c = 0; c < m; ++c) wb[c] = ws.resp[at(i0 + c, k, K)];
        for (std::size_t c = 0; c < m; ++c) yb[c] = ws.y[i0 + c];
        const double *blk = ws.xrow + i0 * P;
        cross::vector_block<V, P, true>(blk, m, wb, yb, rhs);
        cross::matrix_block<V, P, true>(blk, m, WeightFactor{wb}, mat_t);
    }
    for (std::size_t j = 0; j < P; ++j)
        for (std::size_t l = j; l < P; ++l) mat[j * P + l] = mat_t[l * P + j];
}

// Both experts' sums in one sweep, for K = 2 and p = P up to
// dispatch::kMaxFixed: rhs of expert k at rhs + k * P, the upper triangle
// of its matrix (row length P) at mat + k * P * P.  The same terms as
// ExpertSums: the row factors t_kj = x_ij * w_ik, the matrix's column l
// gaining t_k * x_il and the right-hand side t_k * y_i, each entry in
// observation order.  The right-hand side is a column like the others
// (column P, broadcast y_i), and a tile holds the same columns of both
// experts: the broadcast of x_il or y_i serves both, and a tile has enough
// independent sums that no chain of additions waits on another.
struct ExpertSumsTwo {
    template <class V, std::size_t P>
    static QUORVANE_INLINE void run(const WorkingState &ws, double *rhs, double *mat);
};

namespace two {

// The first column after the tile that starts at B0: columns are added
// while the tile's sums (two per vector of a column), both experts' row
// factors for its longest column and one broadcast fit sixteen registers.
template <class V, std::size_t P>
constexpr std::size_t tile_end(std::size_t B0)
{
    std::size_t sums = 0, b = B0;
    for (; b <= P; ++b) {
        const std::size_t nv = cross::column_vectors<V, true, P>(b);
        const std::size_t room = 15 > 2 * nv ? 15 - 2 * nv : 0;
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

template <class V, std::size_t P>
void ExpertSumsTwo::run(const WorkingState &ws, double *rhs, double *mat)
{
    using R = cross::Rows<P, false>;
    constexpr std::size_t NT = cross::vectors<V, P>;
    const std::size_t n = ws.sz.n;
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
            rows::deinterleave<V>(ws.resp + at(i0 + c, 0, 2), a, b);
            __builtin_memcpy(wb0 + c, &a, sizeof a);
            __builtin_memcpy(wb1 + c, &b, sizeof b);
        }
        for (; c < m; ++c) {
            wb0[c] = ws.resp[at(i0 + c, 0, 2)];
            wb1[c] = ws.resp[at(i0 + c, 1, 2)];
        }
        __builtin_memcpy(yb, ws.y + i0, m * sizeof(double));
        const double *blk = ws.xrow + i0 * P;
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

// The same sums by the tiled kernels, for any p whose panels fit their
// scratch (they leave partial sums in mat's lower triangle).
struct TiledExpertSums {
    template <class V>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t k, double *rhs, double *mat)
    {
        tiled::ExpertShape shape{ws.xrow, ws.resp, ws.y, ws.sz.p, ws.sz.K, k};
        tiled::sums<V>(shape, ws.sz.n, rhs, mat);
    }
};

void expert_sums_any(const WorkingState &ws, std::size_t k, double *__restrict rhs,
                     double *__restrict mat)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K;
    for (std::size_t j = 0; j < p; ++j) {
        rhs[j] = 0.0;
        for (std::size_t l = j; l < p; ++l) mat[at(j, l, p)] = 0.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double *__restrict xi = ws.xrow + at(i, 0, p);
        const double w = ws.resp[at(i, k, K)];
        const double yi = ws.y[i];
        for (std::size_t j = 0; j < p; ++j) {
            const double xw = xi[j] * w;
            rhs[j] = rhs[j] + xw * yi;
            for (std::size_t l = j; l < p; ++l) mat[at(j, l, p)] = mat[at(j, l, p)] + xw * xi[l];
        }
    }
}

// rhs[j] and the upper triangle l >= j of mat for expert k.
void expert_sums(const WorkingState &ws, std::size_t k, double *rhs, double *mat)
{
    if (dispatch::run_unrolled<ExpertSums, 1>(ws, ws.sz.p, ws, k, rhs, mat)) return;
    if (tiled::fits(ws.sz.p)) {
        dispatch::run_any_length<TiledExpertSums>(ws, ws, k, rhs, mat);
    } else {
        expert_sums_any(ws, k, rhs, mat);
    }
}

// beta_new[.][k] from expert k's sums: mirrored below the diagonal, then
// solved.
void solve_expert(WorkingState &ws, std::size_t k, const double *rhs, double *mat)
{
    const std::size_t p = ws.sz.p, K = ws.sz.K, st = ws.sz.stride;
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t l = j + 1; l < p; ++l) mat[at(l, j, p)] = mat[at(j, l, p)];

    for (std::size_t r = 0; r < p; ++r) {
        for (std::size_t c = 0; c < p; ++c) ws.expert_aug[at(r, c, st)] = mat[at(r, c, p)];
        ws.expert_aug[at(r, p, st)] = rhs[r];
    }
    gauss_eliminate(static_cast<int>(p), ws.expert_aug, static_cast<int>(st));
    back_substitute(static_cast<int>(p), ws.expert_aug, static_cast<int>(st), ws.expert_sol);
    for (std::size_t j = 0; j < p; ++j) ws.beta_new[at(j, k, K)] = ws.expert_sol[j];
}

}  // namespace

void update_experts(WorkingState &ws)
{
    const std::size_t p = ws.sz.p, K = ws.sz.K;
    if (K == 2) {
        constexpr std::size_t F = dispatch::kMaxFixed;
        double rhs2[2 * F], mat2[2 * F * F];
        if (dispatch::run_unrolled<ExpertSumsTwo, 1>(ws, p, ws, rhs2, mat2)) {
            for (std::size_t k = 0; k < 2; ++k) solve_expert(ws, k, rhs2 + k * p, mat2 + k * p * p);
            return;
        }
    }
    for (std::size_t k = 0; k < K; ++k) {
        expert_sums(ws, k, ws.expert_rhs, ws.expert_mat);
        solve_expert(ws, k, ws.expert_rhs, ws.expert_mat);
    }
}

}  // namespace quorvane
