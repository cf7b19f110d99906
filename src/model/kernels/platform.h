// What the kernels need from the compiler and the processor: the AVX2
// target attribute, the run-time test for AVX2, and forced inlining.
// Nothing here computes.
#ifndef QUORVANE_MODEL_KERNELS_PLATFORM_H
#define QUORVANE_MODEL_KERNELS_PLATFORM_H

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

// The kernels' helpers are always inlined: each kernel becomes one
// function of its own target (the AVX2 instance runs AVX2 code throughout),
// and no vector crosses a call into a function built for a narrower one.
#define QUORVANE_INLINE inline __attribute__((always_inline))
// The same for a lambda, written after its parameter list.
#define QUORVANE_INLINE_LAMBDA __attribute__((always_inline))

// Unrolls the loop that follows four times where the compiler has a pragma
// for it; elsewhere the loop runs as written, with the same results.
#if defined(__clang__)
#define QUORVANE_UNROLL_4 _Pragma("clang loop unroll_count(4)")
#elif defined(__GNUC__) && __GNUC__ >= 8
#define QUORVANE_UNROLL_4 _Pragma("GCC unroll 4")
#else
#define QUORVANE_UNROLL_4
#endif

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
