// The mass operators of the frequency search over mode vectors (3 doubles
// per row, k11 rows first; the midside rows carry no mass): the product
// M x, the inner product x^T M y, and the deflation that keeps a vector
// mass-orthogonal to the modes found and on the rotation-continuity
// constraints.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/sparse/block.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

// y = M x over the k11 rows (0 on midside rows).
void mass_product(double* y, const double* x, std::int32_t rows) {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    std::fill(y, y + 3 * static_cast<std::size_t>(rows), 0.0);
    for (std::int32_t i = 0; i < C; ++i) {
        const double m = freq.node_mass[static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k) y[3 * i + k] = m * x[3 * i + k];
    }
    for (std::int32_t r = C; r < n1; ++r) {
        const float* j = &freq.inertia[6 * static_cast<std::size_t>(r - C)];
        sparse::blk::sym_mul_add<3>(j, x + 3 * static_cast<std::size_t>(r), y + 3 * static_cast<std::size_t>(r));
    }
}

double mass_inner_product(const double* a, const double* b) {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    double s = 0.0;
    for (std::int32_t i = 0; i < C; ++i) {
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        s += freq.node_mass[static_cast<std::size_t>(i)] *
             (a[at] * b[at] + a[at + 1] * b[at + 1] + a[at + 2] * b[at + 2]);
    }
    for (std::int32_t r = C; r < n1; ++r) {
        double jb[3] = {0, 0, 0};
        sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(r - C)],
                                    b + 3 * static_cast<std::size_t>(r), jb);
        const std::size_t at = 3 * static_cast<std::size_t>(r);
        s += a[at] * jb[0] + a[at + 1] * jb[1] + a[at + 2] * jb[2];
    }
    return s;
}

// x -= Phi Phi^T M x, one mode after the other (each coefficient taken of
// x as the modes before left it). Each pass that takes a mode out also sums
// the next mode's mass product over the rows it has just written: the same
// operations in the same order as a pass for each, with x read once a mode.
void orthogonalise_to_modes(double* x) {
    const std::vector<StoredMode>& modes = freq.modes;
    if (modes.empty()) return;
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    const std::size_t m1 = 3 * static_cast<std::size_t>(n1);
    double c = mass_inner_product(x, modes[0].x.data());
    for (std::size_t j = 0; j < modes.size(); ++j) {
        const double* phi = modes[j].x.data();
        const std::size_t n = modes[j].x.size();
        const double* next = j + 1 < modes.size() ? modes[j + 1].x.data() : nullptr;
        if (!next || n < m1 || modes[j + 1].x.size() < m1) {
            for (std::size_t k = 0; k < n; ++k) x[k] -= c * phi[k];
            if (next) c = mass_inner_product(x, next);
            continue;
        }
        double s = 0.0;
        for (std::int32_t i = 0; i < C; ++i) {
            const std::size_t at = 3 * static_cast<std::size_t>(i);
            x[at] -= c * phi[at];
            x[at + 1] -= c * phi[at + 1];
            x[at + 2] -= c * phi[at + 2];
            s += freq.node_mass[static_cast<std::size_t>(i)] *
                 (x[at] * next[at] + x[at + 1] * next[at + 1] + x[at + 2] * next[at + 2]);
        }
        for (std::int32_t r = C; r < n1; ++r) {
            const std::size_t at = 3 * static_cast<std::size_t>(r);
            x[at] -= c * phi[at];
            x[at + 1] -= c * phi[at + 1];
            x[at + 2] -= c * phi[at + 2];
            double jb[3] = {0, 0, 0};
            sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(r - C)], next + at, jb);
            s += x[at] * jb[0] + x[at + 1] * jb[1] + x[at + 2] * jb[2];
        }
        for (std::size_t k = m1; k < n; ++k) x[k] -= c * phi[k];
        c = s;
    }
}

void deflate(double* x) {
    if (sparse::g_sparse.rc11.n > 0) sparse::constraint_project_second_order(x, false);
    orthogonalise_to_modes(x);
}

void mass_participation_sums(const double* x, ModeResult& r) {
    for (double& p : r.participation) p = 0.0;
    for (std::int32_t i = 0; i < corner_rows(); ++i)
        for (int k = 0; k < 3; ++k)
            r.participation[k] += freq.node_mass[static_cast<std::size_t>(i)] * x[3 * static_cast<std::size_t>(i) + k];
}

}  // namespace freqsolve
