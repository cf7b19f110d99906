// Seeded synthetic two-regime data for the benchmarks, with the starting
// values and controls of one Ridge_MOE_EM call.
#ifndef QUORVANE_BENCH_SYNTHETIC_H
#define QUORVANE_BENCH_SYNTHETIC_H

#include <cstdint>
#include <vector>

#include "driver/working_state.h"

namespace quorvane_bench {

// Everything one call of Ridge_MOE_EM needs, in the caller's layouts.
struct Problem {
    int n = 0, p = 0;
    std::vector<double> y;  // n
    std::vector<double> x;  // n*p, column-major; column 0 is all 1.0
    int dims[8] = {0, 0, 0, 0, 0, 2, 0, 0};

    // Starting values: the truth perturbed by seeded noise.
    double gate_icpt_init = 0.0;
    std::vector<double> gate_coef_init, beta1_init, beta2_init;  // p each
    double sigma_init = 1.0, lambda = 1.0, tol = 1e-8;

    // The truth the data were drawn from.
    double true_gate_icpt = 0.0;
    std::vector<double> true_gate_coef, true_beta1, true_beta2;
    double true_sigma = 0.0;
};

// Draws n observations of p covariates (p >= 3): x[., 0] = 1, the others
// standard normal; z ~ Bernoulli(logistic(icpt + x'gate_coef)) picks expert
// 0 (z = 1) or expert 1; y = x'beta_z + sigma * e.  The same seed, n and p
// give the same bits on every platform with the same libm (the generator
// is std::mt19937_64, the normals are drawn by Box-Muller, not by
// std::normal_distribution, which differs between standard libraries).
// Outer limit `maxit`, inner limit 20, lambda 1, tol 1e-8.
Problem make_problem(int n, int p, std::uint64_t seed, int maxit = 200);

// The bytes of the caller's buffers of one call: y, x, dims and the
// starting values and controls.
std::uint64_t input_bytes(const Problem &pb);

// The arguments of the call as init_working_state takes them.
inline quorvane::CallArgs call_args(const Problem &pb)
{
    quorvane::CallArgs a;
    a.y = pb.y.data();
    a.x = pb.x.data();
    a.n = pb.dims[0];
    a.p = pb.dims[1];
    a.K = pb.dims[5];
    a.maxit = pb.dims[6];
    a.maxit_inner = pb.dims[7];
    a.gate_icpt_init = &pb.gate_icpt_init;
    a.gate_coef_init = pb.gate_coef_init.data();
    a.beta1_init = pb.beta1_init.data();
    a.beta2_init = pb.beta2_init.data();
    a.sigma_init = pb.sigma_init;
    a.lambda = pb.lambda;
    a.tol = pb.tol;
    return a;
}

// A benchmark size, and the sizes of a command-line list "NxP,NxP,...".
struct Size {
    int n, p;
};
std::vector<Size> parse_sizes(const char *s);

// Seconds on the steady clock, and the median of a run's timings.
double now();
double median(std::vector<double> v);

}  // namespace quorvane_bench

#endif
