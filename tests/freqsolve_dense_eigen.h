// A small dense generalized symmetric eigen-solver for the end-to-end tests
// of freqsolve: the exact eigenvalues of a lumped model assembled in the
// test, worked independently of the program (LAPACK's dsygv), and the
// condensation of the unknowns that carry no mass.
#pragma once

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace freqtest {

using Matrix = std::vector<std::vector<double>>;

// Eigenvalues of K x = lambda M x (K symmetric, M symmetric positive
// definite), ascending; empty when M is not positive definite.
inline std::vector<double> generalized_eigenvalues(const Matrix& K, const Matrix& M) {
    const int n = static_cast<int>(K.size());
    if (n == 0) return {};
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)), b(a.size()),
        w(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < K.size(); ++i)
        for (std::size_t j = 0; j < K.size(); ++j) {
            a[i + j * K.size()] = K[i][j];
            b[i + j * K.size()] = M[i][j];
        }
    const int itype = 1;
    int lwork = -1, info = 0;
    double query = 0.0;
    LAPACK_dsygv(&itype, "N", "U", &n, a.data(), &n, b.data(), &n, w.data(), &query, &lwork, &info);
    lwork = std::max(static_cast<int>(query), 3 * n);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    LAPACK_dsygv(&itype, "N", "U", &n, a.data(), &n, b.data(), &n, w.data(), work.data(), &lwork, &info);
    if (info != 0) return {};
    return w;
}

// Frequencies (Hz) of eigenvalues.
inline std::vector<double> frequencies_of(const std::vector<double>& lambda) {
    std::vector<double> f;
    for (double l : lambda) f.push_back(std::sqrt(std::max(l, 0.0)) / (2 * 3.14159265358979323846));
    return f;
}

inline std::vector<double> frequencies(const Matrix& K, const Matrix& M) {
    return frequencies_of(generalized_eigenvalues(K, M));
}

// Eigenvalues of K x = lambda M x with K symmetric positive semi-definite
// and M only semi-definite (rotary inertias that give unknowns without a
// mass of their own a share of the mass matrix), ascending; the motions
// without mass have no eigenvalue. Solved as M x = mu (K + sigma M) x, whose
// matrix K + sigma M is positive definite wherever every zero-energy motion
// moves mass: lambda = 1 / mu - sigma for mu > 0. Its rounding moves lambda
// by about eps (lambda + sigma)^2 / (sigma lambda) relative: a first solution
// with sigma from the traces places a second one at the lowest eigenvalue
// that is no rounding of zero. Empty when K + sigma M is not definite.
inline std::vector<double> generalized_eigenvalues_semidefinite(const Matrix& K, const Matrix& M) {
    double tk = 0.0, tm = 0.0;
    for (std::size_t i = 0; i < K.size(); ++i) {
        tk += K[i][i];
        tm += M[i][i];
    }
    if (!(tm > 0.0)) return {};
    auto solve = [&](double sigma) {
        Matrix B = K;
        for (std::size_t i = 0; i < K.size(); ++i)
            for (std::size_t j = 0; j < K.size(); ++j) B[i][j] += sigma * M[i][j];
        const std::vector<double> mu = generalized_eigenvalues(M, B);
        double top = 0.0;
        for (double v : mu) top = std::max(top, v);
        std::vector<double> lambda;
        for (double v : mu)
            if (v > 1e-13 * top) lambda.push_back(1.0 / v - sigma);
        std::sort(lambda.begin(), lambda.end());
        return lambda;
    };
    const double sigma = tk > 0.0 ? tk / tm : 1.0;
    const std::vector<double> rough = solve(sigma);
    if (rough.empty()) return {};
    // Zero eigenvalues come out as rounding of either sign; the lowest one
    // well above that rounding places the second solution.
    const double zero = std::max(std::fabs(std::min(rough.front(), 0.0)), 1e-14 * sigma);
    for (double l : rough)
        if (l > 1e3 * zero) return solve(l);
    return rough;
}

inline std::vector<double> frequencies_semidefinite(const Matrix& K, const Matrix& M) {
    return frequencies_of(generalized_eigenvalues_semidefinite(K, M));
}

// The problem condensed onto the unknowns with mass (M diagonal): with c the
// rows whose diagonal mass is positive and z the others, Kc = Kcc - Kcz
// Kzz^-1 Kzc (the static condensation; Kzz positive definite) and Mc = Mcc.
inline void condense_massless(const Matrix& K, const Matrix& M, Matrix& Kc, Matrix& Mc) {
    std::vector<std::size_t> c, z;
    for (std::size_t i = 0; i < K.size(); ++i) (M[i][i] > 0.0 ? c : z).push_back(i);
    const int nz = static_cast<int>(z.size()), nc = static_cast<int>(c.size());
    Kc.assign(c.size(), std::vector<double>(c.size(), 0.0));
    Mc.assign(c.size(), std::vector<double>(c.size(), 0.0));
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = 0; j < c.size(); ++j) {
            Kc[i][j] = K[c[i]][c[j]];
            Mc[i][j] = M[c[i]][c[j]];
        }
    if (nz == 0) return;
    // Kzz = L L^T; X = Kzz^-1 Kzc; Kc -= Kcz X.
    std::vector<double> L(z.size() * z.size()), X(z.size() * c.size());
    for (std::size_t i = 0; i < z.size(); ++i)
        for (std::size_t j = 0; j < z.size(); ++j) L[i + j * z.size()] = K[z[i]][z[j]];
    for (std::size_t i = 0; i < z.size(); ++i)
        for (std::size_t j = 0; j < c.size(); ++j) X[i + j * z.size()] = K[z[i]][c[j]];
    int info = 0;
    LAPACK_dpotrf("L", &nz, L.data(), &nz, &info);
    if (info != 0) return;
    LAPACK_dpotrs("L", &nz, &nc, L.data(), &nz, X.data(), &nz, &info);
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = 0; j < c.size(); ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < z.size(); ++k) s += K[c[i]][z[k]] * X[k + j * z.size()];
            Kc[i][j] -= s;
        }
    // Symmetric to rounding.
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) Kc[i][j] = Kc[j][i] = (Kc[i][j] + Kc[j][i]) / 2;
}

// Frequencies of K x = lambda M x (ascending) worked wholly in extended
// precision (long double) without LAPACK, for small models whose lowest
// eigenvalues lie below double precision's reach against the highest: the
// massless rows condensed by Gaussian elimination (their block positive
// definite), Mc = L L^T, and the eigenvalues of L^-1 Kc L^-T by cyclic
// Jacobi rotations, which keep small eigenvalues to the precision of the
// sums. Empty when the mass is not positive definite.
// The square root and magnitude of the extended types: long double, and
// __float128 (quadruple precision, the sums of the stiffness of plates
// beyond some 5000 times thinner than long, whose lowest modes lie below
// what long double resolves against the highest), its root by Newton steps
// from the long double one (no library); and those of double, for code
// written for any of these types.
inline double real_sqrt(double v) { return std::sqrt(v); }
inline double real_abs(double v) { return std::fabs(v); }
inline long double real_sqrt(long double v) { return std::sqrt(v); }
inline long double real_abs(long double v) { return std::fabs(v); }
inline __float128 real_sqrt(__float128 v) {
    if (!(v > 0)) return 0;
    __float128 y = std::sqrt(static_cast<long double>(v));
    for (int k = 0; k < 2; ++k) y = (y + v / y) / 2;
    return y;
}
inline __float128 real_abs(__float128 v) { return v < 0 ? -v : v; }

template <typename R>
inline std::vector<double> frequencies_extended(const std::vector<std::vector<R>>& K,
                                                const std::vector<std::vector<R>>& M) {
    std::vector<std::size_t> order;  // the massless rows first, then those with mass
    for (std::size_t i = 0; i < K.size(); ++i)
        if (!(M[i][i] > 0)) order.push_back(i);
    const std::size_t nz = order.size();
    for (std::size_t i = 0; i < K.size(); ++i)
        if (M[i][i] > 0) order.push_back(i);
    const std::size_t n = order.size(), nc = n - nz;
    std::vector<std::vector<R>> A(n, std::vector<R>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) A[i][j] = K[order[i]][order[j]];
    std::vector<std::size_t> row_k;  // the columns of row k that are not zero
    for (std::size_t k = 0; k < nz; ++k) {
        if (!(A[k][k] > 0)) return {};
        row_k.clear();
        for (std::size_t j = k; j < n; ++j)
            if (A[k][j] != 0) row_k.push_back(j);
        for (std::size_t i = k + 1; i < n; ++i) {
            if (A[i][k] == 0) continue;
            const R f = A[i][k] / A[k][k];
            for (std::size_t j : row_k) A[i][j] -= f * A[k][j];
        }
    }
    // Kc and the Cholesky factor of Mc (lower, in L).
    std::vector<std::vector<R>> C(nc, std::vector<R>(nc)), L(nc, std::vector<R>(nc, 0));
    for (std::size_t i = 0; i < nc; ++i)
        for (std::size_t j = 0; j < nc; ++j) C[i][j] = (A[nz + i][nz + j] + A[nz + j][nz + i]) / 2;
    for (std::size_t j = 0; j < nc; ++j) {
        R d = M[order[nz + j]][order[nz + j]];
        for (std::size_t k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
        if (!(d > 0)) return {};
        L[j][j] = real_sqrt(d);
        for (std::size_t i = j + 1; i < nc; ++i) {
            R v = M[order[nz + i]][order[nz + j]];
            for (std::size_t k = 0; k < j; ++k) v -= L[i][k] * L[j][k];
            L[i][j] = v / L[j][j];
        }
    }
    // C = L^-1 C L^-T: forward substitution on the columns, then on the rows.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t c = 0; c < nc; ++c)
            for (std::size_t i = 0; i < nc; ++i) {
                R v = C[i][c];
                for (std::size_t k = 0; k < i; ++k) v -= L[i][k] * C[k][c];
                C[i][c] = v / L[i][i];
            }
        for (std::size_t i = 0; i < nc; ++i)
            for (std::size_t j = 0; j < i; ++j) std::swap(C[i][j], C[j][i]);
    }
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool turned = false;
        for (std::size_t p = 0; p < nc; ++p)
            for (std::size_t q = p + 1; q < nc; ++q) {
                const R apq = C[p][q];
                if (real_abs(apq) <= R(1e-30L) * real_sqrt(real_abs(C[p][p] * C[q][q]))) continue;
                turned = true;
                const R theta = (C[q][q] - C[p][p]) / (2 * apq);
                const R t = (theta >= 0 ? 1 : -1) / (real_abs(theta) + real_sqrt(theta * theta + 1));
                const R c = 1 / real_sqrt(t * t + 1), s = t * c;
                for (std::size_t k = 0; k < nc; ++k) {
                    const R kp = C[k][p], kq = C[k][q];
                    C[k][p] = c * kp - s * kq;
                    C[k][q] = s * kp + c * kq;
                }
                for (std::size_t k = 0; k < nc; ++k) {
                    const R pk = C[p][k], qk = C[q][k];
                    C[p][k] = c * pk - s * qk;
                    C[q][k] = s * pk + c * qk;
                }
            }
        if (!turned) break;
    }
    std::vector<double> f;
    for (std::size_t i = 0; i < nc; ++i)
        f.push_back(static_cast<double>(real_sqrt(C[i][i] > 0 ? C[i][i] : R(0)) /
                                        (2 * R(3.14159265358979323846264338327950288L))));
    std::sort(f.begin(), f.end());
    return f;
}

// The stiffness of a straight two-node beam in its local axes (ends 0 and 1:
// u, v, w, tx, ty, tz), bending about local z with I2 and about local y with
// I1, without shear deformation; in any real type (double, or the extended
// ones for references below double's reach).
template <typename R>
inline void beam_local_stiffness_of(R E, R G, R area, R i1, R i2, R torsion, R L, R kl[12][12]) {
    const R EA = E * area / L, GJ = G * torsion / L, EI1 = E * i1, EI2 = E * i2;
    for (int a = 0; a < 12; ++a)
        for (int c = 0; c < 12; ++c) kl[a][c] = 0;
    auto pair = [&](int a, int c, R v00, R v01, R v11) {  // entries (a, c) of blocks 00, 01, 11
        kl[a][c] += v00;
        kl[c][a] = kl[a][c];
        kl[a][6 + c] += v01;
        kl[6 + c][a] = kl[a][6 + c];
        kl[6 + a][6 + c] += v11;
        kl[6 + c][6 + a] = kl[6 + a][6 + c];
    };
    pair(0, 0, EA, -EA, EA);
    pair(3, 3, GJ, -GJ, GJ);
    pair(1, 1, 12 * EI2 / (L * L * L), -12 * EI2 / (L * L * L), 12 * EI2 / (L * L * L));
    pair(2, 2, 12 * EI1 / (L * L * L), -12 * EI1 / (L * L * L), 12 * EI1 / (L * L * L));
    pair(5, 5, 4 * EI2 / L, 2 * EI2 / L, 4 * EI2 / L);
    pair(4, 4, 4 * EI1 / L, 2 * EI1 / L, 4 * EI1 / L);
    // Couplings of bending (not symmetric in a, c within the coupling block).
    auto couple = [&](int a, int c, R v00, R v01, R v10, R v11) {
        kl[a][c] = kl[c][a] = v00;
        kl[a][6 + c] = kl[6 + c][a] = v01;
        kl[6 + a][c] = kl[c][6 + a] = v10;
        kl[6 + a][6 + c] = kl[6 + c][6 + a] = v11;
    };
    couple(1, 5, 6 * EI2 / (L * L), 6 * EI2 / (L * L), -6 * EI2 / (L * L), -6 * EI2 / (L * L));
    couple(2, 4, -6 * EI1 / (L * L), -6 * EI1 / (L * L), 6 * EI1 / (L * L), 6 * EI1 / (L * L));
}

inline void beam_local_stiffness(double E, double G, double area, double i1, double i2, double torsion, double L,
                                 double kl[12][12]) {
    beam_local_stiffness_of<double>(E, G, area, i1, i2, torsion, L, kl);
}

// Adds a beam's local stiffness kl, turned to global axes by the rows T of
// its axes (T^T kl T, 3x3 block by block), to K at the first unknowns `at`
// of its ends' translations and rotations.
template <typename R, typename Matrix, typename Axis>
inline void add_beam_in_global_axes(Matrix& K, const Axis (&T)[3], const R (&kl)[12][12], const std::size_t (&at)[4]) {
    for (int bi = 0; bi < 4; ++bi)
        for (int bj = 0; bj < 4; ++bj)
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j) {
                    R s = 0;
                    for (std::size_t p = 0; p < 3; ++p)
                        for (std::size_t q = 0; q < 3; ++q) s += T[p][i] * kl[3 * bi + p][3 * bj + q] * T[q][j];
                    K[at[bi] + i][at[bj] + j] += s;
                }
}

}  // namespace freqtest
