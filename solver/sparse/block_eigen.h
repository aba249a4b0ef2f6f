// Eigen-decomposition of small symmetric blocks (any order; blocks up to 6) and the
// directions in which a node's packed 3 x 3 stiffness block has no
// stiffness: shared by the static check that every node is held and by the
// frequency analysis' grounding and mounting checks.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "solver/sparse/block.h"

namespace sparse::blk {

// Cyclic Jacobi rotations that make the symmetric matrix of order n whose
// entry (i, j) is a(i, j) diagonal in place, the eigenvectors gathered in
// the columns of v (the identity on entry).
template <typename EntryA, typename EntryV>
inline void jacobi_diagonalise(int n, EntryA&& a, EntryV&& v) {
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int i = 0; i < n; ++i) {
            diag += a(i, i) * a(i, i);
            for (int j = i + 1; j < n; ++j) off += a(i, j) * a(i, j);
        }
        if (!(off > 1e-30 * diag)) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                if (a(p, q) == 0.0) continue;
                const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = a(k, p), akq = a(k, q);
                    a(k, p) = c * akp - sn * akq;
                    a(k, q) = sn * akp + c * akq;
                    const double vkp = v(k, p), vkq = v(k, q);
                    v(k, p) = c * vkp - sn * vkq;
                    v(k, q) = sn * vkp + c * vkq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = a(p, k), aqk = a(q, k);
                    a(p, k) = c * apk - sn * aqk;
                    a(q, k) = sn * apk + c * aqk;
                }
            }
    }
}

// The symmetric A (order n <= 6) made diagonal in place, the eigenvectors
// gathered in the columns of V.
inline void symmetric_eigen(double A[6][6], int n, double V[6][6]) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) V[i][j] = i == j ? 1.0 : 0.0;
    jacobi_diagonalise(
        n, [&](int i, int j) -> double& { return A[i][j]; }, [&](int i, int j) -> double& { return V[i][j]; });
}

// The same on a symmetric A of any order n (row-major), V resized to n x n.
inline void symmetric_eigen(std::vector<double>& A, int n, std::vector<double>& V) {
    const std::size_t N = static_cast<std::size_t>(n);
    V.assign(N * N, 0.0);
    for (std::size_t i = 0; i < N; ++i) V[i * N + i] = 1.0;
    auto at = [N](std::vector<double>& m) {
        return [&m, N](int i, int j) -> double& { return m[static_cast<std::size_t>(i) * N + static_cast<std::size_t>(j)]; };
    };
    jacobi_diagonalise(n, at(A), at(V));
}

// The unit directions in which the packed symmetric 3 x 3 block d has no
// stiffness: the eigenvectors whose eigenvalue is within `rounding` times
// the block's trace (all three axes for a block of zeros). A node's
// diagonal block of a positive semidefinite stiffness: along such a
// direction the node's coupling to every other node vanishes too, and it
// moves alone at no energy, however its springs or elements are turned.
inline std::vector<std::array<double, 3>> stiffless_directions(const double* d, double rounding) {
    double A[6][6] = {}, V[6][6];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) A[a][b] = d[packed_sym<3>(a, b)];
    const double trace = A[0][0] + A[1][1] + A[2][2];
    std::vector<std::array<double, 3>> along;
    // The determinant is at most the lowest eigenvalue times trace^2: a
    // block whose determinant clears the bound has stiffness every way.
    const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                       A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                       A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    if (det > 2 * rounding * trace * trace * trace) return along;
    symmetric_eigen(A, 3, V);
    for (int e = 0; e < 3; ++e)
        if (!(A[e][e] > rounding * trace)) along.push_back({V[0][e], V[1][e], V[2][e]});
    return along;
}

}  // namespace sparse::blk
