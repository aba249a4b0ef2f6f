// A small dense generalized symmetric eigen-solver for the end-to-end tests
// of freqsolve: the exact eigenvalues of a lumped model assembled in the
// test, worked independently of the program.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace freqtest {

using Matrix = std::vector<std::vector<double>>;

// Eigenvalues of K x = lambda M x (K symmetric, M symmetric positive
// definite), ascending: M = L L^T, then cyclic Jacobi on L^-1 K L^-T.
inline std::vector<double> generalized_eigenvalues(const Matrix& K, const Matrix& M) {
    const std::size_t n = K.size();
    Matrix L(n, std::vector<double>(n, 0.0));
    for (std::size_t j = 0; j < n; ++j) {
        double d = M[j][j];
        for (std::size_t k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
        L[j][j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = M[i][j];
            for (std::size_t k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            L[i][j] = s / L[j][j];
        }
    }
    // B = L^-1 K (forward substitution per column), then A = B L^-T.
    Matrix B = K;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < i; ++k) B[i][c] -= L[i][k] * B[k][c];
            B[i][c] /= L[i][i];
        }
    Matrix A = B;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < i; ++k) A[r][i] -= L[i][k] * A[r][k];
            A[r][i] /= L[i][i];
        }
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off += A[p][q] * A[p][q];
        if (off < 1e-30) break;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                if (A[p][q] == 0.0) continue;
                const double theta = (A[q][q] - A[p][p]) / (2.0 * A[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    const double akp = A[k][p], akq = A[k][q];
                    A[k][p] = c * akp - s * akq;
                    A[k][q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = A[p][k], aqk = A[q][k];
                    A[p][k] = c * apk - s * aqk;
                    A[q][k] = s * apk + c * aqk;
                }
            }
    }
    std::vector<double> lambda(n);
    for (std::size_t i = 0; i < n; ++i) lambda[i] = A[i][i];
    std::sort(lambda.begin(), lambda.end());
    return lambda;
}

inline std::vector<double> frequencies(const Matrix& K, const Matrix& M) {
    std::vector<double> f;
    for (double l : generalized_eigenvalues(K, M))
        f.push_back(std::sqrt(std::max(l, 0.0)) / (2 * 3.14159265358979323846));
    return f;
}

}  // namespace freqtest
