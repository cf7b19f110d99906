// One block's share of the gate's Newton sums, for the unrolled kernels of
// gate_newton.cpp and gate_trial.cpp.
#ifndef QUORVANE_MODEL_GATE_NEWTON_KERNEL_H
#define QUORVANE_MODEL_GATE_NEWTON_KERNEL_H

#include <cstddef>

#include "model/cross_products.h"

namespace quorvane {
namespace gate_sums {

// Row factors (d_ia * q_i) * (1 - q_i), lane by lane.
struct Factor {
    const double *q, *omq;
    template <class V>
    QUORVANE_INLINE void operator()(V &t, const V &d, std::size_t c) const
    {
        V qv, wv;
        cross::splat_at<V>(qv, q + c);
        cross::splat_at<V>(wv, omq + c);
        t = (d * qv) * wv;
    }
};

// Stages q_i, 1 - q_i and r_i - q_i of class j for m rows of the n x K
// arrays prob and resp starting at row i0.
inline void stage(const double *prob, const double *resp, std::size_t K, std::size_t j,
                  std::size_t i0, std::size_t m, double *q, double *omq, double *rmq)
{
    for (std::size_t c = 0; c < m; ++c) {
        const double qc = prob[(i0 + c) * K + j];
        q[c] = qc;
        omq[c] = 1.0 - qc;
        rmq[c] = resp[(i0 + c) * K + j] - qc;
    }
}

// For the m design rows d_i = (1, x_i) of the covariate rows at xblk (row
// length P1 - 1), with q_i, 1 - q_i and r_i - q_i staged in q, omq and rmq
// (arrays of length kStaged):
//   grad[a]   += (r_i - q_i) * d_ia
//   hess_t[b][a] += ((d_ia * q_i) * (1 - q_i)) * d_ib    (hess, transposed)
// each in observation order.
template <class V, std::size_t P1>
QUORVANE_INLINE void add_block(const double *xblk, std::size_t m, const double *q, const double *omq,
                               const double *rmq, double *grad, double *hess_t)
{
    using D = cross::Rows<P1, true>;
    constexpr std::size_t W = cross::lanes<V>;
    constexpr std::size_t NT = (P1 + W - 1) / W;
    if constexpr ((P1 + 2) * NT <= 14) {
        // Small designs: every running sum fits in registers at once, so one
        // loop over the block carries the gradient and every column.
        V g[NT], h[P1][NT];
        cross::unroll<NT>([&](auto va_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t va = va_;
            cross::load<V, P1>(g[va], grad, W * va);
            cross::unroll<P1>([&](auto b_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t b = b_;
                cross::load<V, P1>(h[b][va], hess_t + b * P1, W * va);
            });
        });
        for (std::size_t c = 0; c < m; ++c) {
            const double *d = xblk + c * D::stride;
            V qv, wv, rv;
            cross::splat_at<V>(qv, q + c);
            cross::splat_at<V>(wv, omq + c);
            cross::splat_at<V>(rv, rmq + c);
            V t[NT];
            cross::unroll<NT>([&](auto va_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t va = va_;
                V dv;
                D::template vec<V>(dv, d, W * va);
                g[va] = g[va] + dv * rv;
                t[va] = (dv * qv) * wv;
            });
            // Column 0 of the design is the intercept's 1.0.
            cross::unroll<NT>([&](auto va_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t va = va_;
                h[0][va] = h[0][va] + t[va];
            });
            cross::unroll<P1 - 1>([&](auto b_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t b = b_ + 1;
                V db;
                cross::splat_at<V>(db, D::entry(d, b));
                cross::unroll<NT>([&](auto va_) QUORVANE_INLINE_LAMBDA {
                    constexpr std::size_t va = va_;
                    h[b][va] = h[b][va] + t[va] * db;
                });
            });
        }
        cross::unroll<NT>([&](auto va_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t va = va_;
            cross::store<V, P1>(grad, W * va, g[va]);
            cross::unroll<P1>([&](auto b_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t b = b_;
                cross::store<V, P1>(hess_t + b * P1, W * va, h[b][va]);
            });
        });
    } else {
        cross::vector_block<V, P1, false, true>(xblk, m, rmq, nullptr, grad);
        cross::matrix_block<V, P1, false, true>(xblk, m, Factor{q, omq}, hess_t);
    }
}

// hess[a][b] = hess_t[b][a].
template <std::size_t P1>
inline void untranspose(const double *hess_t, double *hess)
{
    for (std::size_t a = 0; a < P1; ++a)
        for (std::size_t b = 0; b < P1; ++b) hess[a * P1 + b] = hess_t[b * P1 + a];
}

}  // namespace gate_sums
}  // namespace quorvane

#endif
