// Work that a step may do along with its own, where it reads the same rows
// from inputs that are the same then (the gate's Newton sums in the E-step
// or a trial, sigma's sum in the gate's first trial).
#ifndef QUORVANE_MODEL_ALONG_H
#define QUORVANE_MODEL_ALONG_H

namespace quorvane {

// The caller sets want; the step sets have when it has done the work, and
// leaves its result where its header says (in sum, where that is one
// number).  A step that does not take the work along leaves have false.
struct Along {
    bool want = false;
    bool have = false;
    double sum = 0.0;
};

}  // namespace quorvane

#endif
