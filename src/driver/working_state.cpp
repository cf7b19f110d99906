/*
 * Working state of one call: sizes, storage and starting values.
 *
 * Every size is computed in std::size_t with an overflow check, and the
 * sum of all of them is obtained as one block before any input array is
 * read, so a call that cannot be served fails before it has touched the
 * caller's data.  The starting values:
 *
 *   xrow[i][j]      = x[j*n + i]            (observations as rows)
 *   beta[j][0]      = beta1_init[j],  beta[j][1] = beta2_init[j]
 *   gate_icpt[c]    = gate_icpt_init[c],  gate_coef[j][c] = gate_coef_init[j]
 *   lambda_vec[a]   = lambda, a = 0 .. p
 *   gate_prob       = compute_gate_prob(gate_icpt, gate_coef)
 *
 * beta_result starts as beta and the free columns of gate_coef_accepted as
 * gate_coef, so the results are defined (the parameters as they stand)
 * when no pass is made or no gate trial is ever accepted.
 *
 * The gate's design rows (1, xrow[i]) are not stored: its kernels build
 * them from xrow as they read it, one double before each x_i (hence
 * kRowPadBefore).
 */
#include "driver/working_state.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <new>

#include "model/gate_prob.h"

namespace quorvane {

namespace {

bool mul(std::size_t a, std::size_t b, std::size_t &out)
{
    return !__builtin_mul_overflow(a, b, &out);
}
bool add(std::size_t a, std::size_t b, std::size_t &out)
{
    return !__builtin_add_overflow(a, b, &out);
}

}  // namespace

bool working_sizes(std::size_t n, std::size_t p, std::size_t K, WorkingSizes &out)
{
    if (K < 1) return false;
    WorkingSizes s;
    s.n = n;
    s.p = p;
    s.K = K;
    s.nfree = K - 1;

    std::size_t p1, rows, np, nK, pK, pf, pp, p1p1, aug;
    if (!add(p, 1, p1)) return false;
    if (!mul(p1, K, rows)) return false;          // (p+1)K
    if (!add(rows, 1, s.stride)) return false;    // (p+1)K + 1
    // The solver takes its sizes as int.
    if (s.stride > static_cast<std::size_t>(INT_MAX)) return false;
    if (!mul(n, p, np) || !mul(n, K, nK)) return false;
    if (!mul(p, K, pK) || !mul(p, s.nfree, pf) || !mul(p, p, pp)) return false;
    if (!mul(p1, p1, p1p1) || !mul(rows, s.stride, aug)) return false;

    // xrow and its padding; beta, beta_new, beta_result, gate_coef_accepted;
    // gate_icpt(_new); gate_coef(_new); lambda_vec; gate_prob, gate_exp,
    // resp, wdens; expert_rhs, expert_mat, expert_aug, expert_sol;
    // gate_grad, gate_hess, gate_aug, gate_delta.
    std::size_t npad;
    if (!add(np, kRowPadBefore + kRowPad, npad)) return false;
    const std::size_t parts[][2] = {
        {npad, 1}, {pK, 4},   {s.nfree, 2}, {pf, 2},   {p1, 1}, {nK, 4},
        {p, 1},    {pp, 1},   {aug, 2},     {rows, 2}, {p1, 1}, {p1p1, 1},
    };
    std::size_t total = 0;
    for (const auto &part : parts) {
        std::size_t t;
        if (!mul(part[0], part[1], t) || !add(total, t, total)) return false;
    }
    std::size_t bytes;
    if (!mul(total, sizeof(double), bytes)) return false;
    if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) return false;
    s.total = total;
    out = s;
    return true;
}

bool init_working_state(WorkingState &ws, const CallArgs &args)
{
    WorkingSizes sz;
    if (!working_sizes(static_cast<std::size_t>(args.n), static_cast<std::size_t>(args.p),
                       static_cast<std::size_t>(args.K), sz))
        return false;

    /* Every array, obtained before any input array is read. */
    ws.block.reset(new (std::nothrow) double[sz.total == 0 ? 1 : sz.total]);
    if (!ws.block) return false;

    const std::size_t n = sz.n, p = sz.p, K = sz.K, nfree = sz.nfree;
    const std::size_t rows = (p + 1) * K;
    double *cur = ws.block.get();
    auto take = [&cur](std::size_t count) {
        double *r = cur;
        cur += count;
        return r;
    };
    ws.xrow = take(kRowPadBefore + n * p + kRowPad) + kRowPadBefore;
    ws.beta = take(p * K);
    ws.beta_new = take(p * K);
    ws.beta_result = take(p * K);
    ws.gate_coef_accepted = take(p * K);
    ws.gate_icpt = take(nfree);
    ws.gate_icpt_new = take(nfree);
    ws.gate_coef = take(p * nfree);
    ws.gate_coef_new = take(p * nfree);
    ws.lambda_vec = take(p + 1);
    ws.gate_prob = take(n * K);
    ws.gate_exp = take(n * K);
    ws.resp = take(n * K);
    ws.wdens = take(n * K);
    ws.expert_rhs = take(p);
    ws.expert_mat = take(p * p);
    ws.expert_aug = take(rows * sz.stride);
    ws.expert_sol = take(rows);
    ws.gate_grad = take(p + 1);
    ws.gate_hess = take((p + 1) * (p + 1));
    ws.gate_aug = take(rows * sz.stride);
    ws.gate_delta = take(rows);

    ws.sz = sz;
    ws.maxit = args.maxit;
    ws.maxit_inner = args.maxit_inner;
    ws.tol = args.tol;
    ws.y = args.y;
    ws.kernels = args.kernels;

    // The padding around xrow is read by whole-vector loads of the first and
    // last rows and never used; it is given a value all the same.
    for (std::size_t e = 0; e < kRowPadBefore; ++e) (ws.xrow - kRowPadBefore)[e] = 0.0;
    for (std::size_t e = 0; e < kRowPad; ++e) ws.xrow[n * p + e] = 0.0;

    /* Covariates as rows of observations. */
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t i = 0; i < n; ++i) ws.xrow[at(i, j, p)] = args.x[j * n + i];

    /* The penalty of every gate parameter, the intercept first. */
    for (std::size_t a = 0; a <= p; ++a) ws.lambda_vec[a] = args.lambda;

    /* Expert starting values.  Only experts 0 and 1 have them; the entry
     * point runs no other K, and any further expert of an internal caller
     * is marked NaN rather than left unset. */
    for (std::size_t j = 0; j < p; ++j) {
        ws.beta[at(j, 0, K)] = args.beta1_init[j];
        if (K >= 2) ws.beta[at(j, 1, K)] = args.beta2_init[j];
        for (std::size_t k = 2; k < K; ++k)
            ws.beta[at(j, k, K)] = std::numeric_limits<double>::quiet_NaN();
    }
    for (std::size_t e = 0; e < p * K; ++e) ws.beta_result[e] = ws.beta[e];

    /* Every free class starts from its own intercept and the shared
     * coefficients. */
    for (std::size_t c = 0; c < nfree; ++c) {
        ws.gate_icpt[c] = args.gate_icpt_init[c];
        for (std::size_t j = 0; j < p; ++j) {
            ws.gate_coef[at(j, c, nfree)] = args.gate_coef_init[j];
            ws.gate_coef_accepted[at(j, c, K)] = args.gate_coef_init[j];
        }
    }

    /* The starting probabilities. */
    compute_gate_prob(ws, ws.gate_icpt, ws.gate_coef, ws.gate_prob);

    /* The loop state before the first pass. */
    ws.sigma = args.sigma_init;
    ws.outer_iter = 0;
    ws.conv = 'n';
    ws.trials = 0;
    ws.rejections = 0;
    return true;
}

}  // namespace quorvane
