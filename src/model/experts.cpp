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

#include "model/cross_products.h"
#include "model/dispatch.h"
#include "model/tiled_sums.h"
#include "solver/gauss.h"

namespace quorvane {

namespace {

// Row factors x_ij * w_i, lane by lane (w of length kStaged).
struct WeightFactor {
    const double *w;
    template <class V>
    QUORVANE_INLINE void operator()(V &t, const V &x, std::size_t c) const
    {
        V wv;
        cross::splat_at<V>(wv, w + c);
        t = x * wv;
    }
};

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
    double mat_t[P * P] = {};  // mat, transposed while it is summed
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

// The same sums by the tiled kernels, for any p whose panels fit their
// scratch (they leave partial sums in mat's lower triangle).
struct TiledExpertSums {
    template <class V>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t k, double *rhs, double *mat)
    {
        tiled::expert<V>(ws.xrow, ws.resp, ws.y, ws.sz.n, ws.sz.p, ws.sz.K, k, rhs, mat);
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

}  // namespace

void update_experts(WorkingState &ws)
{
    const std::size_t p = ws.sz.p, K = ws.sz.K, st = ws.sz.stride;
    double *rhs = ws.expert_rhs;
    double *mat = ws.expert_mat;
    for (std::size_t k = 0; k < K; ++k) {
        expert_sums(ws, k, rhs, mat);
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
}

}  // namespace quorvane
