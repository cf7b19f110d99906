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
// The row length L is a template argument and every loop over the entries
// of a row or a tile is written out by unroll() below, so the running sums
// are named values the compiler keeps in registers at any optimisation
// level.
//
// The kernels are instantiated twice (see dispatch.h): with 2-lane vectors
// for any processor, and with 4-lane vectors inside functions compiled for
// AVX2.  Neither uses a fused multiply-add, so both give the same bits.
//
// Every helper that produces a vector writes it into a reference instead of
// returning it: a 4-lane vector returned by value from a function compiled
// without AVX would have a calling convention of its own.  All of them are
// inlined, so none of these calls remains.
#ifndef QUORVANE_MODEL_CROSS_PRODUCTS_H
#define QUORVANE_MODEL_CROSS_PRODUCTS_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "driver/working_state.h"
#include "model/platform.h"

// For lambdas passed to unroll(): inlined into each step.
#define QUORVANE_INLINE_LAMBDA __attribute__((always_inline))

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

// A whole-vector load of the last entries of xrow stays inside the padding
// that the working state leaves after it.
static_assert(kRowPad >= lanes<v4d> && kRowPadBefore >= 1, "xrow's padding");

template <class F, std::size_t... I>
QUORVANE_INLINE void unroll_each(F &f, std::index_sequence<I...>)
{
    (f(std::integral_constant<std::size_t, I>()), ...);
}

// f(0), f(1), ..., f(N-1) in this order, each index a compile-time
// constant (std::integral_constant): a loop of N steps written out.
template <std::size_t N, class F>
QUORVANE_INLINE void unroll(F &&f)
{
    unroll_each(f, std::make_index_sequence<N>());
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
        double e[W];
        unroll<W>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            e[k] = b + k < L ? row[b + k] : 0.0;
        });
        __builtin_memcpy(&v, e, sizeof v);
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
        unroll<W>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            if (b + k < L) row[b + k] = v[k];
        });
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

// Matrices are accumulated by columns: for each observation the row
// factors of all rows form vectors t = (t_0(i), t_1(i), ...), and column b
// gains t * d_ib, one broadcast of d_ib per column.  Lane a of column b's
// vector is entry S[a][b]; its term t_a(i) * d_ib is the same product as in
// the row-by-row form.  The running sums are kept transposed, ST[b][a] =
// S[a][b] (row length L), so that a column is contiguous; callers
// transpose once at the end.
//
// A Factor turns the design entries of one observation, as vectors, into
// their row factors: operator()(V &t, const V &d, c) sets t lane by lane.
// (A struct with an always-inlined operator, so that no vector is ever
// passed to a function compiled for a narrower target.)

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
    V acc[C][NA];
    // Vectors of rows that column b needs: Upper ? b / W + 1 : NA.
    unroll<C>([&](auto cb_) QUORVANE_INLINE_LAMBDA {
        constexpr std::size_t cb = cb_, b = B0 + cb;
        unroll<Upper ? b / W + 1 : NA>([&](auto va_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t va = va_;
            load<V, L>(acc[cb][va], ST + b * L, W * va);
        });
    });
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = blk + c * R::stride;
        unroll<C>([&](auto cb_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t cb = cb_, b = B0 + cb;
            constexpr std::size_t nv = Upper ? b / W + 1 : NA;
            if constexpr (LeadOne && b == 0) {
                unroll<nv>([&](auto va_) QUORVANE_INLINE_LAMBDA {
                    constexpr std::size_t va = va_;
                    acc[cb][va] = acc[cb][va] + t[c][va];
                });
            } else {
                V db;
                splat_at<V>(db, R::entry(d, b));
                unroll<nv>([&](auto va_) QUORVANE_INLINE_LAMBDA {
                    constexpr std::size_t va = va_;
                    acc[cb][va] = acc[cb][va] + t[c][va] * db;
                });
            }
        });
    }
    unroll<C>([&](auto cb_) QUORVANE_INLINE_LAMBDA {
        constexpr std::size_t cb = cb_, b = B0 + cb;
        unroll<Upper ? b / W + 1 : NA>([&](auto va_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t va = va_;
            store<V, L>(ST + b * L, W * va, acc[cb][va]);
        });
    });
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
            unroll<NT>([&](auto va_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t va = va_;
                V d;
                R::template vec<V>(d, sb + c * R::stride, W * va);
                f(t[c][va], d, s0 + c);
            });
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
    unroll<NB>([&](auto nb_) QUORVANE_INLINE_LAMBDA {
        constexpr std::size_t nb = nb_;
        load<V, L>(acc[nb], s, W * nb);
    });
    for (std::size_t c = 0; c < m; ++c) {
        V uv;
        splat_at<V>(uv, u + c);
        unroll<NB>([&](auto nb_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t nb = nb_;
            V d;
            R::template vec<V>(d, blk + c * R::stride, W * nb);
            const V term = d * uv;
            if constexpr (TwoFactors) {
                V vv;
                splat_at<V>(vv, v + c);
                acc[nb] = acc[nb] + term * vv;
            } else {
                acc[nb] = acc[nb] + term;
            }
        });
    }
    unroll<NB>([&](auto nb_) QUORVANE_INLINE_LAMBDA {
        constexpr std::size_t nb = nb_;
        store<V, L>(s, W * nb, acc[nb]);
    });
}

}  // namespace cross
}  // namespace quorvane

#endif
