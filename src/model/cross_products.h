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
// W entries to a vector; a vector operation is W separate IEEE operations,
// one per entry, so no sum's order changes, whatever the width.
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

#if QUORVANE_HAVE_AVX2_CLONE && defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QUORVANE_HAVE_VALGRIND_H 1
#endif
#endif

#define QUORVANE_INLINE inline __attribute__((always_inline))

// The loops over the entries of a tile have trip counts fixed at compile
// time; unrolled, their running sums live in registers.  GCC unrolls them
// fully at -O3 but not at -O2 (the level R builds packages at), so each
// such loop asks for it.
#define QUORVANE_UNROLL _Pragma("GCC unroll 16")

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

// Doubles of padding after xrow, so that a whole-vector load of a row's
// last entries (or a splat_at of its last entry) stays inside the working
// state, and before it, for the gate's design rows that start one double
// early (see Rows).
constexpr std::size_t kRowPad = 4;
constexpr std::size_t kRowPadBefore = 1;

// Length of the per-block arrays that the kernels take their row factors
// from with splat_at: a block and a vector's worth of padding.
constexpr std::size_t kStaged = kBlock + 4;

// Vectors of doubles, operated on lane by lane (GCC and Clang extension).
typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

template <class V>
constexpr std::size_t lanes = sizeof(V) / sizeof(double);

#if QUORVANE_HAVE_AVX2_CLONE
// The AVX2 kernels run where the processor has AVX2, except under
// valgrind, whose instruction decoder (3.19) lacks some of the AVX
// encodings that compilers emit for them; the portable kernels give the
// same bits.
inline bool have_avx2()
{
#if QUORVANE_HAVE_VALGRIND_H
    if (RUNNING_ON_VALGRIND) return false;
#endif
    return __builtin_cpu_supports("avx2");
}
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
        QUORVANE_UNROLL
        for (std::size_t k = 0; k < W; ++k) v[k] = b + k < L ? row[b + k] : 0.0;
    }
    return v;
}

// Entries b .. b+W-1 of a row, loaded whole: lanes past the row's end hold
// whatever follows it (the next row, or the padding that the working state
// leaves after xrow).  Those lanes only ever meet other lanes past the
// end, and no result is taken from them.
template <class V>
QUORVANE_INLINE V load_row(const double *row, std::size_t b)
{
    V v;
    __builtin_memcpy(&v, row + b, sizeof v);
    return v;
}

// The rows that the kernels below read.  A row of length L is either
// stored whole (stride L), or, with LeadOne, it is the gate's design row
// (1.0, x_i) built on the fly from the covariate row x_i (stride L - 1):
// the design is never stored, so the gate's sums read the same memory as
// everything else.  Entry 0 of such a row is exactly 1.0.
template <std::size_t L, bool LeadOne>
struct Rows {
    static constexpr std::size_t stride = LeadOne ? L - 1 : L;

    // Where entry b (b >= 1 when LeadOne) of the row at r is stored.
    static QUORVANE_INLINE const double *entry(const double *r, std::size_t b)
    {
        return LeadOne ? r + (b - 1) : r + b;
    }

    // Entries b .. b+W-1 of the row at r, as load_row.  With LeadOne the
    // load starts one double early, at x_i's predecessor (the previous row,
    // or the padding before xrow), and lane 0 of the first vector is set
    // to the 1.0.
    template <class V>
    static QUORVANE_INLINE V vec(const double *r, std::size_t b)
    {
        if constexpr (LeadOne) {
            V v = load_row<V>(r - 1, b);
            if (b == 0) v[0] = 1.0;
            return v;
        } else {
            return load_row<V>(r, b);
        }
    }
};

template <class V, std::size_t L>
QUORVANE_INLINE void store(double *row, std::size_t b, const V &v)
{
    constexpr std::size_t W = lanes<V>;
    if (b + W <= L) {
        __builtin_memcpy(row + b, &v, sizeof v);
    } else {
        QUORVANE_UNROLL
        for (std::size_t k = 0; b + k < L; ++k) row[b + k] = v[k];
    }
}

// *p in every lane, for W doubles at p that may be read (the entry and
// whatever follows it in its array or the array's padding).  Written as a
// whole-vector load whose first lane is then spread, which compilers turn
// into one broadcast load in the AVX2 kernels; splat of a value compiles to
// a load and one or two shuffles there, which take the pipes of the
// multiplies and adds.
template <class V>
QUORVANE_INLINE V splat_at(const double *p)
{
    const V v = load_row<V>(p, 0);
    if constexpr (lanes<V> == 2) {
        return __builtin_shufflevector(v, v, 0, 0);
    } else {
        return __builtin_shufflevector(v, v, 0, 0, 0, 0);
    }
}

// x in every lane, written as an initialiser so that it compiles to one
// broadcast.
template <class V>
QUORVANE_INLINE V splat(double x)
{
    static_assert(lanes<V> == 2 || lanes<V> == 4, "2 or 4 lanes");
    if constexpr (lanes<V> == 2) {
        return V{x, x};
    } else {
        return V{x, x, x, x};
    }
}

// Matrices are accumulated by columns: for each observation the row
// factors of all rows form vectors t = (t_0(i), t_1(i), ...), and column b
// gains t * d_ib, one broadcast of d_ib per column.  Lane a of column b's
// vector is entry S[a][b]; its term t_a(i) * d_ib is the same product as in
// the row-by-row form.  The running sums are kept transposed, ST[b][a] =
// S[a][b] (row length L), so that a column is contiguous; callers
// transpose once at the end.
//
// A Factor turns the design entries of one observation, as vectors, into
// their row factors: operator()(V d, c) gives t lane by lane.  (A struct
// with an always-inlined operator, so that no vector is ever passed to a
// function compiled for a narrower target.)

// Columns per tile: as many as keep about eleven vector sums in registers
// (with twelve, the tile's sums, its row factors and a broadcast fill all
// sixteen vector registers, and the compiler spills sums to memory).
template <class V, std::size_t L>
constexpr std::size_t tile_columns()
{
    constexpr std::size_t C = 11 / ((L + lanes<V> - 1) / lanes<V>);
    return C < 1 ? 1 : (C > L ? L : C);
}

// Observations per sub-block whose row factors are staged once for all the
// tiles of a matrix (when it has more than one tile).
constexpr std::size_t kStage = 64;

// Columns B0 .. B0+C-1 of S over m rows at blk (see Rows), with the rows'
// factors t[c][va] already formed.  With Upper, column b takes rows 0 .. b
// only (rounded up to whole vectors).  With LeadOne column 0 is the
// constant 1.0, whose products t * 1.0 are t itself.
template <class V, std::size_t L, bool Upper, bool LeadOne, std::size_t NT, std::size_t B0,
          std::size_t C>
QUORVANE_INLINE void column_tile(const double *blk, std::size_t m, const V (*t)[NT], double *ST)
{
    using R = Rows<L, LeadOne>;
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t NA = Upper ? (B0 + C - 1) / W + 1 : NT;
    // Vectors of rows that column b needs.
    constexpr auto need = [](std::size_t b) { return Upper ? b / W + 1 : NA; };
    V acc[C][NA];
    QUORVANE_UNROLL
    for (std::size_t cb = 0; cb < C; ++cb)
        QUORVANE_UNROLL
        for (std::size_t va = 0; va < NA; ++va)
            if (va < need(B0 + cb)) acc[cb][va] = load<V, L>(ST + (B0 + cb) * L, W * va);
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = blk + c * R::stride;
        QUORVANE_UNROLL
        for (std::size_t cb = 0; cb < C; ++cb) {
            if (LeadOne && B0 + cb == 0) {
                QUORVANE_UNROLL
                for (std::size_t va = 0; va < NA; ++va) acc[cb][va] = acc[cb][va] + t[c][va];
                continue;
            }
            const V db = splat_at<V>(R::entry(d, B0 + cb));
            QUORVANE_UNROLL
            for (std::size_t va = 0; va < NA; ++va)
                if (va < need(B0 + cb)) acc[cb][va] = acc[cb][va] + t[c][va] * db;
        }
    }
    QUORVANE_UNROLL
    for (std::size_t cb = 0; cb < C; ++cb)
        QUORVANE_UNROLL
        for (std::size_t va = 0; va < NA; ++va)
            if (va < need(B0 + cb)) store<V, L>(ST + (B0 + cb) * L, W * va, acc[cb][va]);
}

template <class V, std::size_t L, bool Upper, bool LeadOne, std::size_t NT, std::size_t B0 = 0>
QUORVANE_INLINE void column_tiles(const double *blk, std::size_t m, const V (*t)[NT], double *ST)
{
    constexpr std::size_t C0 = tile_columns<V, L>();
    constexpr std::size_t C = B0 + C0 <= L ? C0 : L - B0;
    column_tile<V, L, Upper, LeadOne, NT, B0, C>(blk, m, t, ST);
    if constexpr (B0 + C < L) column_tiles<V, L, Upper, LeadOne, NT, B0 + C>(blk, m, t, ST);
}

// Every column of S over one block of rows (see Rows), tile by tile, into
// ST (see above): the row factors of kStage observations at a time are
// formed once, then each tile of columns passes over them.
template <class V, std::size_t L, bool Upper, bool LeadOne = false, class Factor>
QUORVANE_INLINE void matrix_block(const double *blk, std::size_t m, const Factor &f, double *ST)
{
    using R = Rows<L, LeadOne>;
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t NT = (L + W - 1) / W;
    V t[kStage][NT];
    for (std::size_t s0 = 0; s0 < m; s0 += kStage) {
        const std::size_t ms = m - s0 < kStage ? m - s0 : kStage;
        const double *sb = blk + s0 * R::stride;
        for (std::size_t c = 0; c < ms; ++c)
            QUORVANE_UNROLL
            for (std::size_t va = 0; va < NT; ++va)
                t[c][va] = f(R::template vec<V>(sb + c * R::stride, W * va), s0 + c);
        column_tiles<V, L, Upper, LeadOne, NT>(sb, ms, t, ST);
    }
}

// s[b] = s[b] + (d_cb * u[c]) [* v[c]] for every entry b over one block of
// rows (see Rows): with one factor (v unused) the term is d_cb * u[c], with
// two (d_cb * u[c]) * v[c].  u and v are per-block arrays of length kStaged.
template <class V, std::size_t L, bool TwoFactors, bool LeadOne = false>
QUORVANE_INLINE void vector_block(const double *blk, std::size_t m, const double *u, const double *v,
                                  double *s)
{
    using R = Rows<L, LeadOne>;
    constexpr std::size_t W = lanes<V>;
    constexpr std::size_t NB = (L + W - 1) / W;
    V acc[NB];
    QUORVANE_UNROLL
    for (std::size_t nb = 0; nb < NB; ++nb) acc[nb] = load<V, L>(s, W * nb);
    for (std::size_t c = 0; c < m; ++c) {
        const V uv = splat_at<V>(u + c);
        QUORVANE_UNROLL
        for (std::size_t nb = 0; nb < NB; ++nb) {
            const V term = R::template vec<V>(blk + c * R::stride, W * nb) * uv;
            if constexpr (TwoFactors) {
                acc[nb] = acc[nb] + term * splat_at<V>(v + c);
            } else {
                acc[nb] = acc[nb] + term;
            }
        }
    }
    QUORVANE_UNROLL
    for (std::size_t nb = 0; nb < NB; ++nb) store<V, L>(s, W * nb, acc[nb]);
}

// W rows of a row-major block turned into W-lane columns: c[l] holds entry
// l of rows 0 .. W-1 (for l < L; lanes from past a row's end are never
// used).  Rows are read whole-vector, so the caller keeps the W rows inside
// the array plus its padding.
template <class V, std::size_t L>
QUORVANE_INLINE void transpose_rows(const double *rows, V (&col)[(L + lanes<V> - 1) / lanes<V> * lanes<V>])
{
    constexpr std::size_t W = lanes<V>;
    QUORVANE_UNROLL
    for (std::size_t b = 0; b < L; b += W) {
        if constexpr (W == 2) {
            const V r0 = load_row<V>(rows, b), r1 = load_row<V>(rows + L, b);
            col[b] = __builtin_shufflevector(r0, r1, 0, 2);
            col[b + 1] = __builtin_shufflevector(r0, r1, 1, 3);
        } else {
            const V r0 = load_row<V>(rows, b), r1 = load_row<V>(rows + L, b);
            const V r2 = load_row<V>(rows + 2 * L, b), r3 = load_row<V>(rows + 3 * L, b);
            const V t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
            const V t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
            const V t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
            const V t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
            col[b] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
            col[b + 1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
            col[b + 2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
            col[b + 3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        }
    }
}

// out[c] = (sum_l w[l] * x[c][l]) + add for the m rows of length L at blk:
// each sum from 0.0 over l in increasing order, then add; W rows at a time
// with one row's sum to a lane (then the last m mod W rows one by one, the
// same operations).  w has L + 4 entries, the last 4 padding for splat_at.
template <class V, std::size_t L>
QUORVANE_INLINE void row_dots(const double *blk, std::size_t m, const double *w, double add,
                              double *out)
{
    constexpr std::size_t W = lanes<V>;
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        V col[(L + W - 1) / W * W];
        transpose_rows<V, L>(blk + c * L, col);
        V s = splat<V>(0.0);
        QUORVANE_UNROLL
        for (std::size_t l = 0; l < L; ++l) s = s + splat_at<V>(w + l) * col[l];
        s = s + splat<V>(add);
        __builtin_memcpy(out + c, &s, sizeof s);
    }
    for (; c < m; ++c) {
        double s = 0.0;
        for (std::size_t l = 0; l < L; ++l) s = s + w[l] * blk[c * L + l];
        out[c] = s + add;
    }
}

}  // namespace cross
}  // namespace quorvane

#endif
