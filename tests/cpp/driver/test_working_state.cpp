// Set-up of the working state: layouts, starting values, size arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "driver/working_state.h"
#include "fixture.h"

namespace {

using quorvane::at;
using quorvane::WorkingSizes;

TEST(WorkingState, LayoutsAndStartingValues)
{
    qtest::Call c = qtest::small_call({1, 2, 3, 4, 5, 6}, {0, 0, 0}, 2);
    c.beta1_init = {1, 2};
    c.beta2_init = {3, 4};
    c.gate_coef_init = {0.5, -1};
    c.gate_icpt_init = {1};
    c.lambda = 2.5;
    c.sigma_init = 0.75;
    quorvane::WorkingState ws;
    ASSERT_TRUE(quorvane::init_working_state(ws, c.args()));

    EXPECT_EQ(std::vector<double>(ws.xrow, ws.xrow + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // The padding around xrow is zero.
    EXPECT_EQ(ws.xrow[-1], 0.0);
    EXPECT_EQ(std::vector<double>(ws.xrow + 6, ws.xrow + 10), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(ws.lambda_vec, ws.lambda_vec + 3),
              (std::vector<double>{2.5, 2.5, 2.5}));
    EXPECT_EQ(std::vector<double>(ws.beta, ws.beta + 4), (std::vector<double>{1, 3, 2, 4}));
    EXPECT_EQ(std::vector<double>(ws.beta_result, ws.beta_result + 4),
              (std::vector<double>{1, 3, 2, 4}));
    EXPECT_EQ(ws.gate_icpt[0], 1.0);
    EXPECT_EQ(std::vector<double>(ws.gate_coef, ws.gate_coef + 2), (std::vector<double>{0.5, -1}));
    EXPECT_EQ(ws.gate_coef_accepted[at(0, 0, 2)], 0.5);
    EXPECT_EQ(ws.gate_coef_accepted[at(1, 0, 2)], -1.0);
    EXPECT_EQ(ws.sigma, 0.75);
    EXPECT_EQ(ws.outer_iter, 0);
    EXPECT_EQ(ws.conv, 'n');
    EXPECT_EQ(c.beta1_init, (std::vector<double>{1, 2}));
    EXPECT_EQ(c.beta2_init, (std::vector<double>{3, 4}));
}

TEST(WorkingState, EveryFreeClassStartsFromTheSharedCoefficients)
{
    qtest::Call c = qtest::small_call({1, 2, 3, 4}, {0, 0}, 3);
    c.gate_coef_init = {0.5, -1};
    c.gate_icpt_init = {1, 2};
    quorvane::WorkingState ws;
    ASSERT_TRUE(quorvane::init_working_state(ws, c.args()));
    EXPECT_EQ(std::vector<double>(ws.gate_coef, ws.gate_coef + 4),
              (std::vector<double>{0.5, 0.5, -1, -1}));
    EXPECT_EQ(std::vector<double>(ws.gate_icpt, ws.gate_icpt + 2), (std::vector<double>{1, 2}));
}

TEST(WorkingSizes, CountsEveryArray)
{
    WorkingSizes s;
    ASSERT_TRUE(quorvane::working_sizes(4, 1, 2, s));
    // n p + 4 p K + 2 (K-1) + 2 p (K-1) + (p+1) + 4 n K + p + p^2
    //  + 2 (p+1)K ((p+1)K+1) + 2 (p+1)K + (p+1) + (p+1)^2
    EXPECT_EQ(s.stride, 5u);
    EXPECT_EQ(s.total, 4u + 8 + 2 + 2 + 2 + 32 + 1 + 1 + 40 + 8 + 2 + 4 + 1 + 4);  // + xrow's padding
}

TEST(WorkingSizes, OverflowIsRefusedAtTheExtremes)
{
    const std::size_t big = std::numeric_limits<std::size_t>::max();
    const std::size_t int_max = static_cast<std::size_t>(std::numeric_limits<int>::max());
    WorkingSizes s;
    // The largest sizes an int control block can carry still compute.
    EXPECT_TRUE(quorvane::working_sizes(int_max, 6, 2, s));
    EXPECT_GT(s.total, int_max * 6);
    EXPECT_TRUE(quorvane::working_sizes(0, 1, 1, s));
    EXPECT_FALSE(quorvane::working_sizes(1, 1, 0, s));             // no class at all
    EXPECT_FALSE(quorvane::working_sizes(1, int_max, 2, s));       // solver row length beyond int
    EXPECT_FALSE(quorvane::working_sizes(big, 2, 2, s));           // n p overflows
    EXPECT_FALSE(quorvane::working_sizes(big / 8, 1, 1, s));       // bytes overflow
    EXPECT_FALSE(quorvane::working_sizes(1, big, 2, s));           // p + 1 overflows
    EXPECT_FALSE(quorvane::working_sizes(int_max, int_max, 2, s)); // solver row length
    EXPECT_FALSE(quorvane::working_sizes(int_max, 100, int_max, s));
}

}  // namespace
