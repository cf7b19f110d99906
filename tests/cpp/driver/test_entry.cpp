// The whole fit through the exported routine: the worked example, the
// argument contract, the answers at the edges, and agreement bit for bit
// with a literal transcription of the algorithm on seeded random fits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/em_loop.h"
#include "harness.h"
#include "quorvane.h"
#include "reference_fit.h"

namespace {

using qtest::Call;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Counts {
    int passes;
    long trials, rejections;
};

Counts run_counted(const Call &c)
{
    quorvane::WorkingState ws;
    EXPECT_TRUE(quorvane::init_working_state(ws, c.args()));
    std::vector<double> og(c.p()), ob(static_cast<std::size_t>(c.p()) * c.K());
    quorvane::run_em(ws, og.data(), ob.data());
    return {ws.outer_iter, ws.trials, ws.rejections};
}

TEST(WorkedExample, ConvergesToTheTwoLeastSquaresLines)
{
    Call c = qtest::worked_example(100);
    c.run();
    EXPECT_EQ(qtest::bits(c.out_beta[0]), qtest::bits(4.9 / 5));
    EXPECT_EQ(qtest::bits(c.out_beta[1]), qtest::bits(-25.2 / 25));
    EXPECT_NEAR(c.out_gate_coef[0], -0.386253, 5e-7);

    const Counts n = run_counted(c);
    EXPECT_EQ(n.passes, 4);
    EXPECT_EQ(n.trials, 49);
    EXPECT_EQ(n.rejections, 0);
    // Trials per pass: 20, 20, 8, 1.
    const long cumulative[] = {20, 40, 48, 49};
    for (int limit = 1; limit <= 4; ++limit)
        EXPECT_EQ(run_counted(qtest::worked_example(limit)).trials, cumulative[limit - 1]) << limit;
}

TEST(WorkedExample, OnePass)
{
    Call c = qtest::worked_example(1);
    c.run();
    EXPECT_NEAR(c.out_beta[0], 0.973868, 5e-7);
    EXPECT_NEAR(c.out_beta[1], -0.980456, 5e-7);
    EXPECT_NEAR(c.out_gate_coef[0], -0.382654, 5e-7);
}

TEST(WorkedExample, ThePassThatMeetsTheTestIsTheOneReturned)
{
    Call a = qtest::worked_example(100), b = qtest::worked_example(4), c2 = qtest::worked_example(2);
    a.run();
    b.run();
    c2.run();
    EXPECT_TRUE(qtest::same_bits(a.out_beta, b.out_beta));
    EXPECT_TRUE(qtest::same_bits(a.out_gate_coef, b.out_gate_coef));
    EXPECT_FALSE(qtest::same_bits(a.out_beta, c2.out_beta));
}

TEST(Contract, InputsUnchangedUnreadDimsIgnoredOutputsOverwritten)
{
    const Call original = qtest::two_regime(300, 3, 11);
    Call a = original;
    a.prepare_outputs(123.0);
    a.run();
    EXPECT_TRUE(qtest::same_bits(a.y, original.y));
    EXPECT_TRUE(qtest::same_bits(a.x, original.x));
    EXPECT_EQ(a.dims, original.dims);
    EXPECT_TRUE(qtest::same_bits(a.gate_icpt_init, original.gate_icpt_init));
    EXPECT_TRUE(qtest::same_bits(a.gate_coef_init, original.gate_coef_init));
    EXPECT_TRUE(qtest::same_bits(a.beta1_init, original.beta1_init));
    EXPECT_TRUE(qtest::same_bits(a.beta2_init, original.beta2_init));
    EXPECT_EQ(qtest::bits(a.sigma_init), qtest::bits(original.sigma_init));

    Call b = original;
    b.dims[2] = -7;
    b.dims[3] = 1 << 30;
    b.dims[4] = -1;
    b.prepare_outputs(kNaN);
    b.run();
    EXPECT_TRUE(qtest::same_bits(a.out_beta, b.out_beta));
    EXPECT_TRUE(qtest::same_bits(a.out_gate_coef, b.out_gate_coef));
    for (double v : a.out_beta) EXPECT_TRUE(std::isfinite(v));
}

// Answers at the edges, each against a value the test can state exactly.
struct EdgeCase {
    std::string name;
    void (*setup)(Call &);
    void (*check)(const Call &);
};

void expect_all_nan(const std::vector<double> &v)
{
    for (double e : v) EXPECT_TRUE(std::isnan(e));
}

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }

class EdgeTable : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTable, Outputs)
{
    Call c = qtest::two_regime(40, 2, 3);
    c.gate_coef_init = {0.25, -0.5};
    GetParam().setup(c);
    c.prepare_outputs(-999.0);
    // One sentinel past each output shows nothing is written beyond it.
    c.out_gate_coef.push_back(-999.0);
    c.out_beta.push_back(-999.0);
    c.run();
    EXPECT_EQ(c.out_gate_coef.back(), -999.0);
    EXPECT_EQ(c.out_beta.back(), -999.0);
    c.out_gate_coef.pop_back();
    c.out_beta.pop_back();
    GetParam().check(c);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeTable,
    ::testing::Values(
        // No pass: the starting parameters as they stand.
        EdgeCase{"no_pass_returns_start",
                 [](Call &c) { c.dims[6] = 0; },
                 [](const Call &c) {
                     EXPECT_EQ(c.out_beta, (std::vector<double>{0.5, -0.5, 0.5, -0.5}));
                     EXPECT_EQ(c.out_gate_coef, (std::vector<double>{0.25, -0.5}));
                 }},
        EdgeCase{"negative_pass_limit_returns_start",
                 [](Call &c) { c.dims[6] = -3; },
                 [](const Call &c) { EXPECT_EQ(c.out_gate_coef, (std::vector<double>{0.25, -0.5})); }},
        // A NaN response: one non-finite pass, no gate trial accepted.
        EdgeCase{"nan_response",
                 [](Call &c) { c.y[7] = kNaN; },
                 [](const Call &c) {
                     expect_all_nan(c.out_beta);
                     EXPECT_EQ(c.out_gate_coef, (std::vector<double>{0.25, -0.5}));
                 }},
        EdgeCase{"zero_sigma",
                 [](Call &c) { c.sigma_init = 0.0; },
                 [](const Call &c) {
                     expect_all_nan(c.out_beta);
                     EXPECT_EQ(c.out_gate_coef, (std::vector<double>{0.25, -0.5}));
                 }},
        EdgeCase{"negative_sigma",
                 [](Call &c) { c.sigma_init = -1.0; },
                 [](const Call &c) { expect_all_nan(c.out_beta); }},
        // Expert 0 has gate probability 0 everywhere: no weight, NaN
        // coefficients; the gate never accepts (0 * log 0).
        EdgeCase{"expert_without_weight",
                 [](Call &c) { c.gate_icpt_init = {-2000.0}; },
                 [](const Call &c) {
                     EXPECT_TRUE(std::isnan(c.out_beta[0]));
                     EXPECT_TRUE(std::isnan(c.out_beta[2]));
                     EXPECT_TRUE(std::isfinite(c.out_beta[1]));
                     EXPECT_TRUE(std::isfinite(c.out_beta[3]));
                     EXPECT_EQ(c.out_gate_coef, (std::vector<double>{0.25, -0.5}));
                 }},
        // No observation: 0/0 everywhere in the experts and sigma.
        EdgeCase{"no_observation",
                 [](Call &c) {
                     c.dims[0] = 0;
                     c.y.clear();
                     c.x.clear();
                 },
                 [](const Call &c) {
                     expect_all_nan(c.out_beta);
                     for (double v : c.out_gate_coef) EXPECT_TRUE(std::isfinite(v));
                 }},
        // Sizes that cannot run: NaN in every element the contract sizes.
        EdgeCase{"negative_n", [](Call &c) { c.dims[0] = -1; },
                 [](const Call &c) {
                     expect_all_nan(c.out_beta);
                     expect_all_nan(c.out_gate_coef);
                 }},
        EdgeCase{"three_experts", [](Call &c) { c.dims[5] = 3; },
                 [](const Call &c) {
                     EXPECT_EQ(c.out_beta.size(), 6u);
                     expect_all_nan(c.out_beta);
                     expect_all_nan(c.out_gate_coef);
                 }},
        EdgeCase{"no_expert", [](Call &c) { c.dims[5] = 0; },
                 [](const Call &c) {
                     EXPECT_TRUE(c.out_beta.empty());
                     expect_all_nan(c.out_gate_coef);
                 }},
        EdgeCase{"huge_n_cannot_be_stored",
                 [](Call &c) { c.dims[0] = std::numeric_limits<int>::max(); },
                 [](const Call &c) {
                     expect_all_nan(c.out_beta);
                     expect_all_nan(c.out_gate_coef);
                 }}),
    [](const auto &info) { return info.param.name; });

TEST(Edges, ALargeTolMakesOnePass)
{
    Call big = qtest::two_regime(200, 3, 5), one = big;
    big.tol = 1e9;
    one.dims[6] = 1;
    big.run();
    one.run();
    EXPECT_TRUE(qtest::same_bits(big.out_beta, one.out_beta));
    EXPECT_EQ(run_counted(big).passes, 1);
    EXPECT_EQ(run_counted(big).trials, 1);
}

TEST(Edges, NoCovariateWritesNothingAndReadsNothing)
{
    std::vector<int> dims = {5, 0, 0, 0, 0, 2, 10, 10};
    double sigma = 1, lambda = 1, tol = 0, og = -1, ob = -1;
    Ridge_MOE_EM(nullptr, nullptr, dims.data(), nullptr, nullptr, nullptr, nullptr, &sigma,
                 &lambda, &tol, &og, &ob);
    EXPECT_EQ(og, -1.0);
    EXPECT_EQ(ob, -1.0);
}

TEST(Edges, OneExpertIsOrdinaryLeastSquaresAndHasNoGateCoefficients)
{
    // y = 2x exactly; the gate intercepts and expert 1's start are not read.
    std::vector<double> y = {2, 4, 6, 8}, x = {1, 2, 3, 4}, gc = {0.7}, b1 = {1.0};
    std::vector<int> dims = {4, 1, 0, 0, 0, 1, 1, 20};
    double sigma = 1, lambda = 1, tol = 1e-8, og = -1, ob = -1;
    Ridge_MOE_EM(y.data(), x.data(), dims.data(), nullptr, gc.data(), b1.data(), nullptr, &sigma,
                 &lambda, &tol, &og, &ob);
    EXPECT_EQ(ob, 2.0);
    EXPECT_TRUE(std::isnan(og));
}

// The library's fit of `c` against the transcription's, bit for bit, with
// the same passes, trials and rejections, which it returns.
Counts expect_agrees(Call &c, const std::string &name)
{
    const int p = c.p();
    std::vector<double> rg(p), rb(2 * p);
    const qtest::ReferenceCounts rc = qtest::reference_fit(
        c.y.data(), c.x.data(), c.dims.data(), c.gate_icpt_init.data(), c.gate_coef_init.data(),
        c.beta1_init.data(), c.beta2_init.data(), c.sigma_init, c.lambda, c.tol, rg.data(),
        rb.data());
    c.run();
    const Counts lc = run_counted(c);
    // Bit for bit, except that a NaN's sign and payload depend on which
    // operand the compiler puts first when two NaNs meet.
    for (std::size_t e = 0; e < rb.size(); ++e)
        EXPECT_TRUE(qtest::same_value(c.out_beta[e], rb[e]))
            << name << " beta " << e << ": " << c.out_beta[e] << " vs " << rb[e];
    for (std::size_t e = 0; e < rg.size(); ++e)
        EXPECT_TRUE(qtest::same_value(c.out_gate_coef[e], rg[e]))
            << name << " gate " << e << ": " << c.out_gate_coef[e] << " vs " << rg[e];
    EXPECT_EQ(lc.passes, rc.passes) << name;
    EXPECT_EQ(lc.trials, rc.trials) << name;
    EXPECT_EQ(lc.rejections, rc.rejections) << name;
    return lc;
}

// Seeded random fits over the regimes that matter: rejections, singular
// gates (lambda = 0), tiny and huge tol, negative and NaN tol, short and
// negative limits, non-finite inputs.
TEST(Reference, SeededRandomFitsAgreeBitForBit)
{
    std::mt19937_64 rng(20261222);
    auto pick = [&](std::initializer_list<double> v) {
        return *(v.begin() + std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng));
    };
    // p up to 13 reaches every fixed-size kernel and the general one.
    std::uniform_int_distribution<int> nd(1, 120), pd(1, 13), lim(-1, 25), inner(-1, 20);
    long total_rejections = 0;
    for (int t = 0; t < 300; ++t) {
        const int n = nd(rng), p = pd(rng);
        Call c = qtest::two_regime(n, p, 1000 + t, lim(rng), inner(rng));
        std::normal_distribution<double> z(0.0, 1.0);
        for (int j = 0; j < p; ++j) {
            c.beta1_init[j] = z(rng);
            c.beta2_init[j] = z(rng);
            c.gate_coef_init[j] = pick({0.0, 0.5 * z(rng), 3.0 * z(rng)});
        }
        c.gate_icpt_init[0] = pick({0.0, z(rng), 40.0});
        c.sigma_init = pick({1.0, 0.1, 5.0});
        c.lambda = pick({0.0, 1e-3, 1.0, 50.0});
        c.tol = pick({0.0, 1e-12, 1e-8, 1e-3, 1e9, -1.0, kNaN});
        if (t % 25 == 0) c.y[t % n] = pick({kNaN, std::numeric_limits<double>::infinity()});
        if (t % 31 == 0) c.x[t % (n * p)] = 1e300;
        if (t % 7 == 0) c.dims[6] = std::min(c.dims[6], 3);  // keep NaN-tol runs short

        const Counts lc = expect_agrees(c, "case " + std::to_string(t));
        if (HasFailure()) return;
        total_rejections += lc.rejections;
    }
    // The table must exercise the rejection paths, not only clean runs.
    EXPECT_GT(total_rejections, 100);
}

// Wide designs, two passes each: row lengths that leave the kernels'
// tiles and panels partly empty, blocks of rows that do not divide n, a
// gate started far from its fit (rejections), and a near-singular expert.
struct WideCase {
    const char *name;
    int n, p, inner_limit;
    double gate_scale, lambda;
};

class WideTable : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideTable, AgreesBitForBit)
{
    const WideCase &w = GetParam();
    Call c = qtest::two_regime(w.n, w.p, 7000 + w.p, 2, w.inner_limit);
    std::mt19937_64 rng(91 + w.p);
    std::normal_distribution<double> z(0.0, 1.0);
    for (int j = 0; j < w.p; ++j) {
        // Near the regimes' slopes (see two_regime), so that the first
        // E-step's densities are not all zero.
        c.beta1_init[j] = (1.0 + 0.5 * j) + 0.1 * z(rng);
        c.beta2_init[j] = -(1.0 + 0.5 * j) + 0.1 * z(rng);
        c.gate_coef_init[j] = w.gate_scale * z(rng);
    }
    c.lambda = w.lambda;
    const Counts lc = expect_agrees(c, w.name);
    // Each case must make the two passes with finite results, and take the
    // path it is named for.
    EXPECT_EQ(lc.passes, 2) << w.name;
    for (double b : c.out_beta) ASSERT_TRUE(std::isfinite(b)) << w.name;
    if (w.gate_scale >= 0.3) {
        EXPECT_GT(lc.rejections, 0) << w.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reference, WideTable,
    ::testing::Values(WideCase{"p37_rows_not_a_whole_block", 301, 37, 20, 0.0, 1.0},
                      WideCase{"p150_far_start_rejections", 400, 150, 20, 0.3, 1e-3},
                      WideCase{"p300_near_singular_experts", 330, 300, 4, 0.1, 1.0}),
    [](const ::testing::TestParamInfo<WideCase> &i) { return std::string(i.param.name); });

}  // namespace
