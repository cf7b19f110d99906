// The terms of the common sd's sum for two experts,
//   term[i][k] = (r * r) * resp[i][k],   r = y_i - sum_j x[i][j] * beta_new[j][k],
// for a block of rows, W rows side by side (row_dots.h): each term the same
// operations as the scalar loop of update_sigma (em_loop.cpp), which adds
// them to its one running sum in the order (i, k).  The gate's first trial
// takes them from the rows it has just read and adds them beside its log
// calls (gate_trial.cpp); update_sigma's own loop serves every other case.
#ifndef QUORVANE_MODEL_KERNELS_SIGMA_TERMS_H
#define QUORVANE_MODEL_KERNELS_SIGMA_TERMS_H

#include <cstddef>

#include "driver/working_state.h"
#include "model/kernels/row_dots.h"

namespace quorvane {
namespace sigma {

// terms[2c + k] for the m rows from i0 (at most kBlock, the size of the
// caller's buffer divided by 2).
template <class V, std::size_t P>
QUORVANE_INLINE void terms(const WorkingState &ws, const rows::TwoColumns<P> &b, std::size_t i0,
                           std::size_t m, double *terms)
{
    constexpr std::size_t W = cross::lanes<V>;
    const double *xb = ws.xrow + at(i0, 0, P);
    const double *yb = ws.y + i0;
    const double *rb = ws.resp + at(i0, 0, 2);
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        V r0, r1, w0, w1;
        rows::residuals<V, P>(r0, r1, xb, yb, c, b);
        rows::deinterleave<V>(rb + at(c, 0, 2), w0, w1);
        rows::interleave<V>(terms + at(c, 0, 2), (r0 * r0) * w0, (r1 * r1) * w1);
    }
    for (; c < m; ++c) {
        double r0, r1;
        rows::residuals_one<P>(r0, r1, xb, yb, c, b);
        terms[at(c, 0, 2)] = (r0 * r0) * rb[at(c, 0, 2)];
        terms[at(c, 1, 2)] = (r1 * r1) * rb[at(c, 1, 2)];
    }
}

}  // namespace sigma
}  // namespace quorvane

#endif
