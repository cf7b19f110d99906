// The floor of a fit and the instrumented fit that counts it (floor.h).
#include "floor.h"

#include <cmath>

#include "driver/em_loop.h"
#include "driver/working_state.h"
#include "model/density.h"

namespace quorvane_bench {

namespace {
// Written once per floor run; because the write is volatile, the compiler cannot discard the sum
// or the calls that feed it.
volatile double g_sink;
}  // namespace

using quorvane::at;

// Runs the fit to its end first, then rebuilds residuals and linear predictors from the parameters
// left in the working state, so they belong to the final fit and not to any earlier pass.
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
    // Copied out because `w` outlives the local working state.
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
            // The intercept is stored apart from the slopes, so it joins the predictor after the
            // sum over the p columns.
            w.eta[at(i, c, nfree)] = e + ws.gate_icpt[c];
        }
    }
    return true;
}

double time_floor(const Work &w)
{
    const double *res = w.resid.data(), *eta = w.eta.data(), *prob = w.prob.data();
    const std::size_t nres = w.resid.size(), neta = w.eta.size(), nprob = w.prob.size();
    const double sigma = w.sigma;
    // Matches exp_calls(): with 10 trials and 2 rejections, 13 sweeps over eta, so 13000 calls
    // when n = 1000 and K = 2.
    const long exp_sweeps = 1 + w.trials + w.rejections;

    const double t0 = now();
    double s = 0.0;
    // Each pass repeats the same final residuals and sigma; only the number of calls follows the
    // fit's history.
    for (int pass = 0; pass < w.passes; ++pass)
        for (std::size_t i = 0; i < nres; ++i) s += Rf_dnorm4(res[i], 0.0, sigma, 0);
    for (long sweep = 0; sweep < exp_sweeps; ++sweep)
        for (std::size_t i = 0; i < neta; ++i) s += std::exp(eta[i]);
    for (long t = 0; t < w.trials; ++t)
        for (std::size_t i = 0; i < nprob; ++i) s += std::log(prob[i]);
    // Stored before the clock is read again, so that the whole sum falls inside the timed span.
    g_sink = s;
    return now() - t0;
}

// `f` receives bare pointers, so gate and beta must already have their full length, p and 2p in
// the callers; each call writes its results over the last.
double time_fit(Routine f, const Problem &pb, std::vector<double> &gate,
                std::vector<double> &beta)
{
    const double t0 = now();
    f(pb.y.data(), pb.x.data(), pb.dims, &pb.gate_icpt_init, pb.gate_coef_init.data(),
      pb.beta1_init.data(), pb.beta2_init.data(), &pb.sigma_init, &pb.lambda, &pb.tol,
      gate.data(), beta.data());
    return now() - t0;
}

}  // namespace quorvane_bench
