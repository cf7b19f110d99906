// The floor of a fit: the dnorm, exp and log calls that its fixed results
// make unavoidable, made alone on arguments from the fitted state (see
// fit_floor.cpp), and the instrumented fit that counts them.
#ifndef QUORVANE_BENCH_FLOOR_H
#define QUORVANE_BENCH_FLOOR_H

#include <cstdint>
#include <vector>

#include "synthetic.h"

namespace quorvane_bench {

// The work one fit did, and realistic arguments for the floor's calls.
struct Work {
    int passes = 0;
    long trials = 0, rejections = 0;
    std::vector<double> out_gate_coef, out_beta;
    double sigma = 0.0;
    std::vector<double> resid;  // n*K, y_i - x_i' beta[.][k]
    std::vector<double> eta;    // n*(K-1), gate linear predictors
    std::vector<double> prob;   // n*K, gate probabilities

    std::uint64_t dnorm_calls() const { return std::uint64_t(passes) * resid.size(); }
    std::uint64_t exp_calls() const
    {
        return std::uint64_t(1 + trials + rejections) * eta.size();
    }
    std::uint64_t log_calls() const { return std::uint64_t(trials) * prob.size(); }
};

// The fit of `pb` through init_working_state and run_em, with its counts
// and the floor's arguments; false if the working state is not obtained.
bool instrumented_fit(const Problem &pb, Work &w);

// Seconds of the unavoidable calls of the fit described by `w`, and
// nothing else.
double time_floor(const Work &w);

// The routine's type, and the seconds of one call of `f` on `pb` (its
// outputs into gate and beta).
typedef void (*Routine)(const double *, const double *, const int *, const double *,
                        const double *, const double *, const double *, const double *,
                        const double *, const double *, double *, double *);
double time_fit(Routine f, const Problem &pb, std::vector<double> &gate,
                std::vector<double> &beta);

// Seconds per call of `timed` (which returns its own seconds), averaged
// over `batch` calls.
template <class F>
double batched(int batch, F timed)
{
    double s = 0.0;
    for (int b = 0; b < batch; ++b) s += timed();
    return s / batch;
}

// Calls of one size are repeated within a timing below 20000 rows, so that
// it lasts long enough for the clock and the scheduler.
inline int batch_for(int n)
{
    return n >= 20000 ? 1 : 20000 / (n > 0 ? n : 1);
}

}  // namespace quorvane_bench

#endif
