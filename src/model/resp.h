// E-step: responsibilities of the experts.
#ifndef QUORVANE_MODEL_RESP_H
#define QUORVANE_MODEL_RESP_H

#include "driver/working_state.h"
#include "model/along.h"

namespace quorvane {

// wdens and resp from y, beta, sigma and gate_prob.  With `newton` wanted
// it may also take the gate's Newton sums of class 0 at gate_prob and the
// new resp (newton_sums in gate_newton.h) along into gate_grad and
// gate_hess, block by block as each block's resp is written; it does so for
// K = 2 and the unrolled designs.
void compute_resp(WorkingState &ws, Along *newton = nullptr);

}  // namespace quorvane

#endif
