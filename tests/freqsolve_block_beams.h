// A block of solids (`Order2Model`, with its springs to ground) carrying
// beams and one-node masses, for the end-to-end tests of freqsolve: its
// problem database, turned rigidly, and the dense solution of the same
// lumped model (freqsolve_dense_eigen.h), the block's nodes that a beam or a
// rotary inertia turns tied to the block's rotation there as the
// rotation-continuity rows tie them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace freqtest {

using Turn = std::array<Vec3, 3>;  // rows: the turned model's axes (a mirror where its determinant is -1)

// A beam from node a to node b (orientation node o, 0 none): Young's
// modulus, section area, I1, I2, torsion constant; the block's density, nu 0.3.
struct Beam {
    int a, b, o;
    double young, area, i1, i2, torsion;
};
// A one-node mass with equal rotary inertias about the three axes.
struct PointMass {
    int node;
    double mass, inertia;
};

inline constexpr double kBeamPoisson = 0.3;

inline Vec3 single(const Vec3& p) {
    return {single_precision(p[0]), single_precision(p[1]), single_precision(p[2])};
}

// The model in its units: the block's nodes as the database holds them, the
// other nodes after them; in mm, t, s the lengths times 1e3, moduli times
// 1e-6, densities times 1e-12, masses times 1e-3, inertias times 1e3.
struct BlockWithBeams {
    Order2Model block;
    std::vector<Vec3> nodes;
    std::vector<Beam> beams;
    std::vector<PointMass> masses;
    double beam_density = 0.0;
};

inline Vec3 turned(const Turn& R, const Vec3& p) {
    Vec3 q{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) q[i] += R[i][j] * p[j];
    return q;
}

inline void write_model(const BlockWithBeams& m, const Turn& R, int modes, testsupport::ModelBuilder& b) {
    Order2Model block = m.block;
    for (Vec3& p : block.nodes) p = single(turned(R, p));
    order2_write(block, b);
    // After the block's solids, springs and one-node masses.
    std::uint32_t element =
        static_cast<std::uint32_t>(block.elements.size() + block.springs.size() + block.point_masses.size()) + 1;
    const std::size_t first = block.nodes.size() + 1;
    for (std::size_t k = 0; k < m.nodes.size(); ++k) {
        const Vec3 p = turned(R, m.nodes[k]);
        b.node(static_cast<std::uint32_t>(first + k), p[0], p[1], p[2]);
    }
    if (!m.beams.empty()) b.group(30, 4);
    for (std::size_t k = 0; k < m.beams.size(); ++k) {
        const Beam& e = m.beams[k];
        const int set = 301 + static_cast<int>(k), material = 50 + static_cast<int>(k);
        b.real_constants(set, {e.area, e.i1, e.i2, 0.01, 0.01, 0, 0, e.torsion});  // A, I1, I2, d1, d2, -, -, J
        b.material(material, {.young = e.young, .poisson = kBeamPoisson, .density = m.beam_density});
        std::vector<int> nodes = {e.a, e.b};
        if (e.o != 0) nodes.push_back(e.o);
        b.element(element++, 30, testsupport::kLineClass, nodes, material, set);
    }
    if (!m.masses.empty()) b.group(20, 21);
    for (std::size_t k = 0; k < m.masses.size(); ++k) {
        const PointMass& pm = m.masses[k];
        const int set = 201 + static_cast<int>(k);
        b.real_constants(set, {pm.mass, 0.0, 0.0, pm.inertia, pm.inertia, pm.inertia});
        b.mass(element++, 20, pm.node, set);
    }
    b.frequency_options({.modes = modes, .element_order = m.block.order});
}

// The dense lumped model: node n's six unknowns at 6 (n - 1); the block's
// stiffness and corner masses (`order2_assemble`), or with `rigid_block` the
// block a rigid body carrying its lumped masses; each beam's stiffness
// (`beam_local_stiffness`, its local y and z from the orientation node, or
// any pair across it where I1 = I2) and half its mass at each end; the
// one-node masses. A block node that a beam or a rotary inertia turns has
// the rotation that the rotation-continuity rows tie to it: half the curl
// of the displacement at the node averaged over the block's elements that
// have it as a corner (for the rigid block, the body's own turn). Returns
// the frequencies, the massless unknowns condensed. The block's supports
// (in global axes) hold their directions at its nodes. `dense_reduced`
// forms the reduced stiffness and mass, every sum in R.
template <typename R>
inline void dense_reduced(const BlockWithBeams& m, bool rigid_block, std::vector<std::vector<R>>& Kr,
                          std::vector<std::vector<R>>& Mr) {
    using RMatrix = std::vector<std::vector<R>>;
    Order2Model s = m.block;
    // Every block node keeps its three columns in the block's dense matrices;
    // the held directions are taken out of the reduced unknowns.
    const std::vector<Order2Held> held = s.held;
    s.held.clear();
    std::vector<char> is_held(6 * (s.nodes.size() + m.nodes.size()), 0);
    for (const Order2Held& h : held)
        for (int k = 0, code = h.code; k < 3; ++k, code /= 10)
            if (code % 10 != 0) is_held[6 * static_cast<std::size_t>(h.node - 1) + static_cast<std::size_t>(k)] = 1;
    std::vector<Vec3> P = s.nodes;
    P.insert(P.end(), m.nodes.begin(), m.nodes.end());
    const std::size_t NN = P.size(), F = 6 * NN;
    RMatrix K(F, std::vector<R>(F, R(0))), M = K;
    std::vector<char> used(NN, 0), block_node(NN, 0), turns(NN, 0);
    std::vector<Matrix> curl(NN);
    std::vector<int> curl_count(NN, 0);
    const Order2DenseOf<R> d = order2_assemble<R>(s);
    const Order2Shape sh = order2_shape(s.kind, s.order);
    const std::size_t C = sh.corners.size();
    std::vector<char> corner(s.nodes.size(), 0);
    for (const std::vector<int>& el : s.elements)
        for (std::size_t k = 0; k < C; ++k) corner[static_cast<std::size_t>(el[k] - 1)] = 1;
    std::vector<std::size_t> col;  // the node of each of the dense block's three columns
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        if (s.order == 2 || corner[i]) col.push_back(i);
    for (std::size_t a = 0; a < col.size(); ++a)
        for (std::size_t b = 0; b < col.size(); ++b)
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j) {
                    if (!rigid_block) K[6 * col[a] + i][6 * col[b] + j] += d.K[3 * a + i][3 * b + j];
                    M[6 * col[a] + i][6 * col[b] + j] += d.M[3 * a + i][3 * b + j];
                }
    for (std::size_t i : col) used[i] = block_node[i] = 1;
    std::vector<Vec3> ref = sh.corners;
    for (const auto& e : sh.edges) {
        const Vec3 &a = sh.corners[static_cast<std::size_t>(e[0])], &b = sh.corners[static_cast<std::size_t>(e[1])];
        ref.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
    }
    const bool first = s.order == 1;
    const NodalBasis quad(first ? sh.linear : sh.quadratic, first ? sh.corners : ref),
        lin(sh.linear, sh.corners);
    const std::size_t n = first ? C : ref.size();
    for (const std::vector<int>& el : s.elements)
        for (std::size_t i = 0; i < C; ++i) {
            const std::size_t node = static_cast<std::size_t>(el[i] - 1);
            if (curl[node].empty()) curl[node].assign(3, std::vector<double>(F, 0.0));
            ++curl_count[node];
            const std::vector<Vec3> g = order2_corner_gradients(s, el, quad, lin, sh.corners[i]);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t r = 6 * static_cast<std::size_t>(el[j] - 1);
                const Vec3& v = g[j];
                const double cross[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
                for (std::size_t a = 0; a < 3; ++a)
                    for (std::size_t b = 0; b < 3; ++b) curl[node][a][r + b] += 0.5 * cross[a][b];
            }
        }
    for (const Beam& e : m.beams) {
        const Vec3 pa = P[static_cast<std::size_t>(e.a - 1)], pb = P[static_cast<std::size_t>(e.b - 1)];
        Vec3 x{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double L = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        for (double& c : x) c /= L;
        Vec3 o = std::fabs(x[2]) < 0.9 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
        if (e.o != 0) {
            const Vec3 po = P[static_cast<std::size_t>(e.o - 1)];
            o = {po[0] - pa[0], po[1] - pa[1], po[2] - pa[2]};
        }
        Vec3 z{x[1] * o[2] - x[2] * o[1], x[2] * o[0] - x[0] * o[2], x[0] * o[1] - x[1] * o[0]};
        const double nz = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& c : z) c /= nz;
        const Vec3 y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        const std::array<Vec3, 3> Rot = {x, y, z};
        double kl[12][12];
        beam_local_stiffness(e.young, e.young / (2 * (1 + kBeamPoisson)), e.area, e.i1, e.i2, e.torsion, L,
                                       kl);
        const std::size_t base[2] = {6 * static_cast<std::size_t>(e.a - 1), 6 * static_cast<std::size_t>(e.b - 1)};
        for (std::size_t a = 0; a < 12; ++a)
            for (std::size_t c = 0; c < 12; ++c) {
                double v = 0.0;
                for (std::size_t i = 0; i < 3; ++i)
                    for (std::size_t j = 0; j < 3; ++j)
                        v += Rot[i][a % 3] * kl[3 * (a / 3) + i][3 * (c / 3) + j] * Rot[j][c % 3];
                K[base[a / 6] + a % 6][base[c / 6] + c % 6] += v;
            }
        const double half = m.beam_density * e.area * L / 2;
        for (std::size_t k = 0; k < 3; ++k) M[base[0] + k][base[0] + k] += half, M[base[1] + k][base[1] + k] += half;
        used[static_cast<std::size_t>(e.a - 1)] = used[static_cast<std::size_t>(e.b - 1)] = 1;
        turns[static_cast<std::size_t>(e.a - 1)] = turns[static_cast<std::size_t>(e.b - 1)] = 1;
    }
    for (const PointMass& pm : m.masses) {
        const std::size_t r = 6 * static_cast<std::size_t>(pm.node - 1);
        for (std::size_t k = 0; k < 3; ++k) M[r + k][r + k] += pm.mass, M[r + 3 + k][r + 3 + k] += pm.inertia;
        used[static_cast<std::size_t>(pm.node - 1)] = 1;
        if (pm.inertia != 0.0) turns[static_cast<std::size_t>(pm.node - 1)] = 1;
    }
    // The reduced unknowns (the rigid block's translation and turn first)
    // and the full unknowns in them: Pm[full] = {(reduced, factor)}.
    const std::size_t first_free = rigid_block ? 6 : 0;
    std::vector<std::size_t> red;
    for (std::size_t i = 0; i < NN; ++i) {
        if (!used[i] || (rigid_block && block_node[i])) continue;
        for (std::size_t k = 0; k < 3; ++k)
            if (!is_held[6 * i + k]) red.push_back(6 * i + k);
        if (turns[i] && !block_node[i])
            for (std::size_t k = 3; k < 6; ++k) red.push_back(6 * i + k);
    }
    std::vector<std::size_t> pos(F, F);
    for (std::size_t k = 0; k < red.size(); ++k) pos[red[k]] = first_free + k;
    const std::size_t RN = first_free + red.size();
    std::vector<std::vector<std::pair<std::size_t, double>>> Pm(F);
    for (std::size_t k = 0; k < red.size(); ++k) Pm[red[k]].push_back({first_free + k, 1.0});
    for (std::size_t i = 0; i < NN; ++i) {
        if (rigid_block && block_node[i]) {
            // u = t + w x p.
            const Vec3& p = P[i];
            for (std::size_t k = 0; k < 3; ++k) Pm[6 * i + k].push_back({k, 1.0});
            Pm[6 * i + 0].push_back({4, p[2]}), Pm[6 * i + 0].push_back({5, -p[1]});
            Pm[6 * i + 1].push_back({5, p[0]}), Pm[6 * i + 1].push_back({3, -p[2]});
            Pm[6 * i + 2].push_back({3, p[1]}), Pm[6 * i + 2].push_back({4, -p[0]});
            if (turns[i])
                for (std::size_t k = 0; k < 3; ++k) Pm[6 * i + 3 + k].push_back({3 + k, 1.0});
            continue;
        }
        if (!(block_node[i] && turns[i])) continue;
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t c = 0; c < F; ++c) {
                const double v = curl[i][a][c] / curl_count[i];
                if (v != 0.0 && pos[c] != F) Pm[6 * i + 3 + a].push_back({pos[c], v});
            }
    }
    Kr.assign(RN, std::vector<R>(RN, R(0)));
    Mr = Kr;
    for (std::size_t r = 0; r < F; ++r) {
        if (Pm[r].empty()) continue;
        for (std::size_t c = 0; c < F; ++c) {
            if (Pm[c].empty() || (K[r][c] == 0 && M[r][c] == 0)) continue;
            for (const auto& [a, va] : Pm[r])
                for (const auto& [b, vb] : Pm[c]) {
                    Kr[a][b] += va * K[r][c] * vb;
                    Mr[a][b] += va * M[r][c] * vb;
                }
        }
    }
}

inline std::vector<double> dense_frequencies(const BlockWithBeams& m, bool rigid_block) {
    Matrix Kr, Mr, Kc, Mc;
    dense_reduced<double>(m, rigid_block, Kr, Mr);
    condense_massless(Kr, Mr, Kc, Mc);
    // A rotary inertia at a block node gives a mass matrix that is not diagonal.
    bool diagonal = true;
    for (std::size_t a = 0; a < Mc.size(); ++a)
        for (std::size_t b = 0; b < Mc.size(); ++b) diagonal = diagonal && (a == b || Mc[a][b] == 0.0);
    return diagonal ? frequencies(Kc, Mc) : frequencies_semidefinite(Kc, Mc);
}

// The same wholly in quadruple precision (`frequencies_extended`), for
// thin plates whose lowest modes lie below what double precision resolves
// against their highest; without rotary inertias at the block's nodes.
inline std::vector<double> dense_frequencies_quad(const BlockWithBeams& m) {
    std::vector<std::vector<__float128>> Kr, Mr;
    dense_reduced<__float128>(m, false, Kr, Mr);
    return frequencies_extended(Kr, Mr);
}

// Frequencies (Hz, ascending) of the whole model as one rigid body on the
// block's springs: K6 = T^T Ks T and M6 = T^T M T over the rigid motions
// (t, w) of every node with mass (u = t + w x p, a rotary inertia turned by
// w). Springs many orders softer than the model hold it as such a body: the
// model's own stiffness moves these frequencies by a share of the order of
// the square of their ratio to its elastic ones.
inline std::vector<double> whole_rigid_mounting_frequencies(const BlockWithBeams& m) {
    const Order2Model& s = m.block;
    std::vector<Vec3> P = s.nodes;
    P.insert(P.end(), m.nodes.begin(), m.nodes.end());
    std::vector<double> mass(P.size(), 0.0), inertia(P.size(), 0.0);
    const Order2Dense d = order2_assemble(s);
    const Order2Shape sh = order2_shape(s.kind, s.order);
    std::vector<char> corner(s.nodes.size(), 0);
    for (const std::vector<int>& el : s.elements)
        for (std::size_t k = 0; k < sh.corners.size(); ++k) corner[static_cast<std::size_t>(el[k] - 1)] = 1;
    std::size_t col = 0;
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        if (s.order == 2 || corner[i]) mass[i] += d.M[3 * col][3 * col], ++col;
    for (const Beam& e : m.beams) {
        const Vec3 pa = P[static_cast<std::size_t>(e.a - 1)], pb = P[static_cast<std::size_t>(e.b - 1)];
        const double L = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                   (pb[2] - pa[2]) * (pb[2] - pa[2]));
        const double half = m.beam_density * e.area * L / 2;
        mass[static_cast<std::size_t>(e.a - 1)] += half;
        mass[static_cast<std::size_t>(e.b - 1)] += half;
    }
    for (const PointMass& pm : m.masses) {
        mass[static_cast<std::size_t>(pm.node - 1)] += pm.mass;
        inertia[static_cast<std::size_t>(pm.node - 1)] += pm.inertia;
    }
    // The motion of node n's direction a under rigid motion c (0..5).
    auto T = [&](std::size_t n, std::size_t a, std::size_t c) {
        const Vec3& p = P[n];
        if (c < 3) return a == c ? 1.0 : 0.0;
        const std::size_t w = c - 3;  // (w x p)_a
        const double e[3][3] = {{0, p[2], -p[1]}, {-p[2], 0, p[0]}, {p[1], -p[0], 0}};
        return e[a][w];
    };
    Matrix K6(6, std::vector<double>(6, 0.0)), M6 = K6;
    for (std::size_t n = 0; n < P.size(); ++n)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 6; ++b)
                for (std::size_t c = 0; c < 6; ++c) M6[b][c] += T(n, a, b) * mass[n] * T(n, a, c);
    for (std::size_t n = 0; n < P.size(); ++n)
        for (std::size_t w = 0; w < 3; ++w) M6[3 + w][3 + w] += inertia[n];
    for (const Order2Spring& sp : s.springs)
        for (std::size_t b = 0; b < 6; ++b)
            for (std::size_t c = 0; c < 6; ++c)
                K6[b][c] += T(static_cast<std::size_t>(sp.node - 1), static_cast<std::size_t>(sp.axis), b) * sp.k *
                            T(static_cast<std::size_t>(sp.node - 1), static_cast<std::size_t>(sp.axis), c);
    std::vector<double> f = frequencies(K6, M6);
    const double top = f.empty() ? 0.0 : f.back();
    for (double& v : f)
        if (v < 1e-6 * top) v = 0.0;
    return f;
}

}  // namespace freqtest
