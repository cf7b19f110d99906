// Resource failure.  A call whose working state cannot be obtained returns
// NaN in both outputs, promptly, without reading any input array and
// without leaving storage behind; and the size arithmetic that decides how
// much to obtain neither wraps nor refuses a size it could serve.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "harness.h"
#include "driver/working_state.h"
#include "quorvane.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRUST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRUST_SANITIZED 1
#endif

// Under a sanitizer, a failed request must come back as a null pointer, as
// it does from the C library, rather than as the sanitizer's out-of-memory
// report; and no single request above 64 GiB is served, as under the
// address-space cap of the plain build below.
#define TRUST_SANITIZER_OPTIONS "allocator_may_return_null=1:max_allocation_size_mb=65536"
extern "C" __attribute__((used)) const char *__asan_default_options()
{
    return TRUST_SANITIZER_OPTIONS;
}
extern "C" __attribute__((used)) const char *__tsan_default_options()
{
    return TRUST_SANITIZER_OPTIONS;
}

#ifdef TRUST_SANITIZED
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of heap storage in use: by the sanitizer's allocator's account, or
// by the C library's (blocks in its caches count as in use, so the figure
// is compared after a first round that fills them).  LeakSanitizer and
// valgrind check the same at exit, with call stacks.
long storage_in_use()
{
#ifdef TRUST_SANITIZED
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
#endif
}

// One page that may be neither read nor written.  Every input array of a
// call that must not read them points into it, so a read of any element,
// the first included, is a fault.
class NoAccessPage {
public:
    NoAccessPage()
    {
        const long page = sysconf(_SC_PAGESIZE);
        size_ = static_cast<std::size_t>(page);
        addr_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~NoAccessPage()
    {
        if (addr_ != MAP_FAILED) munmap(addr_, size_);
    }
    bool ok() const { return addr_ != MAP_FAILED; }
    const double *get() const { return static_cast<const double *>(addr_); }

private:
    void *addr_ = MAP_FAILED;
    std::size_t size_ = 0;
};

// Without sanitizers (which reserve terabytes of address space for their
// shadow), the call runs under a 64 GiB address-space limit, so the state
// cannot be obtained whatever the machine's memory and overcommit policy.
class AddressSpaceCap {
public:
    AddressSpaceCap()
    {
#ifndef TRUST_SANITIZED
        constexpr rlim_t kAddressCap = rlim_t{64} << 30;
        if (getrlimit(RLIMIT_AS, &old_) == 0) {
            rlimit cap = old_;
            if (cap.rlim_cur == RLIM_INFINITY || cap.rlim_cur > kAddressCap) cap.rlim_cur = kAddressCap;
            set_ = setrlimit(RLIMIT_AS, &cap) == 0;
        }
#endif
    }
    ~AddressSpaceCap()
    {
        if (set_) setrlimit(RLIMIT_AS, &old_);
    }

private:
    rlimit old_{};
    bool set_ = false;
};

// Hang guard: a call that has not returned within a second ends the test
// process with a message.
extern "C" void watchdog_fired(int)
{
    static const char msg[] = "a call whose storage cannot be obtained ran past one second\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(1);
}

class Watchdog {
public:
    Watchdog()
    {
        std::signal(SIGALRM, watchdog_fired);
        alarm(1);
    }
    ~Watchdog() { alarm(0); }
};

struct Unobtainable {
    const char *name;
    int n, p, K;
};

// Every one needs far more than the 64 GiB a single request may take here,
// and than any machine running these tests has: 2^31 - 1 observations'
// rows of doubles, above 120 GiB.
const Unobtainable kUnobtainable[] = {
    {"int-max-rows-six-covariates", INT_MAX, 6, 2},
    {"int-max-rows-one-covariate", INT_MAX, 1, 2},
    {"int-max-rows-one-expert", INT_MAX, 6, 1},
};

// Makes the call with every input array unreadable and returns the outputs.
qtest::Result call_unobtainable(const Unobtainable &u, const NoAccessPage &none)
{
    int dims[8] = {u.n, u.p, 0, 0, 0, u.K, 50, 20};
    const double sigma = 1.0, lambda = 1.0, tol = 1e-8;
    qtest::Result r;
    r.gate_coef.assign(static_cast<std::size_t>(u.p), qtest::from_bits(qtest::kUnwritten));
    r.beta.assign(static_cast<std::size_t>(u.p * u.K), qtest::from_bits(qtest::kUnwritten));
    const double *z = none.get();
    AddressSpaceCap cap;
    Watchdog guard;
    Ridge_MOE_EM(z, z, dims, z, z, z, z, &sigma, &lambda, &tol, r.gate_coef.data(),
                 r.beta.data());
    return r;
}

std::uint64_t state_bytes(const Unobtainable &u)
{
    quorvane::WorkingSizes s;
    if (!quorvane::working_sizes(static_cast<std::size_t>(u.n), static_cast<std::size_t>(u.p),
                                 static_cast<std::size_t>(u.K), s))
        return 0;
    return s.total * sizeof(double);
}

TEST(UnobtainableState, ReturnsNaNPromptlyWithoutReadingAnyInputArray)
{
    NoAccessPage none;
    ASSERT_TRUE(none.ok());
    for (const Unobtainable &u : kUnobtainable) {
        SCOPED_TRACE(u.name);
        // The sizes are representable: this is the storage request failing,
        // not the size check.
        const std::uint64_t bytes = state_bytes(u);
        ASSERT_GT(bytes, 120ULL << 30);
        const qtest::Result r = call_unobtainable(u, none);
        for (double v : r.gate_coef) EXPECT_TRUE(std::isnan(v));
        for (double v : r.beta) EXPECT_TRUE(std::isnan(v));
        EXPECT_TRUE(qtest::fully_written(r));
    }
    // The failed calls left nothing behind that a later call would see.
    const qtest::Call w = qtest::worked_example();
    const qtest::Result first = qtest::run(w);
    for (double v : first.beta) EXPECT_TRUE(std::isfinite(v));
    (void)call_unobtainable(kUnobtainable[0], none);
    EXPECT_TRUE(qtest::same_bits(qtest::run(w), first));
}

TEST(UnobtainableState, NoStorageOutlivesACall)
{
    NoAccessPage none;
    ASSERT_TRUE(none.ok());
    std::vector<qtest::Call> calls = {qtest::worked_example(), qtest::random_fit(3)};
    for (const qtest::Call &c : qtest::nonfinite_cases())
        if (c.name == "n-negative" || c.name == "k-three" || c.name == "nan-y") calls.push_back(c);

    auto round = [&] {
        for (const qtest::Call &c : calls) (void)qtest::run(c);
        for (const Unobtainable &u : kUnobtainable) (void)call_unobtainable(u, none);
    };
    round();  // first use of anything the library or the runtime sets up lazily
    const long before = storage_in_use();
    for (int k = 0; k < 20; ++k) round();
    EXPECT_EQ(storage_in_use(), before);
}

// ---------------------------------------------------------------------------
// Size arithmetic, against the same sums in 128-bit arithmetic.

using u128 = unsigned __int128;
constexpr u128 kSat = ~static_cast<u128>(0);

u128 sat_add(u128 a, u128 b) { return a > kSat - b ? kSat : a + b; }
u128 sat_mul(u128 a, u128 b) { return (a != 0 && b > kSat / a) ? kSat : a * b; }

struct Expected {
    bool ok;
    u128 total, stride;
};

// The working state holds these arrays, for n observations, p covariates
// and K experts, with f = K - 1 free classes, r = (p+1)K solver rows and
// s = r + 1 their length.  Representable when the solver's row
// length fits an int and the bytes fit a ptrdiff_t.
Expected expected_sizes(std::size_t n, std::size_t p, std::size_t K)
{
    if (K == 0) return {false, 0, 0};
    const u128 N = n, P = p, k = K, f = k - 1, P1 = sat_add(P, 1);
    const u128 r = sat_mul(P1, k), s = sat_add(r, 1);
    const u128 arrays[] = {
        sat_add(sat_mul(N, P), 1 + 4),                      // xrow, 1 double of padding before, 4 after
        sat_mul(P, k), sat_mul(P, k), sat_mul(P, k),        // beta, beta_new, beta_result
        f, f,                                               // gate_icpt, gate_icpt_new
        sat_mul(P, f), sat_mul(P, f),                       // gate_coef, gate_coef_new
        sat_mul(P, k),                                      // gate_coef_accepted
        P1,                                                 // lambda_vec
        sat_mul(N, k), sat_mul(N, k),                       // gate_prob, gate_exp
        sat_mul(N, k), sat_mul(N, k),                       // resp, wdens
        P, sat_mul(P, P), sat_mul(r, s), r,                 // expert_rhs, _mat, _aug, _sol
        P1, sat_mul(P1, P1), sat_mul(r, s), r,              // gate_grad, _hess, _aug, _delta
    };
    u128 total = 0;
    for (u128 a : arrays) total = sat_add(total, a);
    const bool ok = s <= static_cast<u128>(INT_MAX) &&
                    sat_mul(total, sizeof(double)) <= static_cast<u128>(PTRDIFF_MAX);
    return {ok, total, s};
}

void expect_sizes(std::size_t n, std::size_t p, std::size_t K)
{
    const Expected e = expected_sizes(n, p, K);
    quorvane::WorkingSizes got;
    const bool ok = quorvane::working_sizes(n, p, K, got);
    ASSERT_EQ(ok, e.ok) << "n " << n << " p " << p << " K " << K;
    if (!ok) return;
    EXPECT_EQ(static_cast<u128>(got.total), e.total) << "n " << n << " p " << p << " K " << K;
    EXPECT_EQ(static_cast<u128>(got.stride), e.stride) << "n " << n << " p " << p << " K " << K;
    EXPECT_EQ(got.nfree, K - 1);
    EXPECT_EQ(got.n, n);
    EXPECT_EQ(got.p, p);
    EXPECT_EQ(got.K, K);
}

TEST(WorkingSizes, EveryCombinationOfExtremeSizes)
{
    const std::size_t smax = std::numeric_limits<std::size_t>::max();
    const std::size_t imax = static_cast<std::size_t>(INT_MAX);
    const std::size_t ns[] = {0, 1, 4, 1000, imax, imax + 1, std::size_t{1} << 32,
                              std::size_t{1} << 40, smax / 8, smax - 1, smax};
    const std::size_t ps[] = {0, 1, 2, 6, 100, std::size_t{1} << 16, std::size_t{1} << 28,
                              imax / 2, imax, smax / 2, smax - 1, smax};
    const std::size_t ks[] = {0, 1, 2, 3, 1000, std::size_t{1} << 16, imax, smax / 2, smax};
    for (std::size_t n : ns)
        for (std::size_t p : ps)
            for (std::size_t K : ks) expect_sizes(n, p, K);
}

// The largest n whose state fits the byte limit is served, one more is
// refused; likewise for p, where the solver matrices grow as p^2.
TEST(WorkingSizes, TheByteLimitIsExact)
{
    const u128 limit = static_cast<u128>(PTRDIFF_MAX) / sizeof(double);
    const std::size_t pk[][2] = {{1, 1}, {1, 2}, {6, 2}, {6, 1}, {1000, 2}};
    for (const auto &c : pk) {
        const std::size_t p = c[0], K = c[1];
        // total(n) = a n + b
        const u128 b = expected_sizes(0, p, K).total;
        const u128 a = expected_sizes(1, p, K).total - b;
        const std::size_t nmax = static_cast<std::size_t>((limit - b) / a);
        SCOPED_TRACE(testing::Message() << "p " << p << " K " << K << " nmax " << nmax);
        ASSERT_TRUE(expected_sizes(nmax, p, K).ok);
        ASSERT_FALSE(expected_sizes(nmax + 1, p, K).ok);
        expect_sizes(nmax, p, K);
        expect_sizes(nmax + 1, p, K);
    }
    for (std::size_t K : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        std::size_t lo = 0, hi = std::size_t{1} << 32;  // ok(lo), !ok(hi)
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            (expected_sizes(1, mid, K).ok ? lo : hi) = mid;
        }
        SCOPED_TRACE(testing::Message() << "K " << K << " pmax " << lo);
        expect_sizes(1, lo, K);
        expect_sizes(1, lo + 1, K);
    }
}

}  // namespace
