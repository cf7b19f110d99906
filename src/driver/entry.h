// The exported routine's body, with the choice of kernels as an argument.
// Internal: hidden from the shared library, whose only export is
// Ridge_MOE_EM (which takes Kernels::best); tests and the fuzz target link
// the library's objects and call it to run the portable kernels as well.
#ifndef QUORVANE_DRIVER_ENTRY_H
#define QUORVANE_DRIVER_ENTRY_H

#include "driver/working_state.h"

namespace quorvane {

// Ridge_MOE_EM's arguments, in its order, then the kernels to use.
__attribute__((visibility("hidden"))) void ridge_moe_em(
    const double *y, const double *x, const int *dims, const double *gate_icpt_init,
    const double *gate_coef_init, const double *beta1_init, const double *beta2_init,
    const double *sigma_init, const double *lambda, const double *tol, double *out_gate_coef,
    double *out_beta, Kernels kernels);

}  // namespace quorvane

#endif
