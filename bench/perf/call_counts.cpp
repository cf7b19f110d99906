/*
 * Check of the floor's call counts against the calls the fit really makes.
 * This program is linked with --wrap=exp, --wrap=log and --wrap=Rf_dnorm4,
 * so every call from the fit's objects goes through a counter here.  For
 * each size it runs one instrumented fit and prints the counted calls next
 * to the counts the floor derives from the passes, trials and rejections:
 *
 *   dnorm  P*n*K                 exp  (1 + T + R)*n*(K-1)    log  T*n*K
 *
 * The fit keeps the probabilities of the restored parameters after a
 * rejection rather than recomputing them, so its exp count may be lower by
 * R*n*(K-1); every other count must match exactly.  Exit status 1 if not.
 *
 *   quorvane_bench_calls [NxP ...]        default 1000x3 3000x10
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/em_loop.h"
#include "driver/working_state.h"
#include "synthetic.h"

extern "C" {
double __real_exp(double);
double __real_log(double);
double __real_Rf_dnorm4(double, double, double, int);

std::uint64_t g_exp, g_log, g_dnorm;
double __wrap_exp(double v)
{
    ++g_exp;
    return __real_exp(v);
}
double __wrap_log(double v)
{
    ++g_log;
    return __real_log(v);
}
double __wrap_Rf_dnorm4(double x, double mu, double sigma, int give_log)
{
    ++g_dnorm;
    return __real_Rf_dnorm4(x, mu, sigma, give_log);
}
}

int main(int argc, char **argv)
{
    std::vector<std::pair<int, int>> sizes = {{1000, 3}, {3000, 10}};
    if (argc > 1) {
        sizes.clear();
        for (int a = 1; a < argc; ++a) {
            int n = 0, p = 0;
            if (std::sscanf(argv[a], "%dx%d", &n, &p) == 2) sizes.push_back({n, p});
        }
    }
    bool ok = true;
    std::printf("%7s %3s %6s %6s %4s  %-22s %-22s %-22s\n", "n", "p", "passes", "trials", "rej",
                "dnorm fit/floor", "exp fit/floor", "log fit/floor");
    for (const auto &s : sizes) {
        const quorvane_bench::Problem pb = quorvane_bench::make_problem(s.first, s.second, 7u);
        const quorvane::CallArgs a = quorvane_bench::call_args(pb);

        g_exp = g_log = g_dnorm = 0;
        quorvane::WorkingState ws;
        if (!quorvane::init_working_state(ws, a)) return 1;
        std::vector<double> gate(pb.p), beta(2 * static_cast<std::size_t>(pb.p));
        quorvane::run_em(ws, gate.data(), beta.data());

        const std::uint64_t n = ws.sz.n, K = ws.sz.K, P = ws.outer_iter;
        const std::uint64_t T = ws.trials, R = ws.rejections;
        const std::uint64_t f_dnorm = P * n * K, f_exp = (1 + T + R) * n * (K - 1),
                            f_log = T * n * K;
        char d[32], e[32], l[32];
        std::snprintf(d, sizeof d, "%llu/%llu", (unsigned long long)g_dnorm,
                      (unsigned long long)f_dnorm);
        std::snprintf(e, sizeof e, "%llu/%llu", (unsigned long long)g_exp,
                      (unsigned long long)f_exp);
        std::snprintf(l, sizeof l, "%llu/%llu", (unsigned long long)g_log,
                      (unsigned long long)f_log);
        std::printf("%7llu %3d %6llu %6llu %4llu  %-22s %-22s %-22s\n", (unsigned long long)n,
                    pb.p, (unsigned long long)P, (unsigned long long)T, (unsigned long long)R, d,
                    e, l);
        const bool exp_ok = g_exp <= f_exp && g_exp + R * n * (K - 1) >= f_exp;
        if (g_dnorm != f_dnorm || g_log != f_log || !exp_ok) ok = false;
    }
    std::printf(ok ? "call counts: the floor counts every call the fit makes\n"
                   : "call counts: MISMATCH between the fit and the floor\n");
    return ok ? 0 : 1;
}
