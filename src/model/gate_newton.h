// Sums of the gate's Newton system for one free class.
#ifndef QUORVANE_MODEL_GATE_NEWTON_H
#define QUORVANE_MODEL_GATE_NEWTON_H

#include <cstddef>

#include "driver/working_state.h"

namespace quorvane {

// grad[a] = sum_i (r_ij - q_ij) d_ia  and
// hess[a][b] = sum_i ((d_ia q_ij)(1 - q_ij)) d_ib  (row length p+1), with
// d_i = (1, xrow[i]), from xrow, gate_prob and resp, before the penalty.
void newton_sums(const WorkingState &ws, std::size_t j, double *grad, double *hess);

}  // namespace quorvane

#endif
