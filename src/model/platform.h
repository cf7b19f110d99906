// What the kernels need from the compiler and the processor: the AVX2
// target attribute, the run-time test for AVX2, and forced inlining.
// Nothing here computes.
#ifndef QUORVANE_MODEL_PLATFORM_H
#define QUORVANE_MODEL_PLATFORM_H

// On x86-64 under GCC or Clang the kernels are compiled a second time,
// inside functions built for AVX2, and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_HAVE_AVX2_CLONE 1
#define QUORVANE_AVX2 __attribute__((target("avx2")))
#else
#define QUORVANE_HAVE_AVX2_CLONE 0
#endif

#if QUORVANE_HAVE_AVX2_CLONE && defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QUORVANE_HAVE_VALGRIND_H 1
#endif
#endif

// The kernels' helpers take and return vectors by value; inlined, no such
// call exists, so no vector crosses a function boundary of a narrower
// target.
#define QUORVANE_INLINE inline __attribute__((always_inline))

namespace quorvane {

#if QUORVANE_HAVE_AVX2_CLONE
// True where the processor has AVX2, except under valgrind, whose
// instruction decoder (3.19) lacks some of the AVX encodings that compilers
// emit for the AVX2 kernels; the portable kernels give the same bits.
inline bool have_avx2()
{
#if QUORVANE_HAVE_VALGRIND_H
    if (RUNNING_ON_VALGRIND) return false;
#endif
    return __builtin_cpu_supports("avx2");
}
#else
inline bool have_avx2()
{
    return false;
}
#endif

}  // namespace quorvane

#endif
