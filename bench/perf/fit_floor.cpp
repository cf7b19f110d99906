/*
 * Fit against floor: one whole Ridge_MOE_EM call, timed, next to the calls
 * it cannot avoid, timed alone on the same data in the same run.
 *
 * Every result is fixed to the bit, so the transcendental calls can be
 * neither skipped nor vectorised.  For a fit that made P passes, T gate
 * trials and R rejections on n observations and K experts, they are
 *
 *   Rf_dnorm4(residual, 0.0, sigma, 0)   n*K per pass             (E-step)
 *   exp(eta)                             n*(K-1) at set-up, per trial
 *                                        and per rejection        (gate)
 *   log(prob)                            n*K per trial            (loglik)
 *
 * (the rejection count follows the definition, which recomputes the
 * probabilities after a rejection; the implementation keeps them instead,
 * so the floor counts a little more than the fit calls).  The floor makes
 * exactly these calls on arguments taken from the fitted state (the final
 * residuals, linear predictors and probabilities), so their distribution
 * is that of the fit, and keeps every result alive in a volatile sink.
 *
 * The counts come from an instrumented call of init_working_state and
 * run_em on the same inputs; its outputs must equal the public call's to
 * the bit.  Fit and floor alternate, repetition by repetition; the table
 * reports medians, their ratio, and the median of the repetitions' own
 * fit/floor ratios.  Below n = 20000 a repetition times 20000 / n calls of
 * each and reports seconds per call.
 *
 *   quorvane_bench_fit [--reps R] [--sizes NxP,NxP,...] [--fit-only]
 *
 * Default sizes 1000x3, 100000x3, 100000x10, 1000000x3; default 5
 * repetitions (3 at n >= 10^6).  --fit-only makes the public calls and
 * nothing else (no instrumented call, no floor), for a profiler:
 *
 *   perf record build-bench/bench/quorvane_bench_fit --fit-only --sizes 100000x3
 */
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "floor.h"
#include "quorvane.h"
#include "synthetic.h"

namespace {

using quorvane_bench::batch_for;
using quorvane_bench::batched;
using quorvane_bench::instrumented_fit;
using quorvane_bench::Problem;
using quorvane_bench::parse_sizes;
using quorvane_bench::Size;
using quorvane_bench::median;
using quorvane_bench::now;
using quorvane_bench::time_fit;
using quorvane_bench::time_floor;
using quorvane_bench::Work;

// The targets of the fit against its floor.
const char *target(int n, int p)
{
    if (n < 100000) return "-";
    return p <= 3 ? "<= 1.5" : "<= 2.5";
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<Size> sizes = {{1000, 3}, {100000, 3}, {100000, 10}, {1000000, 3}};
    int reps = 0;  // 0: 5, or 3 at n >= 10^6
    bool fit_only = false;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--reps") && a + 1 < argc) {
            reps = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--sizes") && a + 1 < argc) {
            sizes = parse_sizes(argv[++a]);
        } else if (!std::strcmp(argv[a], "--fit-only")) {
            fit_only = true;
        } else {
            std::fprintf(stderr, "usage: %s [--reps R] [--sizes NxP,NxP,...] [--fit-only]\n",
                         argv[0]);
            return 2;
        }
    }

    if (fit_only) {
        for (const Size &sz : sizes) {
            const Problem pb = quorvane_bench::make_problem(sz.n, sz.p, 20240501u + sz.p);
            std::vector<double> gate(pb.p), beta(2 * static_cast<std::size_t>(pb.p));
            std::vector<double> fit_s;
            for (int i = 0; i < (reps > 0 ? reps : 5); ++i)
                fit_s.push_back(time_fit(Ridge_MOE_EM, pb, gate, beta));
            std::printf("n = %d, p = %d: fit %.4f s (median of %zu)\n", sz.n, sz.p, median(fit_s),
                        fit_s.size());
        }
        return 0;
    }

    std::printf("Ridge_MOE_EM, K = 2, lambda 1, tol 1e-8, outer limit 200, inner limit 20;\n"
                "fit = one whole call, floor = its dnorm/exp/log calls alone (Mcalls millions\n"
                "of them); medians of the repetitions, fit and floor interleaved; ratio =\n"
                "median fit / median floor, paired = median of the repetitions' own ratios\n"
                "(each fit against the floor run next to it, less sensitive to a machine\n"
                "whose speed drifts).\n\n");
    std::printf("%9s %3s %6s %7s %5s %8s %4s %10s %10s %7s %7s %7s\n", "n", "p", "passes",
                "trials", "rej", "Mcalls", "reps", "fit s", "floor s", "ratio", "paired",
                "target");
    std::fflush(stdout);

    for (const Size &sz : sizes) {
        const Problem pb = quorvane_bench::make_problem(sz.n, sz.p, 20240501u + sz.p);
        Work w;
        if (!instrumented_fit(pb, w)) {
            std::fprintf(stderr, "n = %d, p = %d: working state not obtained\n", sz.n, sz.p);
            return 1;
        }
        const int r = reps > 0 ? reps : (sz.n >= 1000000 ? 3 : 5);
        const int batch = batch_for(sz.n);
        std::vector<double> gate(pb.p), beta(2 * static_cast<std::size_t>(pb.p));
        std::vector<double> fit_s, floor_s;
        const auto fit = [&] { return time_fit(Ridge_MOE_EM, pb, gate, beta); };
        for (int i = 0; i < r; ++i) {
            // Alternate the order so that neither side always runs warm.
            if (i % 2 == 0) {
                fit_s.push_back(batched(batch, fit));
                floor_s.push_back(batched(batch, [&] { return time_floor(w); }));
            } else {
                floor_s.push_back(batched(batch, [&] { return time_floor(w); }));
                fit_s.push_back(batched(batch, fit));
            }
        }
        if (std::memcmp(gate.data(), w.out_gate_coef.data(), gate.size() * sizeof(double)) ||
            std::memcmp(beta.data(), w.out_beta.data(), beta.size() * sizeof(double))) {
            std::fprintf(stderr, "n = %d, p = %d: the public call and the instrumented call "
                                 "disagree\n", sz.n, sz.p);
            return 1;
        }
        const double fm = median(fit_s), lm = median(floor_s);
        std::vector<double> paired;
        for (int i = 0; i < r; ++i) paired.push_back(fit_s[i] / floor_s[i]);
        const double mcalls = 1e-6 * static_cast<double>(w.dnorm_calls() + w.exp_calls() +
                                                         w.log_calls());
        std::printf("%9d %3d %6d %7ld %5ld %8.1f %4d %10.4f %10.4f %7.3f %7.3f %7s\n", sz.n,
                    sz.p, w.passes, w.trials, w.rejections, mcalls, r, fm, lm, fm / lm,
                    median(paired), target(sz.n, sz.p));
        std::fflush(stdout);
    }
    return 0;
}
