// Blocked kernels for sums of products over observations, shared by the
// expert and gate updates.
//
// Both updates accumulate matrices of the form
//
//   S[a][b] = sum_i t_a(i) * d_ib        (row factor t, design row d_i)
//
// and vectors  s[b] = sum_i term_b(i).  The bits of such a sum depend only
// on its own terms and their order, so these kernels may arrange the loops
// freely as long as every entry starts from its value so far (0.0 at the
// first block) and adds its terms in observation order.  They hold a tile
// of running sums in registers across a block of observations, two
// neighbouring entries to a vector; a vector operation is two separate IEEE
// operations, one per entry, so no sum's order changes.  The row length L
// is a template argument, so the loops over entries unroll.
#ifndef QUORVANE_MODEL_CROSS_PRODUCTS_H
#define QUORVANE_MODEL_CROSS_PRODUCTS_H

#include <cstddef>

namespace quorvane {
namespace cross {

// Observations per block: a block's design rows stay in the first-level
// cache while every tile of sums passes over them.
constexpr std::size_t kBlock = 256;

// Designs up to this row length take the unrolled kernels.
constexpr std::size_t kMaxFixed = 12;

// Two doubles, operated on lane by lane (GCC and Clang vector extension).
typedef double v2d __attribute__((vector_size(16)));

// Entries b, b+1 of a row of length L; the lane past the row's end is 0.
template <std::size_t L>
inline v2d load_pair(const double *row, std::size_t b)
{
    if (b + 1 < L) {
        v2d v;
        __builtin_memcpy(&v, row + b, sizeof v);
        return v;
    }
    return v2d{row[b], 0.0};
}

template <std::size_t L>
inline void store_pair(double *row, std::size_t b, v2d v)
{
    row[b] = v[0];
    if (b + 1 < L) row[b + 1] = v[1];
}

inline v2d splat(double v) { return v2d{v, v}; }

// Rows per tile: as many as keep about twelve vector sums in registers.
template <std::size_t L>
constexpr std::size_t tile_rows()
{
    constexpr std::size_t R = 12 / ((L + 1) / 2);
    return R < 1 ? 1 : (R > L ? L : R);
}

// Rows A0 .. A0+R-1, columns B0 .. L-1 of S (row length L) over one block
// of m design rows starting at blk; t(v, c) is the row factor of the row
// whose design value is v, for observation c of the block.
template <std::size_t L, std::size_t R, std::size_t A0, std::size_t B0, class Factor>
inline void tile(const double *blk, std::size_t m, const Factor &t, double *S)
{
    constexpr std::size_t NB = (L - B0 + 1) / 2;
    v2d acc[R][NB];
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t nb = 0; nb < NB; ++nb) acc[r][nb] = load_pair<L>(S + (A0 + r) * L, B0 + 2 * nb);
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = blk + c * L;
        v2d tv[R];
        for (std::size_t r = 0; r < R; ++r) tv[r] = splat(t(d[A0 + r], c));
        for (std::size_t nb = 0; nb < NB; ++nb) {
            const v2d dv = load_pair<L>(d, B0 + 2 * nb);
            for (std::size_t r = 0; r < R; ++r) acc[r][nb] = acc[r][nb] + tv[r] * dv;
        }
    }
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t nb = 0; nb < NB; ++nb) store_pair<L>(S + (A0 + r) * L, B0 + 2 * nb, acc[r][nb]);
}

// Every row of S over one block, tile by tile.  With Upper, a tile starts
// at the even column at or below its first row, which covers the upper
// triangle (and a few entries left of it, which the caller ignores).
template <std::size_t L, bool Upper, std::size_t A0 = 0, class Factor>
inline void matrix_block(const double *blk, std::size_t m, const Factor &t, double *S)
{
    constexpr std::size_t R0 = tile_rows<L>();
    constexpr std::size_t R = A0 + R0 <= L ? R0 : L - A0;
    constexpr std::size_t B0 = Upper ? (A0 & ~static_cast<std::size_t>(1)) : 0;
    tile<L, R, A0, B0>(blk, m, t, S);
    if constexpr (A0 + R < L) matrix_block<L, Upper, A0 + R>(blk, m, t, S);
}

// s[b] = s[b] + term(dv, c) for every pair of entries over one block, where
// dv holds entries b, b+1 of design row c and term gives their two terms.
template <std::size_t L, class Term>
inline void vector_block(const double *blk, std::size_t m, const Term &term, double *s)
{
    constexpr std::size_t NB = (L + 1) / 2;
    v2d acc[NB];
    for (std::size_t nb = 0; nb < NB; ++nb) acc[nb] = load_pair<L>(s, 2 * nb);
    for (std::size_t c = 0; c < m; ++c)
        for (std::size_t nb = 0; nb < NB; ++nb)
            acc[nb] = acc[nb] + term(load_pair<L>(blk + c * L, 2 * nb), c);
    for (std::size_t nb = 0; nb < NB; ++nb) store_pair<L>(s, 2 * nb, acc[nb]);
}

}  // namespace cross
}  // namespace quorvane

#endif
