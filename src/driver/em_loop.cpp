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
    return std::sqrt(s / static_cast<double>(n));
}

void run_em(WorkingState &ws, double *out_gate_coef, double *out_beta)
{
    const std::size_t p = ws.sz.p, K = ws.sz.K;

    while (ws.outer_iter < ws.maxit && ws.conv != 'y') {
        compute_resp(ws);
        update_experts(ws);
        const double gate_change = update_gating(ws);
        const double sigma_new = update_sigma(ws);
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
