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

inline std::vector<double> frequencies(const Matrix& K, const Matrix& M) {
    std::vector<double> f;
    for (double l : generalized_eigenvalues(K, M))
        f.push_back(std::sqrt(std::max(l, 0.0)) / (2 * 3.14159265358979323846));
    return f;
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

}  // namespace freqtest
