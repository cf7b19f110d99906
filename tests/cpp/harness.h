// The one harness of the C++ tests, the robustness tests and the fuzz
// target: exact comparison of doubles, the buffers of one call of
// Ridge_MOE_EM, a call that marks every output element beforehand, the
// seeded two-regime data, and the fixed table of cases (the worked example,
// seeded random fits, non-finite inputs, wide fits).
//
// Every input is drawn with integer arithmetic and exactly rounded scalings
// only (no exp, log or library distribution), so that the g++ and clang++
// builds that the determinism stage compares see the same bits.
#ifndef QUORVANE_TESTS_HARNESS_H
#define QUORVANE_TESTS_HARNESS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/working_state.h"

namespace qtest {

// The kernels a GoogleTest suite runs by default: tests/cpp is built twice,
// once as it is and once with QTEST_PORTABLE_KERNELS, so that a machine with
// AVX2 runs it on both kernel sets.
#ifdef QTEST_PORTABLE_KERNELS
constexpr quorvane::Kernels kKernels = quorvane::Kernels::portable;
#else
constexpr quorvane::Kernels kKernels = quorvane::Kernels::best;
#endif

// A signalling NaN with a payload: no arithmetic produces it (x86 quietens
// every NaN it computes) and no case uses it as an input, so an output
// element that still holds it was never written.
constexpr std::uint64_t kUnwritten = 0x7FF4DEADBEEF5A5AULL;

inline std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double from_bits(std::uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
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

// The two outputs of one call.
struct Result {
    std::vector<double> gate_coef, beta;
};

// The twelve buffers of one call; the outputs as the caller sizes them.
struct Call {
    std::string name;
    std::vector<double> y, x;  // x column-major, n x p
    std::vector<int> dims = std::vector<int>(8, 0);
    std::vector<double> gate_icpt_init, gate_coef_init, beta1_init, beta2_init;
    double sigma_init = 1.0, lambda = 1.0, tol = 1e-8;
    std::vector<double> out_gate_coef, out_beta;

    int n() const { return dims[0]; }
    int p() const { return dims[1]; }
    int K() const { return dims[5]; }

    // Elements of out_gate_coef and out_beta as the contract sizes them: p
    // and p*K, none when p < 1.
    std::size_t gate_len() const;
    std::size_t beta_len() const;

    // Sizes the outputs for the contract and fills them with `fill`.
    void prepare_outputs(double fill);

    // Ridge_MOE_EM on these buffers, outputs as they stand; with
    // Kernels::portable, the library's internal entry with those kernels.
    void run(quorvane::Kernels kernels = kKernels);

    quorvane::CallArgs args(quorvane::Kernels kernels = kKernels) const;
};

// The call on its own inputs, both outputs sized by the contract and filled
// with kUnwritten beforehand; the inputs are left as they are.
Result run(const Call &c, quorvane::Kernels kernels = quorvane::Kernels::best);

// Every output element written (no kUnwritten left).
bool fully_written(const Result &r);

// Bit-for-bit equality of two calls' inputs, and of two results.
bool same_inputs(const Call &a, const Call &b);
bool same_bits(const Result &a, const Result &b);

// splitmix64: the one generator of every seeded input.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next();
    double unit();                        // [0, 1), 53 random bits, exact
    double range(double lo, double hi);   // lo + (hi - lo) * unit()
    int below(int m);                     // 0 .. m-1
    double noise();                       // sum of four unit() - 2: mean 0, sd 0.577

private:
    std::uint64_t s_;
};

// A call on the given data with p = x.size() / y.size() covariates and K
// experts, all starting values 0 and both limits 1.
Call small_call(std::vector<double> x, std::vector<double> y, int K);

// n = 4, p = 1, K = 2 with the published inputs, pass limit `maxit`, inner
// limit 20; outputs sized and zero.
Call worked_example(int maxit = 100);

// Seeded two-regime data: column 0 is an intercept of 1s, the others have
// mean 0 and sd 1; the gate depends on column 1, and expert 1 has
// coefficients 1, 1.5, 2, ... and expert 2 their negatives.  Starts 0.5 and
// -0.5, gate 0, sigma 1, lambda 1, tol 1e-8; outputs sized and zero.
Call two_regime(int n, int p, std::uint64_t seed, int maxit = 100, int maxit_inner = 20);

// A two-regime data set and starting values drawn from `seed`: n 1 .. 80,
// p 1 .. 6, mostly K = 2, with collinear, constant and zero columns now
// and then, and limits, penalty and tolerance from the ordinary range.
Call random_fit(std::uint64_t seed);

// Non-finite and degenerate inputs, one named change each from an ordinary
// fit; sizes outside the contract (n <= 0, p = 0, K = 0, 1, 3) included.
std::vector<Call> nonfinite_cases();

// The worked example, `nrandom` random fits (seeds 1 .. nrandom), the
// non-finite cases and three fits wide enough for the tiled kernels, in
// this order.
std::vector<Call> case_table(int nrandom);

}  // namespace qtest

#endif
