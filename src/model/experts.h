// M-step of the experts: weighted least squares.
#ifndef QUORVANE_MODEL_EXPERTS_H
#define QUORVANE_MODEL_EXPERTS_H

#include "driver/working_state.h"

namespace quorvane {

// beta_new[.][k] from the weighted normal equations of every expert k.
void update_experts(WorkingState &ws);

}  // namespace quorvane

#endif
