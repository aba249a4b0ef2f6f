// Second-order continuum models for the end-to-end tests of freqsolve and
// their exact frequencies, worked here independently of the program: meshes
// of 20-node bricks, 10-node tetrahedra, 15-node wedges and 8-node plane
// quadrilaterals (straight edges, midside nodes at the edge midpoints), held
// at a few corner nodes in global or turned cartesian systems; the stiffness
// is assembled from the textbook nodal (serendipity) functions of each
// element, integrated with the program's rules, and the mass is lumped onto
// the corners by diagonal scaling as freqsolve lumps it (the midside nodes
// carry none). The nodal functions span the same field as the program's
// hierarchical corner-and-edge functions, so the problem condensed onto the
// corner unknowns (the midside rows eliminated) is the program's; it is
// solved by LAPACK (freqsolve_dense_eigen.h).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace freqtest {

enum class Order2Kind { hexa20, tetra10, wedge15, quad8 };

inline const char* order2_kind_name(Order2Kind k) {
    switch (k) {
    case Order2Kind::hexa20: return "hexa20";
    case Order2Kind::tetra10: return "tetra10";
    case Order2Kind::wedge15: return "wedge15";
    case Order2Kind::quad8: return "quad8";
    }
    return "?";
}

using Vec3 = std::array<double, 3>;

// v rounded to single precision, as the database stores it. Through a
// volatile float: GCC 12 at -O2 folds the pair (double)(float) away where
// its block vectoriser takes two such lanes together, which would leave the
// dense reference's coordinates a rounding step off the file's.
inline double single_precision(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}

// A corner node held in some directions of a system: `code` has the
// decimal digits of the held x, y, z directions (units first) of system
// `csys` (0: global; k: the model's turned system k).
struct Order2Held {
    int node = 0;
    int code = 0;
    int csys = 0;
};

// A spring to ground at a node along global axis `axis` (0, 1, 2).
struct Order2Spring {
    int node = 0;
    int axis = 0;
    double k = 0.0;
};

// A one-node mass element at a corner node: its mass and its rotary
// inertias about the global axes (none: the node keeps its three
// translations; any: the node gains three rotations, tied by the rotation
// continuity rows to the rotation of the solid at the node).
struct Order2PointMass {
    int node = 0;
    double mass = 0.0;
    Vec3 inertia = {0, 0, 0};
};

struct Order2Model {
    Order2Kind kind = Order2Kind::hexa20;
    double young = 2e11, poisson = 0.0, density = 7800.0;
    double thickness = 0.01;  // plane stress (quadrilaterals)
    bool plane_strain = false;  // quadrilaterals: plane strain in place of plane stress
    bool axisymmetric = false;  // quadrilaterals: x the radius, y the axis
    // Per element (when not empty): its Young's modulus as a multiple of
    // `young` (a model of two materials).
    std::vector<double> element_stiffness;
    // The count of rigid-body modes when the model fixes it (a free model:
    // 6, or 3 in the plane), else -1: the rounding rule below tells them.
    int rigid_modes = -1;
    // Node n at nodes[n - 1], rounded to single precision as the database holds it.
    std::vector<Vec3> nodes;
    // Per element: its corners, then the midside nodes of its edges in the
    // order of `Order2Shape::edges`.
    std::vector<std::vector<int>> elements;
    // Turned cartesian systems 1, 2, ...: their axes in global coordinates.
    std::vector<std::array<Vec3, 3>> systems;
    std::vector<Order2Held> held;
    std::vector<Order2Spring> springs;
    int modes = 8;  // wanted elastic modes
    double upper_limit = 0.0;  // Hz, 0: none
    // The records hold the corners only and the run is made second order
    // by its element order: the program numbers the midside unknowns from
    // the element edges (the same field; the midside nodes of `nodes` are
    // then not written).
    bool corner_records = false;
    // The run's element order: 2, or 1 for a first-order run of the same
    // records (the corners alone; the midside nodes then take no part).
    int order = 2;
    std::vector<Order2PointMass> point_masses;
    std::string name;

    bool planar() const { return kind == Order2Kind::quad8; }
};

// ---------------------------------------------------------------------------
// Reference elements: nodes, the monomials that span each field, and the
// integration rules of the program (Parts 2.107, 2.108, 2.109).

struct Order2Shape {
    int dim = 3;  // reference coordinates
    std::vector<Vec3> corners;
    std::vector<std::array<int, 2>> edges;              // corner pairs
    std::vector<std::array<int, 3>> quadratic, linear;  // monomial exponents
    struct Point {
        Vec3 r;
        double w;
    };
    std::vector<Point> rule;
};

// `order`: the run's element order, which sets the bricks' and the wedges'
// rules (2 or 3 Gauss points a direction; the tetrahedron's 4 points in both).
inline Order2Shape order2_shape(Order2Kind k, int order = 2) {
    Order2Shape s;
    const double g2[2] = {-0.5773502691896, 0.5773502691896}, w2[2] = {1.0, 1.0};
    const double g3r[3] = {-0.7745966692415, 0.0, 0.7745966692415};
    const double w3r[3] = {0.5555555555556, 0.8888888888889, 0.5555555555556};
    const int points = order == 1 ? 2 : 3;
    const double* g3 = order == 1 ? g2 : g3r;
    const double* w3 = order == 1 ? w2 : w3r;
    switch (k) {
    case Order2Kind::hexa20:
        s.corners = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                     {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        s.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        s.linear = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
        s.quadratic = s.linear;
        for (const auto& m : std::vector<std::array<int, 3>>{{2, 0, 0},
                                                             {0, 2, 0},
                                                             {0, 0, 2},
                                                             {2, 1, 0},
                                                             {2, 0, 1},
                                                             {1, 2, 0},
                                                             {0, 2, 1},
                                                             {1, 0, 2},
                                                             {0, 1, 2},
                                                             {2, 1, 1},
                                                             {1, 2, 1},
                                                             {1, 1, 2}})
            s.quadratic.push_back(m);
        for (int i = 0; i < points; ++i)
            for (int j = 0; j < points; ++j)
                for (int l = 0; l < points; ++l) s.rule.push_back({{g3[i], g3[j], g3[l]}, w3[i] * w3[j] * w3[l]});
        break;
    case Order2Kind::tetra10: {
        s.corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        s.edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
        s.linear = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        s.quadratic = s.linear;
        for (const auto& m :
             std::vector<std::array<int, 3>>{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}})
            s.quadratic.push_back(m);
        // The 4-point rule with the program's seven-digit coordinates.
        for (int p = 0; p < 4; ++p) {
            double L[4] = {0.1381966, 0.1381966, 0.1381966, 0.1381966};
            L[p] = 0.5854102;
            s.rule.push_back({{L[1], L[2], L[3]}, 0.25 / 6.0});
        }
        break;
    }
    case Order2Kind::wedge15: {
        s.corners = {{0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
        s.edges = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}};
        for (int c = 0; c <= 1; ++c)
            for (const auto& m : std::vector<std::array<int, 2>>{{0, 0}, {1, 0}, {0, 1}})
                s.linear.push_back({m[0], m[1], c});
        for (int c = 0; c <= 1; ++c)
            for (const auto& m : std::vector<std::array<int, 2>>{{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}})
                s.quadratic.push_back({m[0], m[1], c});
        for (const auto& m : std::vector<std::array<int, 2>>{{0, 0}, {1, 0}, {0, 1}})
            s.quadratic.push_back({m[0], m[1], 2});
        // 3 Gauss points along the axis times the 3 triangle points (2/3, 1/6, 1/6).
        for (int i = 0; i < points; ++i)
            for (int p = 0; p < 3; ++p) {
                double L[3] = {1.0 / 6, 1.0 / 6, 1.0 / 6};
                L[p] = 2.0 / 3;
                s.rule.push_back({{L[1], L[2], g3[i]}, w3[i] / 6.0});
            }
        break;
    }
    case Order2Kind::quad8:
        s.dim = 2;
        s.corners = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        s.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
        s.linear = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        s.quadratic = s.linear;
        for (const auto& m : std::vector<std::array<int, 3>>{{2, 0, 0}, {0, 2, 0}, {2, 1, 0}, {1, 2, 0}})
            s.quadratic.push_back(m);
        for (int i = 0; i < points; ++i)
            for (int j = 0; j < points; ++j) s.rule.push_back({{g3[i], g3[j], 0.0}, w3[i] * w3[j]});
        break;
    }
    return s;
}

// Nodal functions from a monomial basis: the inverse of its values at the
// nodes. `coef[j][i]` is the coefficient of monomial j in the function of node i.
struct NodalBasis {
    std::vector<std::array<int, 3>> mono;
    Matrix coef;

    NodalBasis(const std::vector<std::array<int, 3>>& m, const std::vector<Vec3>& at) : mono(m) {
        const std::size_t n = m.size();
        Matrix V(n, std::vector<double>(2 * n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) V[i][j] = value(m[j], at[i]);
            V[i][n + i] = 1.0;
        }
        // Gauss-Jordan with partial pivoting: V^-1 in the right half.
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t p = c;
            for (std::size_t r = c + 1; r < n; ++r)
                if (std::fabs(V[r][c]) > std::fabs(V[p][c])) p = r;
            std::swap(V[c], V[p]);
            const double d = V[c][c];
            for (double& v : V[c]) v /= d;
            for (std::size_t r = 0; r < n; ++r) {
                if (r == c || V[r][c] == 0.0) continue;
                const double f = V[r][c];
                for (std::size_t k = 0; k < 2 * n; ++k) V[r][k] -= f * V[c][k];
            }
        }
        coef.assign(n, std::vector<double>(n, 0.0));
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) coef[j][i] = V[j][n + i];
    }
    static double power(double x, int e) { return e == 0 ? 1.0 : (e == 1 ? x : x * x); }
    static double value(const std::array<int, 3>& e, const Vec3& r) {
        return power(r[0], e[0]) * power(r[1], e[1]) * power(r[2], e[2]);
    }
    static double derivative(const std::array<int, 3>& e, const Vec3& r, int d) {
        if (e[static_cast<std::size_t>(d)] == 0) return 0.0;
        double v = e[static_cast<std::size_t>(d)];
        for (int k = 0; k < 3; ++k)
            v *= k == d ? power(r[static_cast<std::size_t>(k)], e[static_cast<std::size_t>(k)] - 1)
                        : power(r[static_cast<std::size_t>(k)], e[static_cast<std::size_t>(k)]);
        return v;
    }
    // Values and reference derivatives of every nodal function at r.
    void eval(const Vec3& r, std::vector<double>& N, std::vector<Vec3>& dN) const {
        const std::size_t n = mono.size();
        N.assign(n, 0.0);
        dN.assign(n, Vec3{0, 0, 0});
        for (std::size_t j = 0; j < n; ++j) {
            const double v = value(mono[j], r);
            const Vec3 d = {derivative(mono[j], r, 0), derivative(mono[j], r, 1), derivative(mono[j], r, 2)};
            for (std::size_t i = 0; i < n; ++i) {
                N[i] += coef[j][i] * v;
                for (int k = 0; k < 3; ++k)
                    dN[i][static_cast<std::size_t>(k)] += coef[j][i] * d[static_cast<std::size_t>(k)];
            }
        }
    }
};

// ---------------------------------------------------------------------------
// The dense lumped model and its frequencies.

// The matrices in the real type T: double, or long double for the
// extended-precision solution (order2_frequencies_extended).
template <typename T>
struct Order2DenseOf {
    std::vector<std::vector<T>> K, M;  // free unknowns of all nodes (3 a node, 2 for plane models)
};
using Order2Dense = Order2DenseOf<double>;

// The global derivatives g = J^-1 d of the reference derivatives `d` of an
// element's functions at a point, J the Jacobian of the corner geometry
// there (`dl`: the corner functions' reference derivatives; J[d][c] = sum
// dNl_k/dr_d x_k,c), and its determinant in `det`.
inline std::vector<Vec3> order2_global_gradients(const Order2Model& m, const std::vector<int>& el,
                                                 const std::vector<Vec3>& dl, const std::vector<Vec3>& d,
                                                 double& det) {
    const int dim = m.planar() ? 2 : 3;
    double J[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (std::size_t k = 0; k < dl.size(); ++k) {
        const Vec3& x = m.nodes[static_cast<std::size_t>(el[k] - 1)];
        for (int a = 0; a < dim; ++a)
            for (int c = 0; c < dim; ++c) J[a][c] += dl[k][static_cast<std::size_t>(a)] * x[static_cast<std::size_t>(c)];
    }
    if (dim == 2) J[2][2] = 1.0;
    det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) - J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
          J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            inv[j][i] = (J[i1][j1] * J[i2][j2] - J[i1][j2] * J[i2][j1]) / det;
        }
    std::vector<Vec3> g(d.size());
    for (std::size_t k = 0; k < d.size(); ++k)
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int a = 0; a < 3; ++a) v += inv[c][a] * d[k][static_cast<std::size_t>(a)];
            g[k][static_cast<std::size_t>(c)] = v;
        }
    return g;
}

// The global gradients of an element's field functions at its corner `c`
// (reference coordinates) as the program captures them for the rotation-
// continuity rows: at the corner itself, or for the second-order brick
// extrapolated trilinearly from its 2 x 2 x 2 Gauss points (the corners lie
// at plus or minus sqrt 3 in the frame where those points are the corners
// of [-1, 1]^3). The second-order tetrahedron's extrapolation from its four
// rule points gives the value at the corner: its gradients are linear.
inline std::vector<Vec3> order2_corner_gradients(const Order2Model& m, const std::vector<int>& el,
                                                 const NodalBasis& field, const NodalBasis& lin, const Vec3& c) {
    std::vector<double> N, Nl;
    std::vector<Vec3> d, dl;
    double det = 0.0;
    if (m.kind != Order2Kind::hexa20 || m.order == 1) {
        field.eval(c, N, d);
        lin.eval(c, Nl, dl);
        return order2_global_gradients(m, el, dl, d, det);
    }
    const double a = 0.5773502691896, r3 = 1.7320508075689;
    std::vector<Vec3> out(field.mono.size(), Vec3{0, 0, 0});
    for (int t = 0; t < 8; ++t) {
        const Vec3 t_sign = {(t & 1) ? 1.0 : -1.0, (t & 2) ? 1.0 : -1.0, (t & 4) ? 1.0 : -1.0};
        const Vec3 at = {a * t_sign[0], a * t_sign[1], a * t_sign[2]};
        field.eval(at, N, d);
        lin.eval(at, Nl, dl);
        const std::vector<Vec3> g = order2_global_gradients(m, el, dl, d, det);
        double w = 1.0;
        for (std::size_t k = 0; k < 3; ++k) w *= (1.0 + c[k] * r3 * t_sign[k]) / 2.0;
        for (std::size_t j = 0; j < g.size(); ++j)
            for (std::size_t k = 0; k < 3; ++k) out[j][k] += w * g[j][k];
    }
    return out;
}

// Whether some one-node mass of the model has a rotary inertia.
inline bool order2_has_rotary_inertia(const Order2Model& m) {
    for (const Order2PointMass& p : m.point_masses)
        if (p.inertia[0] != 0.0 || p.inertia[1] != 0.0 || p.inertia[2] != 0.0) return true;
    return false;
}

// The lumped model: the continuum elements' stiffness and corner masses;
// the one-node masses, whose rotary inertia acts on the node's rotation,
// which the rotation-continuity rows tie to half the curl of the
// displacement at the node averaged over the continuum elements that have
// it as a corner (theta = T u), and which carries no stiffness. The
// rotations are eliminated: M gains T^T J T.
// The stiffness and mass sums are made in T: the element terms from the
// double-precision derivatives, each product and sum in T.
template <typename T = double>
inline Order2DenseOf<T> order2_assemble(const Order2Model& m) {
    const Order2Shape s = order2_shape(m.kind, m.order);
    std::vector<Vec3> ref = s.corners;
    for (const auto& e : s.edges) {
        const Vec3 &a = s.corners[static_cast<std::size_t>(e[0])], &b = s.corners[static_cast<std::size_t>(e[1])];
        ref.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
    }
    const bool first = m.order == 1;
    const NodalBasis quad(first ? s.linear : s.quadratic, first ? s.corners : ref), lin(s.linear, s.corners);
    const std::size_t C = s.corners.size(), n = first ? C : ref.size();
    const int dim = m.planar() ? 2 : 3;
    const std::size_t N = m.nodes.size() * static_cast<std::size_t>(dim);
    std::vector<std::vector<T>> K(N, std::vector<T>(N, T(0))), M(N, std::vector<T>(N, T(0)));
    const double nu = m.poisson;
    // Per one-node mass with rotary inertia: the sum over its elements of
    // their half curls at the node (3 x N) and the count of those elements.
    std::vector<Matrix> curl(m.point_masses.size());
    std::vector<int> curl_count(m.point_masses.size(), 0);
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const std::vector<int>& el = m.elements[e];
        for (std::size_t q = 0; q < m.point_masses.size(); ++q) {
            const Order2PointMass& pm = m.point_masses[q];
            if (m.planar() || (pm.inertia[0] == 0.0 && pm.inertia[1] == 0.0 && pm.inertia[2] == 0.0)) continue;
            for (std::size_t i = 0; i < C; ++i) {
                if (el[i] != pm.node) continue;
                if (curl[q].empty()) curl[q].assign(3, std::vector<double>(N, 0.0));
                ++curl_count[q];
                // Half the curl: (1/2) sum over the nodes j of g_j x u_j.
                const std::vector<Vec3> g = order2_corner_gradients(m, el, quad, lin, s.corners[i]);
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t r = static_cast<std::size_t>(el[j] - 1) * 3;
                    const Vec3& v = g[j];
                    const double cross[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
                    for (std::size_t a = 0; a < 3; ++a)
                        for (std::size_t b = 0; b < 3; ++b) curl[q][a][r + b] += 0.5 * cross[a][b];
                }
            }
        }
        const double E = m.young * (m.element_stiffness.empty() ? 1.0 : m.element_stiffness[e]);
        const double G = E / (2 * (1 + nu));
        const bool stress = m.planar() && !m.plane_strain && !m.axisymmetric;
        const double lam = stress ? nu * E / (1 - nu * nu) : nu * E / ((1 + nu) * (1 - 2 * nu));
        const double l2g = stress ? E / (1 - nu * nu) : lam + 2 * G;
        const T lamT = lam, GT = G, l2gT = l2g;
        std::vector<double> mass(C, 0.0);
        double total = 0.0;
        for (const Order2Shape::Point& p : s.rule) {
            std::vector<double> Nq, Nl;
            std::vector<Vec3> dq, dl;
            quad.eval(p.r, Nq, dq);
            lin.eval(p.r, Nl, dl);
            double det = 0.0;
            const std::vector<Vec3> g = order2_global_gradients(m, el, dl, dq, det);
            // Axisymmetric: per radian, every integrand times the radius.
            double radius = 0.0;
            for (std::size_t k = 0; k < C; ++k) radius += Nl[k] * m.nodes[static_cast<std::size_t>(el[k] - 1)][0];
            const double w =
                p.w * std::fabs(det) * (m.axisymmetric ? radius : (m.planar() ? m.thickness : 1.0));
            for (std::size_t a = 0; a < n; ++a)
                for (std::size_t b = 0; b < n; ++b) {
                    const Vec3 &ga = g[a], &gb = g[b];
                    T k3[3][3];
                    if (m.planar()) {
                        k3[0][0] = l2gT * ga[0] * gb[0] + GT * ga[1] * gb[1];
                        k3[1][1] = l2gT * ga[1] * gb[1] + GT * ga[0] * gb[0];
                        k3[0][1] = lamT * ga[0] * gb[1] + GT * ga[1] * gb[0];
                        k3[1][0] = lamT * ga[1] * gb[0] + GT * ga[0] * gb[1];
                        if (m.axisymmetric) {
                            // The hoop strain u_r / r.
                            const T ha = T(Nq[a]) / radius, hb = T(Nq[b]) / radius;
                            k3[0][0] += lamT * (ga[0] * hb + ha * gb[0]) + l2gT * ha * hb;
                            k3[0][1] += lamT * ha * gb[1];
                            k3[1][0] += lamT * ga[1] * hb;
                        }
                    } else {
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) {
                                T v = lamT * ga[static_cast<std::size_t>(i)] * gb[static_cast<std::size_t>(j)] +
                                      GT * ga[static_cast<std::size_t>(j)] * gb[static_cast<std::size_t>(i)];
                                if (i == j)
                                    v += GT * (T(ga[0]) * gb[0] + T(ga[1]) * gb[1] + T(ga[2]) * gb[2]);
                                k3[i][j] = v;
                            }
                    }
                    const std::size_t ra = static_cast<std::size_t>(el[a] - 1) * static_cast<std::size_t>(dim);
                    const std::size_t rb = static_cast<std::size_t>(el[b] - 1) * static_cast<std::size_t>(dim);
                    for (int i = 0; i < dim; ++i)
                        for (int j = 0; j < dim; ++j)
                            K[ra + static_cast<std::size_t>(i)][rb + static_cast<std::size_t>(j)] += w * k3[i][j];
                }
            const double mp = m.density * w;
            total += mp;
            for (std::size_t k = 0; k < C; ++k) mass[k] += Nl[k] * Nl[k] * mp;
        }
        double sum = 0.0;
        for (double v : mass) sum += v;
        for (std::size_t k = 0; k < C; ++k) {
            const std::size_t r = static_cast<std::size_t>(el[k] - 1) * static_cast<std::size_t>(dim);
            for (int i = 0; i < dim; ++i)
                M[r + static_cast<std::size_t>(i)][r + static_cast<std::size_t>(i)] += mass[k] * total / sum;
        }
    }
    for (const Order2Spring& sp : m.springs) {
        const std::size_t r = static_cast<std::size_t>(sp.node - 1) * static_cast<std::size_t>(dim) +
                              static_cast<std::size_t>(sp.axis);
        K[r][r] += sp.k;
    }
    for (std::size_t q = 0; q < m.point_masses.size(); ++q) {
        const Order2PointMass& pm = m.point_masses[q];
        const std::size_t r = static_cast<std::size_t>(pm.node - 1) * static_cast<std::size_t>(dim);
        for (int i = 0; i < dim; ++i) M[r + static_cast<std::size_t>(i)][r + static_cast<std::size_t>(i)] += pm.mass;
        if (curl_count[q] == 0) continue;
        Matrix& Tq = curl[q];
        for (auto& row : Tq)
            for (double& v : row) v /= curl_count[q];
        std::vector<std::size_t> nz;  // the columns that T touches
        for (std::size_t c = 0; c < N; ++c)
            if (Tq[0][c] != 0.0 || Tq[1][c] != 0.0 || Tq[2][c] != 0.0) nz.push_back(c);
        for (std::size_t a : nz)
            for (std::size_t b : nz)
                for (std::size_t k = 0; k < 3; ++k) M[a][b] += Tq[k][a] * pm.inertia[k] * Tq[k][b];
    }
    // The held directions: each node's unknowns in an orthonormal basis of
    // its free directions.
    std::vector<std::vector<Vec3>> free_dirs(m.nodes.size());
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        std::vector<Vec3> held;
        for (const Order2Held& h : m.held) {
            if (static_cast<std::size_t>(h.node - 1) != i) continue;
            for (int k = 0; k < 3; ++k) {
                int digit = h.code;
                for (int t = 0; t < k; ++t) digit /= 10;
                if (digit % 10 == 0) continue;
                Vec3 e{0, 0, 0};
                if (h.csys == 0)
                    e[static_cast<std::size_t>(k)] = 1.0;
                else
                    e = m.systems[static_cast<std::size_t>(h.csys - 1)][static_cast<std::size_t>(k)];
                held.push_back(e);
            }
        }
        std::vector<Vec3> basis = held;
        for (int k = 0; k < dim; ++k) {
            Vec3 v{0, 0, 0};
            v[static_cast<std::size_t>(k)] = 1.0;
            for (const Vec3& b : basis) {
                const double c = v[0] * b[0] + v[1] * b[1] + v[2] * b[2];
                for (int t = 0; t < 3; ++t) v[static_cast<std::size_t>(t)] -= c * b[static_cast<std::size_t>(t)];
            }
            if (m.planar()) v[2] = 0.0;
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (len < 1e-6) continue;
            for (double& t : v) t /= len;
            basis.push_back(v);
            free_dirs[i].push_back(v);
        }
    }
    // A first-order run has the corner nodes alone.
    std::vector<char> corner(m.nodes.size(), 0);
    for (const std::vector<int>& el : m.elements)
        for (std::size_t k = 0; k < C; ++k) corner[static_cast<std::size_t>(el[k] - 1)] = 1;
    std::vector<std::pair<std::size_t, Vec3>> cols;  // (node row, direction)
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        if (first && !corner[i]) continue;
        for (const Vec3& v : free_dirs[i]) cols.push_back({i * static_cast<std::size_t>(dim), v});
    }
    Order2DenseOf<T> d;
    const std::size_t F = cols.size();
    d.K.assign(F, std::vector<T>(F, T(0)));
    d.M.assign(F, std::vector<T>(F, T(0)));
    for (std::size_t a = 0; a < F; ++a)
        for (std::size_t b = 0; b < F; ++b) {
            T k = 0.0, mm = 0.0;
            for (int i = 0; i < dim; ++i)
                for (int j = 0; j < dim; ++j) {
                    const double t =
                        cols[a].second[static_cast<std::size_t>(i)] * cols[b].second[static_cast<std::size_t>(j)];
                    if (t == 0.0) continue;
                    k +=
                        t * K[cols[a].first + static_cast<std::size_t>(i)][cols[b].first + static_cast<std::size_t>(j)];
                    mm +=
                        t * M[cols[a].first + static_cast<std::size_t>(i)][cols[b].first + static_cast<std::size_t>(j)];
                }
            d.K[a][b] = k;
            d.M[a][b] = mm;
        }
    return d;
}

// The rigid-body modes of frequencies `f` (ascending) set to 0.
inline void order2_zero_rigid_modes(const Order2Model& m, std::vector<double>& f) {
    // Rounding leaves the rigid-body modes near, not at, zero.
    const double top = f.empty() ? 0.0 : f.back();
    for (std::size_t k = 0; k < f.size(); ++k)
        if (m.rigid_modes >= 0 ? k < static_cast<std::size_t>(m.rigid_modes) : f[k] < 1e-6 * top) f[k] = 0.0;
}

// Frequencies of the lumped model, ascending: the massless (midside) rows
// condensed out, rigid-body modes as 0.
inline std::vector<double> order2_frequencies(const Order2Model& m) {
    const Order2Dense d = order2_assemble(m);
    Matrix Kc, Mc;
    condense_massless(d.K, d.M, Kc, Mc);
    // Rotary inertias give unknowns without a mass of their own a share of
    // the mass matrix, which need not be definite then.
    std::vector<double> f = order2_has_rotary_inertia(m) ? frequencies_semidefinite(Kc, Mc) : frequencies(Kc, Mc);
    order2_zero_rigid_modes(m, f);
    return f;
}

// Frequencies (Hz) of the rigid body on its springs: the six rigid motions of
// the nodes (about the origin), K6 = T^T Ks T and M6 = T^T M T. The body's
// own stiffness moves them by a share of the order of the square of their
// frequency against the elastic ones.
inline std::vector<double> rigid_mounting_frequencies(const Order2Model& m) {
    const Order2Dense d = order2_assemble(m);
    const std::size_t N = 3 * m.nodes.size();
    Matrix T(N, std::vector<double>(6, 0.0));
    for (std::size_t n = 0; n < m.nodes.size(); ++n) {
        const auto& p = m.nodes[n];
        for (std::size_t a = 0; a < 3; ++a) T[3 * n + a][a] = 1.0;
        T[3 * n + 0][4] = p[2], T[3 * n + 0][5] = -p[1];
        T[3 * n + 1][3] = -p[2], T[3 * n + 1][5] = p[0];
        T[3 * n + 2][3] = p[1], T[3 * n + 2][4] = -p[0];
    }
    Matrix K6(6, std::vector<double>(6, 0.0)), M6 = K6;
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t a = 0; a < 6; ++a)
            for (std::size_t b = 0; b < 6; ++b) M6[a][b] += T[r][a] * d.M[r][r] * T[r][b];
    for (const Order2Spring& sp : m.springs) {
        const std::size_t r = 3 * static_cast<std::size_t>(sp.node - 1) + static_cast<std::size_t>(sp.axis);
        for (std::size_t a = 0; a < 6; ++a)
            for (std::size_t b = 0; b < 6; ++b) K6[a][b] += T[r][a] * sp.k * T[r][b];
    }
    return frequencies(K6, M6);
}

// The same frequencies with the sums, the condensation and the eigenvalues
// in extended precision (long double): the lowest modes of a plate some
// thousand times thinner than wide lie some 1e-12 of its highest, so that
// the rounding of a double-precision stiffness moves them by up to a part in
// a hundred, the dense solution's as much as the program's. Slower; for
// the models whose double-precision solution cannot judge a run.
// A model with rotary inertias, whose mass matrix need not be definite,
// keeps its double-precision solution.
inline std::vector<double> order2_frequencies_extended(const Order2Model& m) {
    if (order2_has_rotary_inertia(m)) return order2_frequencies(m);
    const Order2DenseOf<long double> d = order2_assemble<long double>(m);
    std::vector<double> f = frequencies_extended(d.K, d.M);
    order2_zero_rigid_modes(m, f);
    return f;
}

// The same in quadruple precision (__float128): the rounding of the
// stiffness' sums moves the lowest modes of a plate by some u (L/t)^4 of
// themselves, long double's 5e-20 by 3.6e-4 in frequency on a clamped plate
// of tetrahedra 7000 times thinner than long (its reversed elements' as
// much), quadruple precision's 1e-34 by nothing a frequency shows up to
// L/t 30,000. Slower still: for small models of the thinnest plates.
inline std::vector<double> order2_frequencies_quad(const Order2Model& m) {
    if (order2_has_rotary_inertia(m)) return order2_frequencies(m);
    const Order2DenseOf<__float128> d = order2_assemble<__float128>(m);
    std::vector<double> f = frequencies_extended(d.K, d.M);
    order2_zero_rigid_modes(m, f);
    return f;
}

// ---------------------------------------------------------------------------
// Meshes and the problem database.

// A block lx x ly x lz (plane: lx x ly) of nx x ny x nz cells, each cell one
// brick, two wedges, six tetrahedra or one quadrilateral; the nodes of the
// grid of half steps that the elements use, numbered in grid order.
inline Order2Model order2_block(Order2Kind kind, int nx, int ny, int nz, double lx, double ly, double lz) {
    Order2Model m;
    m.kind = kind;
    if (m.planar()) nz = 0;
    const int gx = 2 * nx, gy = 2 * ny, gz = 2 * nz;
    std::vector<int> id(static_cast<std::size_t>((gx + 1) * (gy + 1) * (gz + 1)), 0);
    auto at = [&](int i, int j, int k) -> int& {
        return id[static_cast<std::size_t>(i + (gx + 1) * (j + (gy + 1) * k))];
    };
    auto node = [&](int i, int j, int k) {
        int& v = at(i, j, k);
        if (v == 0) {
            m.nodes.push_back({single_precision(lx * i / gx), single_precision(ly * j / gy),
                               nz > 0 ? single_precision(lz * k / gz) : 0.0});
            v = static_cast<int>(m.nodes.size());
        }
        return v;
    };
    using G = std::array<int, 3>;
    const Order2Shape s = order2_shape(kind);
    // An element from the grid points of its corners: midsides at the mid grid points.
    auto add = [&](const std::vector<G>& corners) {
        std::vector<int> el;
        for (const G& c : corners) el.push_back(node(c[0], c[1], c[2]));
        for (const auto& e : s.edges) {
            const G &a = corners[static_cast<std::size_t>(e[0])], &b = corners[static_cast<std::size_t>(e[1])];
            el.push_back(node((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2));
        }
        m.elements.push_back(el);
    };
    for (int k = 0; k < std::max(nz, 1); ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int x0 = 2 * i, x1 = 2 * i + 2, y0 = 2 * j, y1 = 2 * j + 2, z0 = 2 * k, z1 = 2 * k + 2;
                // Cell corners in brick order.
                const G c[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
                switch (kind) {
                case Order2Kind::hexa20: add({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]}); break;
                case Order2Kind::quad8: add({c[0], c[1], c[2], c[3]}); break;
                case Order2Kind::wedge15:
                    add({c[0], c[1], c[2], c[4], c[5], c[6]});
                    add({c[0], c[2], c[3], c[4], c[6], c[7]});
                    break;
                case Order2Kind::tetra10:
                    // Six tetrahedra around the diagonal 0-6, each with positive volume.
                    for (const auto& t :
                         std::vector<std::array<int, 2>>{{1, 2}, {2, 3}, {3, 7}, {7, 4}, {4, 5}, {5, 1}})
                        add({c[0], c[static_cast<std::size_t>(t[0])], c[static_cast<std::size_t>(t[1])], c[6]});
                    break;
                }
            }
    return m;
}

// The model as a problem database "<dir>/m.*" (group 1, material 1, real
// constant set 1 the thickness of a plane model).
inline void order2_write(const Order2Model& m, testsupport::ModelBuilder& b) {
    const int type = m.kind == Order2Kind::tetra10 ? 92 : (m.kind == Order2Kind::quad8 ? 42 : 45);
    b.group(1, type, m.plane_strain ? 2 : (m.axisymmetric ? 1 : 0));
    b.material(1, {.young = m.young, .poisson = m.poisson, .density = m.density});
    // Material k + 2: the k-th distinct multiple of Young's modulus.
    std::vector<double> multiples;
    for (double f : m.element_stiffness)
        if (f != 1.0 && std::find(multiples.begin(), multiples.end(), f) == multiples.end()) {
            multiples.push_back(f);
            b.material(static_cast<int>(multiples.size()) + 1,
                       {.young = m.young * f, .poisson = m.poisson, .density = m.density});
        }
    auto material_of = [&](std::size_t e) {
        if (m.element_stiffness.empty() || m.element_stiffness[e] == 1.0) return 1;
        return static_cast<int>(std::find(multiples.begin(), multiples.end(), m.element_stiffness[e]) -
                                multiples.begin()) + 2;
    };
    if (m.planar()) b.real_constants(1, {m.thickness});
    const std::size_t corners = order2_shape(m.kind).corners.size();
    std::vector<char> written(m.nodes.size() + 1, m.corner_records ? 0 : 1);
    for (const std::vector<int>& e : m.elements)
        for (std::size_t k = 0; k < corners; ++k) written[static_cast<std::size_t>(e[k])] = 1;
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (written[i + 1]) b.node(static_cast<std::uint32_t>(i + 1), m.nodes[i][0], m.nodes[i][1], m.nodes[i][2]);
    for (std::size_t k = 0; k < m.systems.size(); ++k) b.csys(static_cast<int>(k + 1), 1, m.systems[k]);
    std::uint32_t number = 1;
    for (std::size_t index = 0; index < m.elements.size(); ++index) {
        const std::vector<int>& e = m.elements[index];
        std::vector<int> w = e;
        if (m.corner_records) w.resize(corners);
        testsupport::ElementClass cls = testsupport::kHexahedronClass;
        if (m.kind == Order2Kind::tetra10) cls = testsupport::kTetrahedronClass;
        if (m.kind == Order2Kind::quad8) cls = testsupport::kQuadrilateralClass;
        if (m.kind == Order2Kind::wedge15 && m.corner_records) {
            w = {e[0], e[1], e[2], e[2], e[3], e[4], e[5], e[5]};
        } else if (m.kind == Order2Kind::wedge15) {
            // A brick record with corners 3 = 4 and 7 = 8; the midsides of the
            // collapsed edges name the corner, edge 4-8 repeats edge 3-7.
            const int a = e[0], bb = e[1], c = e[2], d = e[3], f = e[4], g = e[5];
            w = {a, bb, c, c, d, f, g, g, e[6], e[7], c, e[8], e[9], e[10], g, e[11], e[12], e[13], e[14], e[14]};
        }
        b.element(number++, 1, cls, w, material_of(index), m.planar() ? 1 : 0);
    }
    for (const Order2Held& h : m.held) b.support(static_cast<std::uint32_t>(h.node), h.code, {0, 0, 0}, h.csys);
    // Springs to ground: one-node spring elements of groups 11 to 13 (the
    // axis their option), each with a real-constant set of its own from 101.
    if (!m.springs.empty())
        for (int a = 0; a < 3; ++a) b.group(11 + a, 18, 1 + a);
    for (std::size_t k = 0; k < m.springs.size(); ++k) {
        const Order2Spring& sp = m.springs[k];
        b.real_constants(101 + static_cast<int>(k), {sp.k});
        b.element(number++, 11 + sp.axis, testsupport::kPointClass, {sp.node}, 1, 101 + static_cast<int>(k));
    }
    // One-node masses: group 20, each with a real-constant set of its own
    // from 201 (mass, two unused, the rotary inertias about x, y and z).
    if (!m.point_masses.empty()) b.group(20, 21);
    for (std::size_t k = 0; k < m.point_masses.size(); ++k) {
        const Order2PointMass& pm = m.point_masses[k];
        b.real_constants(201 + static_cast<int>(k), {pm.mass, 0.0, 0.0, pm.inertia[0], pm.inertia[1], pm.inertia[2]});
        b.mass(number++, 20, pm.node, 201 + static_cast<int>(k));
    }
    b.frequency_options({.modes = m.modes,
                         .upper_limit = m.upper_limit,
                         .element_order = m.order == 1 ? 1 : (m.corner_records ? 2 : 0)});
}

// A cartesian system turned by the angles (about z, then y, then x), as its axes.
inline std::array<Vec3, 3> order2_turned_axes(double az, double ay, double ax) {
    const double cz = std::cos(az), sz = std::sin(az), cy = std::cos(ay), sy = std::sin(ay), cx = std::cos(ax),
                 sx = std::sin(ax);
    // R = Rx Ry Rz; row k is local axis k in global coordinates.
    const double Rz[3][3] = {{cz, sz, 0}, {-sz, cz, 0}, {0, 0, 1}};
    const double Ry[3][3] = {{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}};
    const double Rx[3][3] = {{1, 0, 0}, {0, cx, sx}, {0, -sx, cx}};
    double T[3][3] = {}, R[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) T[i][j] += Ry[i][k] * Rz[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) R[i][j] += Rx[i][k] * T[k][j];
    std::array<Vec3, 3> axes;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) axes[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = R[i][j];
    return axes;
}

// The corner nodes of a model (those that some element names among its corners).
inline std::vector<int> order2_corner_nodes(const Order2Model& m) {
    const std::size_t C = order2_shape(m.kind).corners.size();
    std::vector<char> is(m.nodes.size() + 1, 0);
    for (const auto& e : m.elements)
        for (std::size_t k = 0; k < C; ++k) is[static_cast<std::size_t>(e[k])] = 1;
    std::vector<int> out;
    for (std::size_t n = 1; n < is.size(); ++n)
        if (is[n]) out.push_back(static_cast<int>(n));
    return out;
}

// A cantilever 1 long along x of eight elements of `kind`, its section 0.1
// by 0.1 (1 + longer) of one element, every node of its end x = 0 that the
// run's `order` uses held, six modes wanted: its bending modes come in
// pairs about `longer` apart.
inline Order2Model order2_square_cantilever(Order2Kind kind, int order, double longer) {
    Order2Model m = order2_block(kind, 8, 1, 1, 1.0, 0.1, 0.1 * (1.0 + longer));
    m.poisson = 0.3;
    m.order = order;
    m.modes = 6;
    // A first-order run has the corners alone.
    std::vector<char> used(m.nodes.size() + 1, order == 2);
    for (int n : order2_corner_nodes(m)) used[static_cast<std::size_t>(n)] = 1;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (m.nodes[n][0] == 0.0 && used[n + 1]) m.held.push_back({static_cast<int>(n + 1), 111, 0});
    return m;
}

// Random material (steel-like or aluminium-like, nu up to `max_poisson`)
// and holds of a sweep model: 0 to 3 corner nodes held in 1 to 3
// directions of the global or a turned system.
inline void order2_random_material_and_holds(Order2Model& m, std::mt19937& rng, double max_poisson) {
    std::uniform_int_distribution<int> held_count(0, 3), dirs(1, 3);
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159), unit(0.0, 1.0);
    const bool steel = unit(rng) < 0.5;
    m.young = steel ? 2e11 : 7e10;
    m.density = steel ? 7800.0 : 2700.0;
    m.poisson = max_poisson * unit(rng);
    m.thickness = 0.01 + 0.1 * unit(rng);
    const std::vector<int> corners = order2_corner_nodes(m);
    const int h = held_count(rng);
    for (int k = 0; k < h; ++k) {
        Order2Held held;
        held.node = corners[static_cast<std::size_t>(
            std::uniform_int_distribution<int>(0, static_cast<int>(corners.size()) - 1)(rng))];
        bool taken = false;
        for (const Order2Held& o : m.held) taken = taken || o.node == held.node;
        if (taken) continue;
        const int count = m.planar() ? std::min(dirs(rng), 2) : dirs(rng);
        // `count` of the node's directions: x, y, z in a random order.
        int axes[3] = {0, 1, 2};
        std::shuffle(axes, axes + (m.planar() ? 2 : 3), rng);
        for (int a = 0; a < count; ++a) held.code += axes[a] == 0 ? 1 : (axes[a] == 1 ? 10 : 100);
        if (unit(rng) < 0.6) {
            m.systems.push_back(m.planar() ? order2_turned_axes(angle(rng), 0, 0)
                                           : order2_turned_axes(angle(rng), angle(rng), angle(rng)));
            held.csys = static_cast<int>(m.systems.size());
        }
        m.held.push_back(held);
    }
}

// Model `b` placed beside model `a`, moved by `shift` so that the two do not
// touch: b's nodes, elements, stiffness multiples, systems and holds
// renumbered after a's. Both are of one kind and material (a's). The count
// of rigid-body modes adds up where both fix it.
inline Order2Model order2_beside(Order2Model a, const Order2Model& b, const Vec3& shift) {
    const int offset = static_cast<int>(a.nodes.size());
    const int systems = static_cast<int>(a.systems.size());
    if (!b.element_stiffness.empty() || !a.element_stiffness.empty()) {
        a.element_stiffness.resize(a.elements.size(), 1.0);
        for (std::size_t e = 0; e < b.elements.size(); ++e)
            a.element_stiffness.push_back(b.element_stiffness.empty() ? 1.0 : b.element_stiffness[e]);
    }
    for (const Vec3& n : b.nodes)
        a.nodes.push_back({single_precision(n[0] + shift[0]), single_precision(n[1] + shift[1]),
                           single_precision(n[2] + shift[2])});
    for (std::vector<int> e : b.elements) {
        for (int& v : e) v += offset;
        a.elements.push_back(e);
    }
    for (const auto& axes : b.systems) a.systems.push_back(axes);
    for (Order2Held h : b.held) {
        h.node += offset;
        if (h.csys != 0) h.csys += systems;
        a.held.push_back(h);
    }
    a.rigid_modes = a.rigid_modes >= 0 && b.rigid_modes >= 0 ? a.rigid_modes + b.rigid_modes : -1;
    return a;
}

// The model turned rigidly about the origin by the angles (about z, then y,
// then x): its nodes, the axes of its systems, and its holds (a hold in the
// global system becomes one in the turned global axes).
inline Order2Model order2_turned(Order2Model m, double az, double ay, double ax) {
    const std::array<Vec3, 3> R = order2_turned_axes(az, ay, ax);
    auto turn = [&](const Vec3& p) {
        Vec3 q{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                q[static_cast<std::size_t>(i)] += R[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] *
                                                  p[static_cast<std::size_t>(j)];
        return q;
    };
    for (Vec3& n : m.nodes) {
        const Vec3 q = turn(n);
        n = {single_precision(q[0]), single_precision(q[1]), single_precision(q[2])};
    }
    for (auto& axes : m.systems)
        for (Vec3& a : axes) a = turn(a);
    int global = 0;
    for (Order2Held& h : m.held)
        if (h.csys == 0) {
            if (global == 0) {
                m.systems.push_back({turn({1, 0, 0}), turn({0, 1, 0}), turn({0, 0, 1})});
                global = static_cast<int>(m.systems.size());
            }
            h.csys = global;
        }
    return m;
}

// A random model of the sweep: kind, 1 or 2 cells a side, sides 0.3 to 3
// long, E, nu and density of steel-like or aluminium-like materials, 0 to 3
// corner nodes held in 1 to 3 directions of the global or a turned system,
// 4 to 10 modes wanted (at most the model's count).
inline Order2Model order2_random(std::mt19937& rng, int index) {
    std::uniform_int_distribution<int> kind_d(0, 3), cells(1, 2), modes(4, 10);
    std::uniform_real_distribution<double> side(0.3, 3.0);
    const Order2Kind kind = static_cast<Order2Kind>(kind_d(rng));
    const int nx = cells(rng), ny = cells(rng), nz = cells(rng);
    const double lx = side(rng), ly = side(rng), lz = side(rng);
    Order2Model m = order2_block(kind, nx, ny, nz, lx, ly, lz);
    order2_random_material_and_holds(m, rng, 0.35);
    const int dofs = static_cast<int>(order2_corner_nodes(m).size()) * (m.planar() ? 2 : 3);
    m.modes = std::min(modes(rng), dofs - 6);
    char name[96];
    std::snprintf(name, sizeof name, "%d_%s_%dx%dx%d_%.3gx%.3gx%.3g_held%zu", index, order2_kind_name(kind), nx, ny,
                  m.planar() ? 0 : nz, lx, ly, m.planar() ? 0.0 : lz, m.held.size());
    m.name = name;
    return m;
}

// The size of a random thin plate one element thick: 2 or 3 cells a side,
// the sides drawn by `side`, 30 to 300 times thinner than its shorter side.
inline void order2_draw_thin_plate(std::mt19937& rng, std::uniform_real_distribution<double>& side, int& nx, int& ny,
                                   int& nz, double& lx, double& ly, double& lz) {
    std::uniform_int_distribution<int> cells(2, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    nx = cells(rng);
    ny = cells(rng);
    nz = 1;
    lx = side(rng);
    ly = side(rng);
    lz = std::min(lx, ly) / (30.0 + 270.0 * unit(rng));
}

// A random thin or slender model: a plate one element thick (2 or 3 cells
// a side, thickness 1/300 to 1/30 of its shorter side) or a bar (4 to 8
// cells along, 50 to 300 times as long as its square section) of a random
// kind (plane quadrilaterals: a strip or a bar in the plane, plane stress,
// plane strain or a thin axisymmetric disk), material and holds as above,
// 3 to 6 modes wanted.
inline Order2Model order2_random_thin(std::mt19937& rng, int index) {
    std::uniform_int_distribution<int> kind_d(0, 3), bar_cells(4, 8), modes(3, 6), plane(0, 2);
    std::uniform_real_distribution<double> side(0.5, 2.0), unit(0.0, 1.0);
    const Order2Kind kind = static_cast<Order2Kind>(kind_d(rng));
    const bool plate = unit(rng) < 0.5;
    int nx, ny, nz;
    double lx, ly, lz;
    if (plate) {
        order2_draw_thin_plate(rng, side, nx, ny, nz, lx, ly, lz);
    } else {
        nx = bar_cells(rng);
        ny = nz = 1;
        lx = side(rng);
        ly = lz = lx / (50.0 + 250.0 * unit(rng));
    }
    Order2Model m;
    if (kind == Order2Kind::quad8) {
        // In the plane: x along, y across (the plate's thickness or the bar's side).
        m = order2_block(kind, plate ? nx + 2 : nx, 1, 0, lx, plate ? lz : ly, 0.0);
        const int p = plane(rng);
        m.plane_strain = p == 1;
        m.axisymmetric = p == 2;
    } else {
        m = order2_block(kind, nx, ny, nz, lx, ly, lz);
    }
    order2_random_material_and_holds(m, rng, m.axisymmetric ? 0.35 : 0.45);
    if (m.held.empty()) m.rigid_modes = m.axisymmetric ? 1 : (m.planar() ? 3 : 6);
    m.modes = modes(rng);
    char name[112];
    std::snprintf(name, sizeof name, "%d_%s%s_%s_%dx%dx%d_%.3gx%.3gx%.3g_held%zu", index, order2_kind_name(kind),
                  m.plane_strain ? "_strain" : (m.axisymmetric ? "_axisymmetric" : ""), plate ? "plate" : "bar", nx,
                  ny, nz, lx, ly, lz, m.held.size());
    m.name = name;
    return m;
}

// A random model of two or three bodies that do not touch, of one kind
// (plane quadrilaterals in plane stress): each a block of 1 or 2 cells a
// side (sides 0.3 to 2) or a thin plate of 2 or 3 cells a side, 1/300 to
// 1/30 as thick as its shorter side; the bodies side by side along x, a
// tenth of the first one's length apart; material and holds as above (the
// holds fall on any body, so that some are held and some free); 3 to 8
// modes wanted.
inline Order2Model order2_random_bodies(std::mt19937& rng, int index) {
    std::uniform_int_distribution<int> kind_d(0, 3), body_count(2, 3), block_cells(1, 2), plate_cells(2, 3),
        modes(3, 8);
    std::uniform_real_distribution<double> side(0.3, 2.0), unit(0.0, 1.0);
    const Order2Kind kind = static_cast<Order2Kind>(kind_d(rng));
    const int bodies = body_count(rng);
    Order2Model m;
    double x = 0.0;
    std::string shapes;
    for (int k = 0; k < bodies; ++k) {
        const bool plate = unit(rng) < 0.5;
        Order2Model b;
        double lx;
        if (plate) {
            const int nx = plate_cells(rng), ny = plate_cells(rng);
            lx = side(rng);
            const double ly = side(rng), lz = std::min(lx, ly) / (30.0 + 270.0 * unit(rng));
            b = kind == Order2Kind::quad8 ? order2_block(kind, nx + 2, 1, 0, lx, lz, 0.0)
                                          : order2_block(kind, nx, ny, 1, lx, ly, lz);
        } else {
            const int nx = block_cells(rng), ny = block_cells(rng), nz = block_cells(rng);
            lx = side(rng);
            b = order2_block(kind, nx, ny, nz, lx, side(rng), side(rng));
        }
        b.rigid_modes = kind == Order2Kind::quad8 ? 3 : 6;
        m = k == 0 ? b : order2_beside(m, b, {x, 0.0, 0.0});
        x += 1.1 * lx;
        shapes += plate ? "p" : "b";
    }
    const std::size_t before = m.held.size();
    order2_random_material_and_holds(m, rng, 0.45);
    if (m.held.size() != before) m.rigid_modes = -1;
    m.modes = modes(rng);
    char name[96];
    std::snprintf(name, sizeof name, "%d_%s_%d_bodies_%s_held%zu", index, order2_kind_name(kind), bodies,
                  shapes.c_str(), m.held.size());
    m.name = name;
    return m;
}

// Puts every midside node of a model at the midpoint of its edge's corners
// (after the corners were moved or mapped).
inline void order2_straighten_edges(Order2Model& m) {
    const Order2Shape s = order2_shape(m.kind);
    for (const std::vector<int>& e : m.elements)
        for (std::size_t k = 0; k < s.edges.size(); ++k) {
            const int a = e[static_cast<std::size_t>(s.edges[k][0])], b = e[static_cast<std::size_t>(s.edges[k][1])];
            const Vec3 &pa = m.nodes[static_cast<std::size_t>(a - 1)], &pb = m.nodes[static_cast<std::size_t>(b - 1)];
            m.nodes[static_cast<std::size_t>(e[s.corners.size() + k] - 1)] = {
                static_cast<float>((pa[0] + pb[0]) / 2), static_cast<float>((pa[1] + pb[1]) / 2),
                static_cast<float>((pa[2] + pb[2]) / 2)};
        }
}

// Moves the corner nodes of a plate in its plane (x and y) by up to `share`
// of a cell (`cell_x`, `cell_y`), the same for the nodes above one another,
// keeping the outline: a node on an edge of the plate moves along it only.
// The midside nodes are then put back at the midpoints of their edges.
inline void order2_perturb_plate(Order2Model& m, std::mt19937& rng, double share, double cell_x, double cell_y) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double lx = 0.0, ly = 0.0;
    for (const Vec3& n : m.nodes) {
        lx = std::max(lx, n[0]);
        ly = std::max(ly, n[1]);
    }
    const std::vector<int> corners = order2_corner_nodes(m);
    // One move per (x, y) position of the grid, so that a column of nodes stays straight.
    std::vector<std::pair<Vec3, Vec3>> moves;  // position, move
    for (int c : corners) {
        Vec3& x = m.nodes[static_cast<std::size_t>(c - 1)];
        Vec3 d{0, 0, 0};
        bool found = false;
        for (const auto& mv : moves)
            if (mv.first[0] == x[0] && mv.first[1] == x[1]) {
                d = mv.second;
                found = true;
            }
        if (!found) {
            if (x[0] != 0.0 && static_cast<float>(x[0]) != static_cast<float>(lx)) d[0] = share * cell_x * unit(rng);
            if (x[1] != 0.0 && static_cast<float>(x[1]) != static_cast<float>(ly)) d[1] = share * cell_y * unit(rng);
            moves.push_back({x, d});
        }
        x = {single_precision(x[0] + d[0]), single_precision(x[1] + d[1]), x[2]};
    }
    order2_straighten_edges(m);
}

// Every node at x = 0 held in x, y and z (a clamped end).
inline void order2_clamp_root(Order2Model& m) {
    m.rigid_modes = -1;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (m.nodes[n][0] == 0.0) m.held.push_back({static_cast<int>(n + 1), 111, 0});
}

// A random very thin plate of tetrahedra or wedges, one element thick (1 to
// 3 cells a side, 300 to 1000 times thinner than its shorter side), its
// interior corner nodes moved in the plane by up to 0.35 of a cell; free,
// clamped at one end, or held at a few corners; 3 to 9 modes wanted.
inline Order2Model order2_random_very_thin(std::mt19937& rng, int index) {
    std::uniform_int_distribution<int> kind_d(0, 1), cells(1, 3), modes(3, 9), hold(0, 2);
    std::uniform_real_distribution<double> side(0.5, 2.0), unit(0.0, 1.0);
    const Order2Kind kind = kind_d(rng) == 0 ? Order2Kind::tetra10 : Order2Kind::wedge15;
    const int nx = cells(rng), ny = cells(rng);
    const double lx = side(rng), ly = side(rng), lz = std::min(lx, ly) / (300.0 + 700.0 * unit(rng));
    Order2Model m = order2_block(kind, nx, ny, 1, lx, ly, lz);
    order2_perturb_plate(m, rng, 0.35, lx / nx, ly / ny);
    const int h = hold(rng);
    const bool steel = unit(rng) < 0.5;
    m.young = steel ? 2e11 : 7e10;
    m.density = steel ? 7800.0 : 2700.0;
    m.poisson = 0.45 * unit(rng);
    // The count of rigid-body modes is given: the lowest modes of such a
    // plate lie below any share of the highest that would tell them.
    if (h == 0) {
        m.rigid_modes = 6;
    } else if (h == 1) {
        order2_clamp_root(m);
        m.rigid_modes = 0;
    } else {
        // One to three corners of the outline's bottom face held in x, y
        // and z: three, one or no rigid-body modes left.
        const int count = std::uniform_int_distribution<int>(1, 3)(rng);
        const std::array<std::array<float, 2>, 3> at = {{{0.0f, 0.0f},
                                                         {static_cast<float>(lx), 0.0f},
                                                         {0.0f, static_cast<float>(ly)}}};
        for (int k = 0; k < count; ++k)
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (m.nodes[n][0] == at[static_cast<std::size_t>(k)][0] &&
                    m.nodes[n][1] == at[static_cast<std::size_t>(k)][1] && m.nodes[n][2] == 0.0f)
                    m.held.push_back({static_cast<int>(n + 1), 111, 0});
        m.rigid_modes = count == 1 ? 3 : (count == 2 ? 1 : 0);
    }
    m.modes = modes(rng);
    char name[112];
    std::snprintf(name, sizeof name, "%d_%s_%dx%d_%.3gx%.3gx%.3g_%s", index, order2_kind_name(kind), nx, ny, lx, ly,
                  lz, h == 0 ? "free" : (h == 1 ? "clamped" : "held"));
    m.name = name;
    return m;
}

// A random free body that carries one to three one-node masses with rotary
// inertia: a block of 20-node bricks, 10-node tetrahedra or 15-node wedges
// (1 or 2 cells a side, sides 0.3 to 2) or a thin plate of them (2 or 3
// cells a side, 30 to 300 times thinner than its shorter side), material
// as above; each mass at a corner node of its own, 2 % to 50 % of the
// body's mass, with inertias about the global axes of that mass times the
// square of 5 % to 50 % of the body's longest side (one axis in five
// without); a second-order run, or one in four a first-order run; 3 to 10
// modes wanted.
inline Order2Model order2_random_rotary_mass(std::mt19937& rng, int index) {
    std::uniform_int_distribution<int> kind_d(0, 2), block_cells(1, 2), modes(3, 10), mass_count(1, 3);
    std::uniform_real_distribution<double> side(0.3, 2.0), unit(0.0, 1.0);
    const Order2Kind kind = static_cast<Order2Kind>(kind_d(rng));
    const bool plate = unit(rng) < 0.5;
    int nx, ny, nz;
    double lx, ly, lz;
    if (plate) {
        order2_draw_thin_plate(rng, side, nx, ny, nz, lx, ly, lz);
    } else {
        nx = block_cells(rng);
        ny = block_cells(rng);
        nz = block_cells(rng);
        lx = side(rng);
        ly = side(rng);
        lz = side(rng);
    }
    Order2Model m = order2_block(kind, nx, ny, nz, lx, ly, lz);
    const bool steel = unit(rng) < 0.5;
    m.young = steel ? 2e11 : 7e10;
    m.density = steel ? 7800.0 : 2700.0;
    m.poisson = 0.45 * unit(rng);
    m.rigid_modes = 6;
    m.order = unit(rng) < 0.25 ? 1 : 2;
    const double body = m.density * lx * ly * lz, longest = std::max({lx, ly, lz});
    const std::vector<int> corners = order2_corner_nodes(m);
    const int count = mass_count(rng);
    for (int k = 0; k < count; ++k) {
        const int node = corners[static_cast<std::size_t>(
            std::uniform_int_distribution<int>(0, static_cast<int>(corners.size()) - 1)(rng))];
        bool taken = false;
        for (const Order2PointMass& o : m.point_masses) taken = taken || o.node == node;
        if (taken) continue;
        Order2PointMass pm;
        pm.node = node;
        pm.mass = body * (0.02 + 0.48 * unit(rng));
        for (double& j : pm.inertia) {
            const double r = longest * (0.05 + 0.45 * unit(rng));
            j = unit(rng) < 0.2 ? 0.0 : pm.mass * r * r;
        }
        if (pm.inertia[0] == 0.0 && pm.inertia[1] == 0.0 && pm.inertia[2] == 0.0) pm.inertia[2] = pm.mass * longest * longest / 16;
        m.point_masses.push_back(pm);
    }
    m.modes = modes(rng);
    char name[112];
    std::snprintf(name, sizeof name, "%d_%s_order%d_%s_%dx%dx%d_%.3gx%.3gx%.3g_masses%zu", index, order2_kind_name(kind),
                  m.order, plate ? "plate" : "block", nx, ny, nz, lx, ly, lz, m.point_masses.size());
    m.name = name;
    return m;
}

// A square tube of 15-node wedges along z: outer side `a`, wall `t` (one
// cell through it), `per_side` cells along each side of the section and
// `along` cells of length `length` / `along`; free.
inline Order2Model order2_square_tube(int per_side, int along, double a, double t, double length) {
    const int P = 4 * per_side;
    Order2Model m = order2_block(Order2Kind::wedge15, P, 1, along, P, 1.0, along);
    // The grid's seam x = P is the section's start x = 0: its nodes are
    // replaced by those at x = 0 and the rest renumbered.
    std::vector<int> renumber(m.nodes.size() + 1, 0);
    std::vector<Vec3> kept;
    for (std::size_t n = 0; n < m.nodes.size(); ++n) {
        if (m.nodes[n][0] == static_cast<float>(P)) continue;
        kept.push_back(m.nodes[n]);
        renumber[n + 1] = static_cast<int>(kept.size());
    }
    for (std::size_t n = 0; n < m.nodes.size(); ++n) {
        if (m.nodes[n][0] != static_cast<float>(P)) continue;
        for (std::size_t q = 0; q < m.nodes.size(); ++q)
            if (m.nodes[q][0] == 0.0f && m.nodes[q][1] == m.nodes[n][1] && m.nodes[q][2] == m.nodes[n][2])
                renumber[n + 1] = renumber[q + 1];
    }
    for (std::vector<int>& e : m.elements)
        for (int& v : e) v = renumber[static_cast<std::size_t>(v)];
    // Grid (s, w, z) to the tube: s along the section's outline, w through
    // the wall from the outside in.
    const double h = a / 2.0, hi = a / 2.0 - t;
    const double cx[5] = {-1, 1, 1, -1, -1}, cy[5] = {-1, -1, 1, 1, -1};
    for (Vec3& x : kept) {
        const double u = x[0] / per_side;
        const int side = std::min(static_cast<int>(u), 3);
        const double f = u - side;
        const double ox = h * (cx[side] + f * (cx[side + 1] - cx[side])), oy = h * (cy[side] + f * (cy[side + 1] - cy[side]));
        const double ix = hi * (cx[side] + f * (cx[side + 1] - cx[side])), iy = hi * (cy[side] + f * (cy[side + 1] - cy[side]));
        const double w = x[1];
        x = {single_precision(ox + w * (ix - ox)), single_precision(oy + w * (iy - oy)),
             single_precision(x[2] * length / along)};
    }
    m.nodes = kept;
    order2_straighten_edges(m);
    m.rigid_modes = 6;
    return m;
}

// A run of freqsolve on problem "m" as `write` builds it in a fresh folder:
// its exit status and standard error, and on success the rigid-body count
// and the frequencies of the result file.
struct ModesRun {
    int exit_code = 0;
    std::string err;
    int rigid = 0;
    std::vector<double> frequencies;
    std::vector<std::string> files;  // the files the run left in its folder
    std::string report;              // the run's report file
    // The stored shapes, mode by mode: each node's record by node number.
    std::vector<std::map<std::int32_t, formats::LcmNodeRecord>> shapes;
};

inline ModesRun run_modes(const std::function<void(testsupport::ModelBuilder&)>& write) {
    testsupport::TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    write(b);
    ModesRun r;
    if (!b.write()) {
        r.exit_code = -1;
        return r;
    }
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    r.exit_code = run.exit_code;
    r.err = run.err;
    r.files = run.files;
    if (std::FILE* f = std::fopen(dir.file("m.OUT").c_str(), "rb")) {
        char buf[4096];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) r.report.append(buf, got);
        std::fclose(f);
    }
    if (run.exit_code == 0) {
        const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
        r.rigid = lcm.header.rigid_modes;
        for (const auto& slot : lcm.slots) r.frequencies.push_back(slot.frequency);
        r.shapes = lcm.modes;
    }
    return r;
}

}  // namespace freqtest
