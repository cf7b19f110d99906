// Evaluation of one gate trial: its probabilities and log-likelihood.
#ifndef QUORVANE_MODEL_GATE_TRIAL_H
#define QUORVANE_MODEL_GATE_TRIAL_H

#include "driver/working_state.h"
#include "model/along.h"

namespace quorvane {

// Writes the probabilities of the trial gate_icpt_new, gate_coef_new into
// `prob` (an n x K array of the state) and returns the trial's
//   loglik = sum_k sum_i log(prob[i][k]) * resp[i][k].
// With `newton` wanted it may also leave in gate_grad and gate_hess the
// Newton sums of class 0 at `prob` (those newton_sums would give once
// `prob` is gate_prob); it does so for K = 2 and the unrolled designs,
// where class 0 is the one free class.
//
// With `sigma` wanted, it may also take update_sigma's running sum (the sum
// before its square root, the same bits: kernels/sigma_terms.h) into
// sigma->sum, since the trial reads the same rows; it does so for K = 2 and
// the unrolled designs.  The sum needs only xrow, y, resp and beta_new,
// none of which the gate changes.
double evaluate_trial(WorkingState &ws, double *prob, Along *newton = nullptr,
                      Along *sigma = nullptr);

}  // namespace quorvane

#endif
