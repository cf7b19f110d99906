/*
 * Fuzz target: the fuzzer's bytes become one call of Ridge_MOE_EM inside
 * the contract's buffer sizes, every buffer allocated to its exact length
 * (so AddressSanitizer reports any element read or written beyond it).
 *
 * Layout of the input; bytes past its end read as 0 and values past it
 * come from a fixed ordinary sequence, so a short input is still a fit:
 *
 *   byte  0      n  = b % 65                     0 .. 64
 *   byte  1      p  = 1 + b % 13                 1 .. 13 (every fixed-size
 *                kernel, p + 1 <= 12, and the tiled ones beyond)
 *   byte  2      K  = b % 5                      0 .. 4
 *   byte  3, 4   outer, inner limit = b % 11 - 2 -2 .. 8
 *                (no branch of the fit needs more: a rejection restarts
 *                the inner count, so the loop that only a zero step
 *                factor ends is reached at any limit; larger limits only
 *                repeat passes and trials, at up to 60 x 60 trials a call)
 *   byte  5      bit 0: the portable kernels, through the library's
 *                internal entry (else Ridge_MOE_EM, the best kernels),
 *                so both kernel sets are fuzzed
 *   bytes 6-17   dims[2], dims[3], dims[4]       any int (not read)
 *   then values  sigma_init, lambda, tol, gate_icpt_init[K-1],
 *                gate_coef_init[p], beta1_init[p], beta2_init[p], y[n], x[n*p]
 *
 * A value starts with a class byte c.  Below 0x80 it is ordinary:
 * ((c << 8 | next byte) - 16384) / 256, in [-64, 64).  From 0x80 on, c & 31
 * picks one of the classes of value_of() below: signed zeros, NaNs (quiet,
 * negative, with any payload), infinities, subnormals, the extremes of the
 * format, huge and tiny magnitudes, exp's overflow and underflow region,
 * and raw bit patterns.
 *
 * Checked after the call: every input buffer holds its bits as before, and
 * every element of both outputs has been written (none still holds the
 * marker pattern qtest::kUnwritten, a signalling NaN that the value
 * classes never produce).  A violation aborts, which the fuzzer reports as
 * a crash.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include "driver/entry.h"
#include "harness.h"
#include "quorvane.h"

namespace {

using qtest::from_bits;
using qtest::kUnwritten;
constexpr auto bits_of = qtest::bits;

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool exhausted() const { return pos_ >= size_; }

    std::uint64_t word(int nbytes)
    {
        std::uint64_t w = 0;
        for (int k = 0; k < nbytes; ++k) w |= static_cast<std::uint64_t>(byte()) << (8 * k);
        return w;
    }

    int int32()
    {
        const std::uint32_t u = static_cast<std::uint32_t>(word(4));
        std::int32_t v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }

    double value()
    {
        if (exhausted()) {
            // A fixed ordinary sequence: quarters in [-4, 4).
            fill_ = (fill_ * 37 + 11) % 32;
            return (static_cast<double>(fill_) - 16.0) / 4.0;
        }
        const std::uint8_t c = byte();
        double v = c < 0x80 ? ordinary(c) : special(c & 31);
        // Never the marker, nor its negation (a sign change keeps a
        // signalling NaN's payload).
        const std::uint64_t sign = 0x8000000000000000ULL;
        if ((bits_of(v) & ~sign) == kUnwritten) v = from_bits(bits_of(v) ^ 1);
        return v;
    }

private:
    double ordinary(std::uint8_t c)
    {
        const int raw = (c << 8) | byte();
        return static_cast<double>(raw - 16384) / 256.0;
    }

    double special(int cls)
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double sub = std::numeric_limits<double>::denorm_min();
        const std::uint64_t exp_all = 0x7FF0000000000000ULL, mant = 0x000FFFFFFFFFFFFFULL;
        switch (cls) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return std::numeric_limits<double>::quiet_NaN();
        case 3: return -std::numeric_limits<double>::quiet_NaN();
        case 4: {  // any NaN: either sign, quiet or signalling, any payload
            std::uint64_t m = word(7) & mant;
            if (m == 0) m = 1;
            return from_bits((word(1) & 1 ? 0x8000000000000000ULL : 0) | exp_all | m);
        }
        case 5: return inf;
        case 6: return -inf;
        case 7: return sub;
        case 8: return -sub;
        case 9: {  // any subnormal
            std::uint64_t m = word(7) & mant;
            if (m == 0) m = 1;
            return from_bits((word(1) & 1 ? 0x8000000000000000ULL : 0) | m);
        }
        case 10: return std::numeric_limits<double>::max();
        case 11: return -std::numeric_limits<double>::max();
        case 12: return std::numeric_limits<double>::min();
        case 13: return -std::numeric_limits<double>::min();
        case 14: return 1e300 * static_cast<double>(static_cast<int>(byte() % 17) - 8);
        case 15: return 1e-300 * static_cast<double>(static_cast<int>(byte() % 17) - 8);
        case 16: return (byte() & 1 ? -1.0 : 1.0) * 1e154;   // squares overflow
        case 17: return (byte() & 1 ? -1.0 : 1.0) * 1e-160;  // squares underflow
        case 18: {  // 10^-k, k = 0 .. 31: the range of tolerances
            double v = 1.0;
            for (int k = byte() % 32; k > 0; --k) v = v / 10.0;
            return v;
        }
        case 19: return 1.0 + std::numeric_limits<double>::epsilon();
        case 20: return 700.0 + static_cast<double>(byte()) / 8.0;    // exp overflows from 709.78
        case 21: return -730.0 - static_cast<double>(byte()) / 8.0;   // exp underflows
        case 22: return static_cast<double>(static_cast<int>(byte() % 17) - 8);
        case 23:
        case 24:
        case 25: return from_bits(word(8));  // raw bit pattern
        default: return ordinary(static_cast<std::uint8_t>(byte() & 0x7F));
        }
    }

    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    unsigned fill_ = 5;
};

// One host buffer of exactly `len` elements and the copy it is checked
// against.
struct Buffer {
    std::size_t len;
    std::unique_ptr<double[]> data, copy;

    explicit Buffer(std::size_t count) : len(count), data(new double[count]), copy(new double[count]) {}

    void fill(Reader &r)
    {
        for (std::size_t e = 0; e < len; ++e) data[e] = r.value();
        if (len) std::memcpy(copy.get(), data.get(), len * sizeof(double));
    }
    bool unchanged() const
    {
        return len == 0 || std::memcmp(copy.get(), data.get(), len * sizeof(double)) == 0;
    }
};

[[noreturn]] void fail(const char *what, const int *dims)
{
    std::fprintf(stderr, "quorvane fuzz: %s (n %d p %d K %d limits %d %d)\n", what, dims[0],
                 dims[1], dims[5], dims[6], dims[7]);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader r(data, size);
    const int n = r.byte() % 65;
    const int p = 1 + r.byte() % 13;
    const int K = r.byte() % 5;
    const int outer = r.byte() % 11 - 2;
    const int inner = r.byte() % 11 - 2;
    const bool portable = r.byte() & 1;

    std::unique_ptr<int[]> dims(new int[8]);
    dims[0] = n;
    dims[1] = p;
    dims[2] = r.int32();
    dims[3] = r.int32();
    dims[4] = r.int32();
    dims[5] = K;
    dims[6] = outer;
    dims[7] = inner;
    int dims_copy[8];
    std::memcpy(dims_copy, dims.get(), sizeof dims_copy);

    const std::size_t un = static_cast<std::size_t>(n), up = static_cast<std::size_t>(p);
    const std::size_t uK = static_cast<std::size_t>(K);
    Buffer sigma(1), lambda(1), tol(1);
    Buffer gate_icpt(K > 1 ? uK - 1 : 0), gate_coef(up), beta1(up), beta2(up);
    Buffer y(un), x(un * up);
    for (Buffer *b : {&sigma, &lambda, &tol, &gate_icpt, &gate_coef, &beta1, &beta2, &y, &x})
        b->fill(r);

    Buffer out_gate(up), out_beta(up * uK);
    for (std::size_t e = 0; e < out_gate.len; ++e) out_gate.data[e] = from_bits(kUnwritten);
    for (std::size_t e = 0; e < out_beta.len; ++e) out_beta.data[e] = from_bits(kUnwritten);

    if (portable)
        quorvane::ridge_moe_em(y.data.get(), x.data.get(), dims.get(), gate_icpt.data.get(),
                               gate_coef.data.get(), beta1.data.get(), beta2.data.get(),
                               sigma.data.get(), lambda.data.get(), tol.data.get(),
                               out_gate.data.get(), out_beta.data.get(),
                               quorvane::Kernels::portable);
    else
        Ridge_MOE_EM(y.data.get(), x.data.get(), dims.get(), gate_icpt.data.get(),
                     gate_coef.data.get(), beta1.data.get(), beta2.data.get(), sigma.data.get(),
                     lambda.data.get(), tol.data.get(), out_gate.data.get(), out_beta.data.get());

    if (std::memcmp(dims_copy, dims.get(), sizeof dims_copy) != 0) fail("dims changed", dims_copy);
    for (const Buffer *b : {&sigma, &lambda, &tol, &gate_icpt, &gate_coef, &beta1, &beta2, &y, &x})
        if (!b->unchanged()) fail("an input buffer changed", dims_copy);
    for (std::size_t e = 0; e < out_gate.len; ++e)
        if (bits_of(out_gate.data[e]) == kUnwritten) fail("out_gate_coef not fully written", dims_copy);
    for (std::size_t e = 0; e < out_beta.len; ++e)
        if (bits_of(out_beta.data[e]) == kUnwritten) fail("out_beta not fully written", dims_copy);
    return 0;
}
