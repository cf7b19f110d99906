// Runs one fit on the library's internal API and prints what the entry
// point keeps to itself: the final common sd and gate intercept of the
// working state, beside the two outputs.
//
// Usage: recovery_harness input.bin
// The input holds doubles in native order: n, p, maxit, maxit_inner,
// lambda, tol, sigma_init, gate_icpt_init, then x (n*p, column-major), y (n),
// gate_coef_init (p), beta1_init (p), beta2_init (p).  The output is one
// line per quantity, every value with 17 significant digits.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/em_loop.h"
#include "driver/working_state.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: recovery_harness input.bin\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> v(bytes.size() / sizeof(double));
    if (v.size() < 8) {
        std::fprintf(stderr, "recovery_harness: short input\n");
        return 2;
    }
    for (std::size_t i = 0; i < v.size(); ++i)
        std::memcpy(&v[i], bytes.data() + i * sizeof(double), sizeof(double));
    const int n = static_cast<int>(v[0]), p = static_cast<int>(v[1]);
    const std::size_t un = static_cast<std::size_t>(n), up = static_cast<std::size_t>(p);
    if (v.size() != 8 + un * up + un + 3 * up) {
        std::fprintf(stderr, "recovery_harness: input of the wrong length\n");
        return 2;
    }
    const double *x = &v[8];
    const double *y = x + un * up;
    const double *gate_coef = y + un;

    quorvane::CallArgs args;
    args.n = n;
    args.p = p;
    args.K = 2;
    args.maxit = static_cast<int>(v[2]);
    args.maxit_inner = static_cast<int>(v[3]);
    args.lambda = v[4];
    args.tol = v[5];
    args.sigma_init = v[6];
    args.gate_icpt_init = &v[7];
    args.x = x;
    args.y = y;
    args.gate_coef_init = gate_coef;
    args.beta1_init = gate_coef + up;
    args.beta2_init = gate_coef + 2 * up;

    quorvane::WorkingState ws;
    if (!quorvane::init_working_state(ws, args)) {
        std::fprintf(stderr, "recovery_harness: no working state\n");
        return 1;
    }
    std::vector<double> out_gate(up), out_beta(2 * up);
    quorvane::run_em(ws, out_gate.data(), out_beta.data());

    std::printf("passes %d\n", ws.outer_iter);
    std::printf("sigma %.17g\n", ws.sigma);
    std::printf("gate_icpt %.17g\n", ws.gate_icpt[0]);
    std::printf("out_gate_coef");
    for (double g : out_gate) std::printf(" %.17g", g);
    std::printf("\nout_beta");
    for (double b : out_beta) std::printf(" %.17g", b);
    std::printf("\n");
    return 0;
}
