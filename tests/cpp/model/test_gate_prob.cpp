// Gate probabilities: exact values where exp is exact (exp(0) = 1) and the
// overflow of a large predictor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "model/gate_prob.h"

namespace {

using quorvane::at;

// A state of n observations of p = 1 covariate x, K classes.
struct GateState {
    qtest::Call call;
    quorvane::WorkingState ws;

    GateState(std::vector<double> xs, int K, std::vector<double> intercepts)
    {
        std::vector<double> y = xs;
        call = qtest::small_call(std::move(xs), std::move(y), K);
        if (!intercepts.empty()) call.gate_icpt_init = intercepts;
        EXPECT_TRUE(quorvane::init_working_state(ws, call.args()));
    }
};

struct GateCase {
    std::string name;
    int K;
    std::vector<double> icpt;
    std::vector<double> row;  // expected probabilities of every row
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class GateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTable, EveryRow)
{
    const GateCase &c = GetParam();
    GateState s({-1.5, 0.0, 2.0}, c.K, c.icpt);
    for (std::size_t i = 0; i < 3; ++i)
        for (int k = 0; k < c.K; ++k)
            EXPECT_TRUE(qtest::same_value(s.ws.gate_prob[at(i, k, c.K)], c.row[k]))
                << c.name << " row " << i << " class " << k << ": " << s.ws.gate_prob[at(i, k, c.K)];
}

const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Probabilities, GateTable,
    ::testing::Values(
        GateCase{"one_class", 1, {}, {1.0}},
        GateCase{"two_classes_even", 2, {0.0}, {0.5, 0.5}},
        // The reference entry is the remainder 1 - (1/3 + 1/3), one ulp above 1/3.
        GateCase{"three_classes_even", 3, {0.0, 0.0},
                 {0.3333333333333333, 0.3333333333333333, 0.33333333333333337}},
        // exp(710) overflows: Inf/Inf for its class and the reference, 0 for the other.
        GateCase{"overflow_710_first", 3, {710.0, 0.0}, {kNaN, 0.0, kNaN}},
        GateCase{"overflow_710_second", 3, {0.0, 710.0}, {0.0, kNaN, kNaN}},
        GateCase{"overflow_710_two_classes", 2, {710.0}, {kNaN, kNaN}},
        // A very negative predictor only gives a zero exponential.
        GateCase{"underflow", 2, {-800.0}, {0.0, 1.0}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
