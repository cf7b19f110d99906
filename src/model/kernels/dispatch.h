// The choice of a blocked kernel for one call: by the row length, among
// the lengths unrolled at compile time, and by the vector width, 4 lanes
// inside a function compiled for AVX2 where the state's choice and the
// processor allow, 2 lanes otherwise.  Both widths give the same bits
// (cross_products.h).
#ifndef QUORVANE_MODEL_KERNELS_DISPATCH_H
#define QUORVANE_MODEL_KERNELS_DISPATCH_H

#include <cstddef>
#include <utility>

#include "driver/working_state.h"
#include "model/kernels/cross_products.h"
#include "model/kernels/platform.h"

namespace quorvane {
namespace dispatch {

// Row lengths up to this take kernels unrolled for their length; longer
// ones take the tiled kernels (tiled_sums.h) or, past those, each caller's
// plain loop.
constexpr std::size_t kMaxFixed = 12;

template <class V, class Kernel, std::size_t From, std::size_t... I, class... Args>
QUORVANE_INLINE bool run_width(std::size_t len, std::index_sequence<I...>, Args &...args)
{
    return ((len == From + I ? (Kernel::template run<V, From + I>(args...), true) : false) || ...);
}

template <std::size_t From>
constexpr auto kLengths = std::make_index_sequence<kMaxFixed + 1 - From>();

#if QUORVANE_HAVE_AVX2_CLONE
template <class Kernel, std::size_t From, class... Args>
QUORVANE_AVX2 bool run_avx2(std::size_t len, Args &...args)
{
    return run_width<cross::v4d, Kernel, From>(len, kLengths<From>, args...);
}
#endif

// Kernel::run<V, len>(args...) when From <= len <= kMaxFixed, and true;
// false (nothing run) for any other len.  Kernel is a struct with a static
// member template run<class V, std::size_t L>, always inlined.
template <class Kernel, std::size_t From, class... Args>
bool run_unrolled(const WorkingState &ws, std::size_t len, Args &...args)
{
#if QUORVANE_HAVE_AVX2_CLONE
    if (ws.kernels == Kernels::best && have_avx2()) return run_avx2<Kernel, From>(len, args...);
#else
    (void)ws;
#endif
    return run_width<cross::v2d, Kernel, From>(len, kLengths<From>, args...);
}

#if QUORVANE_HAVE_AVX2_CLONE
// Aligned to a cache line: the tiled kernels' inner loops then start at the
// same offsets within their lines whatever code the rest of the library
// puts before them, and their speed does not move with unrelated changes.
template <class Kernel, class... Args>
QUORVANE_AVX2 __attribute__((aligned(64))) void run_any_avx2(Args &...args)
{
    Kernel::template run<cross::v4d>(args...);
}
#endif

// Kernel::run<V>(args...) with the vector width chosen as above, for the
// kernels whose row length is a run-time value (tiled_sums.h).
template <class Kernel, class... Args>
void run_any_length(const WorkingState &ws, Args &...args)
{
#if QUORVANE_HAVE_AVX2_CLONE
    if (ws.kernels == Kernels::best && have_avx2()) return run_any_avx2<Kernel>(args...);
#else
    (void)ws;
#endif
    Kernel::template run<cross::v2d>(args...);
}

}  // namespace dispatch
}  // namespace quorvane

#endif
