// E-step and expert refit on small states whose results are exact by
// construction, and the degenerate rows and systems.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "harness.h"
#include "model/density.h"
#include "model/experts.h"
#include "model/resp.h"
#include "solver/gauss.h"

namespace {

using quorvane::at;

// n observations of p = 1 covariate, experts starting at slopes 1 and -1.
struct Small {
    qtest::Call call;
    quorvane::WorkingState ws;
    const std::vector<double> &x, &y;
    Small(std::vector<double> xs, std::vector<double> ys, int K, double sigma)
        : call(qtest::small_call(std::move(xs), std::move(ys), K)), x(call.x), y(call.y)
    {
        call.beta1_init = {1.0};
        call.beta2_init = {-1.0};
        call.sigma_init = sigma;
        EXPECT_TRUE(quorvane::init_working_state(ws, call.args()));
    }
};

TEST(EStep, WeightsDensitiesByTheGateAndNormalises)
{
    Small s({1.0, 2.0}, {0.5, -2.5}, 2, 1.5);
    quorvane::compute_resp(s.ws);
    for (std::size_t i = 0; i < 2; ++i) {
        const double d0 = Rf_dnorm4(s.y[i] - s.x[i] * 1.0, 0.0, 1.5, 0) * 0.5;
        const double d1 = Rf_dnorm4(s.y[i] - s.x[i] * -1.0, 0.0, 1.5, 0) * 0.5;
        EXPECT_EQ(qtest::bits(s.ws.resp[at(i, 0, 2)]), qtest::bits(d0 / (d0 + d1)));
        EXPECT_EQ(qtest::bits(s.ws.resp[at(i, 1, 2)]), qtest::bits(d1 / (d0 + d1)));
    }
}

TEST(EStep, OneExpertHasAllTheWeight)
{
    Small s({1.0, 2.0, 3.0}, {0.3, 9.0, -4.0}, 1, 2.0);
    quorvane::compute_resp(s.ws);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.ws.resp[i], 1.0);
}

TEST(EStep, UnderflowingDensitiesGiveANanRowOnly)
{
    // y = 1000 lies 1000 sd from both experts: both densities are 0.
    Small s({1.0, 1.0}, {1000.0, 0.5}, 2, 1.0);
    quorvane::compute_resp(s.ws);
    EXPECT_TRUE(std::isnan(s.ws.resp[at(0, 0, 2)]));
    EXPECT_TRUE(std::isnan(s.ws.resp[at(0, 1, 2)]));
    EXPECT_FALSE(std::isnan(s.ws.resp[at(1, 0, 2)]));
    EXPECT_FALSE(std::isnan(s.ws.resp[at(1, 1, 2)]));
}

TEST(Experts, OneCovariateIsASingleDivisionOfTheTwoSums)
{
    // Expert 0, weights (1, 1):     (1*2 + 2*4) / (1*1 + 2*2) = 10 / 5
    // Expert 1, weights (.5, .25):  ((1*.5)*2 + (2*.25)*4) / ((1*.5)*1 + (2*.25)*2) = 3 / 1.5
    Small s({1.0, 2.0}, {2.0, 4.0}, 2, 1.0);
    const double r[] = {1.0, 0.5, 1.0, 0.25};
    for (int e = 0; e < 4; ++e) s.ws.resp[e] = r[e];
    quorvane::update_experts(s.ws);
    EXPECT_EQ(s.ws.beta_new[0], 2.0);
    EXPECT_EQ(s.ws.beta_new[1], 2.0);
}

TEST(Experts, AnExpertWithoutWeightGetsNanTheOtherIsFitted)
{
    Small s({1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}, 2, 1.0);
    for (std::size_t i = 0; i < 3; ++i) {
        s.ws.resp[at(i, 0, 2)] = 0.0;
        s.ws.resp[at(i, 1, 2)] = 1.0;
    }
    quorvane::update_experts(s.ws);
    EXPECT_TRUE(std::isnan(s.ws.beta_new[0]));
    EXPECT_EQ(s.ws.beta_new[1], 2.0);
}

// Both experts' coefficients against the normal equations summed here,
// each entry in its own pass in observation order from 0.0 with the weight
// multiplied in first, and solved by the same elimination: bit for bit.
// p = 13 takes the tiled kernels, the others the blocked ones.
TEST(Experts, CoefficientsSolveTheDirectlySummedNormalEquationsBitForBit)
{
    for (int p : {1, 4, 11, 13}) {
        SCOPED_TRACE(testing::Message() << "p " << p);
        qtest::Call c = qtest::two_regime(53, p, 7);
        quorvane::WorkingState ws;
        ASSERT_TRUE(quorvane::init_working_state(ws, c.args(qtest::kKernels)));
        quorvane::compute_resp(ws);
        quorvane::update_experts(ws);
        const std::size_t n = 53, up = p, st = up + 1;
        for (std::size_t k = 0; k < 2; ++k) {
            std::vector<double> aug(up * st), sol(up);
            for (std::size_t j = 0; j < up; ++j) {
                double rhs = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    rhs = rhs + (c.x[j * n + i] * ws.resp[at(i, k, 2)]) * c.y[i];
                aug[at(j, up, st)] = rhs;
                for (std::size_t l = j; l < up; ++l) {
                    double m = 0.0;
                    for (std::size_t i = 0; i < n; ++i)
                        m = m + (c.x[j * n + i] * ws.resp[at(i, k, 2)]) * c.x[l * n + i];
                    aug[at(j, l, st)] = aug[at(l, j, st)] = m;
                }
            }
            quorvane::gauss_eliminate(p, aug.data(), static_cast<int>(st));
            quorvane::back_substitute(p, aug.data(), static_cast<int>(st), sol.data());
            for (std::size_t j = 0; j < up; ++j) {
                ASSERT_TRUE(std::isfinite(sol[j]));
                EXPECT_EQ(qtest::bits(ws.beta_new[at(j, k, 2)]), qtest::bits(sol[j]))
                    << "expert " << k << ", coefficient " << j;
            }
        }
    }
}

}  // namespace
