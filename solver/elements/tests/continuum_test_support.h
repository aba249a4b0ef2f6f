// Helpers for the continuum element tests: a one-material model, the current
// element set from node positions (midside nodes given at their positions and
// turned into amplitudes), dense copies of element matrices, a cyclic Jacobi
// eigenvalue solver and a dense linear solve, all independent of the library.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/element_state.h"
#include "solver/elements/integration.h"
#include "solver/elements/shape.h"

namespace elements::testing {

struct Xyz {
    double x, y, z;
};

// One isotropic material (no temperature curves), real-constant set 0 with the
// given thickness, one element group, the run order and model kind.
inline void make_model(double E, double nu, int order, int model_kind, double thickness = 1.0, double alpha = 0.0,
                       double rho = 0.0) {
    frame::ModelState& m = frame::model;
    m.element_order = order;
    m.model_kind = model_kind;
    m.thermal_loads = 0;
    m.load_case = frame::LoadCase{};
    m.materials.assign(1, frame::MaterialSet{});
    const double values[13] = {E, E, E, nu, nu, nu, 0, 0, 0, alpha, alpha, alpha, rho};
    for (int i = 0; i < 13; ++i) {
        m.materials[0].triplet[i].value = static_cast<float>(values[i]);
        m.materials[0].triplet[i].curve = -1;
        m.materials[0].triplet[i].curve2 = -1;
    }
    m.real_constants.assign(1, frame::RealConstantSet{});
    m.real_constants[0].count = 1;
    m.real_constants[0].values = {static_cast<float>(thickness)};
    m.groups.assign(1, frame::ElementGroup{});
    m.curves.clear();
    elem_init_tables();
}

// Sets the current element: corners, then (second order) edge midpoints at
// their positions; the midside slots receive hierarchical amplitudes.
inline void set_element(int kind, const std::vector<Xyz>& nodes, int number = 1) {
    ElementState& e = elem_state();
    const frame::ElementKindEntry& k = frame::element_kind_table[kind];
    e = ElementState{};
    e.kind = kind;
    e.kind_entry = &k;
    e.element_number = number;
    const bool second = static_cast<int>(nodes.size()) > k.corners;
    e.nodes_with_coords = second ? k.corners + k.edges : k.corners;
    e.element_nodes = frame::model.element_order >= 2 ? k.corners + k.edges : k.corners;
    for (int i = 0; i < k.corners; ++i) {
        e.coords[i][0] = nodes[i].x, e.coords[i][1] = nodes[i].y, e.coords[i][2] = nodes[i].z;
    }
    if (second) {
        for (int j = 0; j < k.edges; ++j) {
            const Xyz& m = nodes[k.corners + j];
            const double* a = e.coords[k.edge[j].a];
            const double* b = e.coords[k.edge[j].b];
            const double mv[3] = {m.x, m.y, m.z};
            for (int c = 0; c < 3; ++c) e.coords[k.corners + j][c] = midside_to_amplitude(mv[c], a[c], b[c]);
        }
    }
}

// Clears the element state and the model that the tests filled.
inline void reset_state() {
    elements_state().reset();
    frame::model.materials.clear();
    frame::model.real_constants.clear();
    frame::model.groups.clear();
    frame::model.curves.clear();
    frame::model.load_case = frame::LoadCase{};
    frame::model.thermal_loads = 0;
    frame::model.element_order = 0;
    frame::model.model_kind = -1;
}

// Corners plus the midpoints of the kind's edges (straight edges).
inline std::vector<Xyz> with_midpoints(int kind, std::vector<Xyz> corners) {
    const frame::ElementKindEntry& k = frame::element_kind_table[kind];
    for (int j = 0; j < k.edges; ++j) {
        const Xyz& a = corners[k.edge[j].a];
        const Xyz& b = corners[k.edge[j].b];
        corners.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
    }
    return corners;
}

// Dense symmetric copy (3m x 3m) of the upper-triangle block matrix.
inline std::vector<double> dense(const ElementMatrix& k, int m) {
    const int n = 3 * m;
    std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = i; j < m; ++j) {
            const double* b = k.block[elem_block_index(i, j, m)];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    a[(3 * i + r) * n + 3 * j + c] = b[3 * r + c];
                    a[(3 * j + c) * n + 3 * i + r] = b[3 * r + c];
                }
        }
    return a;
}

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations, ascending.
inline std::vector<double> jacobi_eigenvalues(std::vector<double> a, int n) {
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, diag = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) (i == j ? diag : off) += a[i * n + j] * a[i * n + j];
        if (off <= 1e-30 * diag) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (apq == 0.0) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
            }
    }
    std::vector<double> ev(n);
    for (int i = 0; i < n; ++i) ev[i] = a[i * n + i];
    std::sort(ev.begin(), ev.end());
    return ev;
}

// Solves A x = b (dense, partial pivoting); A is n x n row-major.
inline std::vector<double> solve_dense(std::vector<double> a, std::vector<double> b, int n) {
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[p * n + k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (int r = n - 1; r >= 0; --r) {
        double v = b[r];
        for (int k = r + 1; k < n; ++k) v -= a[r * n + k] * x[k];
        x[r] = v / a[r * n + r];
    }
    return x;
}

}  // namespace elements::testing
