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
//
// The row length L is a template argument, and every loop over the entries
// of a row or a tile is written out as a pack expansion over an index
// sequence (Steps<N> below), so the running sums are array elements at
// constant indices, which the compiler keeps in registers at any
// optimisation level.
//
// The kernels are instantiated twice (see dispatch.h): with 2-lane vectors
// for any processor, and with 4-lane vectors inside functions compiled for
// AVX2.  Neither uses a fused multiply-add, so both give the same bits.
//
// Every helper that produces a vector writes it into a reference instead of
// returning it: a 4-lane vector returned by value from a function compiled
// without AVX would have a calling convention of its own.  All of them are
// inlined, so none of these calls remains.
#ifndef QUORVANE_MODEL_KERNELS_CROSS_PRODUCTS_H
#define QUORVANE_MODEL_KERNELS_CROSS_PRODUCTS_H

#include <cstddef>
#include <utility>

#include "driver/working_state.h"
#include "model/kernels/platform.h"

namespace quorvane {
namespace cross {

// Observations per block: a block's design rows stay in the first-level
// cache while every tile of sums passes over them.
constexpr std::size_t kBlock = 256;

// Length of the per-block arrays that the kernels take their row factors
// from with splat_at: a block and a vector's worth of padding.
constexpr std::size_t kStaged = kBlock + 4;

// Vectors of doubles, operated on lane by lane (GCC and Clang extension).
typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

template <class V>
constexpr std::size_t lanes = sizeof(V) / sizeof(double);

// The register budget of every blocked kernel: a tile's running sums and
// the vectors of row factors (or design entries) that it reads together
// take at most this many of the sixteen vector registers.  The other two
// hold a broadcast and a temporary; one more and the compiler spills
// running sums to memory.
constexpr std::size_t kTileRegisters = 14;

// Vectors that hold a row of length L.
template <class V, std::size_t L>
constexpr std::size_t vectors = (L + lanes<V> - 1) / lanes<V>;

// L rounded up to whole vectors: the stride of transposed running sums
// whose columns are loaded and stored whole, their lanes past L scratch
// that no result is taken from.
template <class V, std::size_t L>
constexpr std::size_t column_stride = vectors<V, L> * lanes<V>;

// A whole-vector load of the last entries of xrow stays inside the padding
// that the working state leaves after it.
static_assert(kRowPad >= lanes<v4d> && kRowPadBefore >= 1, "xrow's padding");

// Indices 0 .. N-1, for the written-out loops over a row's or a tile's
// vectors: each kernel expands a pack over them, in increasing order.
template <std::size_t N>
using Steps = std::make_index_sequence<N>;

template <class V, std::size_t L, std::size_t... K>
QUORVANE_INLINE void load_tail(V &v, const double *row, std::size_t b, std::index_sequence<K...>)
{
    const double e[] = {(b + K < L ? row[b + K] : 0.0)...};
    __builtin_memcpy(&v, e, sizeof v);
}

template <class V, std::size_t L, std::size_t... K>
QUORVANE_INLINE void store_tail(double *row, std::size_t b, const V &v, std::index_sequence<K...>)
{
    ((b + K < L ? (void)(row[b + K] = v[K]) : (void)0), ...);
}

// Entries b .. b+W-1 of a row of length L into v; lanes past the row's end
// are 0.
template <class V, std::size_t L>
QUORVANE_INLINE void load(V &v, const double *row, std::size_t b)
{
    constexpr std::size_t W = lanes<V>;
    if (b + W <= L) {
        __builtin_memcpy(&v, row + b, sizeof v);
    } else {
        load_tail<V, L>(v, row, b, Steps<W>());
    }
}

// Entries b .. b+W-1 of a row into v, loaded whole: lanes past the row's
// end hold whatever follows it (the next row, or the padding that the
// working state leaves after xrow).  Those lanes only ever meet other lanes
// past the end, and no result is taken from them.
template <class V>
QUORVANE_INLINE void load_row(V &v, const double *row, std::size_t b)
{
    __builtin_memcpy(&v, row + b, sizeof v);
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
    static QUORVANE_INLINE void vec(V &v, const double *r, std::size_t b)
    {
        if constexpr (LeadOne) {
            load_row<V>(v, r - 1, b);
            if (b == 0) v[0] = 1.0;
        } else {
            load_row<V>(v, r, b);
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
        store_tail<V, L>(row, b, v, Steps<W>());
    }
}

// x in every lane of v, written as an initialiser so that it compiles to
// one broadcast.
template <class V>
QUORVANE_INLINE void splat(V &v, double x)
{
    static_assert(lanes<V> == 2 || lanes<V> == 4, "2 or 4 lanes");
    if constexpr (lanes<V> == 2) {
        v = V{x, x};
    } else {
        v = V{x, x, x, x};
    }
}

// *p in every lane of v, for W doubles at p that may be read (the entry
// and whatever follows it in its array or the array's padding).  Written
// as a whole-vector load whose first lane is then spread, which compilers
// turn into one broadcast load in the AVX2 kernels; splat of a value
// compiles to a load and one or two shuffles there, which take the pipes
// of the multiplies and adds.
template <class V>
QUORVANE_INLINE void splat_at(V &v, const double *p)
{
    V w;
    load_row<V>(w, p, 0);
    if constexpr (lanes<V> == 2) {
        v = __builtin_shufflevector(w, w, 0, 0);
    } else {
        v = __builtin_shufflevector(w, w, 0, 0, 0, 0);
    }
}

// The vectors a[0 .. N-1] holding entries 0 .. W*N-1 of a row of length L
// (as load), and back (as store).
template <class V, std::size_t L, std::size_t... I>
QUORVANE_INLINE void load_vectors(V *a, const double *row, std::index_sequence<I...>)
{
    (load<V, L>(a[I], row, lanes<V> * I), ...);
}

template <class V, std::size_t L, std::size_t... I>
QUORVANE_INLINE void store_vectors(double *row, const V *a, std::index_sequence<I...>)
{
    (store<V, L>(row, lanes<V> * I, a[I]), ...);
}

// a[i] = a[i] + t[i] * d, and a[i] = a[i] + t[i], for i = 0 .. N-1.
template <class V, std::size_t... I>
QUORVANE_INLINE void add_products(V *a, const V *t, const V &d, std::index_sequence<I...>)
{
    ((a[I] = a[I] + t[I] * d), ...);
}

template <class V, std::size_t... I>
QUORVANE_INLINE void add_vectors(V *a, const V *t, std::index_sequence<I...>)
{
    ((a[I] = a[I] + t[I]), ...);
}

// Matrices are accumulated by columns: for each observation the row
// factors of all rows form vectors t = (t_0(i), t_1(i), ...), and column b
// gains t * d_ib, one broadcast of d_ib per column.  Lane a of column b's
// vector is entry S[a][b]; its term t_a(i) * d_ib is the same product as in
// the row-by-row form.  The running sums are kept transposed, ST[b][a] =
// S[a][b] (row length L), so that a column is contiguous; callers
// transpose once at the end.
//
// A Factor turns the design entries of observation c of a block, as
// vectors, into their row factors: operator()(V &t, const V &d, c) sets t
// lane by lane from per-observation values staged in arrays of length
// kStaged.  (A struct with an always-inlined operator, so that no vector is
// ever passed to a function compiled for a narrower target.)  The experts'
// and the gate's:

// t = x_ij * w_i (expert weights w).
struct WeightFactor {
    const double *w;
    template <class V>
    QUORVANE_INLINE void operator()(V &t, const V &x, std::size_t c) const
    {
        V wv;
        splat_at<V>(wv, w + c);
        t = x * wv;
    }
};

// t = (d_ia * q_i) * (1 - q_i) (gate probabilities q, and omq = 1 - q).
struct GateFactor {
    const double *q, *omq;
    template <class V>
    QUORVANE_INLINE void operator()(V &t, const V &d, std::size_t c) const
    {
        V qv, wv;
        splat_at<V>(qv, q + c);
        splat_at<V>(wv, omq + c);
        t = (d * qv) * wv;
    }
};

// Columns per tile: as many whole columns (NT vectors each) as fit the
// register budget beside the NT vectors of row factors.
template <class V, std::size_t L>
constexpr std::size_t tile_columns()
{
    constexpr std::size_t NT = vectors<V, L>;
    constexpr std::size_t C = kTileRegisters / NT - 1;
    return C < 1 ? 1 : (C > L ? L : C);
}

// Observations per sub-block whose row factors are staged once for all the
// tiles of a matrix (when it has more than one tile).
constexpr std::size_t kStage = 64;

// Vectors of rows that column b of a matrix with rows of length L sums:
// with Upper and b < L, rows 0 .. b only, rounded up to whole vectors;
// otherwise all (a column b = L past the matrix, such as a right-hand
// side, sums every row).
template <class V, bool Upper, std::size_t L>
constexpr std::size_t column_vectors(std::size_t b)
{
    return Upper && b < L ? b / lanes<V> + 1 : vectors<V, L>;
}

// One observation's terms of column b: acc gains t * d_b (d the design row
// at r, see Rows), or with LeadOne and b = 0 the constant column's t * 1.0,
// which is t itself.
template <class V, std::size_t L, bool Upper, bool LeadOne, std::size_t b>
QUORVANE_INLINE void column_terms(V *acc, const V *t, const double *r)
{
    constexpr std::size_t nv = column_vectors<V, Upper, L>(b);
    if constexpr (LeadOne && b == 0) {
        add_vectors(acc, t, Steps<nv>());
    } else {
        V db;
        splat_at<V>(db, Rows<L, LeadOne>::entry(r, b));
        add_products(acc, t, db, Steps<nv>());
    }
}

// Columns B0 + CB of S over m rows at blk (see Rows), with the rows'
// factors t[c][va] already formed.  Column b of ST starts at ST + b * LS
// (LS >= L): with LS a whole number of vectors every column is loaded and
// stored whole, its lanes past L scratch that no result is taken from;
// with LS = L the last vector of a column is assembled entry by entry.
template <class V, std::size_t L, bool Upper, bool LeadOne, std::size_t NT, std::size_t LS,
          std::size_t B0, std::size_t... CB>
QUORVANE_INLINE void column_tile(const double *blk, std::size_t m, const V (*t)[NT], double *ST,
                                 std::index_sequence<CB...>)
{
    using R = Rows<L, LeadOne>;
    constexpr std::size_t C = sizeof...(CB);
    constexpr std::size_t NA = Upper ? (B0 + C - 1) / lanes<V> + 1 : NT;
    V acc[C][NA];
    (load_vectors<V, LS>(acc[CB], ST + (B0 + CB) * LS,
                         Steps<column_vectors<V, Upper, L>(B0 + CB)>()),
     ...);
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = blk + c * R::stride;
        (column_terms<V, L, Upper, LeadOne, B0 + CB>(acc[CB], t[c], d), ...);
    }
    (store_vectors<V, LS>(ST + (B0 + CB) * LS, acc[CB],
                          Steps<column_vectors<V, Upper, L>(B0 + CB)>()),
     ...);
}

template <class V, std::size_t L, bool Upper, bool LeadOne, std::size_t NT, std::size_t LS = L,
          std::size_t B0 = 0>
QUORVANE_INLINE void column_tiles(const double *blk, std::size_t m, const V (*t)[NT], double *ST)
{
    constexpr std::size_t C0 = tile_columns<V, L>();
    constexpr std::size_t C = B0 + C0 <= L ? C0 : L - B0;
    column_tile<V, L, Upper, LeadOne, NT, LS, B0>(blk, m, t, ST, Steps<C>());
    if constexpr (B0 + C < L) column_tiles<V, L, Upper, LeadOne, NT, LS, B0 + C>(blk, m, t, ST);
}

// t[i] = f(entries W*i .. W*i+W-1 of the row at r, observation c), for the
// row factors of one observation.
template <class V, class R, class Factor, std::size_t... I>
QUORVANE_INLINE void row_factors(V *t, const double *r, const Factor &f, std::size_t c,
                                 std::index_sequence<I...>)
{
    V d[sizeof...(I)];
    (R::template vec<V>(d[I], r, lanes<V> * I), ...);
    (f(t[I], d[I], c), ...);
}

// Every column of S over one block of rows (see Rows), tile by tile, into
// ST (see above): the row factors of kStage observations at a time are
// formed once, then each tile of columns passes over them.
template <class V, std::size_t L, bool Upper, bool LeadOne = false, class Factor>
QUORVANE_INLINE void matrix_block(const double *blk, std::size_t m, const Factor &f, double *ST)
{
    using R = Rows<L, LeadOne>;
    constexpr std::size_t NT = vectors<V, L>;
    V t[kStage][NT];
    for (std::size_t s0 = 0; s0 < m; s0 += kStage) {
        const std::size_t ms = m - s0 < kStage ? m - s0 : kStage;
        const double *sb = blk + s0 * R::stride;
        for (std::size_t c = 0; c < ms; ++c)
            row_factors<V, R>(t[c], sb + c * R::stride, f, s0 + c, Steps<NT>());
        column_tiles<V, L, Upper, LeadOne, NT>(sb, ms, t, ST);
    }
}

// Observation c's terms of a vector sum: acc[i] gains (d * uv) [* v[c]]
// for the entries W*i .. of the row at r.
template <class V, class R, bool TwoFactors, std::size_t... I>
QUORVANE_INLINE void vector_terms(V *acc, const double *r, const V &uv, const double *v,
                                  std::size_t c, std::index_sequence<I...>)
{
    V d[sizeof...(I)];
    (R::template vec<V>(d[I], r, lanes<V> * I), ...);
    if constexpr (TwoFactors) {
        V vv;
        splat_at<V>(vv, v + c);
        ((acc[I] = acc[I] + (d[I] * uv) * vv), ...);
    } else {
        ((acc[I] = acc[I] + d[I] * uv), ...);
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
    constexpr std::size_t NB = vectors<V, L>;
    V acc[NB];
    load_vectors<V, L>(acc, s, Steps<NB>());
    for (std::size_t c = 0; c < m; ++c) {
        V uv;
        splat_at<V>(uv, u + c);
        vector_terms<V, R, TwoFactors>(acc, blk + c * R::stride, uv, v, c, Steps<NB>());
    }
    store_vectors<V, L>(s, acc, Steps<NB>());
}

}  // namespace cross
}  // namespace quorvane

#endif
