/*
 * The sums behind the gate's Newton step for free class j, with
 * q_i = gate_prob[i][j], r_i = resp[i][j] and d_i = xdesign[i]:
 *
 *   grad[a]    = sum_i (r_i - q_i) * d_ia
 *   hess[a][b] = sum_i ((d_ia * q_i) * (1 - q_i)) * d_ib
 *
 * Every entry starts at 0.0 and adds its own terms in observation order;
 * that is all the bits depend on, so the loops are arranged for speed:
 *
 *  - one sweep over the observations serves all entries, in blocks of
 *    kNewtonBlock whose q_i, 1 - q_i and r_i - q_i are staged once and
 *    whose design rows stay in cache;
 *  - within a block the running sums of a tile of R matrix rows are held
 *    in registers, two neighbouring entries to a vector; a vector operation
 *    is two separate IEEE operations, one per entry, so vectorising across
 *    entries leaves each sum's order unchanged;
 *  - (d_ia * q_i) * (1 - q_i) is formed once per row a and observation.
 *
 * The design size is a template argument for p + 1 <= 12, so the loops
 * over entries unroll; larger designs take the plain loop at the end.
 */
#include "model/gate_newton.h"

namespace quorvane {

namespace {

constexpr std::size_t kNewtonBlock = 256;

// Two doubles, operated on lane by lane (GCC and Clang vector extension).
typedef double v2d __attribute__((vector_size(16)));

// Entries b, b+1 of a row of length P1; the lane past the row's end is 0.
template <std::size_t P1>
inline v2d load_pair(const double *row, std::size_t b)
{
    if (b + 1 < P1) {
        v2d v;
        __builtin_memcpy(&v, row + b, sizeof v);
        return v;
    }
    return v2d{row[b], 0.0};
}

template <std::size_t P1>
inline void store_pair(double *row, std::size_t b, v2d v)
{
    row[b] = v[0];
    if (b + 1 < P1) row[b + 1] = v[1];
}

// Rows a0 .. a0+R-1 of hess over one block of m observations.
template <std::size_t P1, std::size_t R>
inline void hess_tile(std::size_t a0, const double *blk, std::size_t m, const double *qb,
                      const double *wb, double *hess)
{
    constexpr std::size_t NB = (P1 + 1) / 2;
    v2d acc[R][NB];
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t nb = 0; nb < NB; ++nb) acc[r][nb] = load_pair<P1>(hess + (a0 + r) * P1, 2 * nb);
    for (std::size_t c = 0; c < m; ++c) {
        const double *d = blk + c * P1;
        v2d t[R];
        for (std::size_t r = 0; r < R; ++r) {
            const double tv = (d[a0 + r] * qb[c]) * wb[c];
            t[r] = v2d{tv, tv};
        }
        for (std::size_t nb = 0; nb < NB; ++nb) {
            const v2d dv = load_pair<P1>(d, 2 * nb);
            for (std::size_t r = 0; r < R; ++r) acc[r][nb] = acc[r][nb] + t[r] * dv;
        }
    }
    for (std::size_t r = 0; r < R; ++r)
        for (std::size_t nb = 0; nb < NB; ++nb) store_pair<P1>(hess + (a0 + r) * P1, 2 * nb, acc[r][nb]);
}

// Rows per tile: as many as keep about twelve vector sums in registers.
template <std::size_t P1>
constexpr std::size_t tile_rows()
{
    constexpr std::size_t NB = (P1 + 1) / 2;
    constexpr std::size_t R = 12 / NB;
    return R < 1 ? 1 : (R > P1 ? P1 : R);
}

template <std::size_t P1>
void newton_sums_fixed(const WorkingState &ws, std::size_t j, double *grad, double *hess)
{
    constexpr std::size_t NB = (P1 + 1) / 2;
    constexpr std::size_t R = tile_rows<P1>();
    const std::size_t n = ws.sz.n, K = ws.sz.K;
    double qb[kNewtonBlock], wb[kNewtonBlock], rb[kNewtonBlock];

    for (std::size_t a = 0; a < P1; ++a) grad[a] = 0.0;
    for (std::size_t e = 0; e < P1 * P1; ++e) hess[e] = 0.0;

    for (std::size_t i0 = 0; i0 < n; i0 += kNewtonBlock) {
        const std::size_t m = n - i0 < kNewtonBlock ? n - i0 : kNewtonBlock;
        for (std::size_t c = 0; c < m; ++c) {
            const double q = ws.gate_prob[at(i0 + c, j, K)];
            qb[c] = q;
            wb[c] = 1.0 - q;
            rb[c] = ws.resp[at(i0 + c, j, K)] - q;
        }
        const double *blk = ws.xdesign + i0 * P1;

        v2d ga[NB];
        for (std::size_t nb = 0; nb < NB; ++nb) ga[nb] = load_pair<P1>(grad, 2 * nb);
        for (std::size_t c = 0; c < m; ++c) {
            const v2d g = v2d{rb[c], rb[c]};
            for (std::size_t nb = 0; nb < NB; ++nb)
                ga[nb] = ga[nb] + g * load_pair<P1>(blk + c * P1, 2 * nb);
        }
        for (std::size_t nb = 0; nb < NB; ++nb) store_pair<P1>(grad, 2 * nb, ga[nb]);

        std::size_t a0 = 0;
        for (; a0 + R <= P1; a0 += R) hess_tile<P1, R>(a0, blk, m, qb, wb, hess);
        if constexpr (P1 % R != 0) hess_tile<P1, P1 % R>(a0, blk, m, qb, wb, hess);
    }
}

void newton_sums_any(const WorkingState &ws, std::size_t j, double *__restrict grad,
                     double *__restrict hess)
{
    const std::size_t n = ws.sz.n, K = ws.sz.K, p1 = ws.sz.p + 1;
    for (std::size_t a = 0; a < p1; ++a) {
        grad[a] = 0.0;
        for (std::size_t b = 0; b < p1; ++b) hess[at(a, b, p1)] = 0.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double *__restrict d = ws.xdesign + at(i, 0, p1);
        const double q = ws.gate_prob[at(i, j, K)];
        const double gr = ws.resp[at(i, j, K)] - q;
        const double omq = 1.0 - q;
        for (std::size_t a = 0; a < p1; ++a) {
            grad[a] = grad[a] + gr * d[a];
            const double t = (d[a] * q) * omq;
            double *__restrict row = hess + at(a, 0, p1);
            for (std::size_t b = 0; b < p1; ++b) row[b] = row[b] + t * d[b];
        }
    }
}

}  // namespace

void newton_sums(const WorkingState &ws, std::size_t j, double *grad, double *hess)
{
    switch (ws.sz.p + 1) {
    case 2: return newton_sums_fixed<2>(ws, j, grad, hess);
    case 3: return newton_sums_fixed<3>(ws, j, grad, hess);
    case 4: return newton_sums_fixed<4>(ws, j, grad, hess);
    case 5: return newton_sums_fixed<5>(ws, j, grad, hess);
    case 6: return newton_sums_fixed<6>(ws, j, grad, hess);
    case 7: return newton_sums_fixed<7>(ws, j, grad, hess);
    case 8: return newton_sums_fixed<8>(ws, j, grad, hess);
    case 9: return newton_sums_fixed<9>(ws, j, grad, hess);
    case 10: return newton_sums_fixed<10>(ws, j, grad, hess);
    case 11: return newton_sums_fixed<11>(ws, j, grad, hess);
    case 12: return newton_sums_fixed<12>(ws, j, grad, hess);
    default: return newton_sums_any(ws, j, grad, hess);
    }
}

}  // namespace quorvane
