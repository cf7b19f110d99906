// The library chooses its AVX2 kernels at run time, through
// __builtin_cpu_supports("avx2"), when the processor has AVX2.  Hiding AVX2
// from that choice lets one machine run the portable kernels too.
//
// __builtin_cpu_supports reads the processor model that the compiler's
// runtime (libgcc, or compiler-rt with the same layout) fills in at
// start-up; AVX2 is bit 10 of its first feature word.  A program has one
// such object, shared by its own code and the library objects linked into
// it, so clearing the bit there hides AVX2 from both.
#ifndef QUORVANE_TESTS_TRUST_CPU_FEATURES_H
#define QUORVANE_TESTS_TRUST_CPU_FEATURES_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

struct trust_processor_model {
    unsigned int vendor, type, subtype;
    unsigned int features[1];
};
extern "C" trust_processor_model __cpu_model;

namespace trust {

// Shows AVX2 to the kernel choice as the processor has it (visible) or
// hides it.  Returns false if the change did not take effect.
inline bool set_avx2_visible(bool visible)
{
    constexpr unsigned int kAvx2 = 1u << 10;
    static const unsigned int has = (__builtin_cpu_init(), __cpu_model.features[0] & kAvx2);
    __cpu_model.features[0] = (__cpu_model.features[0] & ~kAvx2) | (visible ? has : 0u);
    // The compiler reads the model under its own declaration of it and may
    // not see that this store changes what the builtin below reads.
    __asm__ __volatile__("" ::: "memory");
    return static_cast<bool>(__builtin_cpu_supports("avx2")) == (visible && has != 0);
}

}  // namespace trust

#else

namespace trust {
inline bool set_avx2_visible(bool) { return true; }  // no run-time kernel choice
}  // namespace trust

#endif

#endif
