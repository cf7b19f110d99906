// E-step: responsibilities of the experts.
#ifndef QUORVANE_MODEL_RESP_H
#define QUORVANE_MODEL_RESP_H

#include "driver/working_state.h"

namespace quorvane {

// wdens and resp from y, beta, sigma and gate_prob.
void compute_resp(WorkingState &ws);

}  // namespace quorvane

#endif
