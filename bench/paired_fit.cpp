/*
 * Two builds of the library against each other in one process: the part
 * of a fit beyond its floor (fit seconds minus floor seconds, see
 * fit_floor.cpp), before and after a change.
 *
 *   quorvane_bench_paired BEFORE_SO AFTER_SO [--rounds R] [--reps K] [--sizes NxP,...]
 *
 * Both shared objects are loaded side by side (each keeps its own symbols;
 * each exports Ridge_MOE_EM alone), and the floor is this tree's code,
 * made for both.  A round times K calls through each library and K floors,
 * interleaved (before, floor, after, then after, floor, before, ...), and
 * keeps the fastest of each: on this shared machine a timing is only ever
 * slowed by other work, by up to 30% between processes and 20% within
 * one, as much as the differences looked for.  The round's own ratio is
 *
 *   (after - floor) / (before - floor).
 *
 * Prints per size the medians over the rounds of the three timings and of
 * both non-floor parts, the median of the rounds' own ratios and their
 * range, and the ratio of the fastest timings of the whole run; both
 * builds must return the bits of the instrumented fit.  Default sizes
 * 1000x3, 100000x3, 100000x10, 1000000x3; default 7 rounds of 3 calls.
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

}  // namespace

int main(int argc, char **argv)
{
    std::vector<Size> sizes = {{1000, 3}, {100000, 3}, {100000, 10}, {1000000, 3}};
    int rounds = 7, reps = 3;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s BEFORE_SO AFTER_SO [--rounds R] [--reps K] [--sizes NxP,...]\n",
                     argv[0]);
        return 2;
    }
    for (int a = 3; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--rounds") && a + 1 < argc) {
            rounds = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--reps") && a + 1 < argc) {
            reps = std::atoi(argv[++a]);
        } else if (!std::strcmp(argv[a], "--sizes") && a + 1 < argc) {
            sizes = quorvane_bench::parse_sizes(argv[++a]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[a]);
            return 2;
        }
    }
    const Routine before = load(argv[1]), after = load(argv[2]);
    if (!before || !after || rounds < 1 || reps < 1) return 2;

    std::printf("%9s %3s %6s %10s %10s %10s %10s %10s %7s %15s %7s\n", "n", "p", "rounds",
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
        std::printf("%9d %3d %6d %10.4f %10.4f %10.4f %10.4f %10.4f %7.3f %7.3f-%-7.3f %7.3f\n",
                    sz.n, sz.p, rounds, median(tb), median(ta), median(tf), median(nb),
                    median(na), median(ratio), *lo, *hi, (fa - ff) / (fb - ff));
        std::fflush(stdout);
    }
    return 0;
}
