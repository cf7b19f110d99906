// Calls on distinct buffers do not interfere: the routine keeps no state
// between calls and writes nothing outside its own working state and the
// caller's outputs.  Eight threads make 200 calls each, every thread on its
// own copies of the cases, all released at once; every result must equal
// the serial result of the same case bit for bit.  Run under
// ThreadSanitizer as well (tools/test.d/30-sanitize.sh), where any shared
// write between two calls is a reported race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 200;

// Ordinary fits of several sizes, so the threads' working states differ in
// size and in the number of passes, and the non-finite and degenerate
// paths (early stops, NaN outputs, the bounded gate loop).
std::vector<qtest::Call> mixed_cases()
{
    std::vector<qtest::Call> cases;
    cases.push_back(qtest::worked_example());
    for (std::uint64_t s = 1; s <= 12; ++s) cases.push_back(qtest::random_fit(s));
    const char *wanted[] = {"nan-y",          "sigma-zero", "far-expert",
                            "tol-negative-nan-loglik", "n-zero", "k-one", "k-three"};
    for (const qtest::Call &c : qtest::nonfinite_cases())
        for (const char *w : wanted)
            if (c.name == w) cases.push_back(c);
    return cases;
}

struct Mismatch {
    int call = -1;
    std::string name;
};

TEST(Concurrency, EightThreadsOnTheirOwnBuffersMatchTheSerialResultsBitForBit)
{
    const std::vector<qtest::Call> cases = mixed_cases();
    std::vector<qtest::Result> serial;
    for (const qtest::Call &c : cases) serial.push_back(qtest::run(c));

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Mismatch> first_mismatch(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<qtest::Call> own = cases;  // this thread's buffers
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int call = 0; call < kCallsPerThread; ++call) {
                // Each thread walks the cases from its own offset, so at any
                // moment the threads run different cases.
                const std::size_t i = (static_cast<std::size_t>(t) * 5 + call) % own.size();
                const qtest::Result r = qtest::run(own[i]);
                if (!qtest::same_bits(r, serial[i])) {
                    if (mismatches[t]++ == 0) first_mismatch[t] = {call, own[i].name};
                }
            }
            for (std::size_t i = 0; i < own.size(); ++i)
                if (!qtest::same_inputs(own[i], cases[i]))
                    if (mismatches[t]++ == 0) first_mismatch[t] = {-1, own[i].name + " (input)"};
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (std::thread &th : threads) th.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << ": first difference in call "
                                    << first_mismatch[t].call << ", case "
                                    << first_mismatch[t].name;
}

}  // namespace
