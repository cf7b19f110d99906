// The per-call working state of one fit: every array, its starting values
// and the loop state, owned by one object and released together.
#ifndef QUORVANE_DRIVER_WORKING_STATE_H
#define QUORVANE_DRIVER_WORKING_STATE_H

#include <cstddef>
#include <memory>

namespace quorvane {

// Doubles of padding after xrow, so that a whole-vector load (up to four
// doubles) of the last row's last entries stays inside the working state,
// and before it, for the gate's design rows (1, x_i), which the kernels load
// from one double before x_i.
constexpr std::size_t kRowPad = 4;
constexpr std::size_t kRowPadBefore = 1;

// Which kernels serve the sums over observations: the best the processor
// runs (AVX2 where it has it), or the portable 2-lane set.  Both give the
// same bits; the exported routine always takes the best, and tests choose
// the portable set to run it on a machine that has AVX2.
enum class Kernels { best, portable };

// Element [r][c] of a row-major matrix of row length `len`.
inline std::size_t at(std::size_t r, std::size_t c, std::size_t len)
{
    return r * len + c;
}

// The sizes of one call, computed in 64-bit arithmetic from n, p and K.
struct WorkingSizes {
    std::size_t n = 0, p = 0, K = 0;
    std::size_t nfree = 0;   // K - 1 free gate classes
    std::size_t stride = 0;  // (p + 1) * K + 1, row length of both solver matrices
    std::size_t total = 0;   // doubles in the whole working state
};

// Fills `out` and returns true when every array size, and their sum in
// bytes, is representable; false on any overflow.  Requires K >= 1.
bool working_sizes(std::size_t n, std::size_t p, std::size_t K, WorkingSizes &out);

// The arguments of one call, as read at entry.
struct CallArgs {
    const double *y = nullptr;
    const double *x = nullptr;
    int n = 0, p = 0, K = 0;
    int maxit = 0, maxit_inner = 0;
    const double *gate_icpt_init = nullptr;
    const double *gate_coef_init = nullptr;
    const double *beta1_init = nullptr;
    const double *beta2_init = nullptr;
    double sigma_init = 0.0, lambda = 0.0, tol = 0.0;
    Kernels kernels = Kernels::best;
};

struct WorkingState {
    WorkingSizes sz;
    int maxit = 0, maxit_inner = 0;
    double tol = 0.0;
    const double *y = nullptr;  // read in place in every pass
    Kernels kernels = Kernels::best;

    // One block holds every array below.  It is left uninitialised: each
    // array is written before it is read, and pages that are never written
    // (the unused parts of the solver matrices) are never touched.
    std::unique_ptr<double[]> block;

    double *xrow = nullptr;                // n x p, row length p, kRowPadBefore/kRowPad around it
    double *beta = nullptr;                // p x K, the experts of the pass under way
    double *beta_new = nullptr;            // p x K
    double *beta_result = nullptr;         // p x K, the experts to return
    double *gate_icpt = nullptr;           // K-1
    double *gate_coef = nullptr;           // p x (K-1)
    double *gate_icpt_new = nullptr;       // K-1, the trial under evaluation
    double *gate_coef_new = nullptr;       // p x (K-1), the trial under evaluation
    double *gate_coef_accepted = nullptr;  // p x K, the last accepted trial's coefficients (to return)
    double *lambda_vec = nullptr;          // p+1
    double *gate_prob = nullptr;           // n x K, probabilities at the current gate
    // n x K, the probabilities of the trial under evaluation (swapped with
    // gate_prob on acceptance, see gating.cpp); no exponentials are kept.
    double *gate_exp = nullptr;
    double *resp = nullptr;                // n x K
    // n x K, dnorm(y_i - mean_ik) * gate_prob[i][k], the residuals
    // y_i - mean_ik while a block of the E-step is under way.
    double *wdens = nullptr;
    double *expert_rhs = nullptr;          // p
    double *expert_mat = nullptr;          // p x p
    double *expert_aug = nullptr;          // (p+1)K rows of `stride`; one expert's p x (p+1) in use
    double *expert_sol = nullptr;          // (p+1)K; one expert's p coefficients in use
    double *gate_grad = nullptr;           // p+1
    double *gate_hess = nullptr;           // (p+1) x (p+1)
    double *gate_aug = nullptr;            // (p+1)K rows of `stride`; one class's (p+1) x (p+2) in use
    double *gate_delta = nullptr;          // (p+1)K; class c's direction at c*(p+1)

    double sigma = 0.0;
    int outer_iter = 0;
    char conv = 'n';  // 'y' once a pass has met the convergence test

    // Counts kept for tests and benchmarks; they change no result.
    long trials = 0;
    long rejections = 0;
};

// Obtains the whole working state for the sizes in `args` and fills in the
// starting values.  Storage is obtained before any input array is read; if
// it cannot be obtained (or a size overflows) nothing is read and the
// function returns false.  Requires n >= 0, p >= 1 and K >= 1; the
// entry point runs K <= 2 only.
bool init_working_state(WorkingState &ws, const CallArgs &args);

}  // namespace quorvane

#endif
