// The calls shared by the robustness tests: one call's buffers, a run that
// marks every output element beforehand, and a fixed table of cases (the
// worked example, seeded random fits, non-finite inputs) generated with
// integer arithmetic only, so that every build produces the same inputs.
#ifndef QUORVANE_TESTS_TRUST_CASES_H
#define QUORVANE_TESTS_TRUST_CASES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/working_state.h"

namespace trust {

// A signalling NaN with a payload: no arithmetic produces it (x86 quietens
// every NaN it computes) and no case uses it as an input, so an output
// element that still holds it was never written.
constexpr std::uint64_t kUnwritten = 0x7FF4DEADBEEF5A5AULL;

std::uint64_t bits(double v);
double from_bits(std::uint64_t b);

// The twelve buffers of one call, sized as the contract sizes them.
struct Case {
    std::string name;
    std::vector<double> y, x;  // x column-major, n x p
    std::vector<int> dims = std::vector<int>(8, 0);
    std::vector<double> gate_icpt_init, gate_coef_init, beta1_init, beta2_init;
    double sigma_init = 1.0, lambda = 1.0, tol = 1e-8;

    int n() const { return dims[0]; }
    int p() const { return dims[1]; }
    int K() const { return dims[5]; }
};

// Elements of out_gate_coef and out_beta: p and p*K, none when p < 1.
std::size_t gate_len(const Case &c);
std::size_t beta_len(const Case &c);

struct Result {
    std::vector<double> gate_coef, beta;
};

// Calls Ridge_MOE_EM on the case's own buffers, with both outputs filled
// with kUnwritten beforehand; with Kernels::portable, the library's
// internal entry with the portable kernels instead.
Result run(const Case &c, quorvane::Kernels kernels = quorvane::Kernels::best);

// Every output element written (no kUnwritten left).
bool fully_written(const Result &r);

// Bit-for-bit equality of two cases' inputs, and of two results.
bool same_inputs(const Case &a, const Case &b);
bool same_bits(const Result &a, const Result &b);

// splitmix64: the one generator of every seeded case.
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

// n = 4, p = 1, K = 2 with the published inputs and limits 100 / 20.
Case worked_example();

// A two-regime data set and starting values drawn from `seed`: n 1 .. 80,
// p 1 .. 6, mostly K = 2, with collinear, constant and zero columns now
// and then, and limits, penalty and tolerance from the ordinary range.
Case random_fit(std::uint64_t seed);

// Non-finite and degenerate inputs, one named change each from an ordinary
// fit; sizes outside the contract (n <= 0, p = 0, K = 0, 1, 3) included.
std::vector<Case> nonfinite_cases();

// The worked example, `nrandom` random fits (seeds 1 .. nrandom) and the
// non-finite cases, in this order.
std::vector<Case> case_table(int nrandom);

}  // namespace trust

#endif
