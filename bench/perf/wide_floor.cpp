/*
 * Wide designs against their arithmetic floor.
 *
 * At p in the hundreds a pass is dominated by two sets of sums of products
 * over the observations, each entry summed on its own in observation order:
 *
 *   gate Newton sums, once per new direction (d_i = (1, x_i), p+1 entries)
 *     hess[a][b] += t_ia * d_ib,  grad[a] += (r_i - q_i) * d_ia
 *   expert sums, once per expert and pass (upper triangle only)
 *     mat[j][l] += (x_ij w_i) * x_il  (l >= j),  rhs[j] += (x_ij w_i) * y_i
 *
 * Vectorised across b (or l), with W lanes, a row of the design costs
 * (p+1) * ceil((p+1)/W) + ceil((p+1)/W) vector multiply-add pairs for the
 * gate and sum_j ceil((p-j)/W) + ceil(p/W) for one expert; the row factors
 * t_ia and x_ij w_i and the rest of the pass (E-step, predictors, exp and
 * log) are of lower order and not counted, so the floor is a lower bound.
 * The number of gate sums per pass is taken as (trials - rejections) /
 * passes: a pass takes one set at its start and one after each accepted
 * trial except the last.
 *
 * The floor makes exactly that many vector multiplications and additions
 * (no fused multiply-add, as in the library) on a block of 32 rows of 12
 * doubles that stays in the first-level cache, with 9 independent running
 * sums in registers: the rate at which this processor multiplies and adds
 * when memory costs nothing.  Fit and floor alternate, repetition by
 * repetition, and the table reports medians and the median of the
 * repetitions' own ratios.
 *
 *   quorvane_bench_wide [--reps R] [--passes P] [--sizes NxP,...] [--fit-only]
 *
 * Default sizes 20000x50, 20000x100, 20000x200, 5000x500; pass limit 2,
 * 3 repetitions.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/em_loop.h"
#include "driver/working_state.h"
#include "quorvane.h"
#include "synthetic.h"

namespace {

using quorvane_bench::Problem;
using quorvane_bench::parse_sizes;
using quorvane_bench::Size;
using quorvane_bench::median;
using quorvane_bench::now;

volatile double g_sink;

// Every function taking or returning a vector is inlined into one compiled
// for its width.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

constexpr std::size_t kRows = 32, kCols = 12;

// The double at p in every lane, as one broadcast load.
template <class V>
__attribute__((always_inline)) inline V splat_at(const double *p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    if constexpr (sizeof(V) == 16) {
        return __builtin_shufflevector(v, v, 0, 0);
    } else {
        return __builtin_shufflevector(v, v, 0, 0, 0, 0);
    }
}

template <class V>
__attribute__((always_inline)) inline V load(const double *p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// `groups` times: 9 running sums of a 3 x 3 tile gain splat(t) * d over
// the in-cache block, 9 vector multiply-add pairs per row.
template <class V>
__attribute__((always_inline)) inline double floor_kernel(const double *blk, std::uint64_t groups)
{
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V a00 = V{} + 0.0, a01 = a00, a02 = a00, a10 = a00, a11 = a00, a12 = a00, a20 = a00,
      a21 = a00, a22 = a00;
    std::uint64_t done = 0;
    while (done < groups) {
        const std::uint64_t rows = std::min<std::uint64_t>(kRows, groups - done);
        for (std::size_t c = 0; c < rows; ++c) {
            const double *r = blk + c * kCols;
            const V d0 = load<V>(r), d1 = load<V>(r + W), d2 = load<V>(r + 2 * W);
            const V t0 = splat_at<V>(r + 9), t1 = splat_at<V>(r + 10), t2 = splat_at<V>(r + 11);
            a00 = a00 + t0 * d0;
            a01 = a01 + t0 * d1;
            a02 = a02 + t0 * d2;
            a10 = a10 + t1 * d0;
            a11 = a11 + t1 * d1;
            a12 = a12 + t1 * d2;
            a20 = a20 + t2 * d0;
            a21 = a21 + t2 * d1;
            a22 = a22 + t2 * d2;
        }
        done += rows;
    }
    const V s = ((a00 + a01) + (a02 + a10)) + ((a11 + a12) + (a20 + a21)) + a22;
    double out = 0.0;
    for (std::size_t l = 0; l < W; ++l) out += s[l];
    return out;
}

__attribute__((target("avx2"))) double floor_avx2(const double *blk, std::uint64_t groups)
{
    return floor_kernel<v4d>(blk, groups);
}

double floor_sse2(const double *blk, std::uint64_t groups)
{
    return floor_kernel<v2d>(blk, groups);
}

bool avx2() { return __builtin_cpu_supports("avx2"); }

std::uint64_t vecs(std::uint64_t len, std::uint64_t W) { return (len + W - 1) / W; }

// Vector multiply-add pairs of one set of gate sums and of one expert's.
std::uint64_t gate_pairs(std::uint64_t n, std::uint64_t p, std::uint64_t W)
{
    return n * (p + 2) * vecs(p + 1, W);
}
std::uint64_t expert_pairs(std::uint64_t n, std::uint64_t p, std::uint64_t W)
{
    std::uint64_t row = vecs(p, W);
    for (std::uint64_t j = 0; j < p; ++j) row += vecs(p - j, W);
    return n * row;
}

struct Counts {
    int passes = 0;
    long trials = 0, rejections = 0;
};

bool counted_fit(const Problem &pb, Counts &c)
{
    quorvane::WorkingState ws;
    if (!quorvane::init_working_state(ws, quorvane_bench::call_args(pb))) return false;
    std::vector<double> g(pb.p), b(2 * static_cast<std::size_t>(pb.p));
    quorvane::run_em(ws, g.data(), b.data());
    c.passes = ws.outer_iter;
    c.trials = ws.trials;
    c.rejections = ws.rejections;
    return true;
}

double time_fit(const Problem &pb)
{
    std::vector<double> gate(pb.p), beta(2 * static_cast<std::size_t>(pb.p));
    const double t0 = now();
    Ridge_MOE_EM(pb.y.data(), pb.x.data(), pb.dims, &pb.gate_icpt_init,
                 pb.gate_coef_init.data(), pb.beta1_init.data(), pb.beta2_init.data(),
                 &pb.sigma_init, &pb.lambda, &pb.tol, gate.data(), beta.data());
    const double t = now() - t0;
    g_sink = gate[0] + beta[0];
    return t;
}

double time_floor(const double *blk, std::uint64_t pairs)
{
    const std::uint64_t groups = pairs / 9;
    const double t0 = now();
    g_sink = avx2() ? floor_avx2(blk, groups) : floor_sse2(blk, groups);
    return now() - t0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<Size> sizes = {{20000, 50}, {20000, 100}, {20000, 200}, {5000, 500}};
    int reps = 3, passes = 2;
    bool fit_only = false;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--reps") && a + 1 < argc) {
            reps = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--passes") && a + 1 < argc) {
            passes = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--sizes") && a + 1 < argc) {
            sizes = parse_sizes(argv[++a]);
        } else if (!std::strcmp(argv[a], "--fit-only")) {
            fit_only = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--reps R] [--passes P] [--sizes NxP,...] [--fit-only]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::uint64_t W = avx2() ? 4 : 2;

    std::vector<double> blk(kRows * kCols + 4);
    for (std::size_t i = 0; i < blk.size(); ++i) blk[i] = 1.0 + 1e-3 * static_cast<double>(i % 7);

    if (!fit_only)
        std::printf("Ridge_MOE_EM, K = 2, lambda 1, pass limit %d, inner limit 20; s/pass =\n"
                    "whole call / passes; floor/pass = the pass's vector multiply-add pairs\n"
                    "(Mpairs, %d lanes: gate sums x sets per pass + both experts' sums) at\n"
                    "the in-cache rate; medians of %d repetitions, fit and floor interleaved;\n"
                    "paired = median of the repetitions' own ratios.\n\n",
                    passes, static_cast<int>(W), reps);
    std::printf("%7s %4s %6s %7s %5s %7s %9s %11s %7s %7s\n", "n", "p", "passes", "sets/p",
                "rej", "Mpairs", "s/pass", "floor/pass", "ratio", "paired");
    std::fflush(stdout);

    for (const Size &sz : sizes) {
        const Problem pb = quorvane_bench::make_problem(sz.n, sz.p, 20240501u + sz.p, passes);
        Counts c;
        if (!counted_fit(pb, c) || c.passes < 1) {
            std::fprintf(stderr, "n = %d, p = %d: no pass made\n", sz.n, sz.p);
            return 1;
        }
        const double sets = static_cast<double>(c.trials - c.rejections) / c.passes;
        const std::uint64_t pairs =
            static_cast<std::uint64_t>(sets * static_cast<double>(gate_pairs(sz.n, sz.p, W))) +
            2 * expert_pairs(sz.n, sz.p, W);
        std::vector<double> fit_s, floor_s, paired;
        for (int i = 0; i < reps; ++i) {
            double f, l;
            if (i % 2 == 0) {
                f = time_fit(pb) / c.passes;
                l = fit_only ? 1.0 : time_floor(blk.data(), pairs);
            } else {
                l = fit_only ? 1.0 : time_floor(blk.data(), pairs);
                f = time_fit(pb) / c.passes;
            }
            fit_s.push_back(f);
            floor_s.push_back(l);
            paired.push_back(f / l);
        }
        const double fm = median(fit_s), lm = median(floor_s);
        if (fit_only) {
            std::printf("%7d %4d %6d %7.1f %5ld %7.0f %9.4f\n", sz.n, sz.p, c.passes, sets,
                        c.rejections, 1e-6 * static_cast<double>(pairs), fm);
            continue;
        }
        std::printf("%7d %4d %6d %7.1f %5ld %7.0f %9.4f %11.4f %7.2f %7.2f\n", sz.n, sz.p,
                    c.passes, sets, c.rejections, 1e-6 * static_cast<double>(pairs), fm, lm,
                    fm / lm, median(paired));
        std::fflush(stdout);
    }
    return 0;
}
