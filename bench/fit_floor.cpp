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

#include "driver/em_loop.h"
#include "driver/working_state.h"
#include "model/density.h"
#include "quorvane.h"
#include "synthetic.h"

namespace {

using quorvane::at;
using quorvane_bench::call_args;
using quorvane_bench::Problem;
using quorvane_bench::parse_sizes;
using quorvane_bench::Size;
using quorvane_bench::median;
using quorvane_bench::now;

volatile double g_sink;

// The work one fit did, and realistic arguments for the floor's calls.
struct Work {
    int passes = 0;
    long trials = 0, rejections = 0;
    std::vector<double> out_gate_coef, out_beta;

    double sigma = 0.0;
    std::vector<double> resid;  // n*K, y_i - x_i' beta[.][k]
    std::vector<double> eta;    // n*(K-1), gate linear predictors
    std::vector<double> prob;   // n*K, gate probabilities

    std::uint64_t dnorm_calls() const { return std::uint64_t(passes) * resid.size(); }
    std::uint64_t exp_calls() const
    {
        return std::uint64_t(1 + trials + rejections) * eta.size();
    }
    std::uint64_t log_calls() const { return std::uint64_t(trials) * prob.size(); }
};

bool instrumented_fit(const Problem &pb, Work &w)
{
    quorvane::WorkingState ws;
    if (!quorvane::init_working_state(ws, call_args(pb))) return false;
    const std::size_t n = ws.sz.n, p = ws.sz.p, K = ws.sz.K, nfree = ws.sz.nfree;
    w.out_gate_coef.assign(p, 0.0);
    w.out_beta.assign(p * K, 0.0);
    quorvane::run_em(ws, w.out_gate_coef.data(), w.out_beta.data());
    w.passes = ws.outer_iter;
    w.trials = ws.trials;
    w.rejections = ws.rejections;

    w.sigma = ws.sigma;
    w.resid.resize(n * K);
    w.eta.resize(n * nfree);
    w.prob.assign(ws.gate_prob, ws.gate_prob + n * K);
    for (std::size_t i = 0; i < n; ++i) {
        const double *xi = ws.xrow + at(i, 0, p);
        for (std::size_t k = 0; k < K; ++k) {
            double mean = 0.0;
            for (std::size_t l = 0; l < p; ++l) mean = mean + xi[l] * ws.beta[at(l, k, K)];
            w.resid[at(i, k, K)] = ws.y[i] - mean;
        }
        for (std::size_t c = 0; c < nfree; ++c) {
            double e = 0.0;
            for (std::size_t l = 0; l < p; ++l) e = e + ws.gate_coef[at(l, c, nfree)] * xi[l];
            w.eta[at(i, c, nfree)] = e + ws.gate_icpt[c];
        }
    }
    return true;
}

double time_fit(const Problem &pb, std::vector<double> &gate, std::vector<double> &beta)
{
    const double t0 = now();
    Ridge_MOE_EM(pb.y.data(), pb.x.data(), pb.dims, &pb.gate_icpt_init,
                 pb.gate_coef_init.data(), pb.beta1_init.data(), pb.beta2_init.data(),
                 &pb.sigma_init, &pb.lambda, &pb.tol, gate.data(), beta.data());
    return now() - t0;
}

// The unavoidable calls of the fit described by `w`, and nothing else.
double time_floor(const Work &w)
{
    const double *res = w.resid.data(), *eta = w.eta.data(), *prob = w.prob.data();
    const std::size_t nres = w.resid.size(), neta = w.eta.size(), nprob = w.prob.size();
    const double sigma = w.sigma;
    const long exp_sweeps = 1 + w.trials + w.rejections;

    const double t0 = now();
    double s = 0.0;
    for (int pass = 0; pass < w.passes; ++pass)
        for (std::size_t i = 0; i < nres; ++i) s += Rf_dnorm4(res[i], 0.0, sigma, 0);
    for (long sweep = 0; sweep < exp_sweeps; ++sweep)
        for (std::size_t i = 0; i < neta; ++i) s += std::exp(eta[i]);
    for (long t = 0; t < w.trials; ++t)
        for (std::size_t i = 0; i < nprob; ++i) s += std::log(prob[i]);
    g_sink = s;
    return now() - t0;
}

// Seconds per call of `timed` (which returns its own seconds), averaged
// over `batch` calls.
template <class F>
double batched(int batch, F timed)
{
    double s = 0.0;
    for (int b = 0; b < batch; ++b) s += timed();
    return s / batch;
}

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
            for (int i = 0; i < (reps > 0 ? reps : 5); ++i) fit_s.push_back(time_fit(pb, gate, beta));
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
        // Short fits are repeated within a repetition, so that one
        // repetition lasts long enough for the clock and the scheduler.
        const int batch = sz.n >= 20000 ? 1 : 20000 / (sz.n > 0 ? sz.n : 1);
        std::vector<double> gate(pb.p), beta(2 * static_cast<std::size_t>(pb.p));
        std::vector<double> fit_s, floor_s;
        for (int i = 0; i < r; ++i) {
            // Alternate the order so that neither side always runs warm.
            if (i % 2 == 0) {
                fit_s.push_back(batched(batch, [&] { return time_fit(pb, gate, beta); }));
                floor_s.push_back(batched(batch, [&] { return time_floor(w); }));
            } else {
                floor_s.push_back(batched(batch, [&] { return time_floor(w); }));
                fit_s.push_back(batched(batch, [&] { return time_fit(pb, gate, beta); }));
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
