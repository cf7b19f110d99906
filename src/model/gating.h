// M-step of the gate: damped Newton trials with step shrinking.
#ifndef QUORVANE_MODEL_GATING_H
#define QUORVANE_MODEL_GATING_H

#include "driver/working_state.h"

namespace quorvane {

// Refits gate_icpt and gate_coef (and gate_prob with them) to the current
// resp; returns the squared parameter change of the last trial, 0.0 if the
// loop made none.
double update_gating(WorkingState &ws);

}  // namespace quorvane

#endif
