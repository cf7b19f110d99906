/*
 * Gate refit by damped Newton trials on the ridge-penalised multinomial
 * log-likelihood of the responsibilities.  For each free class j, with
 * q_i = gate_prob[i][j], r_i = resp[i][j], d_i = (1, x_i) and theta_j =
 * (icpt[j], coef[.][j]):
 *
 *   g[a]    = sum_i (r_i - q_i) * d_ia                 - lambda * theta_j[a]
 *   H[a][b] = sum_i ((d_ia * q_i) * (1 - q_i)) * d_ib  + lambda * [a == b]
 *   H delta = g,   trial theta_j + 0.25^k * delta
 *
 * Only the class's own diagonal block of the negative Hessian is used.
 * Every entry is summed on its own over i = 0 .. n-1 from 0.0 (no copy
 * across the diagonal), and the penalty enters after the sum.
 *
 * A trial is judged by  loglik = sum_k sum_i log(prob_ik) * r_ik  (no
 * penalty; class by class, one running sum).  The first trial of a run is
 * accepted unless its loglik is NaN; later trials of the run must reach
 * the run's first value.  A rejection makes every later step of the loop
 * four times shorter and starts a new run from the parameters the
 * rejected trial was built from.
 *
 * Two consequences of that restore point are used here.  The trial's
 * probabilities are written into the spare buffer gate_exp, and gate_prob
 * and gate_exp swap roles on acceptance, so a rejection leaves gate_prob as
 * the probabilities of the restored parameters without recomputing them.
 * And since the restored parameters, gate_prob and resp are exactly those
 * of the rejected trial, so is the Newton direction: it is kept, not
 * rebuilt.  Both give the bits that recomputation would give.
 *
 * An accepted trial's probabilities are the next trial's gate_prob, so when
 * the loop will go on from it, evaluate_trial takes the next Newton sums
 * while it evaluates the trial (the same sums, in the same order, that
 * newton_sums would take afterwards).
 */
#include "model/gating.h"

#include <cmath>
#include <utility>

#include "model/gate_newton.h"
#include "model/gate_trial.h"
#include "solver/gauss.h"

namespace quorvane {

namespace {

// The Newton direction of free class j from the sums in gate_grad and
// gate_hess: the penalty enters after the sums, then H delta = g is solved
// into delta (p+1 entries, intercept first).
void solve_direction(WorkingState &ws, std::size_t j, double *delta)
{
    const std::size_t p = ws.sz.p, nfree = ws.sz.nfree;
    const std::size_t p1 = p + 1, st = ws.sz.stride;
    double *grad = ws.gate_grad;
    double *hess = ws.gate_hess;

    grad[0] = grad[0] - ws.lambda_vec[0] * ws.gate_icpt[j];
    for (std::size_t l = 0; l < p; ++l)
        grad[1 + l] = grad[1 + l] - ws.lambda_vec[1 + l] * ws.gate_coef[at(l, j, nfree)];
    for (std::size_t a = 0; a < p1; ++a)
        hess[at(a, a, p1)] = hess[at(a, a, p1)] + ws.lambda_vec[a];

    for (std::size_t a = 0; a < p1; ++a) {
        for (std::size_t b = 0; b < p1; ++b) ws.gate_aug[at(a, b, st)] = hess[at(a, b, p1)];
        ws.gate_aug[at(a, p1, st)] = grad[a];
    }
    gauss_eliminate(static_cast<int>(p1), ws.gate_aug, static_cast<int>(st));
    back_substitute(static_cast<int>(p1), ws.gate_aug, static_cast<int>(st), delta);
}

}  // namespace

double update_gating(WorkingState &ws, Along *sigma, bool sums_ready)
{
    const std::size_t p = ws.sz.p, K = ws.sz.K, nfree = ws.sz.nfree, p1 = p + 1;

    char conv_inner = 'n';
    double gate_change = 0.0;
    int shrink_exp = 1;
    int inner_iter = 0;
    double loglik_old = 0.0;  // set by the first acceptance of a run before it is compared
    bool have_direction = false;

    while (inner_iter < ws.maxit_inner && conv_inner != 'y') {
        if (!have_direction) {
            for (std::size_t j = 0; j < nfree; ++j) {
                if (!(sums_ready && nfree == 1)) newton_sums(ws, j, ws.gate_grad, ws.gate_hess);
                solve_direction(ws, j, ws.gate_delta + j * p1);
            }
            have_direction = true;
            sums_ready = false;
        }

        /* Trial values and their probabilities (into the spare buffer). */
        const double f = std::pow(0.25, static_cast<double>(shrink_exp));
        for (std::size_t j = 0; j < nfree; ++j) {
            const double *delta = ws.gate_delta + j * p1;
            ws.gate_icpt_new[j] = f * delta[0] + ws.gate_icpt[j];
            for (std::size_t l = 0; l < p; ++l)
                ws.gate_coef_new[at(l, j, nfree)] = f * delta[1 + l] + ws.gate_coef[at(l, j, nfree)];
        }
        /* Change: class by class, coefficients in covariate order, then
         * the intercept; one running sum. */
        gate_change = 0.0;
        for (std::size_t j = 0; j < nfree; ++j) {
            for (std::size_t l = 0; l < p; ++l) {
                const double dc = ws.gate_coef_new[at(l, j, nfree)] - ws.gate_coef[at(l, j, nfree)];
                gate_change = gate_change + dc * dc;
            }
            const double di = ws.gate_icpt_new[j] - ws.gate_icpt[j];
            gate_change = gate_change + di * di;
        }
        if (ws.tol >= gate_change || std::isnan(gate_change)) conv_inner = 'y';

        // The next trial is built from this one only if this one is
        // accepted and the loop goes on; then its Newton sums may be taken
        // along with this trial's probabilities.
        Along next;
        next.want = conv_inner != 'y' && inner_iter + 1 < ws.maxit_inner && f != 0.0;
        const double loglik = evaluate_trial(ws, ws.gate_exp, &next, sigma);
        sigma = nullptr;
        ++ws.trials;

        const bool accept = judge_trial(loglik, inner_iter, loglik_old);

        if (accept) {
            for (std::size_t j = 0; j < nfree; ++j) {
                ws.gate_icpt[j] = ws.gate_icpt_new[j];
                for (std::size_t l = 0; l < p; ++l) {
                    const double c = ws.gate_coef_new[at(l, j, nfree)];
                    ws.gate_coef[at(l, j, nfree)] = c;
                    ws.gate_coef_accepted[at(l, j, K)] = c;
                }
            }
            std::swap(ws.gate_prob, ws.gate_exp);
            // evaluate_trial takes the sums along only for K = 2, whose one
            // free class is class 0; with more classes next.have is false
            // and every class's direction is rebuilt above.
            have_direction = next.have;
            if (next.have) solve_direction(ws, 0, ws.gate_delta);
        } else {
            // gate_icpt, gate_coef and gate_prob already hold the restore point.
            ++shrink_exp;
            ++ws.rejections;
        }

        // With tol >= 0 a zero step factor makes the trial equal to its
        // starting point, and the test above has ended the loop.  A negative
        // or NaN tol is never met; stopping here bounds the loop then.
        if (f == 0.0) break;
    }
    return gate_change;
}

}  // namespace quorvane
