// Gate probabilities of the multinomial logit.
#ifndef QUORVANE_MODEL_GATE_PROB_H
#define QUORVANE_MODEL_GATE_PROB_H

#include "driver/working_state.h"

namespace quorvane {

// prob[i][*] for every observation from the intercepts `icpt` (K-1) and the
// coefficients `coef` (p x (K-1)); `prob` is an n x K array of the state.
void compute_gate_prob(const WorkingState &ws, const double *icpt, const double *coef,
                       double *prob);

}  // namespace quorvane

#endif
