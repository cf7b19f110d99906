/*
 * Synthetic data of a two-expert mixture of linear regressions with a
 * logistic gate.  The regimes are clearly apart (different slopes of
 * opposite sign on the first covariates) and the gate depends on two
 * covariates, so the fit has real work to do in both of its M-steps.
 */
#include "synthetic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

namespace quorvane_bench {

namespace {

// Uniform on (0, 1), 53 random bits, never 0.
double uniform(std::mt19937_64 &g)
{
    return (static_cast<double>(g() >> 11) + 0.5) * 0x1.0p-53;
}

// One standard normal by Box-Muller (the cosine branch only, so every
// draw takes exactly two uniforms).
double normal(std::mt19937_64 &g)
{
    const double u1 = uniform(g), u2 = uniform(g);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

Problem make_problem(int n, int p, std::uint64_t seed, int maxit)
{
    Problem pb;
    pb.n = n;
    pb.p = p;
    const std::size_t nn = static_cast<std::size_t>(n), pp = static_cast<std::size_t>(p);

    /* Truth.  Gate: log-odds of expert 0 = 0.3 + 1.5 x1 - 1.0 x2 + small
     * terms on the later covariates; the intercept column carries no gate
     * coefficient (the gate has its own intercept). */
    pb.true_gate_icpt = 0.3;
    pb.true_gate_coef.assign(pp, 0.0);
    pb.true_beta1.assign(pp, 0.0);
    pb.true_beta2.assign(pp, 0.0);
    const double g0[] = {0.0, 1.5, -1.0};
    const double b1[] = {1.0, 2.0, -1.0};
    const double b2[] = {-1.0, -1.5, 1.5};
    for (std::size_t j = 0; j < pp; ++j) {
        const double sign = (j % 2 == 0) ? 1.0 : -1.0;
        pb.true_gate_coef[j] = j < 3 ? g0[j] : 0.25 * sign;
        pb.true_beta1[j] = j < 3 ? b1[j] : 0.5 * sign;
        pb.true_beta2[j] = j < 3 ? b2[j] : -0.5 * sign;
    }
    pb.true_sigma = 0.5;

    /* Data, drawn observation by observation straight into the caller's
     * buffers (no temporaries, so the peak-memory bench sees only them). */
    std::mt19937_64 g(seed);
    pb.y.resize(nn);
    pb.x.resize(nn * pp);
    for (std::size_t i = 0; i < nn; ++i) {
        pb.x[i] = 1.0;
        for (std::size_t j = 1; j < pp; ++j) pb.x[j * nn + i] = normal(g);
        double eta = pb.true_gate_icpt, m1 = 0.0, m2 = 0.0;
        for (std::size_t j = 0; j < pp; ++j) {
            const double v = pb.x[j * nn + i];
            eta += pb.true_gate_coef[j] * v;
            m1 += pb.true_beta1[j] * v;
            m2 += pb.true_beta2[j] * v;
        }
        const bool first = uniform(g) < 1.0 / (1.0 + std::exp(-eta));
        pb.y[i] = (first ? m1 : m2) + pb.true_sigma * normal(g);
    }

    /* Starting values: the truth plus noise of sd 0.25 (coefficients) and
     * a doubled sd. */
    pb.gate_icpt_init = pb.true_gate_icpt + 0.25 * normal(g);
    pb.gate_coef_init.resize(pp);
    pb.beta1_init.resize(pp);
    pb.beta2_init.resize(pp);
    for (std::size_t j = 0; j < pp; ++j) {
        pb.gate_coef_init[j] = pb.true_gate_coef[j] + 0.25 * normal(g);
        pb.beta1_init[j] = pb.true_beta1[j] + 0.25 * normal(g);
        pb.beta2_init[j] = pb.true_beta2[j] + 0.25 * normal(g);
    }
    pb.sigma_init = 2.0 * pb.true_sigma;
    pb.lambda = 1.0;
    pb.tol = 1e-8;

    pb.dims[0] = n;
    pb.dims[1] = p;
    pb.dims[5] = 2;
    pb.dims[6] = maxit;
    pb.dims[7] = 20;
    return pb;
}

std::uint64_t input_bytes(const Problem &pb)
{
    const std::uint64_t n = static_cast<std::uint64_t>(pb.n), p = static_cast<std::uint64_t>(pb.p);
    // y, x, gate_coef_init, beta1_init, beta2_init; gate_icpt_init,
    // sigma_init, lambda, tol; dims.
    return (n + n * p + 3 * p + 4) * sizeof(double) + 8 * sizeof(int);
}

std::vector<Size> parse_sizes(const char *s)
{
    std::vector<Size> out;
    while (*s) {
        char *end;
        const long n = std::strtol(s, &end, 10);
        if (*end != 'x') break;
        const long p = std::strtol(end + 1, &end, 10);
        out.push_back({static_cast<int>(n), static_cast<int>(p)});
        if (*end != ',') break;
        s = end + 1;
    }
    return out;
}

double now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace quorvane_bench
