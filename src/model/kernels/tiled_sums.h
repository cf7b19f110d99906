// Sums of products over observations for designs of any length, with the
// running sums held in registers tile by tile.
//
// The matrices are S[a][b] = sum_i t_ia * d_ib, row-major with row length
// ncol, where t_i is a row factor formed from the design row d_i.  Summed
// row by row, every term reads and writes its running sum in memory; once
// S outgrows the first-level cache (row length 40 or so), each term waits
// on the second-level cache.  Here a block of m observations is first
// packed into scratch:
//
//   dp   the design rows, in panels of kChunk<V> columns (zero past ncol):
//        panel g holds entries g*kChunk .. of rows 0 .. m-1, row after row;
//   tp   the row factors t_ia, in the same panels (a in place of b), each
//        formed lane by lane from the packed design entries;
//
// then each tile of kTile rows by kChunk columns of S is loaded into
// registers, gains the block's terms c = 0 .. m-1 in order, and is stored
// back.  Every entry starts from its value so far (0.0 at the first block)
// and adds its own terms in observation order, one IEEE multiply and one
// add per term as in the plain loop, so the bits are those of the plain
// loop; lanes past ncol or rows past nrow sum zeros and are never stored.
// The scratch lives on the stack and its size is fixed; the block length
// follows from the row length.
#ifndef QUORVANE_MODEL_KERNELS_TILED_SUMS_H
#define QUORVANE_MODEL_KERNELS_TILED_SUMS_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "model/kernels/cross_products.h"
#include "model/kernels/platform.h"

namespace quorvane {
namespace tiled {

using cross::lanes;

template <class F, std::size_t... I>
QUORVANE_INLINE void unroll_each(F &f, std::index_sequence<I...>)
{
    (f(std::integral_constant<std::size_t, I>()), ...);
}

// f(0), f(1), ..., f(N-1) in this order, each index a compile-time
// constant: a loop of N steps written out.  The tiles here are small
// (kTile x kVecs, and the lanes of one vector), so the steps are few.
template <std::size_t N, class F>
QUORVANE_INLINE void unroll(F &&f)
{
    unroll_each(f, std::make_index_sequence<N>());
}

// Rows a of a tile, vectors of columns of a tile: nine running sums and
// three design vectors within cross::kTileRegisters, and each row of the
// block costs six loads for nine multiply-add pairs.
constexpr std::size_t kTile = 3;
constexpr std::size_t kVecs = 3;
static_assert(kTile * kVecs + kVecs <= cross::kTileRegisters, "a tile's registers");
template <class V>
constexpr std::size_t kChunk = kVecs * lanes<V>;

// Doubles of each packed array (96 KB): the packed block stays in the
// second-level cache while every tile passes over it, and is long enough
// (60 rows at 200 columns) that loading and storing a tile's sums costs
// little beside its terms.
constexpr std::size_t kScratch = 12288;

// The largest block kept for long rows.
constexpr std::size_t kMaxBlock = 256;

constexpr std::size_t round_up(std::size_t x, std::size_t r) { return (x + r - 1) / r * r; }

// Observations per block for rows of length ncol; 0 when one row's panels
// do not fit the scratch (the caller then takes the plain loop).
template <class V>
constexpr std::size_t block_rows(std::size_t ncol)
{
    const std::size_t w = round_up(ncol, kChunk<V>);
    const std::size_t m = (kScratch - lanes<V>) / w;
    return m < kMaxBlock ? m : kMaxBlock;
}

// True when rows of length ncol fit the scratch at either width (the
// 4-lane panels are the wider).
constexpr bool fits(std::size_t ncol) { return block_rows<cross::v4d>(ncol) > 0; }

// Scratch of one call: the packed block.  Every row of a panel is kChunk
// doubles, a whole number of vectors, so with the arrays on a cache line's
// boundary no vector load of the tiles straddles two lines.  Left to the
// frame they may sit 16 bytes past a 32-byte boundary, where every other
// 4-lane load would straddle two lines.
template <class V>
struct alignas(64) Scratch {
    alignas(64) double dp[kScratch];
    alignas(64) double tp[kScratch];  // past the panels, padding for splat_at
};

// Entries b .. b+W-1 of a row of S into v, clipped at ncol (0.0 past it).
template <class V>
QUORVANE_INLINE void load_clipped(V &v, const double *row, std::size_t b, std::size_t ncol)
{
    constexpr std::size_t W = lanes<V>;
    if (b + W <= ncol) {
        __builtin_memcpy(&v, row + b, sizeof v);
    } else {
        double e[W];
        unroll<W>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            e[k] = b + k < ncol ? row[b + k] : 0.0;
        });
        __builtin_memcpy(&v, e, sizeof v);
    }
}

template <class V>
QUORVANE_INLINE void store_clipped(double *row, std::size_t b, std::size_t ncol, const V &v)
{
    constexpr std::size_t W = lanes<V>;
    if (b + W <= ncol) {
        __builtin_memcpy(row + b, &v, sizeof v);
    } else {
        unroll<W>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            if (b + k < ncol) row[b + k] = v[k];
        });
    }
}

// The running sums of the tile at rows a0 .., columns b0 .. of S (those
// below nrow and ncol) loaded into acc, or with Store stored back from it;
// without Edge the tile lies wholly inside S and is moved without tests.
template <class V, bool Edge, bool Store>
QUORVANE_INLINE void move_tile(V (&acc)[kTile][kVecs], double *S, std::size_t a0, std::size_t b0,
                               std::size_t nrow, std::size_t ncol)
{
    constexpr std::size_t W = lanes<V>;
    unroll<kTile>([&](auto i_) QUORVANE_INLINE_LAMBDA {
        constexpr std::size_t i = i_;
        if (!Edge || a0 + i < nrow)
            unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t k = k_;
                double *row = S + (a0 + i) * ncol;
                const std::size_t b = b0 + W * k;
                if constexpr (Store && Edge) {
                    store_clipped<V>(row, b, ncol, acc[i][k]);
                } else if constexpr (Store) {
                    __builtin_memcpy(row + b, &acc[i][k], sizeof(V));
                } else if constexpr (Edge) {
                    load_clipped<V>(acc[i][k], row, b, ncol);
                } else {
                    __builtin_memcpy(&acc[i][k], row + b, sizeof(V));
                }
            });
    });
}

// Rows a0 .. a0+kTile-1 (those below nrow), columns b0 .. b0+kChunk-1
// (those below ncol) of S gain sum_c t[c][i] * d[c][k] over the m rows of
// the panels at tpan and dpan (kChunk doubles a row; tpan points at the
// row factor of a0 in the first row).
// Edge is false for tiles wholly inside S, whose sums are loaded and
// stored without tests.
template <class V, bool Edge>
QUORVANE_INLINE void tile(const double *tpan, const double *dpan, std::size_t m, std::size_t a0,
                          std::size_t b0, std::size_t nrow, std::size_t ncol, double *S)
{
    constexpr std::size_t W = lanes<V>;
    V acc[kTile][kVecs] = {};  // rows past nrow sum zeros from 0.0
    move_tile<V, Edge, false>(acc, S, a0, b0, nrow, ncol);
    // One row is 28 instructions, 18 of them arithmetic: about what the
    // front end issues in the time the arithmetic units take, so the
    // loop's speed hangs on where its code falls against 64-byte lines.
    // Four rows a turn share one count, compare
    // and branch and spread the line boundaries over more work.  The
    // compiler copies the body as it is; four rows written out in the
    // source get interleaved, run out of vector registers and reload the
    // design from memory.
    QUORVANE_UNROLL_4
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = dpan + c * kChunk<V>;
        const double *t = tpan + c * kChunk<V>;
        V dv[kVecs];
        unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            cross::load_row<V>(dv[k], d, W * k);
        });
        unroll<kTile>([&](auto i_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t i = i_;
            V tv;
            cross::splat_at<V>(tv, t + i);
            unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t k = k_;
                acc[i][k] = acc[i][k] + tv * dv[k];
            });
        });
    }
    move_tile<V, Edge, true>(acc, S, a0, b0, nrow, ncol);
}

// s[b] = s[b] + (d[c][b] * u[c]) [* v[c]] over the m rows of every panel
// of dp: with TwoFactors the term is (d * u) * v, else d * u.
template <class V, bool TwoFactors>
QUORVANE_INLINE void vector_sums(const double *dp, std::size_t m, std::size_t ncol, const double *u,
                                 const double *v, double *s)
{
    constexpr std::size_t W = lanes<V>;
    for (std::size_t b0 = 0; b0 < ncol; b0 += kChunk<V>) {
        const double *dpan = dp + b0 * m;
        V acc[kVecs];
        unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            load_clipped<V>(acc[k], s, b0 + W * k, ncol);
        });
        for (std::size_t c = 0; c < m; ++c) {
            V uv, vv;
            cross::splat_at<V>(uv, u + c);
            if constexpr (TwoFactors) cross::splat_at<V>(vv, v + c);
            unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
                constexpr std::size_t k = k_;
                V d;
                cross::load_row<V>(d, dpan + c * kChunk<V>, W * k);
                const V term = d * uv;
                if constexpr (TwoFactors) {
                    acc[k] = acc[k] + term * vv;
                } else {
                    acc[k] = acc[k] + term;
                }
            });
        }
        unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            store_clipped<V>(s, b0 + W * k, ncol, acc[k]);
        });
    }
}

// Every tile of S (nrow x ncol) over the packed block, panel of columns by
// panel: a column panel of the design stays in the first-level cache while
// the row factors' panels stream past it (each line of those serving the
// kChunk / kTile tiles of its panel in turn).  With Upper, a row tile starts at the panel of columns
// that holds its first row's diagonal (entries left of the diagonal in
// that panel are summed too, into S's lower triangle, which the caller
// overwrites).
template <class V, bool Upper>
QUORVANE_INLINE void matrix_sums(const double *tp, const double *dp, std::size_t m,
                                 std::size_t nrow, std::size_t ncol, double *S)
{
    for (std::size_t b0 = 0; b0 < ncol; b0 += kChunk<V>) {
        const double *dpan = dp + b0 * m;
        const std::size_t rows = Upper && b0 + kChunk<V> < nrow ? b0 + kChunk<V> : nrow;
        const bool inside = b0 + kChunk<V> <= ncol;
        for (std::size_t a0 = 0; a0 < rows; a0 += kTile) {
            const double *tpan = tp + a0 / kChunk<V> * kChunk<V> * m + a0 % kChunk<V>;
            if (inside && a0 + kTile <= nrow) {
                tile<V, false>(tpan, dpan, m, a0, b0, nrow, ncol, S);
            } else {
                tile<V, true>(tpan, dpan, m, a0, b0, nrow, ncol, S);
            }
        }
    }
}

// Packs row c of the block: the design row into the panels of dp (0.0
// from ncol to the panels' end), and its row factors into those of tp,
// computed whole vectors at a time by f (lanes from ncol on hold f of
// 0.0, which no stored sum meets).  Design::copy<kChunk>(dst, b0, k1)
// sets dst[k] = d(b0 + k) for k < k1, and f (a cross:: Factor) sets a
// vector of row c's factors from a vector of its design entries.
template <class V, class Design, class Factor>
QUORVANE_INLINE void pack_row(double *dp, double *tp, std::size_t m, std::size_t c,
                              std::size_t ncol, const Design &d, const Factor &f)
{
    constexpr std::size_t chunk = kChunk<V>, W = lanes<V>;
    for (std::size_t b0 = 0; b0 < ncol; b0 += chunk) {
        double *dst = dp + b0 * m + c * chunk;
        const std::size_t k1 = ncol - b0 < chunk ? ncol - b0 : chunk;
        d.template copy<chunk>(dst, b0, k1);
        for (std::size_t k = k1; k < chunk; ++k) dst[k] = 0.0;
        double *tdst = tp + b0 * m + c * chunk;
        unroll<kVecs>([&](auto k_) QUORVANE_INLINE_LAMBDA {
            constexpr std::size_t k = k_;
            V dv, tv;
            cross::load_row<V>(dv, dst, W * k);
            f(tv, dv, c);
            __builtin_memcpy(tdst + W * k, &tv, sizeof tv);
        });
    }
}

// The doubles after the panels of a block, which splat_at reads with the
// last row factor.
template <class V>
QUORVANE_INLINE void pad_tail(double *tp, std::size_t m, std::size_t ncol)
{
    for (std::size_t e = 0; e < lanes<V>; ++e) tp[round_up(ncol, kChunk<V>) * m + e] = 0.0;
}

// len doubles from src to dst; a whole panel's worth (full) is copied by a
// copy of fixed length, which compilers inline at any optimisation level.
template <std::size_t Chunk>
QUORVANE_INLINE void copy_entries(double *dst, const double *src, std::size_t len, std::size_t full)
{
    if (len == Chunk) {
        __builtin_memcpy(dst, src, Chunk * sizeof(double));
    } else if (len == Chunk - 1 && full == Chunk - 1) {
        __builtin_memcpy(dst, src, (Chunk - 1) * sizeof(double));
    } else {
        for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
    }
}

// The gate's design row (1, x).
struct GateRow {
    const double *x;
    template <std::size_t Chunk>
    QUORVANE_INLINE void copy(double *dst, std::size_t b0, std::size_t k1) const
    {
        std::size_t k0 = 0;
        if (b0 == 0) {
            dst[0] = 1.0;
            k0 = 1;
        }
        copy_entries<Chunk>(dst + k0, x + (b0 + k0 - 1), k1 - k0, Chunk - k0);
    }
};

// An expert's design row x.
struct ExpertRow {
    const double *x;
    template <std::size_t Chunk>
    QUORVANE_INLINE void copy(double *dst, std::size_t b0, std::size_t k1) const
    {
        copy_entries<Chunk>(dst, x + b0, k1, Chunk);
    }
};

// The two kinds of sums below differ only in their rows, what they stage
// per observation and their factors.  A Shape gives, for rows of length
// ncol: row(i), the design row of observation i; stage(i0, m), the
// per-observation values of the m rows from i0 into arrays of length
// kMaxBlock + 4; factor(), the row factors from them (cross::WeightFactor
// or cross::GateFactor); u() and v(), the vector sum's factors; and
// whether the matrix is summed on its upper triangle only (Upper) and the
// vector sum's terms have two factors (TwoFactors).

// The gate's Newton sums for class j (see gate_newton.cpp), design rows
// d_i = (1, xrow[i]) of length p + 1:
//   vec[a] = sum_i (r_i - q_i) * d_ia
//   mat[a][b] = sum_i ((d_ia * q_i) * (1 - q_i)) * d_ib
struct NewtonShape {
    static constexpr bool Upper = false, TwoFactors = false;
    const double *xrow, *prob, *resp;
    std::size_t p, K, j;
    double q[kMaxBlock + 4] = {}, omq[kMaxBlock + 4] = {}, rmq[kMaxBlock + 4] = {};

    std::size_t ncol() const { return p + 1; }
    GateRow row(std::size_t i) const { return GateRow{xrow + i * p}; }
    QUORVANE_INLINE void stage(std::size_t i0, std::size_t m)
    {
        for (std::size_t c = 0; c < m; ++c) {
            const double qc = prob[(i0 + c) * K + j];
            q[c] = qc;
            omq[c] = 1.0 - qc;
            rmq[c] = resp[(i0 + c) * K + j] - qc;
        }
    }
    cross::GateFactor factor() const { return cross::GateFactor{q, omq}; }
    const double *u() const { return rmq; }
    const double *v() const { return nullptr; }
};

// One expert's sums (see experts.cpp), weights w_i = resp[i][k]:
//   vec[j] = sum_i (x_ij * w_i) * y_i,  mat[j][l] = sum_i (x_ij * w_i) * x_il
// for l >= j (mat's lower triangle is left with partial sums).
struct ExpertShape {
    static constexpr bool Upper = true, TwoFactors = true;
    const double *xrow, *resp, *y;
    std::size_t p, K, k;
    double w[kMaxBlock + 4] = {}, yb[kMaxBlock + 4] = {};

    std::size_t ncol() const { return p; }
    ExpertRow row(std::size_t i) const { return ExpertRow{xrow + i * p}; }
    QUORVANE_INLINE void stage(std::size_t i0, std::size_t m)
    {
        for (std::size_t c = 0; c < m; ++c) {
            w[c] = resp[(i0 + c) * K + k];
            yb[c] = y[i0 + c];
        }
    }
    cross::WeightFactor factor() const { return cross::WeightFactor{w}; }
    const double *u() const { return w; }
    const double *v() const { return yb; }
};

// The sums of `shape` over every observation (n of them), each entry of
// vec and mat from 0.0 in observation order, block by block.  Requires
// fits(shape.ncol()).
template <class V, class Shape>
QUORVANE_INLINE void sums(Shape &shape, std::size_t n, double *vec, double *mat)
{
    const std::size_t ncol = shape.ncol(), mb = block_rows<V>(ncol);
    Scratch<V> s;
    for (std::size_t a = 0; a < ncol; ++a) vec[a] = 0.0;
    for (std::size_t e = 0; e < ncol * ncol; ++e) mat[e] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += mb) {
        const std::size_t m = n - i0 < mb ? n - i0 : mb;
        shape.stage(i0, m);
        const auto f = shape.factor();
        for (std::size_t c = 0; c < m; ++c)
            pack_row<V>(s.dp, s.tp, m, c, ncol, shape.row(i0 + c), f);
        pad_tail<V>(s.tp, m, ncol);
        vector_sums<V, Shape::TwoFactors>(s.dp, m, ncol, shape.u(), shape.v(), vec);
        matrix_sums<V, Shape::Upper>(s.tp, s.dp, m, ncol, ncol, mat);
    }
}

}  // namespace tiled
}  // namespace quorvane

#endif
