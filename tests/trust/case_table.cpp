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
//   trust_case_table [--no-avx2] [output-file]      (default: standard output)
//
// The library chooses AVX2 kernels at run time when the processor has them.
// --no-avx2 hides AVX2 from that choice, so that one machine prints the
// table of its portable kernels as well: it clears the AVX2 bit of the
// processor model that the compiler's runtime fills in at start-up and that
// __builtin_cpu_supports reads (the same object for every function of this
// program, the library's included).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cases.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// libgcc's (and compiler-rt's) layout; AVX2 is feature bit 10.
struct processor_model {
    unsigned int vendor, type, subtype;
    unsigned int features[1];
};
extern "C" processor_model __cpu_model;

static bool hide_avx2()
{
    __builtin_cpu_init();
    __cpu_model.features[0] &= ~(1u << 10);
    return !__builtin_cpu_supports("avx2");
}
#else
static bool hide_avx2() { return true; }
#endif

namespace {

void print_values(std::FILE *f, const std::vector<double> &v)
{
    for (double d : v) {
        if (std::isnan(d))
            std::fputs(" nan", f);
        else
            std::fprintf(f, " %016" PRIx64, trust::bits(d));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int a = 1;
    if (a < argc && std::strcmp(argv[a], "--no-avx2") == 0) {
        if (!hide_avx2()) {
            std::fputs("cannot hide AVX2 from __builtin_cpu_supports\n", stderr);
            return 2;
        }
        ++a;
    }
    const char *path = a < argc ? argv[a] : nullptr;
    std::FILE *f = path ? std::fopen(path, "w") : stdout;
    if (!f) {
        std::perror(path);
        return 2;
    }
    int bad = 0;
    const std::vector<trust::Case> table = trust::case_table(400);
    for (const trust::Case &c : table) {
        const trust::Case before = c;
        const trust::Result r = trust::run(c);
        if (!trust::same_inputs(before, c)) {
            std::fprintf(stderr, "%s: an input buffer changed\n", c.name.c_str());
            ++bad;
        }
        if (!trust::fully_written(r)) {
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
