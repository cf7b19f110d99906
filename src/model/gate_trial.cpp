/*
 * One gate trial, evaluated:
 *
 *   prob     = compute_gate_prob(gate_icpt_new, gate_coef_new)
 *   loglik   = sum_k sum_i log(prob[i][k]) * resp[i][k]    (class by class,
 *                                                           one running sum)
 *
 * and, when the caller will build its next direction from this trial, the
 * Newton sums of class 0 at these probabilities (see gate_newton.cpp).
 *
 * For two experts and the usual small designs the three take two sweeps
 * over the observations, block by block, arranged so that the arithmetic
 * overlaps the exp and log calls.  What each sweep carries, and why every
 * order is that of the separate loops:
 *
 *   sweep 1   eta, exp, D, q, 1 - q per row: the operations of
 *             compute_gate_prob for K = 2 in their order; the class-0
 *             terms of loglik, added in observation order; the Newton
 *             sums, by the blocked kernels of kernels/newton_sums.h on q,
 *             1 - q and r - q staged from the new probabilities, on the
 *             covariate rows that the gate predictors have just brought
 *             into cache; and, in the first trial of a pass, update_sigma's
 *             terms from the same rows, its running sum beside loglik's;
 *   sweep 2   the class-1 terms of loglik, added in observation order after
 *             the last class-0 term.  Their running sum is one chain of
 *             dependent additions; the log calls beside it hide its
 *             latency.  (Kept for later, the terms would be added after
 *             the sweep in a chain with nothing to hide it.)
 *
 * Other cases take compute_gate_prob and a plain log-likelihood loop.
 */
#include "model/gate_trial.h"

#include <cmath>
#include <optional>
#include <utility>

#include "model/gate_prob.h"
#include "model/kernels/cross_products.h"
#include "model/kernels/dispatch.h"
#include "model/kernels/newton_sums.h"
#include "model/kernels/row_dots.h"
#include "model/kernels/sigma_terms.h"

namespace quorvane {

namespace {

// The log-likelihood of `prob`, class by class.  The logarithms of a block
// are taken back to back so the calls overlap; the products are then added
// in observation order.
double loglik_any(const WorkingState &ws, const double *prob)
{
    const std::size_t n = ws.sz.n, K = ws.sz.K;
    double lb[cross::kBlock];
    double ll = 0.0;
    for (std::size_t k = 0; k < K; ++k)
        for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
            const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
            for (std::size_t c = 0; c < m; ++c) lb[c] = std::log(prob[at(i0 + c, k, K)]);
            for (std::size_t c = 0; c < m; ++c) ll = ll + lb[c] * ws.resp[at(i0 + c, k, K)];
        }
    return ll;
}

// prob[c][0] = e_c / ((0 + e_c) + 1) and prob[c][1] = 1 - (0 + prob[c][0])
// for the m exponentials e at eb, W rows at a time (lane by lane, the same
// operations).  eb's entries become the q_c.  With `staged`, the Newton
// sums' factors of the same rows are staged from the same vectors, as
// gate_sums::stage_two would stage them from prob and resp.
template <class V>
QUORVANE_INLINE void probabilities_two(double *eb, std::size_t m, double *prob,
                                       const double *rsp, gate_sums::Staged *staged)
{
    constexpr std::size_t W = cross::lanes<V>;
    V zero, one;
    cross::splat<V>(zero, 0.0);
    cross::splat<V>(one, 1.0);
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        V e;
        cross::load_row<V>(e, eb, c);
        const V q = e / ((zero + e) + one);
        __builtin_memcpy(eb + c, &q, sizeof q);
        rows::interleave<V>(prob + at(c, 0, 2), q, one - (zero + q));
        if (staged) {
            V r0, r1;
            rows::deinterleave<V>(rsp + at(c, 0, 2), r0, r1);
            staged->set<V>(c, q, r0);
        }
    }
    for (; c < m; ++c) {
        const double q = eb[c] / ((0.0 + eb[c]) + 1.0);
        eb[c] = q;
        prob[at(c, 0, 2)] = q;
        prob[at(c, 1, 2)] = 1.0 - (0.0 + q);
        if (staged) staged->set(c, q, rsp[at(c, 0, 2)]);
    }
}

// While the exp calls of a block run, the memory system is idle; the
// next block's covariate rows and responsibilities are requested then, two
// cache lines of rows and one of responsibilities per call, so that its
// predictors and Newton sums find them in cache.  A hint only: no value
// depends on it.  Only rows of kPrefetchFrom covariates or more take it;
// the shortest rows gain nothing from it.
constexpr std::size_t kPrefetchFrom = 6;

struct NextBlock {
    const char *x = nullptr, *r = nullptr;  // its rows of xrow and resp
    std::size_t x_bytes = 0, r_bytes = 0;   // 0 after the last block

    // The block that starts at row i1.
    NextBlock(const WorkingState &ws, std::size_t i1)
    {
        const std::size_t n = ws.sz.n, p = ws.sz.p;
        if (i1 >= n) return;
        const std::size_t m1 = n - i1 < cross::kBlock ? n - i1 : cross::kBlock;
        x = reinterpret_cast<const char *>(ws.xrow + i1 * p);
        r = reinterpret_cast<const char *>(ws.resp + at(i1, 0, 2));
        x_bytes = m1 * p * sizeof(double);
        r_bytes = m1 * 2 * sizeof(double);
    }

    // The lines requested alongside exp call c.
    QUORVANE_INLINE void fetch(std::size_t c) const
    {
        if (128 * c < x_bytes) __builtin_prefetch(x + 128 * c);
        if (128 * c + 64 < x_bytes) __builtin_prefetch(x + 128 * c + 64);
        if (64 * c < r_bytes) __builtin_prefetch(r + 64 * c);
    }
};

// The trial for K = 2 by the kernels unrolled for p + 1 = P1; its
// log-likelihood into ll.
struct TrialTwo {
    template <class V, std::size_t P1>
    static QUORVANE_INLINE void run(WorkingState &ws, double *prob, Along *&newton, double &ll,
                                    Along *&sigma);
};

template <class V, std::size_t P1>
void TrialTwo::run(WorkingState &ws, double *prob, Along *&newton, double &ll_out,
                   Along *&sigma)
{
    const bool sums = newton != nullptr && newton->want;
    constexpr std::size_t p = P1 - 1;
    const std::size_t n = ws.sz.n;
    const double icpt = ws.gate_icpt_new[0];
    double coef[p + 4] = {};  // padded for rows::dots
    for (std::size_t l = 0; l < p; ++l) coef[l] = ws.gate_coef_new[l];
    const double *resp = ws.resp;
    double eb[cross::kBlock];
    gate_sums::Staged staged;
    // hess, transposed while it is summed (columns as in resp.cpp)
    constexpr std::size_t LS = cross::column_stride<V, P1>;
    double hess_t[P1 * LS] = {};

    if (sums)
        for (std::size_t a = 0; a < P1; ++a) ws.gate_grad[a] = 0.0;

    // update_sigma's sum, when it is taken along.
    const bool sigma_sum = sigma != nullptr && sigma->want;
    std::optional<rows::TwoColumns<p>> sigma_cols;
    if (sigma_sum) sigma_cols.emplace(ws.beta_new);
    double sterms[2 * cross::kBlock];
    double ss = 0.0;

    // Sweep 1.
    double ll = 0.0;
    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        const double *xb = ws.xrow + i0 * p;
        double *pb = prob + at(i0, 0, 2);
        const double *rsp = resp + at(i0, 0, 2);
        rows::dots<V, p>(xb, m, coef, icpt, eb);
        if constexpr (p >= kPrefetchFrom) {
            const NextBlock next(ws, i0 + m);
            for (std::size_t c = 0; c < m; ++c) {
                eb[c] = std::exp(eb[c]);
                next.fetch(c);
            }
        } else {
            for (std::size_t c = 0; c < m; ++c) eb[c] = std::exp(eb[c]);
        }
        probabilities_two<V>(eb, m, pb, rsp, sums ? &staged : nullptr);
        if (sigma_sum) {
            // sigma's chain of additions beside the log-likelihood's, both
            // in the shadow of the log calls.
            sigma::terms<V, p>(ws, *sigma_cols, i0, m, sterms);
            for (std::size_t c = 0; c < m; ++c) {
                ll = ll + std::log(pb[at(c, 0, 2)]) * rsp[at(c, 0, 2)];
                ss = ss + sterms[at(c, 0, 2)];
                ss = ss + sterms[at(c, 1, 2)];
            }
        } else {
            for (std::size_t c = 0; c < m; ++c)
                ll = ll + std::log(pb[at(c, 0, 2)]) * rsp[at(c, 0, 2)];
        }
        if (sums) {
            gate_sums::add_block<V, P1>(xb, m, staged, ws.gate_grad, hess_t);
        }
    }

    // Sweep 2.
    for (std::size_t i0 = 0; i0 < n; i0 += cross::kBlock) {
        const std::size_t m = n - i0 < cross::kBlock ? n - i0 : cross::kBlock;
        const double *pb = prob + at(i0, 0, 2);
        const double *rsp = resp + at(i0, 0, 2);
        for (std::size_t c = 0; c < m; ++c) ll = ll + std::log(pb[at(c, 1, 2)]) * rsp[at(c, 1, 2)];
    }
    if (sums) {
        gate_sums::finish<V, P1>(hess_t, ws.gate_grad, ws.gate_hess);
        newton->have = true;
    }
    ll_out = ll;
    if (sigma_sum) {
        sigma->have = true;
        sigma->sum = ss;
    }
}

}  // namespace

double evaluate_trial(WorkingState &ws, double *prob, Along *newton, Along *sigma)
{
    if (ws.sz.K == 2) {
        double ll = 0.0;
        if (dispatch::run_unrolled<TrialTwo, 2>(ws, ws.sz.p + 1, ws, prob, newton, ll, sigma))
            return ll;
    }
    compute_gate_prob(ws, ws.gate_icpt_new, ws.gate_coef_new, prob);
    return loglik_any(ws, prob);
}

}  // namespace quorvane
