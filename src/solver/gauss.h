// Dense solve of one small augmented system [M | b] in place.
#ifndef QUORVANE_SOLVER_GAUSS_H
#define QUORVANE_SOLVER_GAUSS_H

namespace quorvane {

// Forward elimination with partial pivoting of the m x (m+1) block of `a`
// (row length `stride` >= m+1).  On exit the block is upper triangular up
// to rounding residues below the diagonal; a column with no usable pivot
// stops the elimination silently.
void gauss_eliminate(int m, double *a, int stride);

// Back substitution on the triangle left by gauss_eliminate; writes
// x[0] .. x[m-1] and nothing else.  Reads only the diagonal, the entries
// right of it and column m.
void back_substitute(int m, const double *a, int stride, double *x);

}  // namespace quorvane

#endif
