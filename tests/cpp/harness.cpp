// The harness's calls and its case table (see harness.h).
#include "harness.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "driver/entry.h"
#include "quorvane.h"

namespace qtest {

namespace {

// Shared by Call::run and the free run: the inputs come from c, the outputs go to the caller's
// buffers, which must hold gate_len() and beta_len() doubles. Kernels::best takes the exported
// routine, so the public entry is exercised; another kernel set needs the internal entry, which
// has a parameter for it.
void call_routine(const Call &c, double *gate, double *beta, quorvane::Kernels kernels)
{
    if (kernels == quorvane::Kernels::best)
        Ridge_MOE_EM(c.y.data(), c.x.data(), c.dims.data(), c.gate_icpt_init.data(),
                     c.gate_coef_init.data(), c.beta1_init.data(), c.beta2_init.data(),
                     &c.sigma_init, &c.lambda, &c.tol, gate, beta);
    else
        quorvane::ridge_moe_em(c.y.data(), c.x.data(), c.dims.data(), c.gate_icpt_init.data(),
                               c.gate_coef_init.data(), c.beta1_init.data(),
                               c.beta2_init.data(), &c.sigma_init, &c.lambda, &c.tol, gate,
                               beta, kernels);
}

}  // namespace

std::size_t Call::gate_len() const
{
    return p() > 0 ? static_cast<std::size_t>(p()) : 0;
}

std::size_t Call::beta_len() const
{
    return K() > 0 ? gate_len() * static_cast<std::size_t>(K()) : 0;
}

// Call this again after changing dims[1] or dims[5]: the member run passes these vectors as they
// stand, and the routine has no way to know their length.
void Call::prepare_outputs(double fill)
{
    out_gate_coef.assign(gate_len(), fill);
    out_beta.assign(beta_len(), fill);
}

void Call::run(quorvane::Kernels kernels)
{
    call_routine(*this, out_gate_coef.data(), out_beta.data(), kernels);
}

// The result borrows pointers into this Call's vectors, so the Call must outlive it and its input
// vectors must not be resized meanwhile. dims[2] to dims[4] are not passed on.
quorvane::CallArgs Call::args(quorvane::Kernels kernels) const
{
    quorvane::CallArgs a;
    a.y = y.data();
    a.x = x.data();
    a.n = dims[0];
    a.p = dims[1];
    a.K = dims[5];
    a.maxit = dims[6];
    a.maxit_inner = dims[7];
    a.gate_icpt_init = gate_icpt_init.data();
    a.gate_coef_init = gate_coef_init.data();
    a.beta1_init = beta1_init.data();
    a.beta2_init = beta2_init.data();
    a.sigma_init = sigma_init;
    a.lambda = lambda;
    a.tol = tol;
    a.kernels = kernels;
    return a;
}

// Leaves c untouched and allocates fresh outputs, so one Call can be run with several kernel sets
// and the results compared. The buffers start as the kUnwritten pattern, which fully_written looks
// for afterwards.
Result run(const Call &c, quorvane::Kernels kernels)
{
    Result r;
    r.gate_coef.assign(c.gate_len(), from_bits(kUnwritten));
    r.beta.assign(c.beta_len(), from_bits(kUnwritten));
    call_routine(c, r.gate_coef.data(), r.beta.data(), kernels);
    return r;
}

// Bit patterns are compared because a NaN is unequal to itself as a double. Empty outputs count as
// fully written.
bool fully_written(const Result &r)
{
    for (double v : r.gate_coef)
        if (bits(v) == kUnwritten) return false;
    for (double v : r.beta)
        if (bits(v) == kUnwritten) return false;
    return true;
}

namespace {

bool same_scalar(double a, double b)
{
    return bits(a) == bits(b);
}

}  // namespace

bool same_inputs(const Call &a, const Call &b)
{
    return same_bits(a.y, b.y) && same_bits(a.x, b.x) && a.dims == b.dims &&
           same_bits(a.gate_icpt_init, b.gate_icpt_init) &&
           same_bits(a.gate_coef_init, b.gate_coef_init) && same_bits(a.beta1_init, b.beta1_init) &&
           same_bits(a.beta2_init, b.beta2_init) && same_scalar(a.sigma_init, b.sigma_init) &&
           same_scalar(a.lambda, b.lambda) && same_scalar(a.tol, b.tol);
}

bool same_bits(const Result &a, const Result &b)
{
    return same_bits(a.gate_coef, b.gate_coef) && same_bits(a.beta, b.beta);
}

// SplitMix64: the state is a counter stepped by an odd constant, wrapping modulo 2^64, and the
// shifts and multiplications scramble a copy of it. Integer arithmetic alone gives the same
// sequence wherever it runs, which the distributions of <random> do not promise.
std::uint64_t Rng::next()
{
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double's significand holds, so the conversion and the
// scaling are exact and the result lies in [0, 1), at most 1 - 2^-53.
double Rng::unit()
{
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double Rng::range(double lo, double hi)
{
    return lo + (hi - lo) * unit();
}

// Gives 0 to m - 1 and needs m > 0, since m = 0 divides by zero. The modulo bias is negligible for
// the small m used here.
int Rng::below(int m)
{
    return static_cast<int>(next() % static_cast<std::uint64_t>(m));
}

// Four uniforms less their summed mean of 2: roughly bell-shaped within -2 to 2, with variance
// 4/12, so an sd of about 0.577. It takes additions alone, with no library logarithm or cosine
// whose rounding could differ, and it uses up four draws.
double Rng::noise()
{
    double s = 0.0;
    for (int t = 0; t < 4; ++t) s = s + unit();
    return s - 2.0;
}

namespace {

// Buffers sized for n, p and K as the contract sizes them.
void size_case(Call &c, int n, int p, int K)
{
    c.dims[0] = n;
    c.dims[1] = p;
    c.dims[5] = K;
    // Negative sizes leave empty buffers while dims keeps the value as given, which is how the
    // case with a negative n is built. The limits in dims[6] and dims[7] are not touched.
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t up = p > 0 ? static_cast<std::size_t>(p) : 0;
    c.y.assign(un, 0.0);
    c.x.assign(un * up, 0.0);
    c.gate_icpt_init.assign(K > 1 ? static_cast<std::size_t>(K - 1) : 0, 0.0);
    c.gate_coef_init.assign(up, 0.0);
    c.beta1_init.assign(up, 0.0);
    c.beta2_init.assign(up, 0.0);
}

// Responses from two linear regimes chosen by a noisy split of the gate's
// predictor:
//   z_i = g0 + x_i' g + gate_noise * noise,   y_i = x_i' b[z_i <= 0] + sd * noise
// (no noise drawn for the gate when gate_noise is 0).  Every sum in column
// order from its first term.
void draw_responses(Call &c, Rng &r, const std::vector<double> &b0, const std::vector<double> &b1,
                    double g0, const std::vector<double> &g, double gate_noise, double sd)
{
    const std::size_t n = c.y.size(), p = b0.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Each row draws its gate noise, if there is any, before its response noise; another order
        // would change the data a seed gives.
        double z = g0;
        for (std::size_t j = 0; j < p; ++j) z = z + c.x[j * n + i] * g[j];
        if (gate_noise != 0.0) z = z + gate_noise * r.noise();
        const std::vector<double> &b = z > 0.0 ? b0 : b1;
        double mu = 0.0;
        for (std::size_t j = 0; j < p; ++j) mu = mu + c.x[j * n + i] * b[j];
        c.y[i] = mu + sd * r.noise();
    }
}

// Covariates, one in ten data sets with a degenerate column (zero,
// collinear with its neighbour, or small integers), random regimes, and
// starting values near them, swapped, zero or anywhere.
void two_regimes(Call &c, Rng &r)
{
    const int n = c.n(), p = c.p();
    // Kinds 0, 1 and 2 out of 30 give the one in ten; 3 to 29 fall through to the ordinary range
    // below. below(p) needs p >= 1.
    const int odd_kind = r.below(30), odd_col = r.below(p);
    const bool intercept = r.below(4) == 0;
    for (int j = 0; j < p; ++j) {
        const int kind = j == odd_col ? odd_kind : 3;
        for (int i = 0; i < n; ++i) {
            // The intercept wins over a degenerate column 0, and kind 1 needs a left neighbour:
            // for column 0 it falls through to a uniform draw.
            double v;
            if (j == 0 && intercept)
                v = 1.0;
            else if (kind == 0)
                v = 0.0;
            else if (kind == 1 && j > 0)
                v = c.x[static_cast<std::size_t>((j - 1) * n + i)];
            else if (kind == 2)
                v = static_cast<double>(r.below(7) - 3);
            else
                v = r.range(-3.0, 3.0);
            c.x[static_cast<std::size_t>(j * n + i)] = v;
        }
    }
    const std::size_t up = static_cast<std::size_t>(p);
    std::vector<std::vector<double>> b(2, std::vector<double>(up));
    std::vector<double> g(up);
    for (std::size_t j = 0; j < up; ++j) {
        b[0][j] = r.range(-2.0, 2.0);
        b[1][j] = r.range(-2.0, 2.0);
        g[j] = r.range(-1.5, 1.5);
    }
    const double g0 = r.range(-1.0, 1.0);
    static const double sds[] = {0.05, 0.3, 1.0};
    const double sd = sds[r.below(3)];
    draw_responses(c, r, b[0], b[1], g0, g, 0.5, sd);

    // Starting values: near the truth, swapped, all zero or anywhere.
    const int start = r.below(4);
    // The branches take different numbers of draws, so start also shifts the stream for what
    // follows. Swapped starts give each expert the other's coefficients; in case 0 the offsets
    // stay within 0.6.
    for (int j = 0; j < p; ++j) {
        double s0, s1;
        switch (start) {
        case 0: s0 = b[0][j] + 0.3 * r.noise(); s1 = b[1][j] + 0.3 * r.noise(); break;
        case 1: s0 = b[1][j]; s1 = b[0][j]; break;
        case 2: s0 = 0.0; s1 = 0.0; break;
        default: s0 = r.range(-2.0, 2.0); s1 = r.range(-2.0, 2.0); break;
        }
        c.beta1_init[static_cast<std::size_t>(j)] = s0;
        c.beta2_init[static_cast<std::size_t>(j)] = s1;
        c.gate_coef_init[static_cast<std::size_t>(j)] = r.below(2) ? 0.0 : r.range(-0.5, 0.5);
    }
    for (double &v : c.gate_icpt_init) v = r.range(-0.5, 0.5);
    c.sigma_init = r.range(0.3, 3.0);
}

}  // namespace

// p comes from integer division, so x must hold a multiple of y's length; with an empty y it is
// taken as 1. The outputs are not sized: call prepare_outputs before the member run.
Call small_call(std::vector<double> x, std::vector<double> y, int K)
{
    Call c;
    const int n = static_cast<int>(y.size());
    const int p = n > 0 ? static_cast<int>(x.size()) / n : 1;
    size_case(c, n, p, K);
    c.x = std::move(x);
    c.y = std::move(y);
    // size_case leaves this empty for K = 1; one element gives data() real storage.
    if (c.gate_icpt_init.empty()) c.gate_icpt_init.assign(1, 0.0);
    c.dims[6] = 1;
    c.dims[7] = 1;
    return c;
}

// Points 1 and 2 against points 3 and 4 give lines through the origin with slopes (1*1.1 +
// 2*1.9)/5 = 0.98 and (3*-3.2 + 4*-3.9)/25 = -1.008. The gate starts at zero from size_case.
Call worked_example(int maxit)
{
    Call c;
    c.name = "worked-example";
    size_case(c, 4, 1, 2);
    c.x = {1, 2, 3, 4};
    c.y = {1.1, 1.9, -3.2, -3.9};
    c.beta1_init = {0.5};
    c.beta2_init = {-0.5};
    c.sigma_init = 1.0;
    c.lambda = 1.0;
    c.tol = 1e-8;
    c.dims[6] = maxit;
    c.dims[7] = 20;
    c.prepare_outputs(0.0);
    return c;
}

// Needs p >= 1, because column 0 is written without a check. The draws come from this Rng alone,
// so equal arguments give equal data.
Call two_regime(int n, int p, std::uint64_t seed, int maxit, int maxit_inner)
{
    Rng r(seed);
    Call c;
    c.name = "two-regime-" + std::to_string(seed);
    size_case(c, n, p, 2);
    c.dims[6] = maxit;
    c.dims[7] = maxit_inner;
    const std::size_t un = static_cast<std::size_t>(n), up = static_cast<std::size_t>(p);
    // sqrt(3) * noise: mean 0, sd 1, within +-2 sqrt(3).
    for (std::size_t i = 0; i < un; ++i) c.x[i] = 1.0;
    for (std::size_t e = un; e < un * up; ++e) c.x[e] = 1.7320508075688772 * r.noise();
    std::vector<double> b0(up), b1(up), g(up, 0.0);
    for (std::size_t j = 0; j < up; ++j) {
        b0[j] = 1.0 + 0.5 * static_cast<double>(j);
        b1[j] = -b0[j];
    }
    // With p = 1 there is no column 1, and the gate noise alone picks the regime.
    if (up > 1) g[1] = 2.0;
    draw_responses(c, r, b0, b1, 0.0, g, 2.0, 0.5);
    c.beta1_init.assign(up, 0.5);
    c.beta2_init.assign(up, -0.5);
    c.sigma_init = 1.0;
    c.lambda = 1.0;
    c.tol = 1e-8;
    c.prepare_outputs(0.0);
    return c;
}

Call random_fit(std::uint64_t seed)
{
    Rng r(seed);
    Call c;
    c.name = "random-" + std::to_string(seed);
    // One in twenty gets 1 to 7 observations, possibly fewer than p; the rest get 8 to 80.
    const int n = r.below(20) == 0 ? 1 + r.below(7) : 8 + r.below(73);
    const int p = 1 + r.below(6);
    const int K = r.below(25) == 0 ? 1 : 2;
    size_case(c, n, p, K);
    // dims[2..4] are not read; give them anything.
    for (int d = 2; d <= 4; ++d) c.dims[d] = static_cast<int>(r.next() >> 33) - (1 << 30);
    static const int outer[] = {1, 2, 5, 20, 100};
    static const int inner[] = {1, 3, 20};
    c.dims[6] = outer[r.below(5)];
    c.dims[7] = inner[r.below(3)];
    static const double lambdas[] = {0.0, 1e-4, 0.1, 1.0, 10.0};
    static const double tols[] = {0.0, 1e-12, 1e-8, 1e-5, 1e-2, 1e9};
    c.lambda = lambdas[r.below(5)];
    c.tol = tols[r.below(6)];
    two_regimes(c, r);
    return c;
}

// Rows longer than the fixed-length kernels take the tiled ones: a few
// such fits, two passes each, so every build compares those kernels too.
// The covariates are scaled by 1/sqrt(p) so that predictors and means stay
// of order one whatever p is.
Call wide_fit(std::uint64_t seed, int n, int p)
{
    Rng r(seed);
    Call c;
    c.name = "wide-" + std::to_string(p);
    size_case(c, n, p, 2);
    c.dims[6] = 2;
    c.dims[7] = 20;
    c.lambda = 1.0;
    c.tol = 0.0;
    // For p = 40 the factor is about 0.158 and the entries stay within 0.48.
    const double scale = 1.0 / std::sqrt(static_cast<double>(p));
    for (double &v : c.x) v = r.range(-3.0, 3.0) * scale;
    std::vector<double> b0(static_cast<std::size_t>(p)), b1(b0), g(b0);
    for (std::size_t j = 0; j < b0.size(); ++j) {
        b0[j] = r.range(-2.0, 2.0);
        b1[j] = r.range(-2.0, 2.0);
        g[j] = r.range(-1.5, 1.5);
    }
    draw_responses(c, r, b0, b1, 0.0, g, 0.0, 0.3);
    for (std::size_t j = 0; j < b0.size(); ++j) {
        c.beta1_init[j] = b0[j] + 0.3 * r.noise();
        c.beta2_init[j] = b1[j] + 0.3 * r.noise();
        c.gate_coef_init[j] = 0.0;
    }
    for (double &v : c.gate_icpt_init) v = 0.0;
    c.sigma_init = 1.0;
    return c;
}

// Builds one finite 24 x 3 fit and derives the cases from copies of it, each changing the named
// input and whatever that change requires. None of the changes draws from r, so what a case leaves
// alone matches the base bit for bit.
std::vector<Call> nonfinite_cases()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double sub = std::numeric_limits<double>::denorm_min();

    Call base;
    size_case(base, 24, 3, 2);
    base.dims[6] = 30;
    base.dims[7] = 10;
    base.lambda = 1.0;
    base.tol = 1e-8;
    Rng r(20240601);
    two_regimes(base, r);
    base.sigma_init = 1.0;

    std::vector<Call> out;
    auto add = [&out, &base](const char *name, auto change) {
        Call c = base;
        c.name = name;
        change(c);
        out.push_back(c);
    };
    const std::size_t n = 24;

    add("nan-y", [&](Call &c) { c.y[5] = nan; });
    add("inf-y", [&](Call &c) { c.y[0] = inf; });
    add("minus-inf-y", [&](Call &c) { c.y[n - 1] = -inf; });
    add("huge-y", [&](Call &c) { c.y[3] = 1e300; });
    add("nan-x", [&](Call &c) { c.x[n + 2] = nan; });
    add("inf-x", [&](Call &c) { c.x[1] = inf; });
    add("huge-x", [&](Call &c) { c.x[0] = 1e200; });  // exp overflow in the gate
    // Column 1 becomes 1 to 24 times the smallest subnormal, so flushing subnormals to zero would
    // erase it.
    add("subnormal-x", [&](Call &c) {
        for (std::size_t i = 0; i < n; ++i) c.x[n + i] = static_cast<double>(i + 1) * sub;
    });
    add("zero-x", [&](Call &c) {
        for (double &v : c.x) v = 0.0;
    });
    add("minus-zero-everywhere", [&](Call &c) {
        for (double &v : c.x) v = -0.0;
        for (double &v : c.y) v = -0.0;
        c.beta1_init.assign(3, -0.0);
        c.beta2_init.assign(3, -0.0);
    });
    add("sigma-zero", [&](Call &c) { c.sigma_init = 0.0; });
    add("sigma-negative", [&](Call &c) { c.sigma_init = -1.0; });
    add("sigma-nan", [&](Call &c) { c.sigma_init = nan; });
    add("sigma-inf", [&](Call &c) { c.sigma_init = inf; });
    add("sigma-subnormal", [&](Call &c) { c.sigma_init = sub; });  // densities underflow
    add("lambda-nan", [&](Call &c) { c.lambda = nan; });
    add("lambda-inf", [&](Call &c) { c.lambda = inf; });
    add("lambda-negative", [&](Call &c) { c.lambda = -1.0; });
    // Columns 1 and 2 become identical and lambda is 0, so nothing in the data tells their
    // coefficients apart.
    add("lambda-zero-collinear", [&](Call &c) {
        c.lambda = 0.0;
        for (std::size_t i = 0; i < n; ++i) c.x[2 * n + i] = c.x[n + i];
    });
    add("tol-nan", [&](Call &c) { c.tol = nan; });
    add("tol-negative", [&](Call &c) { c.tol = -1.0; });
    add("tol-inf", [&](Call &c) { c.tol = inf; });
    add("tol-zero", [&](Call &c) { c.tol = 0.0; });
    add("beta-init-nan", [&](Call &c) { c.beta1_init[1] = nan; });
    add("beta-init-inf", [&](Call &c) { c.beta2_init[0] = -inf; });
    add("beta-init-huge", [&](Call &c) { c.beta1_init[2] = 1e300; });
    add("far-expert", [&](Call &c) { c.beta2_init.assign(3, 1e6); });  // zero responsibilities
    add("gate-icpt-huge", [&](Call &c) { c.gate_icpt_init[0] = 800.0; });
    add("gate-icpt-minus-huge", [&](Call &c) { c.gate_icpt_init[0] = -800.0; });
    add("gate-coef-nan", [&](Call &c) { c.gate_coef_init[0] = nan; });
    add("gate-coef-inf", [&](Call &c) { c.gate_coef_init[2] = inf; });
    // Every trial's loglik NaN and no tolerance ever met: only the zero
    // step factor ends each gate loop.
    add("tol-negative-nan-loglik", [&](Call &c) {
        c.tol = -1.0;
        c.gate_icpt_init[0] = 800.0;
        c.dims[6] = 3;
    });
    add("nan-everywhere", [&](Call &c) {
        for (double &v : c.y) v = nan;
        for (double &v : c.x) v = nan;
        c.beta1_init.assign(3, nan);
        c.beta2_init.assign(3, nan);
        c.gate_coef_init.assign(3, nan);
        c.gate_icpt_init.assign(1, nan);
        c.sigma_init = c.lambda = c.tol = nan;
    });
    add("dims-unread-extremes", [&](Call &c) {
        c.dims[2] = INT_MIN;
        c.dims[3] = INT_MAX;
        c.dims[4] = -1;
    });
    add("outer-zero", [&](Call &c) { c.dims[6] = 0; });
    add("outer-negative", [&](Call &c) { c.dims[6] = INT_MIN; });
    add("inner-zero", [&](Call &c) { c.dims[7] = 0; });
    add("inner-negative", [&](Call &c) { c.dims[7] = -2; });
    // size_case also resets the starting coefficients to zero; sigma, lambda, tol and the limits
    // stay as in the base.
    add("n-one", [&](Call &c) {
        size_case(c, 1, 3, 2);
        c.y = {0.5};
        c.x = {1.0, -2.0, 0.25};
    });
    add("n-zero", [&](Call &c) { size_case(c, 0, 3, 2); });
    add("n-negative", [&](Call &c) { size_case(c, -5, 3, 2); });
    add("p-zero", [&](Call &c) { size_case(c, 24, 0, 2); });
    add("k-zero", [&](Call &c) {
        c.dims[5] = 0;
        c.gate_icpt_init.clear();
    });
    add("k-one", [&](Call &c) {
        c.dims[5] = 1;
        c.gate_icpt_init.clear();
    });
    // Three experts need K - 1 = 2 intercepts, while the coefficient starts still cover two
    // experts.
    add("k-three", [&](Call &c) {
        c.dims[5] = 3;
        c.gate_icpt_init = {0.0, 0.5};
    });
    return out;
}

// The random fits use seeds 1 to nrandom, so a longer table contains a shorter one's cases
// unchanged. Outputs are sized in the worked example alone; for the others use the free run, which
// allocates its own, or call prepare_outputs first.
std::vector<Call> case_table(int nrandom)
{
    std::vector<Call> t;
    t.push_back(worked_example());
    for (int s = 1; s <= nrandom; ++s) t.push_back(random_fit(static_cast<std::uint64_t>(s)));
    for (Call &c : nonfinite_cases()) t.push_back(c);
    t.push_back(wide_fit(9001, 160, 12));
    t.push_back(wide_fit(9002, 240, 40));
    t.push_back(wide_fit(9003, 400, 150));
    return t;
}

}  // namespace qtest
