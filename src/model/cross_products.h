// Blocked kernels for sums of products over observations, shared by the
// expert and gate updates.
//
// Both updates accumulate matrices of the form
//
//   S[a][b] = sum_i t_a(i) * d_ib        (row factor t, design row d_i)
//
// and vectors  s[b] = sum_i (d_ib * u_i) [* v_i].  The bits of such a sum
// depend only on its own terms and their order, so these kernels arrange
// the loops freely as long as every entry starts from its value so far
// (0.0 at the first block) and adds its terms in observation order.  They
// hold a tile of running sums in registers across a block of observations,
// W neighbouring entries to a vector; a vector operation is W separate IEEE
// operations, one per entry, so no sum's order changes, whatever the width.
// The row length L is a template argument, so the loops over entries
// unroll.
//
// The kernels are instantiated twice: with 2-lane vectors for any x86-64
// (or other) processor, and with 4-lane vectors inside functions compiled
// for AVX2, chosen at run time.  Neither uses a fused multiply-add, so both
// give the same bits.
#ifndef QUORVANE_MODEL_CROSS_PRODUCTS_H
#define QUORVANE_MODEL_CROSS_PRODUCTS_H

#include <cstddef>

// QUORVANE_NO_AVX2_CLONE builds the 2-lane kernels alone (the tests use it
// to run both instances on one machine).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(QUORVANE_NO_AVX2_CLONE)
#define QUORVANE_HAVE_AVX2_CLONE 1
#define QUORVANE_AVX2 __attribute__((target("avx2")))
#else
#define QUORVANE_HAVE_AVX2_CLONE 0
#endif

#define QUORVANE_INLINE inline __attribute__((always_inline))

// GCC notes that a 4-lane vector passed by value would change the calling
// convention without AVX; every function here that takes or returns one is
// always inlined, so no such call exists.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace quorvane {
namespace cross {

// Observations per block: a block's design rows stay in the first-level
// cache while every tile of sums passes over them.
constexpr std::size_t kBlock = 256;

// Designs up to this row length take the unrolled kernels.
constexpr std::size_t kMaxFixed = 12;

// Vectors of doubles, operated on lane by lane (GCC and Clang extension).
typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

template <class V>
constexpr std::size_t lanes = sizeof(V) / sizeof(double);

#if QUORVANE_HAVE_AVX2_CLONE
inline bool have_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

// Entries b .. b+W-1 of a row of length L; lanes past the row's end are 0.
template <class V, std::size_t L>
QUORVANE_INLINE V load(const double *row, std::size_t b)
{
    constexpr std::size_t W = lanes<V>;
    V v;
    if (b + W <= L) {
        __builtin_memcpy(&v, row + b, sizeof v);
    } else {
        for (std::size_t k = 0; k < W; ++k) v[k] = b + k < L ? row[b + k] : 0.0;
    }
    return v;
}

template <class V, std::size_t L>
QUORVANE_INLINE void store(double *row, std::size_t b, V v)
{
    constexpr std::size_t W = lanes<V>;
    if (b + W <= L) {
        __builtin_memcpy(row + b, &v, sizeof v);
    } else {
        for (std::size_t k = 0; b + k < L; ++k) row[b + k] = v[k];
    }
}

template <class V>
QUORVANE_INLINE V splat(double x)
{
    V v;
    for (std::size_t k = 0; k < lanes<V>; ++k) v[k] = x;
    return v;
}

// Rows per tile: as many as keep about twelve vector sums in registers.
template <class V, std::size_t L>
constexpr std::size_t tile_rows()
{
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t R = 12 / ((L + W - 1) / W);
    return R < 1 ? 1 : (R > L ? L : R);
}

// Rows A0 .. A0+R-1, columns B0 .. L-1 of S (row length L) over one block
// of m design rows starting at blk; t(v, c) is the row factor of the row
// whose design value is v, for observation c of the block.
template <class V, std::size_t L, std::size_t R, std::size_t A0, std::size_t B0, class Factor>
QUORVANE_INLINE void tile(const double *blk, std::size_t m, const Factor &t, double *S)
{
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t NB = (L - B0 + W - 1) / W;
    V acc[R][NB];
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t nb = 0; nb < NB; ++nb) acc[r][nb] = load<V, L>(S + (A0 + r) * L, B0 + W * nb);
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = blk + c * L;
        V tv[R];
        for (std::size_t r = 0; r < R; ++r) tv[r] = splat<V>(t(d[A0 + r], c));
        for (std::size_t nb = 0; nb < NB; ++nb) {
            const V dv = load<V, L>(d, B0 + W * nb);
            for (std::size_t r = 0; r < R; ++r) acc[r][nb] = acc[r][nb] + tv[r] * dv;
        }
    }
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t nb = 0; nb < NB; ++nb) store<V, L>(S + (A0 + r) * L, B0 + W * nb, acc[r][nb]);
}

// Every row of S over one block, tile by tile.  With Upper, a tile starts
// at the vector boundary at or below its first row, which covers the upper
// triangle (and a few entries left of it, which the caller ignores).
template <class V, std::size_t L, bool Upper, std::size_t A0 = 0, class Factor>
QUORVANE_INLINE void matrix_block(const double *blk, std::size_t m, const Factor &t, double *S)
{
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t R0 = tile_rows<V, L>();
    constexpr std::size_t R = A0 + R0 <= L ? R0 : L - A0;
    constexpr std::size_t B0 = Upper ? A0 / W * W : 0;
    tile<V, L, R, A0, B0>(blk, m, t, S);
    if constexpr (A0 + R < L) matrix_block<V, L, Upper, A0 + R>(blk, m, t, S);
}

// s[b] = s[b] + (d_cb * u(c)) [* v(c)] for every entry b over one block:
// with one factor the term is d_cb * u(c), with two (d_cb * u(c)) * v(c).
template <class V, std::size_t L, bool TwoFactors, class U, class Vf>
QUORVANE_INLINE void vector_block(const double *blk, std::size_t m, const U &u, const Vf &v, double *s)
{
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t NB = (L + W - 1) / W;
    V acc[NB];
    for (std::size_t nb = 0; nb < NB; ++nb) acc[nb] = load<V, L>(s, W * nb);
    for (std::size_t c = 0; c < m; ++c) {
        const V uv = splat<V>(u(c));
        const V vv = splat<V>(TwoFactors ? v(c) : 1.0);
        for (std::size_t nb = 0; nb < NB; ++nb) {
            const V term = load<V, L>(blk + c * L, W * nb) * uv;
            acc[nb] = acc[nb] + (TwoFactors ? term * vv : term);
        }
    }
    for (std::size_t nb = 0; nb < NB; ++nb) store<V, L>(s, W * nb, acc[nb]);
}

}  // namespace cross
}  // namespace quorvane

#endif
