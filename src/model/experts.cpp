/*
 * Weighted least squares for each expert k, weights w_i = resp[i][k]:
 *
 *   (X' W X) b = X' W y,   X' W X [j][l] = sum_i (x_ij * w_i) * x_il
 *                          X' W y [j]    = sum_i (x_ij * w_i) * y_i
 *
 * no intercept, no penalty, solved by elimination with partial pivoting.
 * Each sum runs over i in increasing order from 0.0, the weight multiplied
 * in first.  One sweep over the observations serves all entries at once:
 * every entry still adds its own terms in observation order, and the
 * product x_ij * w_i is the same rounded value in every entry of row j.
 * Only l >= j is accumulated and mirrored, so the matrix is exactly
 * symmetric.  A singular system (an expert with no weight, collinear
 * columns) gives non-finite coefficients, which end the fit.
 */
#include "model/experts.h"

#include "solver/gauss.h"

namespace quorvane {

void update_experts(WorkingState &ws)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K, st = ws.sz.stride;
    double *rhs = ws.expert_rhs;
    double *mat = ws.expert_mat;
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t j = 0; j < p; ++j) {
            rhs[j] = 0.0;
            for (std::size_t l = j; l < p; ++l) mat[at(j, l, p)] = 0.0;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double *xi = ws.xrow + at(i, 0, p);
            const double w = ws.resp[at(i, k, K)];
            const double yi = ws.y[i];
            for (std::size_t j = 0; j < p; ++j) {
                const double xw = xi[j] * w;
                rhs[j] = rhs[j] + xw * yi;
                for (std::size_t l = j; l < p; ++l)
                    mat[at(j, l, p)] = mat[at(j, l, p)] + xw * xi[l];
            }
        }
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
