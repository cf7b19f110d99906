// Runs the case table and prints one line per case: its name, then the bit
// patterns of out_beta and out_gate_coef in hexadecimal.  Builds made with
// different compilers and optimisation levels must print identical files
// (tools/test.d/50-determinism.sh compares them).
//
// A NaN prints as "nan": its sign and payload are the processor's choice of
// operand when two NaNs meet, and a compiler may commute the operands of a
// sum or product, so they are not part of the arithmetic that is fixed.
//
// Exits non-zero, naming the case, when a call changes an input buffer or
// leaves an output element unwritten.
//
//   trust_case_table [--portable] [output-file]      (default: standard output)
//
// --portable runs every case on the library's portable kernels (through its
// internal entry, which takes the choice of kernels as an argument), so
// that one machine that has AVX2 prints the table of both kernel sets.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "harness.h"

namespace {

void print_values(std::FILE *f, const std::vector<double> &v)
{
    for (double d : v) {
        if (std::isnan(d))
            std::fputs(" nan", f);
        else
            std::fprintf(f, " %016" PRIx64, qtest::bits(d));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int a = 1;
    quorvane::Kernels kernels = quorvane::Kernels::best;
    if (a < argc && std::strcmp(argv[a], "--portable") == 0) {
        kernels = quorvane::Kernels::portable;
        ++a;
    }
    const char *path = a < argc ? argv[a] : nullptr;
    std::FILE *f = path ? std::fopen(path, "w") : stdout;
    if (!f) {
        std::perror(path);
        return 2;
    }
    int bad = 0;
    const std::vector<qtest::Call> table = qtest::case_table(400);
    for (const qtest::Call &c : table) {
        const qtest::Call before = c;
        const qtest::Result r = qtest::run(c, kernels);
        if (!qtest::same_inputs(before, c)) {
            std::fprintf(stderr, "%s: an input buffer changed\n", c.name.c_str());
            ++bad;
        }
        if (!qtest::fully_written(r)) {
            std::fprintf(stderr, "%s: an output element was not written\n", c.name.c_str());
            ++bad;
        }
        std::fprintf(f, "%s beta", c.name.c_str());
        print_values(f, r.beta);
        std::fputs(" gate", f);
        print_values(f, r.gate_coef);
        std::fputc('\n', f);
    }
    if (f != stdout && std::fclose(f) != 0) {
        std::perror(path);
        return 2;
    }
    return bad == 0 ? 0 : 1;
}
