/*
 * Two builds of the library against each other in one process: the one
 * tool that pairs two builds (bench/perf/against.sh builds an earlier revision
 * and runs it; any two shared objects can be given directly, e.g. the same
 * tree at -O2 and at -O3).
 *
 *   quorvane_bench_paired BEFORE_SO AFTER_SO [--rounds R] [--reps K]
 *                         [--sizes NxP,...] [--wide NxP,...]
 *
 * Both shared objects are loaded side by side (each keeps its own symbols;
 * each exports Ridge_MOE_EM alone).  A round times K calls through each
 * library, interleaved (before, after, then after, before, ...), and keeps
 * the fastest of each: on a shared machine a timing is only ever slowed by
 * other work, by up to 30% between processes and 20% within one, as much
 * as the differences looked for.
 *
 * Narrow sizes (--sizes): whole fits, and the part of a fit beyond its
 * floor (the fit's dnorm, exp and log calls alone, see fit_floor.cpp; this
 * tree's code, made once for both and interleaved with them).  The round's
 * own ratio is (after - floor) / (before - floor); printed per size are the
 * medians over the rounds of the three timings and of both non-floor
 * parts, the median of the rounds' own ratios and their range, and the
 * ratio of the fastest timings of the whole run.  Both builds must return
 * the bits of the instrumented fit.  Default 1000x3, 100000x3, 100000x10,
 * 1000000x3.
 *
 * Wide sizes (--wide): one pass (pass limit 1), no floor; the round's own
 * ratio is after / before.  Both builds must return the same bits.
 * Default 20000x50, 20000x100, 20000x200, 5000x500; "--wide none" (or
 * "--sizes none") leaves a kind out.  Default 7 rounds of 3 calls.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "floor.h"
#include "synthetic.h"

namespace {

using quorvane_bench::batch_for;
using quorvane_bench::batched;
using quorvane_bench::median;
using quorvane_bench::Problem;
using quorvane_bench::Routine;
using quorvane_bench::Size;
using quorvane_bench::Work;

Routine load(const char *path)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<Routine>(dlsym(h, "Ridge_MOE_EM"));
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && !std::memcmp(a.data(), b.data(), a.size() * sizeof(double));
}

// The wide sizes: after / before per round, one pass each.
int wide(Routine before, Routine after, const std::vector<Size> &sizes, int rounds, int reps)
{
    std::printf("Wide: seconds per pass (pass limit 1); ratio = median of the rounds' own\n"
                "after / before, fastest = the same from the fastest timings of the run.\n");
    std::printf("%9s %4s %6s %10s %10s %7s %15s %7s\n", "n", "p", "rounds", "before s",
                "after s", "ratio", "range", "fastest");
    std::fflush(stdout);
    for (const Size &sz : sizes) {
        const Problem pb = quorvane_bench::make_problem(sz.n, sz.p, 20240501u + sz.p, 1);
        std::vector<double> gb(pb.p), bb(2 * static_cast<std::size_t>(pb.p));
        std::vector<double> ga(gb), ba(bb);
        std::vector<double> tb, ta, ratio;
        const auto fit_b = [&] { return quorvane_bench::time_fit(before, pb, gb, bb); };
        const auto fit_a = [&] { return quorvane_bench::time_fit(after, pb, ga, ba); };
        double fb = 1e300, fa = 1e300;
        for (int r = 0; r < rounds; ++r) {
            double b = 1e300, a = 1e300;
            for (int k = 0; k < reps; ++k) {
                if ((r * reps + k) % 2 == 0) {
                    b = std::min(b, fit_b());
                    a = std::min(a, fit_a());
                } else {
                    a = std::min(a, fit_a());
                    b = std::min(b, fit_b());
                }
            }
            fb = std::min(fb, b);
            fa = std::min(fa, a);
            tb.push_back(b);
            ta.push_back(a);
            ratio.push_back(a / b);
        }
        if (!same_bits(gb, ga) || !same_bits(bb, ba)) {
            std::fprintf(stderr, "n = %d, p = %d: the two builds disagree\n", sz.n, sz.p);
            return 1;
        }
        const auto lo = std::min_element(ratio.begin(), ratio.end());
        const auto hi = std::max_element(ratio.begin(), ratio.end());
        std::printf("%9d %4d %6d %10.4f %10.4f %7.3f %7.3f-%-7.3f %7.3f\n", sz.n, sz.p, rounds,
                    median(tb), median(ta), median(ratio), *lo, *hi, fa / fb);
        std::fflush(stdout);
    }
    return 0;
}

// The narrow sizes: the part of a fit beyond its floor.
int narrow(Routine before, Routine after, const std::vector<Size> &sizes, int rounds, int reps)
{
    std::printf("Narrow: the part of a fit beyond its floor (dnorm/exp/log alone); ratio =\n"
                "median of the rounds' own non-floor after / before, fastest = the same from\n"
                "the fastest timings of the run.\n");
    std::printf("%9s %4s %6s %10s %10s %10s %10s %10s %7s %15s %7s\n", "n", "p", "rounds",
                "before s", "after s", "floor s", "nonfl bef", "nonfl aft", "ratio",
                "range", "fastest");
    std::fflush(stdout);
    for (const Size &sz : sizes) {
        const Problem pb = quorvane_bench::make_problem(sz.n, sz.p, 20240501u + sz.p);
        Work w;
        if (!quorvane_bench::instrumented_fit(pb, w)) {
            std::fprintf(stderr, "n = %d, p = %d: working state not obtained\n", sz.n, sz.p);
            return 1;
        }
        const int batch = batch_for(sz.n);
        std::vector<double> gb(pb.p), bb(2 * static_cast<std::size_t>(pb.p));
        std::vector<double> ga(gb), ba(bb);
        std::vector<double> tb, ta, tf, nb, na, ratio;
        const auto fit_b = [&] { return quorvane_bench::time_fit(before, pb, gb, bb); };
        const auto fit_a = [&] { return quorvane_bench::time_fit(after, pb, ga, ba); };
        const auto floor = [&] { return quorvane_bench::time_floor(w); };
        double fb = 1e300, fa = 1e300, ff = 1e300;  // fastest of the run
        for (int r = 0; r < rounds; ++r) {
            double b = 1e300, a = 1e300, f = 1e300;
            for (int k = 0; k < reps; ++k) {
                if ((r * reps + k) % 2 == 0) {
                    b = std::min(b, batched(batch, fit_b));
                    f = std::min(f, batched(batch, floor));
                    a = std::min(a, batched(batch, fit_a));
                } else {
                    a = std::min(a, batched(batch, fit_a));
                    f = std::min(f, batched(batch, floor));
                    b = std::min(b, batched(batch, fit_b));
                }
            }
            fb = std::min(fb, b);
            fa = std::min(fa, a);
            ff = std::min(ff, f);
            tb.push_back(b);
            ta.push_back(a);
            tf.push_back(f);
            nb.push_back(b - f);
            na.push_back(a - f);
            ratio.push_back((a - f) / (b - f));
        }
        if (!same_bits(gb, w.out_gate_coef) || !same_bits(bb, w.out_beta) ||
            !same_bits(ga, w.out_gate_coef) || !same_bits(ba, w.out_beta)) {
            std::fprintf(stderr, "n = %d, p = %d: a build disagrees with the instrumented fit\n",
                         sz.n, sz.p);
            return 1;
        }
        const auto lo = std::min_element(ratio.begin(), ratio.end());
        const auto hi = std::max_element(ratio.begin(), ratio.end());
        std::printf("%9d %4d %6d %10.4f %10.4f %10.4f %10.4f %10.4f %7.3f %7.3f-%-7.3f %7.3f\n",
                    sz.n, sz.p, rounds, median(tb), median(ta), median(tf), median(nb),
                    median(na), median(ratio), *lo, *hi, (fa - ff) / (fb - ff));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<Size> sizes = {{1000, 3}, {100000, 3}, {100000, 10}, {1000000, 3}};
    std::vector<Size> wides = {{20000, 50}, {20000, 100}, {20000, 200}, {5000, 500}};
    int rounds = 7, reps = 3;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s BEFORE_SO AFTER_SO [--rounds R] [--reps K] [--sizes NxP,...] "
                     "[--wide NxP,...]\n",
                     argv[0]);
        return 2;
    }
    const auto sizes_of = [](const char *arg) {
        return std::strcmp(arg, "none") == 0 ? std::vector<Size>() : quorvane_bench::parse_sizes(arg);
    };
    for (int a = 3; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--rounds") && a + 1 < argc) {
            rounds = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--reps") && a + 1 < argc) {
            reps = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--sizes") && a + 1 < argc) {
            sizes = sizes_of(argv[++a]);
        } else if (!std::strcmp(argv[a], "--wide") && a + 1 < argc) {
            wides = sizes_of(argv[++a]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[a]);
            return 2;
        }
    }
    const Routine before = load(argv[1]), after = load(argv[2]);
    if (!before || !after || rounds < 1 || reps < 1) return 2;
    std::printf("before = %s\nafter  = %s\n%d rounds of %d calls each, fastest of each kept\n\n",
                argv[1], argv[2], rounds, reps);
    if (!wides.empty() && wide(before, after, wides, rounds, reps) != 0) return 1;
    if (!wides.empty() && !sizes.empty()) std::printf("\n");
    if (!sizes.empty() && narrow(before, after, sizes, rounds, reps) != 0) return 1;
    return 0;
}
