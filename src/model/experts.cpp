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
 * the blocked kernels (kernels/expert_sums.h) for the usual small designs,
 * the tiled kernels (kernels/tiled_sums.h) for longer rows, and the plain
 * loop below for rows too long for their scratch; every way, each entry
 * adds its own terms in observation order, and x_ij * w_i is the same
 * rounded value in every entry of row j.  A singular system (an expert with no weight, collinear
 * columns) gives non-finite coefficients, which end the fit.
 */
#include "model/experts.h"

#include <utility>

#include "model/kernels/cross_products.h"
#include "model/kernels/dispatch.h"
#include "model/kernels/expert_sums.h"
#include "model/kernels/tiled_sums.h"
#include "solver/gauss.h"

namespace quorvane {

namespace {

// rhs[j] and the upper triangle l >= j of mat for expert k, by the
// kernels unrolled for p = P.
struct ExpertSums {
    template <class V, std::size_t P>
    static QUORVANE_INLINE void run(const WorkingState &ws, std::size_t k, double *rhs, double *mat)
    {
        expert::one<V, P>(ws.xrow, ws.resp, ws.y, ws.sz.n, ws.sz.K, k, rhs, mat);
    }
};

// Both experts' sums in one sweep, for K = 2 and p = P up to
// dispatch::kMaxFixed: expert k's at rhs + k * P and mat + k * P * P.
struct ExpertSumsTwo {
    template <class V, std::size_t P>
    static QUORVANE_INLINE void run(const WorkingState &ws, double *rhs, double *mat)
    {
        expert::both<V, P>(ws.xrow, ws.resp, ws.y, ws.sz.n, rhs, mat);
    }
};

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
