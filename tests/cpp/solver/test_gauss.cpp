// Elimination with partial pivoting and back substitution: a table of small
// systems whose results are exact by construction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "solver/gauss.h"

using quorvane::back_substitute;
using quorvane::gauss_eliminate;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPad = -777.0;  // entries outside the m x (m+1) block

struct SolveCase {
    std::string name;
    int m;
    std::vector<double> rows;      // m rows of m+1 entries, [M | b]
    std::vector<double> expected;  // x, compared bit for bit
};

// Lays the block into a matrix of row length m+1+extra, padding the rest.
std::vector<double> lay_out(const SolveCase &c, int stride)
{
    std::vector<double> a(static_cast<std::size_t>(c.m + 1) * stride, kPad);
    for (int r = 0; r < c.m; ++r)
        for (int col = 0; col <= c.m; ++col) a[r * stride + col] = c.rows[r * (c.m + 1) + col];
    return a;
}

void PrintTo(const SolveCase &c, std::ostream *os) { *os << c.name; }

class SolveTable : public ::testing::TestWithParam<SolveCase> {};

TEST_P(SolveTable, SolutionAndUntouchedPadding)
{
    const SolveCase &c = GetParam();
    for (int extra : {0, 3}) {
        const int stride = c.m + 1 + extra;
        std::vector<double> a = lay_out(c, stride);
        std::vector<double> x(c.m + 2, kPad);
        gauss_eliminate(c.m, a.data(), stride);
        back_substitute(c.m, a.data(), stride, x.data());
        for (int i = 0; i < c.m; ++i)
            EXPECT_TRUE(qtest::same_value(x[i], c.expected[i]))
                << c.name << " x[" << i << "] = " << x[i] << ", stride " << stride;
        EXPECT_EQ(x[c.m], kPad) << "wrote past the solution";
        EXPECT_EQ(x[c.m + 1], kPad);
        for (int r = 0; r <= c.m; ++r)
            for (int col = 0; col < stride; ++col)
                if (r == c.m || col > c.m) {
                    EXPECT_EQ(a[r * stride + col], kPad) << c.name << " touched (" << r << "," << col << ")";
                }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SolveTable,
    ::testing::Values(
        SolveCase{"one_unknown", 1, {4, 2}, {0.5}},
        SolveCase{"zero_pivot_exchanged", 2, {0, 1, 2, 1, 0, 3}, {3, 2}},
        SolveCase{"tie_keeps_upper_row", 2, {2, 1, 3, -2, 1, 1}, {0.5, 2}},
        SolveCase{"singular_consistent", 2, {1, 1, 2, 1, 1, 2}, {kNaN, kNaN}},
        SolveCase{"singular_inconsistent", 2, {1, 1, 2, 1, 1, 3}, {-kInf, kInf}},
        // Rows travel with their right-hand side through two exchanges.
        SolveCase{"two_exchanges", 3, {0, 1, 0, 2, 0, 0, 1, 3, 1, 0, 0, 5}, {5, 2, 3}},
        SolveCase{"zero_matrix", 2, {0, 0, 1, 0, 0, 1}, {kNaN, kInf}}),
    [](const auto &info) { return info.param.name; });

TEST(Gauss, TieKeepsUpperRowAndLeavesEliminatedRow)
{
    // No exchange for equal |pivot| candidates; row 1 becomes (0, 2 | 4).
    std::vector<double> a = {2, 1, 3, -2, 1, 1};
    gauss_eliminate(2, a.data(), 3);
    EXPECT_EQ(a, (std::vector<double>{2, 1, 3, 0, 2, 4}));
}

TEST(Gauss, ZeroColumnStopsEliminationWithRowsAsLeft)
{
    // Column 1 has no pivot after step 0: rows 1.. stay as step 0 left them,
    // and column 2 gets no further elimination.
    std::vector<double> a = {1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 5, 3};
    gauss_eliminate(3, a.data(), 4);
    EXPECT_EQ(a, (std::vector<double>{1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 4, 2}));
}

TEST(Gauss, NanIsNeverChosenAsPivot)
{
    std::vector<double> a = {kNaN, 1, 1, 2, 0, 4};
    gauss_eliminate(2, a.data(), 3);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[2], 4.0);
}

TEST(Gauss, EmptySystemTouchesNothing)
{
    std::vector<double> a = {kPad, kPad}, x = {kPad};
    for (int m : {0, -3}) {
        gauss_eliminate(m, a.data(), 2);
        back_substitute(m, a.data(), 2, x.data());
    }
    EXPECT_EQ(a, (std::vector<double>{kPad, kPad}));
    EXPECT_EQ(x[0], kPad);
}

}  // namespace
