// M-step of the gate: damped Newton trials with step shrinking.
#ifndef QUORVANE_MODEL_GATING_H
#define QUORVANE_MODEL_GATING_H

#include <cmath>

#include "driver/working_state.h"
#include "model/along.h"

namespace quorvane {

// The acceptance rule of one gate trial.  inner_iter counts the accepted
// trials of the current run (0: no reference yet) and loglik_old is the
// log-likelihood of the run's first trial.  Returns true to accept.
//   fresh run, loglik not NaN        accept, loglik becomes the reference
//   loglik < reference, or NaN       reject, a new run starts
//   otherwise (ties included)        accept, the reference stays
inline bool judge_trial(double loglik, int &inner_iter, double &loglik_old)
{
    if (inner_iter == 0 && !std::isnan(loglik)) {
        loglik_old = loglik;
        inner_iter = 1;
        return true;
    }
    if (loglik_old > loglik || std::isnan(loglik)) {
        inner_iter = 0;
        return false;
    }
    ++inner_iter;
    return true;
}

// Refits gate_icpt and gate_coef (and gate_prob with them) to the current
// resp; returns the squared parameter change of the last trial, 0.0 if the
// loop made none.  A `sigma` request is handed to the first trial
// (gate_trial.h).  With sums_ready, gate_grad and gate_hess hold the Newton
// sums of class 0 at gate_prob and resp on entry (K = 2), and the first
// direction is solved from them.
double update_gating(WorkingState &ws, Along *sigma = nullptr, bool sums_ready = false);

}  // namespace quorvane

#endif
