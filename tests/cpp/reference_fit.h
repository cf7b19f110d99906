// A literal, unoptimised transcription of the whole fit, for comparing the
// library bit for bit on many inputs.  It recomputes what the library
// reuses (the gate probabilities and Newton direction after a rejection),
// sums every matrix entry in its own pass over the observations, and keeps
// every array in its own std::vector.  Same decisions at the edges as the
// library: outputs start as the parameters as they stand, K = 1 returns
// NaN gate coefficients, and a zero step factor ends a gate loop.
#ifndef QUORVANE_TESTS_REFERENCE_FIT_H
#define QUORVANE_TESTS_REFERENCE_FIT_H

#include <cmath>
#include <limits>
#include <vector>

#include "model/density.h"
#include "solver/gauss.h"

namespace qtest {

// Fits a mixture of one or two linear regressions with a logistic gate by EM. Each pass turns
// densities and gate probabilities into responsibilities, solves a weighted least-squares system
// per expert, improves the gate by shrunken ridge Newton steps, then updates sigma and tests the
// total change. The array prob links the stages: the gate lambda fills it, and both the E-step and
// the Newton system read it, so it must match the accepted gate coefficients whenever either
// starts. The returned counts show how many passes, gate trials and rejections were needed.
struct ReferenceCounts {
    int passes = 0;
    long trials = 0, rejections = 0;
};

// Runs only the sizes the library runs (n >= 0, p >= 1, K in {1, 2}).
inline ReferenceCounts reference_fit(const double *y, const double *x, const int *dims,
                                     const double *gi0, const double *gc0, const double *b1,
                                     const double *b2, double sigma0, double lambda, double tol,
                                     double *out_gate_coef, double *out_beta)
{
    const int n = dims[0], p = dims[1], K = dims[5], maxit = dims[6], maxit_inner = dims[7];
    // ST is the shared row length of aug and must hold the larger gate system, P1 unknowns plus a
    // right-hand side. For p = 1, K = 1 that is 3; for K = 2 it is 5, leaving unused columns.
    const int F = K - 1, P1 = p + 1, ST = (p + 1) * K + 1;
    auto X = [&](int i, int j) { return x[j * n + i]; };
    auto D = [&](int i, int a) { return a == 0 ? 1.0 : X(i, a - 1); };

    std::vector<double> beta(p * K), beta_new(p * K), beta_res(p * K);
    // coef has F entries per predictor but coef_acc has K, the layout of beta, so their indices
    // are not interchangeable.
    std::vector<double> icpt(F), coef(p * F), icpt_new(F), coef_new(p * F), coef_acc(p * K);
    std::vector<double> prob(n * K), resp(n * K), aug((p + 1) * K * ST), sol((p + 1) * K);
    for (int j = 0; j < p; ++j) {
        beta[j * K] = b1[j];
        if (K == 2) beta[j * K + 1] = b2[j];
    }
    beta_res = beta;
    for (int c = 0; c < F; ++c) {
        icpt[c] = gi0[c];
        for (int j = 0; j < p; ++j) coef[j * F + c] = coef_acc[j * K + c] = gc0[j];
    }
    // The last class is the baseline with score 0. A score of 0 gives 1/2 for both classes; K = 1
    // gives probability 1. If exp overflows, inf/inf makes the row NaN.
    auto gate = [&](const std::vector<double> &ic, const std::vector<double> &co) {
        for (int i = 0; i < n; ++i) {
            std::vector<double> e(F);
            double S = 0.0;
            for (int j = 0; j < F; ++j) {
                double eta = 0.0;
                for (int l = 0; l < p; ++l) eta = eta + co[l * F + j] * X(i, l);
                eta = eta + ic[j];
                e[j] = std::exp(eta);
                S = S + e[j];
            }
            const double Dn = S + 1.0;
            double acc = 0.0;
            for (int j = 0; j < F; ++j) {
                prob[i * K + j] = e[j] / Dn;
                acc = acc + prob[i * K + j];
            }
            prob[i * K + K - 1] = 1.0 - acc;
        }
    };
    // The first E-step reads prob, so it must be filled from the starting values here.
    gate(icpt, coef);

    ReferenceCounts counts;
    double sigma = sigma0;
    char conv = 'n';
    while (counts.passes < maxit && conv != 'y') {
        // E-step.
        for (int i = 0; i < n; ++i) {
            std::vector<double> w(K);
            double T = 0.0;
            for (int k = 0; k < K; ++k) {
                double mean = 0.0;
                for (int l = 0; l < p; ++l) mean = mean + X(i, l) * beta[l * K + k];
                w[k] = Rf_dnorm4(y[i] - mean, 0.0, sigma, 0) * prob[i * K + k];
                T = T + w[k];
            }
            // If every weighted density underflows to 0, this is 0/0; the NaN reaches sigma_new
            // and ends the outer loop after this pass.
            for (int k = 0; k < K; ++k) resp[i * K + k] = w[k] / T;
        }
        // Experts, one pass over the observations per entry.
        for (int k = 0; k < K; ++k) {
            for (int j = 0; j < p; ++j) {
                double s = 0.0;
                for (int i = 0; i < n; ++i) s = s + (X(i, j) * resp[i * K + k]) * y[i];
                aug[j * ST + p] = s;
                for (int l = j; l < p; ++l) {
                    double m = 0.0;
                    for (int i = 0; i < n; ++i) m = m + (X(i, j) * resp[i * K + k]) * X(i, l);
                    // Only l >= j is summed and then mirrored, so the matrix is exactly symmetric.
                    aug[j * ST + l] = aug[l * ST + j] = m;
                }
            }
            // Elimination overwrites aug, which is why each expert builds its system afresh.
            quorvane::gauss_eliminate(p, aug.data(), ST);
            quorvane::back_substitute(p, aug.data(), ST, sol.data());
            for (int j = 0; j < p; ++j) beta_new[j * K + k] = sol[j];
        }
        // Gate.
        char conv_inner = 'n';
        // gate_change outlives the inner loop and enters the pass's convergence test. It stays 0
        // if no trial runs.
        double gate_change = 0.0, loglik_old = 0.0;
        int shrink = 1, inner = 0;
        // A rejection resets inner, so maxit_inner limits the accepted trials since the last
        // rejection, not all trials.
        while (inner < maxit_inner && conv_inner != 'y') {
            // Even the first trial takes a quarter step; after one rejection the factor is 0.0625.
            const double f = std::pow(0.25, static_cast<double>(shrink));
            for (int j = 0; j < F; ++j) {
                auto th = [&](int a) { return a == 0 ? icpt[j] : coef[(a - 1) * F + j]; };
                for (int a = 0; a < P1; ++a) {
                    double g = 0.0;
                    for (int i = 0; i < n; ++i) g = g + (resp[i * K + j] - prob[i * K + j]) * D(i, a);
                    // Gradient of the penalised log-likelihood. The penalty covers the intercept
                    // too, matching lambda on the whole diagonal below.
                    aug[a * ST + P1] = g - lambda * th(a);
                    for (int b = 0; b < P1; ++b) {
                        double h = 0.0;
                        for (int i = 0; i < n; ++i) {
                            const double q = prob[i * K + j];
                            h = h + D(i, a) * q * (1.0 - q) * D(i, b);
                        }
                        aug[a * ST + b] = a == b ? h + lambda : h;
                    }
                }
                quorvane::gauss_eliminate(P1, aug.data(), ST);
                quorvane::back_substitute(P1, aug.data(), ST, sol.data());
                icpt_new[j] = f * sol[0] + icpt[j];
                for (int l = 0; l < p; ++l) coef_new[l * F + j] = f * sol[1 + l] + coef[l * F + j];
            }
            // This overwrites prob with the trial's probabilities, so a rejection has to restore
            // them.
            gate(icpt_new, coef_new);
            gate_change = 0.0;
            for (int j = 0; j < F; ++j) {
                for (int l = 0; l < p; ++l) {
                    const double d = coef_new[l * F + j] - coef[l * F + j];
                    gate_change = gate_change + d * d;
                }
                const double d = icpt_new[j] - icpt[j];
                gate_change = gate_change + d * d;
            }
            // Tested before the trial is judged, so a tiny step ends the loop even if it is then
            // rejected.
            if (tol >= gate_change || std::isnan(gate_change)) conv_inner = 'y';
            double loglik = 0.0;
            for (int k = 0; k < K; ++k)
                for (int i = 0; i < n; ++i) loglik = loglik + std::log(prob[i * K + k]) * resp[i * K + k];
            ++counts.trials;
            bool accept;
            if (inner == 0 && !std::isnan(loglik)) {
                accept = true;
                // Later acceptances leave this value alone. After a first trial at -10, -8 and
                // then -9 are both accepted, while -11 is rejected.
                loglik_old = loglik;
                inner = 1;
            } else if (loglik_old > loglik || std::isnan(loglik)) {
                accept = false;
            } else {
                accept = true;
                ++inner;
            }
            if (accept) {
                icpt = icpt_new;
                coef = coef_new;
                for (int j = 0; j < F; ++j)
                    for (int l = 0; l < p; ++l) coef_acc[l * K + j] = coef[l * F + j];
            } else {
                // The smaller factor lasts for the rest of this pass. With inner back at 0, the
                // next trial is accepted without comparison unless its loglik is NaN.
                ++shrink;
                inner = 0;
                ++counts.rejections;
                gate(icpt, coef);
            }
            // With a negative tol a zero change cannot pass the test above, so this stops endless
            // rejections once 0.25^538 underflows to 0.
            if (f == 0.0) break;
        }
        // sigma and the change of the pass.
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < K; ++k) {
                double mean = 0.0;
                for (int j = 0; j < p; ++j) mean = mean + X(i, j) * beta_new[j * K + k];
                const double r = y[i] - mean;
                s = s + (r * r) * resp[i * K + k];
            }
        // Residuals use the new beta but this pass's responsibilities. With n = 0 this is 0/0, and
        // the NaN stops the fit after one pass.
        const double sigma_new = std::sqrt(s / static_cast<double>(n));
        ++counts.passes;
        double bc = 0.0;
        for (int k = 0; k < K; ++k)
            for (int j = 0; j < p; ++j) {
                const double d = beta_new[j * K + k] - beta[j * K + k];
                bc = bc + d * d;
            }
        // gate_change comes from the last trial, accepted or not.
        const double change = ((sigma_new - sigma) * (sigma_new - sigma) + bc) + gate_change;
        if (tol >= change || std::isnan(change)) conv = 'y';
        // Must follow the change computation, which needs the old beta and sigma. A NaN result is
        // stored as well, so it reaches the output.
        beta = beta_new;
        beta_res = beta_new;
        sigma = sigma_new;
    }
    for (int j = 0; j < p; ++j) {
        // Predictor j's coefficients for all experts lie side by side: with K = 2, out_beta[3] is
        // predictor 1, expert 1.
        for (int k = 0; k < K; ++k) out_beta[j * K + k] = beta_res[j * K + k];
        out_gate_coef[j] = K == 2 ? coef_acc[j * K] : std::numeric_limits<double>::quiet_NaN();
    }
    return counts;
}

}  // namespace qtest

#endif
