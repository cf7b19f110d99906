// Set-up of the working state: layouts, starting values, size arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <limits>
#include <vector>

#include "driver/working_state.h"
#include "harness.h"

namespace {

using quorvane::at;
using quorvane::WorkingSizes;

// The call has n = 3, p = 2 and K = 2, with distinct entries in x and in the two beta starts, so a
// transposed or swapped copy changes the vectors read back through the raw pointers.
TEST(WorkingState, LayoutsAndStartingValues)
{
    qtest::Call c = qtest::small_call({1, 2, 3, 4, 5, 6}, {0, 0, 0}, 2);
    c.beta1_init = {1, 2};
    c.beta2_init = {3, 4};
    c.gate_coef_init = {0.5, -1};
    c.gate_icpt_init = {1};
    c.lambda = 2.5;
    c.sigma_init = 0.75;
    // A state left by an earlier fit: its loop state must not survive.
    quorvane::WorkingState ws;
    ws.outer_iter = 7;
    ws.conv = 'y';
    ws.trials = 5;
    ws.rejections = 2;
    ws.sigma = -1.0;
    ASSERT_TRUE(quorvane::init_working_state(ws, c.args()));

    // x is column-major, {1,2,3} then {4,5,6}; xrow holds it by observation, so row 0 is (1,4),
    // row 1 is (2,5) and row 2 is (3,6).
    EXPECT_EQ(std::vector<double>(ws.xrow, ws.xrow + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // The padding around xrow is zero.
    EXPECT_EQ(ws.xrow[-1], 0.0);
    EXPECT_EQ(std::vector<double>(ws.xrow + 6, ws.xrow + 10), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(ws.lambda_vec, ws.lambda_vec + 3),
              (std::vector<double>{2.5, 2.5, 2.5}));
    // Stored by covariate with the experts side by side, element j*K + k: {1,2} and {3,4}
    // interleave to {1,3,2,4}. beta_result needs the same values before any pass, or a fit with no
    // passes would have no start to return.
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
    EXPECT_EQ(ws.trials, 0);
    EXPECT_EQ(ws.rejections, 0);
    EXPECT_EQ(c.beta1_init, (std::vector<double>{1, 2}));
    EXPECT_EQ(c.beta2_init, (std::vector<double>{3, 4}));
}

// With K = 3 there are K - 1 = 2 free classes but one coefficient vector of length p, so 0.5 and
// -1 are each repeated per class, at element j*2 + k. The intercepts are given per class and are
// copied as they stand.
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

// The arrays of the state lie end to end in its one block and fill it: an
// array left out of the size count, or given fewer elements than it uses,
// would run past the block's end or into its neighbour.
TEST(WorkingSizes, TheArraysTileTheBlockExactly)
{
    struct Size {
        int n, p, K;
    };
    // The sizes include p larger than n, K = 1, where the arrays sized by nf are empty, and n = 0,
    // where those sized by n*K are.
    for (const Size sz : {Size{4, 1, 2}, Size{7, 13, 2}, Size{5, 3, 1}, Size{6, 2, 3},
                          Size{0, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << "n " << sz.n << " p " << sz.p << " K " << sz.K);
        std::vector<double> x(static_cast<std::size_t>(sz.n * sz.p), 1.0), y(sz.n, 0.0);
        qtest::Call c = qtest::small_call(x, y, sz.K);
        c.dims[1] = sz.p;
        c.gate_coef_init.assign(sz.p, 0.0);
        c.beta1_init.assign(sz.p, 0.0);
        c.beta2_init.assign(sz.p, 0.0);
        c.gate_icpt_init.assign(sz.K > 1 ? sz.K - 1 : 1, 0.0);
        quorvane::WorkingState ws;
        ASSERT_TRUE(quorvane::init_working_state(ws, c.args()));
        // nf counts the free classes and rows is the order of the solver systems: for n = 4, p =
        // 1, K = 2 it is 2 * 2 = 4, with stride 5 to make room for the right-hand side column.
        const std::size_t n = sz.n, p = sz.p, K = sz.K, nf = K - 1, rows = (p + 1) * K;
        EXPECT_EQ(ws.sz.stride, rows + 1);
        const std::pair<const double *, std::size_t> arrays[] = {
            {ws.xrow - quorvane::kRowPadBefore, quorvane::kRowPadBefore + n * p + quorvane::kRowPad},
            {ws.beta, p * K},
            {ws.beta_new, p * K},
            {ws.beta_result, p * K},
            {ws.gate_coef_accepted, p * K},
            {ws.gate_icpt, nf},
            {ws.gate_icpt_new, nf},
            {ws.gate_coef, p * nf},
            {ws.gate_coef_new, p * nf},
            {ws.lambda_vec, p + 1},
            {ws.gate_prob, n * K},
            {ws.gate_exp, n * K},
            {ws.resp, n * K},
            {ws.wdens, n * K},
            {ws.expert_rhs, p},
            {ws.expert_mat, p * p},
            {ws.expert_aug, rows * (rows + 1)},
            {ws.expert_sol, rows},
            {ws.gate_grad, p + 1},
            {ws.gate_hess, (p + 1) * (p + 1)},
            {ws.gate_aug, rows * (rows + 1)},
            {ws.gate_delta, rows},
        };
        // Pairs sort by start and then by length, so an empty array comes before the one that
        // shares its address and leaves next unchanged; with the longer one first the walk would
        // fail.
        std::vector<std::pair<const double *, std::size_t>> sorted(std::begin(arrays),
                                                                   std::end(arrays));
        std::sort(sorted.begin(), sorted.end());
        const double *next = ws.block.get();
        for (const auto &a : sorted) {
            EXPECT_EQ(a.first, next);
            next = a.first + a.second;
        }
        EXPECT_EQ(next, ws.block.get() + ws.sz.total);
    }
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
    // (p + 1) * K + 1 is 2^31 * 2 + 1 here, far above the largest int.
    EXPECT_FALSE(quorvane::working_sizes(1, int_max, 2, s));       // solver row length beyond int
    EXPECT_FALSE(quorvane::working_sizes(big, 2, 2, s));           // n p overflows
    // Five arrays of n elements bring the count near 5 * 2^61, which a 64-bit size_t holds; times
    // 8 bytes it does not.
    EXPECT_FALSE(quorvane::working_sizes(big / 8, 1, 1, s));       // bytes overflow
    EXPECT_FALSE(quorvane::working_sizes(1, big, 2, s));           // p + 1 overflows
    EXPECT_FALSE(quorvane::working_sizes(int_max, int_max, 2, s)); // solver row length
    // The row length 101 * int_max + 1 is what fails here; p itself is small.
    EXPECT_FALSE(quorvane::working_sizes(int_max, 100, int_max, s));
}

}  // namespace
