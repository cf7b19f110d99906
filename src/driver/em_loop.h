// The outer EM loop and the update of the common error sd.
#ifndef QUORVANE_DRIVER_EM_LOOP_H
#define QUORVANE_DRIVER_EM_LOOP_H

#include "driver/working_state.h"

namespace quorvane {

// sqrt( sum_i sum_k (y_i - x_i' beta_new[.][k])^2 * resp[i][k] / n ).
double update_sigma(const WorkingState &ws);

// sqrt(s / n), the last step of update_sigma, for its sum s taken elsewhere.
double sigma_from_sum(const WorkingState &ws, double s);

// Outer passes until the pass limit or the stopping test; then writes
// out_beta (p*K) and out_gate_coef (p).
void run_em(WorkingState &ws, double *out_gate_coef, double *out_beta);

}  // namespace quorvane

#endif
