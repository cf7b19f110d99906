/*
 * Outer EM loop.  One pass, always in this order:
 *
 *   E-step           resp    from beta, sigma, gate_prob
 *   experts          beta_new by weighted least squares
 *   gate             damped Newton trials, returns gate_change
 *   sigma_new        from beta_new and resp
 *   change           ((sigma_new - sigma)^2 + sum_k sum_j (beta_new - beta)^2)
 *                    + gate_change
 *
 * (sigma_new's sum may be taken during the gate's first trial, and the
 * gate's first Newton sums during the E-step: each where the same rows are
 * read, from inputs that are the same then.)
 *
 * The pass is met by  tol >= change  or a NaN change (an infinite change is
 * an ordinary value).  The pass that meets the test is completed: its
 * experts and sigma become current and its experts are returned.
 */
#include "driver/em_loop.h"

#include <cmath>
#include <limits>

#include "model/experts.h"
#include "model/gating.h"
#include "model/resp.h"

namespace quorvane {

double update_sigma(const WorkingState &ws)
{
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double *xi = ws.xrow + at(i, 0, p);
        for (std::size_t k = 0; k < K; ++k) {
            double mean = 0.0;
            for (std::size_t j = 0; j < p; ++j) mean = mean + xi[j] * ws.beta_new[at(j, k, K)];
            const double r = ws.y[i] - mean;
            s = s + (r * r) * ws.resp[at(i, k, K)];
        }
    }
    return sigma_from_sum(ws, s);
}

double sigma_from_sum(const WorkingState &ws, double s)
{
    return std::sqrt(s / static_cast<double>(ws.sz.n));
}

void run_em(WorkingState &ws, double *out_gate_coef, double *out_beta)
{
    const std::size_t p = ws.sz.p, K = ws.sz.K;

    while (ws.outer_iter < ws.maxit && ws.conv != 'y') {
        // The E-step may take the gate's first Newton sums along: they
        // need gate_prob and the new resp of the same rows, and the expert
        // update in between changes neither.
        Along first_sums;
        first_sums.want = true;
        compute_resp(ws, &first_sums);
        update_experts(ws);
        // update_sigma's sum may come with the gate's first trial, which
        // reads the same rows (and changes none of its inputs).
        Along sigma_sum;
        sigma_sum.want = true;
        const double gate_change = update_gating(ws, &sigma_sum, first_sums.have);
        const double sigma_new =
            sigma_sum.have ? sigma_from_sum(ws, sigma_sum.sum) : update_sigma(ws);
        ++ws.outer_iter;

        double bc = 0.0;
        for (std::size_t k = 0; k < K; ++k)
            for (std::size_t j = 0; j < p; ++j) {
                const double d = ws.beta_new[at(j, k, K)] - ws.beta[at(j, k, K)];
                bc = bc + d * d;
            }
        const double ds = sigma_new - ws.sigma;
        const double pass_change = (ds * ds + bc) + gate_change;
        if (ws.tol >= pass_change || std::isnan(pass_change)) ws.conv = 'y';

        for (std::size_t k = 0; k < K; ++k)
            for (std::size_t j = 0; j < p; ++j) {
                ws.beta[at(j, k, K)] = ws.beta_new[at(j, k, K)];
                ws.beta_result[at(j, k, K)] = ws.beta_new[at(j, k, K)];
            }
        ws.sigma = sigma_new;
    }

    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t k = 0; k < K; ++k) out_beta[j * K + k] = ws.beta_result[at(j, k, K)];
    // With one expert there is no free gate class and no coefficient to return.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t j = 0; j < p; ++j)
        out_gate_coef[j] = K >= 2 ? ws.gate_coef_accepted[at(j, 0, K)] : nan;
}

}  // namespace quorvane
