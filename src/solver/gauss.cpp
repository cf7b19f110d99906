/*
 * Gaussian elimination with partial (row) pivoting and back substitution
 * on an augmented m x (m+1) system stored row-major with row length
 * `stride`:  a(r, c) = a[r*stride + c], column m the right-hand side.
 *
 * The pivot of column i is the first row r >= i with the largest |a(r,i)|
 * (strict >, so ties keep the upper row and NaN is never chosen).  A column
 * whose candidates are all zero or NaN ends the elimination; the caller
 * back-substitutes anyway, and the division by that diagonal gives +-Inf or
 * NaN, which the iteration loops above detect.  No scaling, no refinement.
 *
 * Every product is rounded before it is subtracted, and the elimination
 * factor of a row is formed once, from the row before it is changed.
 */
#include "solver/gauss.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace quorvane {

namespace {
inline double &el(double *a, std::size_t stride, std::size_t r, std::size_t c)
{
    return a[r * stride + c];
}
inline double el(const double *a, std::size_t stride, std::size_t r, std::size_t c)
{
    return a[r * stride + c];
}
// row[c] = row[c] - prow[c] * f for c = c0 .. c1-1, two entries at a time
// (a compiler vectorises the plain loop at -O3 but not at -O2, where it
// cannot rule out that the two rows overlap).  Each entry is rounded as in
// the plain loop; the rows are distinct rows of the system.
typedef double v2d __attribute__((vector_size(16)));

inline void eliminate_row(double *__restrict row, const double *__restrict prow, std::size_t c0,
                          std::size_t c1, double f)
{
    const v2d fv = {f, f};
    std::size_t c = c0;
    for (; c + 2 <= c1; c += 2) {
        v2d x, y;
        std::memcpy(&x, row + c, sizeof x);
        std::memcpy(&y, prow + c, sizeof y);
        x = x - y * fv;
        std::memcpy(row + c, &x, sizeof x);
    }
    for (; c < c1; ++c) row[c] = row[c] - prow[c] * f;
}
}  // namespace

void gauss_eliminate(int m_in, double *a, int stride_in)
{
    if (m_in <= 0) return;
    const std::size_t m = static_cast<std::size_t>(m_in);
    const std::size_t st = static_cast<std::size_t>(stride_in);

    for (std::size_t i = 0; i < m; ++i) {
        /* Find pivot and test for a zero column. */
        double best = 0.0;
        std::size_t q = i;
        for (std::size_t r = i; r < m; ++r) {
            const double v = std::fabs(el(a, st, r, i));
            if (v > best) {
                best = v;
                q = r;
            }
        }
        if (best == 0.0) return;

        /* Exchange rows from column i on, right-hand side included. */
        if (q != i) {
            for (std::size_t c = i; c <= m; ++c) {
                const double t = el(a, st, i, c);
                el(a, st, i, c) = el(a, st, q, c);
                el(a, st, q, c) = t;
            }
        }
        if (i == m - 1) return;

        /* Eliminate below the pivot; the entry (r, i) keeps its residue. */
        const double piv = el(a, st, i, i);
        for (std::size_t r = i + 1; r < m; ++r) {
            const double f = el(a, st, r, i) / piv;
            eliminate_row(a + r * st, a + i * st, i, m + 1, f);
        }
    }
}

void back_substitute(int m_in, const double *a, int stride_in, double *x)
{
    // Nothing to solve: touch neither the matrix nor x.
    if (m_in <= 0) return;
    const std::size_t m = static_cast<std::size_t>(m_in);
    const std::size_t st = static_cast<std::size_t>(stride_in);

    x[m - 1] = el(a, st, m - 1, m) / el(a, st, m - 1, m - 1);
    for (std::size_t i = m - 1; i-- > 0;) {
        double s = el(a, st, i, m);
        for (std::size_t j = m - 1; j > i; --j) s = s - el(a, st, i, j) * x[j];
        x[i] = s / el(a, st, i, i);
    }
}

}  // namespace quorvane
