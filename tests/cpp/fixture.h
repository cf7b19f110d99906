// Shared helpers of the C++ tests: the buffers of one call, exact
// comparison of doubles, and a seeded two-regime data set.
#ifndef QUORVANE_TESTS_FIXTURE_H
#define QUORVANE_TESTS_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "driver/entry.h"
#include "driver/working_state.h"
#include "quorvane.h"

namespace qtest {

// The kernels every call of the suite runs: the suite is built twice, once
// as it is and once with QTEST_PORTABLE_KERNELS, so that a machine with
// AVX2 runs it on both kernel sets.
#ifdef QTEST_PORTABLE_KERNELS
constexpr quorvane::Kernels kKernels = quorvane::Kernels::portable;
#else
constexpr quorvane::Kernels kKernels = quorvane::Kernels::best;
#endif

inline std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal bit patterns, or both NaN (a computed NaN's sign and payload are the
// processor's, not the arithmetic's).
inline bool same_value(double a, double b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The twelve buffers of one call of Ridge_MOE_EM, with the sizes the
// contract gives them for dims[0], dims[1] and dims[5].
struct Call {
    std::vector<double> y, x;
    std::vector<int> dims = std::vector<int>(8, 0);
    std::vector<double> gate_icpt_init, gate_coef_init, beta1_init, beta2_init;
    double sigma_init = 1.0, lambda = 1.0, tol = 1e-8;
    std::vector<double> out_gate_coef, out_beta;

    int n() const { return dims[0]; }
    int p() const { return dims[1]; }
    int K() const { return dims[5]; }

    // Sizes the outputs for the contract and fills them with `fill`.
    void prepare_outputs(double fill)
    {
        const int p = dims[1] > 0 ? dims[1] : 0, K = dims[5] > 0 ? dims[5] : 0;
        out_gate_coef.assign(static_cast<std::size_t>(p), fill);
        out_beta.assign(static_cast<std::size_t>(p) * static_cast<std::size_t>(K), fill);
    }

    // Ridge_MOE_EM, or its internal entry with the portable kernels.
    void run()
    {
        if (kKernels == quorvane::Kernels::best)
            Ridge_MOE_EM(y.data(), x.data(), dims.data(), gate_icpt_init.data(),
                         gate_coef_init.data(), beta1_init.data(), beta2_init.data(),
                         &sigma_init, &lambda, &tol, out_gate_coef.data(), out_beta.data());
        else
            quorvane::ridge_moe_em(y.data(), x.data(), dims.data(), gate_icpt_init.data(),
                                   gate_coef_init.data(), beta1_init.data(), beta2_init.data(),
                                   &sigma_init, &lambda, &tol, out_gate_coef.data(),
                                   out_beta.data(), kKernels);
    }

    quorvane::CallArgs args() const
    {
        quorvane::CallArgs a;
        a.y = y.data();
        a.x = x.data();
        a.n = dims[0];
        a.p = dims[1];
        a.K = dims[5];
        a.maxit = dims[6];
        a.maxit_inner = dims[7];
        a.gate_icpt_init = gate_icpt_init.data();
        a.gate_coef_init = gate_coef_init.data();
        a.beta1_init = beta1_init.data();
        a.beta2_init = beta2_init.data();
        a.sigma_init = sigma_init;
        a.lambda = lambda;
        a.tol = tol;
        a.kernels = kKernels;
        return a;
    }
};

// A call on the given data with p = x.size() / y.size() covariates and K
// experts; starting values and controls to be set by the caller.
inline Call small_call(std::vector<double> x, std::vector<double> y, int K)
{
    Call c;
    const int n = static_cast<int>(y.size());
    const int p = n > 0 ? static_cast<int>(x.size()) / n : 1;
    c.x = std::move(x);
    c.y = std::move(y);
    c.dims = {n, p, 0, 0, 0, K, 1, 1};
    c.gate_icpt_init.assign(K > 1 ? K - 1 : 1, 0.0);
    c.gate_coef_init.assign(p, 0.0);
    c.beta1_init.assign(p, 0.0);
    c.beta2_init.assign(p, 0.0);
    return c;
}

// n = 4, p = 1: each expert is the least-squares line through two points.
inline Call worked_example(int maxit = 100)
{
    Call c;
    c.y = {1.1, 1.9, -3.2, -3.9};
    c.x = {1, 2, 3, 4};
    c.dims = {4, 1, 0, 0, 0, 2, maxit, 20};
    c.gate_icpt_init = {0};
    c.gate_coef_init = {0};
    c.beta1_init = {0.5};
    c.beta2_init = {-0.5};
    c.sigma_init = 1;
    c.lambda = 1;
    c.tol = 1e-8;
    c.prepare_outputs(0.0);
    return c;
}

// Seeded two-regime data: column 0 is an intercept of 1s, the gate depends
// on column 1, and the two experts have opposite slopes.
inline Call two_regime(int n, int p, std::uint64_t seed, int maxit = 100, int maxit_inner = 20)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Call c;
    c.dims = {n, p, 0, 0, 0, 2, maxit, maxit_inner};
    c.x.assign(static_cast<std::size_t>(n) * p, 0.0);
    c.y.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) c.x[i] = 1.0;
    for (int j = 1; j < p; ++j)
        for (int i = 0; i < n; ++i) c.x[static_cast<std::size_t>(j) * n + i] = z(rng);
    for (int i = 0; i < n; ++i) {
        const double x1 = p > 1 ? c.x[n + i] : 0.0;
        const bool first = u(rng) < 1.0 / (1.0 + std::exp(-2.0 * x1));
        double mean = first ? 1.0 : -1.0;
        for (int j = 1; j < p; ++j)
            mean += (first ? 1.0 : -1.0) * (1.0 + 0.5 * j) * c.x[static_cast<std::size_t>(j) * n + i];
        c.y[i] = mean + 0.5 * z(rng);
    }
    c.gate_icpt_init = {0.0};
    c.gate_coef_init.assign(p, 0.0);
    c.beta1_init.assign(p, 0.5);
    c.beta2_init.assign(p, -0.5);
    c.sigma_init = 1.0;
    c.lambda = 1.0;
    c.tol = 1e-8;
    c.prepare_outputs(0.0);
    return c;
}

}  // namespace qtest

#endif
