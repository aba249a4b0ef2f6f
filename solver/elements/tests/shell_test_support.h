// Test support for the structural elements: a small dense assembler of
// six-unknown nodes with prescribed unknowns, rigid-body motions, and a model
// and current-element set-up, so that element matrices can be checked against
// closed forms on tiny meshes (eigenvalues and dense solves: continuum support).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "solver/elements/element_state.h"
#include "solver/elements/tests/continuum_test_support.h"
#include "solver/frame/model.h"

namespace structural_test {

// The eigenvalue and dense solvers of the element tests serve here too.
using elements::testing::jacobi_eigenvalues;
using elements::testing::solve_dense;

// Dense matrix of nodes with six unknowns each.
struct Dense6 {
    int nodes;
    std::vector<double> k;
    explicit Dense6(int n) : nodes(n), k(36 * n * n, 0.0) {}
    int n() const { return 6 * nodes; }
    double& at(int i, int j) { return k[i * n() + j]; }
    // Adds upper-triangle node-pair blocks of an element with `m` nodes.
    void add(const double (*blocks)[36], const int* node, int m) {
        int b = 0;
        for (int i = 0; i < m; ++i)
            for (int j = i; j < m; ++j, ++b)
                for (int r = 0; r < 6; ++r)
                    for (int c = 0; c < 6; ++c) {
                        double v = blocks[b][6 * r + c];
                        at(6 * node[i] + r, 6 * node[j] + c) += v;
                        if (i != j) at(6 * node[j] + c, 6 * node[i] + r) += v;
                    }
    }
};

// Solves K u = f with the unknowns in `fixed` prescribed to u (entries of u
// at free unknowns are overwritten with the solution).
inline void solve_with_prescribed(Dense6& m, std::vector<double>& u, const std::vector<double>& f,
                                  const std::vector<bool>& fixed) {
    int n = m.n();
    std::vector<int> freeidx;
    for (int i = 0; i < n; ++i)
        if (!fixed[i]) freeidx.push_back(i);
    int nf = static_cast<int>(freeidx.size());
    std::vector<double> a(nf * nf), b(nf);
    for (int r = 0; r < nf; ++r) {
        b[r] = f[freeidx[r]];
        for (int c = 0; c < n; ++c)
            if (fixed[c]) b[r] -= m.at(freeidx[r], c) * u[c];
        for (int c = 0; c < nf; ++c) a[r * nf + c] = m.at(freeidx[r], freeidx[c]);
    }
    std::vector<double> x = solve_dense(a, b, nf);
    for (int r = 0; r < nf; ++r) u[freeidx[r]] = x[r];
}

// The six rigid-body motions of nodes at positions x: translations along X, Y,
// Z and small rotations about X, Y, Z through the origin.
inline std::vector<std::vector<double>> rigid_modes(const std::vector<std::array<double, 3>>& x) {
    std::vector<std::vector<double>> modes(6, std::vector<double>(6 * x.size(), 0.0));
    for (size_t p = 0; p < x.size(); ++p) {
        for (int d = 0; d < 3; ++d) modes[d][6 * p + d] = 1.0;
        for (int ax = 0; ax < 3; ++ax) {
            double w[3] = {0, 0, 0};
            w[ax] = 1.0;
            // u = w x p
            modes[3 + ax][6 * p + 0] = w[1] * x[p][2] - w[2] * x[p][1];
            modes[3 + ax][6 * p + 1] = w[2] * x[p][0] - w[0] * x[p][2];
            modes[3 + ax][6 * p + 2] = w[0] * x[p][1] - w[1] * x[p][0];
            modes[3 + ax][6 * p + 3 + ax] = 1.0;
        }
    }
    return modes;
}

// A model with one isotropic material, one real-constant set and one element
// group (options as given), no loads switched on.
inline void set_model(double e, double nu, double rho, double alpha, const std::vector<float>& real_constants,
                      const std::vector<int>& options = {}) {
    frame::model.materials.assign(1, frame::MaterialSet{});
    frame::MaterialSet& m = frame::model.materials[0];
    for (auto& t : m.triplet) t.curve = t.curve2 = -1;
    for (int i : {0, 1, 2}) m.triplet[i].value = static_cast<float>(e);
    for (int i : {3, 4, 5}) m.triplet[i].value = static_cast<float>(nu);
    for (int i : {9, 10, 11}) m.triplet[i].value = static_cast<float>(alpha);
    m.triplet[12].value = static_cast<float>(rho);
    frame::model.real_constants.assign(1, frame::RealConstantSet{});
    frame::model.real_constants[0].count = static_cast<int>(real_constants.size());
    frame::model.real_constants[0].values = real_constants;
    frame::model.groups.assign(1, frame::ElementGroup{});
    frame::model.groups[0].type = 1;
    for (size_t i = 0; i < options.size() && i < 6; ++i) frame::model.groups[0].option[i] = options[i];
    frame::model.load_case = frame::LoadCase{};
    frame::model.thermal_loads = 0;
    frame::model.model_kind = -1;
    frame::model.curves.clear();
}

// Makes the element of `kind` with these nodes the current element, with
// fresh matrix and load areas.
inline void set_current(int kind, const std::vector<std::array<double, 3>>& x, elements::ElementMatrix& m,
                        elements::ElementLoadVector& f, int extra = 0) {
    elements::ElementState& s = elements::elem_state();
    s = elements::ElementState{};
    s.kind = kind;
    s.kind_entry = &frame::element_kind_table[kind];
    s.element_number = 3;
    s.extra_node = extra;
    for (size_t i = 0; i < x.size(); ++i)
        for (int c = 0; c < 3; ++c) s.coords[i][c] = x[i][c];
    s.nodes_with_coords = s.element_nodes = static_cast<int>(x.size()) - extra;
    m = elements::ElementMatrix{};
    f = elements::ElementLoadVector{};
    s.matrix = &m;
    s.loads = &f;
}

}  // namespace structural_test
