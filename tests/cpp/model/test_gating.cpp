// Gate refit: the acceptance rule as a table, and the inner loop on states
// whose log-likelihoods are forced (all zero, or NaN in every trial).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "model/gating.h"

namespace {

using quorvane::at;
using quorvane::judge_trial;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One call of judge_trial: the count and reference on entry, the trial's log-likelihood, then the
// expected verdict and both values afterwards. Acceptance adds 1 to the count; rejection sets it
// to 0 and keeps the reference. Only an acceptance at count 0 replaces the reference, so later
// trials of a run are judged against its first one: -1.0 after -2.0 is accepted, yet -2.0 stays.
struct JudgeCase {
    std::string name;
    int inner_iter;
    double loglik_old, loglik;
    bool accept;
    int inner_after;
    double ref_after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const JudgeCase &c, std::ostream *os) { *os << c.name; }

class JudgeTable : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTable, Decision)
{
    const JudgeCase &c = GetParam();
    // Copies, because judge_trial updates both arguments in place and the case is const.
    int inner = c.inner_iter;
    double ref = c.loglik_old;
    EXPECT_EQ(judge_trial(c.loglik, inner, ref), c.accept) << c.name;
    EXPECT_EQ(inner, c.inner_after) << c.name;
    EXPECT_TRUE(qtest::same_value(ref, c.ref_after)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, JudgeTable,
    ::testing::Values(
        // A fresh run accepts anything but NaN, even below an old reference.
        JudgeCase{"fresh_accepts_below_old_reference", 0, -1.0, -5.0, true, 1, -5.0},
        JudgeCase{"fresh_accepts_minus_infinity", 0, -1.0, -kInf, true, 1, -kInf},
        JudgeCase{"fresh_rejects_nan", 0, -1.0, kNaN, false, 0, -1.0},
        JudgeCase{"equal_is_accepted", 3, -2.0, -2.0, true, 4, -2.0},
        JudgeCase{"one_ulp_below_is_rejected", 3, -2.0, std::nextafter(-2.0, -kInf), false, 0, -2.0},
        JudgeCase{"above_keeps_the_run_reference", 1, -2.0, -1.0, true, 2, -2.0},
        JudgeCase{"nan_rejected_in_a_run", 2, -2.0, kNaN, false, 0, -2.0},
        JudgeCase{"minus_infinity_loses_to_finite", 1, -2.0, -kInf, false, 0, -2.0}),
    [](const auto &info) { return info.param.name; });

// n observations of x = 1 .. n, K = 2, with the responsibilities set by hand.
struct GateLoop {
    qtest::Call call;
    quorvane::WorkingState ws;
    GateLoop(double icpt, double coef, double tol, int maxit_inner, double resp0, int K = 2)
    {
        const int n = 5;
        call.y.assign(n, 0.0);
        for (int i = 0; i < n; ++i) call.x.push_back(i + 1.0);
        // Slots 0, 1 and 5 are what n(), p() and K() read; the last slot carries the inner limit.
        call.dims = {n, 1, 0, 0, 0, K, 1, maxit_inner};
        call.gate_icpt_init = {icpt};
        call.gate_coef_init = {coef};
        call.beta1_init = {0.0};
        call.beta2_init = {0.0};
        call.tol = tol;
        EXPECT_TRUE(quorvane::init_working_state(ws, call.args()));
        // The weights go in after init_working_state, which sets up the storage behind resp. With
        // K = 1 there is no second column: at(i, 1, 1) would be the next row's entry, and past the
        // end for the last row.
        for (int i = 0; i < n; ++i) {
            ws.resp[at(i, 0, K)] = resp0;
            if (K == 2) ws.resp[at(i, 1, K)] = 1.0 - resp0;
        }
    }
};

TEST(GateLoop, NoInnerIterationsMakeNoTrial)
{
    // A negative limit must behave like 0: no trial, a returned change of 0.0 and an untouched
    // gate.
    for (int limit : {0, -2}) {
        GateLoop g(0.3, -0.2, 1e-8, limit, 0.25);
        // 10 entries are 5 rows of 2 classes, copied before the call for the bitwise comparison.
        std::vector<double> prob(g.ws.gate_prob, g.ws.gate_prob + 10);
        EXPECT_EQ(quorvane::update_gating(g.ws), 0.0);
        EXPECT_EQ(g.ws.trials, 0);
        EXPECT_EQ(g.ws.gate_icpt[0], 0.3);
        EXPECT_EQ(g.ws.gate_coef[0], -0.2);
        EXPECT_TRUE(qtest::same_bits(prob, std::vector<double>(g.ws.gate_prob, g.ws.gate_prob + 10)));
    }
}

TEST(GateLoop, OneExpertMakesOneAcceptedTrialWithNoChange)
{
    // The change of 0.0 already meets a tol of 0.0, so the loop ends after one trial although the
    // limit is 20.
    GateLoop g(0.0, 0.0, 0.0, 20, 1.0, 1);
    EXPECT_EQ(quorvane::update_gating(g.ws), 0.0);
    EXPECT_EQ(g.ws.trials, 1);
    EXPECT_EQ(g.ws.rejections, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.ws.gate_prob[i], 1.0);
}

TEST(GateLoop, ALargeTolMakesExactlyTheFirstQuarterStep)
{
    // Two ways to stop after one trial: any modest change meets a tol of 1e9, while the second
    // state runs into its inner limit of 1. Both must land on the same bits.
    GateLoop big(0.3, -0.2, 1e9, 20, 0.25);
    GateLoop one(0.3, -0.2, 0.0, 1, 0.25);
    quorvane::update_gating(big.ws);
    quorvane::update_gating(one.ws);
    EXPECT_EQ(big.ws.trials, 1);
    EXPECT_EQ(big.ws.rejections, 0);
    EXPECT_EQ(qtest::bits(big.ws.gate_icpt[0]), qtest::bits(one.ws.gate_icpt[0]));
    EXPECT_EQ(qtest::bits(big.ws.gate_coef_accepted[0]), qtest::bits(one.ws.gate_coef_accepted[0]));
    // Guards against both states agreeing merely because neither moved.
    EXPECT_NE(big.ws.gate_icpt[0], 0.3);
}

TEST(GateLoop, EqualLogLikelihoodsAreAcceptedToTheLimit)
{
    // With every responsibility 0 each trial's loglik is exactly 0.0.
    GateLoop g(0.3, -0.2, 0.0, 7, 0.0);
    // The constructor gave class 1 the weight 1 - 0 = 1, which has to be cleared as well. The
    // first trial then passes as a fresh run and the other six as ties, up to the limit of 7.
    for (int i = 0; i < 5; ++i) g.ws.resp[at(i, 1, 2)] = 0.0;
    quorvane::update_gating(g.ws);
    EXPECT_EQ(g.ws.trials, 7);
    EXPECT_EQ(g.ws.rejections, 0);
}

TEST(GateLoop, NanLogLikelihoodsAreRejectedAndShrinkUntilTheChangeMeetsTol)
{
    // gate_icpt = -2000: class 0 has probability exactly 0 under a zero
    // responsibility (0 * log 0 = NaN) in every trial.  The direction is
    // (2000, 0) exactly, so trial k moves the intercept by 2000 / 4^k.
    const double tol = 1e-8;
    // The first trial is the largest move, to -1500, where exp still underflows to 0, so no trial
    // escapes the NaN.
    GateLoop g(-2000.0, 0.0, tol, 20, 0.0);
    const double change = quorvane::update_gating(g.ws);

    // Replays the step lengths to find the first change within tol. Trial 12 moves by about
    // 1.19e-4, squared 1.4e-8, still too large; trial 13 moves by about 2.98e-5, squared 8.9e-10,
    // so k ends at 13.
    long k = 1;
    double expected = 0.0;
    for (;; ++k) {
        const double trial = std::pow(0.25, static_cast<double>(k)) * 2000.0 + -2000.0;
        const double d = trial - -2000.0;
        // The sum starts with the coefficient's share, which is zero, and then adds the
        // intercept's, since the result is compared bit for bit.
        expected = 0.0 + 0.0 * 0.0;
        expected = expected + d * d;
        if (tol >= expected) break;
    }
    EXPECT_EQ(g.ws.trials, k);
    EXPECT_EQ(g.ws.rejections, k);
    EXPECT_EQ(qtest::bits(change), qtest::bits(expected)) << "change of the rejected last trial";
    // Rejected trials must leave the starting gate in place, however many were made.
    EXPECT_EQ(g.ws.gate_icpt[0], -2000.0);
    EXPECT_EQ(g.ws.gate_coef[0], 0.0);
    EXPECT_EQ(g.ws.gate_coef_accepted[0], 0.0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.ws.gate_prob[at(i, 0, 2)], 0.0);
}

TEST(GateLoop, ANegativeOrNanTolIsBoundedByTheZeroStepFactor)
{
    // 0.25^538 is the first power that rounds to zero.
    for (double tol : {-1.0, kNaN}) {
        // Neither tol can be met: 0.0 is not <= -1, and comparisons with NaN are false. The inner
        // limit of 20 does not end the loop either, as each rejection resets the count.
        GateLoop g(-2000.0, 0.0, tol, 20, 0.0);
        const double change = quorvane::update_gating(g.ws);
        EXPECT_EQ(g.ws.trials, 538);
        EXPECT_EQ(g.ws.rejections, 538);
        EXPECT_EQ(change, 0.0);
    }
    // 0.25^537 is 2^-1074, the smallest subnormal double; the next power, 2^-1076, lies below half
    // of it and rounds to 0.
    EXPECT_GT(std::pow(0.25, 537.0), 0.0);
    EXPECT_EQ(std::pow(0.25, 538.0), 0.0);
}

}  // namespace
