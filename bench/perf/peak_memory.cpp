/*
 * Peak resident size of one Ridge_MOE_EM call against the working state it
 * is entitled to.  Run as a process of its own: the kernel's high-water
 * mark (VmHWM in /proc/self/status) is read once the inputs exist and
 * again after the call, and the difference is what the fit added.  The
 * working state is the sum of the array sizes that working_sizes() counts,
 * in doubles; all of it is obtained once at entry, so the peak does not
 * depend on the number of passes.
 *
 *   quorvane_bench_memory [N P [OUTER_LIMIT]]     default 1000000 10 200
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/working_state.h"
#include "quorvane.h"
#include "synthetic.h"

namespace {

// VmHWM of this process in bytes, or -1.
long long vm_hwm()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "VmHWM:", 6)) kb = std::atoll(line + 6);
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

}  // namespace

int main(int argc, char **argv)
{
    const int n = argc > 2 ? std::atoi(argv[1]) : 1000000;
    const int p = argc > 2 ? std::atoi(argv[2]) : 10;
    const int maxit = argc > 3 ? std::atoi(argv[3]) : 200;

    const long long hwm_start = vm_hwm();
    const quorvane_bench::Problem pb = quorvane_bench::make_problem(n, p, 20240501u + p, maxit);
    std::vector<double> gate(p), beta(2 * static_cast<std::size_t>(p));
    const long long hwm_inputs = vm_hwm();

    Ridge_MOE_EM(pb.y.data(), pb.x.data(), pb.dims, &pb.gate_icpt_init,
                 pb.gate_coef_init.data(), pb.beta1_init.data(), pb.beta2_init.data(),
                 &pb.sigma_init, &pb.lambda, &pb.tol, gate.data(), beta.data());
    const long long hwm_fit = vm_hwm();

    quorvane::WorkingSizes sz;
    if (!quorvane::working_sizes(n, p, 2, sz) || hwm_start < 0) {
        std::fprintf(stderr, "sizes or /proc/self/status unavailable\n");
        return 1;
    }
    const long long ws_bytes = static_cast<long long>(sz.total * sizeof(double));
    const long long added = hwm_fit - hwm_inputs;
    std::printf("peak resident size, one fit, n = %d, p = %d, K = 2 (outer limit %d)\n", n, p,
                maxit);
    std::printf("  process before the inputs   %12lld bytes\n", hwm_start);
    std::printf("  input buffers               %12llu bytes\n",
                static_cast<unsigned long long>(quorvane_bench::input_bytes(pb)));
    std::printf("  peak with the inputs        %12lld bytes\n", hwm_inputs);
    std::printf("  peak after the fit          %12lld bytes\n", hwm_fit);
    std::printf("  added by the fit            %12lld bytes\n", added);
    const unsigned long long design = static_cast<unsigned long long>(n) * (p + 1);
    const long long full_bytes = ws_bytes + static_cast<long long>(design * sizeof(double));
    std::printf("  working state               %12lld bytes (%llu doubles)\n", ws_bytes,
                static_cast<unsigned long long>(sz.total));
    std::printf("  ... with the design stored  %12lld bytes (+ n(p+1) = %llu doubles)\n",
                full_bytes, design);
    std::printf("  added - working state       %12lld bytes\n", added - ws_bytes);
    std::printf("  added - state with design   %12lld bytes\n", added - full_bytes);
    std::printf("  (out_beta[0] = %.6f, a use of the result)\n", beta[0]);
    return 0;
}
