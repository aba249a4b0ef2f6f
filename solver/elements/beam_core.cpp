// Numeric core of beams and trusses: the local Euler-Bernoulli matrix, the
// recovery of released end unknowns through an L D L^T factor of the released
// block, consistent member loads and truss blocks. Allocates nothing.
#include "solver/elements/beam_core.h"

#include <cmath>
#include <cstring>

#include "solver/elements/element_state.h"

namespace elements {

namespace {

enum { U = 0, V = 1, W = 2, TX = 3, TY = 4, TZ = 5 };

void beam_blocks_to_dense(const double k[3][36], double a[12][12]) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            a[i][j] = k[0][6 * i + j];
            a[i][6 + j] = k[1][6 * i + j];
            a[6 + j][i] = k[1][6 * i + j];
            a[6 + i][6 + j] = k[2][6 * i + j];
        }
}

void beam_dense_to_blocks(const double a[12][12], double k[3][36]) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            k[0][6 * i + j] = a[i][j];
            k[1][6 * i + j] = a[i][6 + j];
            k[2][6 * i + j] = a[6 + i][6 + j];
        }
}

// L D L^T factor of the n x n released block, in place (unit L below the
// diagonal, D on it). False when a pivot is not greater than zero.
bool release_factor(double f[12][12], int n) {
    for (int j = 0; j < n; ++j) {
        double d = f[j][j];
        for (int k = 0; k < j; ++k) d -= f[j][k] * f[j][k] * f[k][k];
        if (!(d > 0.0)) return false;
        f[j][j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = f[i][j];
            for (int k = 0; k < j; ++k) s -= f[i][k] * f[j][k] * f[k][k];
            f[i][j] = s / d;
        }
    }
    return true;
}

// Solves (L D L^T) x = b in place.
void release_solve(const double f[12][12], int n, double* b) {
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < i; ++k) b[i] -= f[i][k] * b[k];
    for (int i = 0; i < n; ++i) b[i] /= f[i][i];
    for (int i = n - 1; i >= 0; --i)
        for (int k = i + 1; k < n; ++k) b[i] -= f[k][i] * b[k];
}

// Splits 0..11 into released (r) and kept (kp) lists; returns the released count.
int partition(int mask12, int* r, int* kp, int& nk) {
    int nr = 0;
    nk = 0;
    for (int i = 0; i < 12; ++i) {
        if (mask12 & (1 << i))
            r[nr++] = i;
        else
            kp[nk++] = i;
    }
    return nr;
}

// X = K_rr^-1 K_rk (nr x nk) from the dense matrix; false when K_rr is not
// positive definite.
bool released_solution(const double a[12][12], const int* r, int nr, const int* kp, int nk, double x[12][12]) {
    double f[12][12];
    for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nr; ++j) f[i][j] = a[r[i]][r[j]];
    if (!release_factor(f, nr)) return false;
    for (int c = 0; c < nk; ++c) {
        double col[12];
        for (int i = 0; i < nr; ++i) col[i] = a[r[i]][kp[c]];
        release_solve(f, nr, col);
        for (int i = 0; i < nr; ++i) x[i][c] = col[i];
    }
    return true;
}

}  // namespace

void beam_local_stiffness(double k[3][36], double length) {
    const BeamSection& s = elements_state().beam;
    const double l = length, l2 = l * l, l3 = l2 * l;
    std::memset(k, 0, sizeof(double) * 3 * 36);
    auto K = [k](int b, int i, int j) -> double& { return k[b][6 * i + j]; };
    K(0, U, U) = K(2, U, U) = s.EA_L;
    K(1, U, U) = -s.EA_L;
    K(0, TX, TX) = K(2, TX, TX) = s.GJ / l;
    K(1, TX, TX) = -s.GJ / l;
    // x-y plane (v, theta_z) with EI2.
    K(0, V, V) = K(2, V, V) = 12.0 * s.EI2 / l3;
    K(1, V, V) = -12.0 * s.EI2 / l3;
    K(0, V, TZ) = K(0, TZ, V) = 6.0 * s.EI2 / l2;
    K(2, V, TZ) = K(2, TZ, V) = -6.0 * s.EI2 / l2;
    K(1, V, TZ) = 6.0 * s.EI2 / l2;
    K(1, TZ, V) = -6.0 * s.EI2 / l2;
    K(0, TZ, TZ) = K(2, TZ, TZ) = 4.0 * s.EI2 / l;
    K(1, TZ, TZ) = 2.0 * s.EI2 / l;
    // x-z plane (w, theta_y) with EI1.
    K(0, W, W) = K(2, W, W) = 12.0 * s.EI1 / l3;
    K(1, W, W) = -12.0 * s.EI1 / l3;
    K(0, W, TY) = K(0, TY, W) = -6.0 * s.EI1 / l2;
    K(2, W, TY) = K(2, TY, W) = 6.0 * s.EI1 / l2;
    K(1, W, TY) = -6.0 * s.EI1 / l2;
    K(1, TY, W) = 6.0 * s.EI1 / l2;
    K(0, TY, TY) = K(2, TY, TY) = 4.0 * s.EI1 / l;
    K(1, TY, TY) = 2.0 * s.EI1 / l;
}

int beam_release_mask(double code) {
    if (!(code > 0.0) || code >= 2147483647.0) return 0;
    long c = static_cast<long>(code);
    int mask = 0;
    for (int f = 5; f >= 0; --f, c /= 10)
        if (c % 10 != 0) mask |= 1 << f;
    return mask;
}

bool beam_release_condense(double k[3][36], int mask12) {
    int r[12], kp[12], nk;
    const int nr = partition(mask12, r, kp, nk);
    double a[12][12], x[12][12];
    beam_blocks_to_dense(k, a);
    if (!released_solution(a, r, nr, kp, nk, x)) return false;
    double upd[12][12];
    for (int i = 0; i < nk; ++i)
        for (int j = 0; j < nk; ++j) {
            double s = 0.0;
            for (int p = 0; p < nr; ++p) s += a[kp[i]][r[p]] * x[p][j];
            upd[i][j] = s;
        }
    for (int i = 0; i < nk; ++i)
        for (int j = 0; j < nk; ++j) a[kp[i]][kp[j]] -= upd[i][j];
    for (int p = 0; p < nr; ++p)
        for (int i = 0; i < 12; ++i) a[r[p]][i] = a[i][r[p]] = 0.0;
    beam_dense_to_blocks(a, k);
    return true;
}

bool beam_release_recover(const double k[3][36], int mask12, double d[12]) {
    int r[12], kp[12], nk;
    const int nr = partition(mask12, r, kp, nk);
    if (nr < 1 || nr > 11) return false;
    double a[12][12], x[12][12];
    beam_blocks_to_dense(k, a);
    if (!released_solution(a, r, nr, kp, nk, x)) return false;
    for (int i = 0; i < nr; ++i) {
        double s = 0.0;
        for (int c = 0; c < nk; ++c) s -= x[i][c] * d[kp[c]];
        d[r[i]] = s;
    }
    return true;
}

void beam_member_load_local(double length, const double q[3], double f[4][3]) {
    const double l2 = length * length / 12.0;
    for (int i = 0; i < 3; ++i) f[0][i] = f[2][i] = q[i] * length / 2.0;
    f[1][0] = 0.0, f[1][1] = -q[2] * l2, f[1][2] = q[1] * l2;
    f[3][0] = 0.0, f[3][1] = q[2] * l2, f[3][2] = -q[1] * l2;
}

void truss_global_blocks(const double e[3], double k, const double* z, double blocks[3][9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = k * e[i] * e[j];
            blocks[0][3 * i + j] = v;
            blocks[1][3 * i + j] = -v;
            blocks[2][3 * i + j] = v;
            if (z) {
                blocks[0][3 * i + j] += k * z[i] * z[j];
                blocks[2][3 * i + j] += k * z[i] * z[j];
            }
        }
}

}  // namespace elements
