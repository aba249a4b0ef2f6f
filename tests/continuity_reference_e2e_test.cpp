// Beams joined to tetrahedra with rotation continuity: the displacements and
// rotations statsolve finds against a dense solution of the same rule, made
// here from the element matrices (the constant-strain tetrahedron, the beam
// without shear deformation) with the continuity held by Lagrange
// multipliers: at a node where a beam meets the solid, the beam end turns as
// the solid does, by half the curl of the solid's displacement averaged over
// the tetrahedra at that node. A held beam end holds the solid's turn there.
#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

constexpr double kE = 2.0e5, kNu = 0.3;
constexpr double kA = 0.05, kI = 2.0e-4, kJ = 4.0e-4;  // a round section: I1 = I2

struct Beam {
    int a, b;  // 0-based nodes
};
struct Held {
    int node;
    int code;  // 111 translations, 111111 translations and rotations
};
struct NodalLoad {
    int node;
    Vec3 force, moment;
};
// A block of unit cubes, each of six tetrahedra around its diagonal, with
// beams at some of its nodes and nodes of their own.
struct Model {
    std::vector<Vec3> nodes;
    std::vector<std::array<int, 4>> tetras;
    std::vector<Beam> beams;
    std::vector<Held> held;
    std::vector<NodalLoad> loads;
};

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// nx x 1 x 1 cubes from the origin: lattice node (i, j, k) is i + (nx + 1) (j + 2 k).
Model tetra_block(int nx) {
    Model m;
    auto id = [nx](int i, int j, int k) { return i + (nx + 1) * (j + 2 * k); };
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i <= nx; ++i) m.nodes.push_back({double(i), double(j), double(k)});
    const int c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int paths[6][2] = {{1, 2}, {1, 5}, {3, 2}, {3, 7}, {4, 5}, {4, 7}};
    for (int i = 0; i < nx; ++i)
        for (const auto& p : paths) {
            auto corner = [&](int q) { return id(i + c[q][0], c[q][1], c[q][2]); };
            std::array<int, 4> t = {corner(0), corner(p[0]), corner(p[1]), corner(6)};
            const Vec3& x0 = m.nodes[std::size_t(t[0])];
            const Vec3 d1 = minus(m.nodes[std::size_t(t[1])], x0), d2 = minus(m.nodes[std::size_t(t[2])], x0),
                       d3 = minus(m.nodes[std::size_t(t[3])], x0);
            if (dot(cross(d1, d2), d3) < 0) std::swap(t[1], t[2]);
            m.tetras.push_back(t);
        }
    return m;
}

// The model turned rigidly (nodes and loads) by 0.7, -0.4 and 1.1 rad about z, y and x.
Model turned(Model m) {
    const double a = 0.7, b = -0.4, g = 1.1;
    const double R[3][3] = {
        {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b) * std::sin(g) - std::sin(a) * std::cos(g),
         std::cos(a) * std::sin(b) * std::cos(g) + std::sin(a) * std::sin(g)},
        {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b) * std::sin(g) + std::cos(a) * std::cos(g),
         std::sin(a) * std::sin(b) * std::cos(g) - std::cos(a) * std::sin(g)},
        {-std::sin(b), std::cos(b) * std::sin(g), std::cos(b) * std::cos(g)}};
    auto turn = [&](Vec3& v) {
        const Vec3 w = v;
        for (int i = 0; i < 3; ++i) v[std::size_t(i)] = R[i][0] * w[0] + R[i][1] * w[1] + R[i][2] * w[2];
    };
    for (Vec3& x : m.nodes) turn(x);
    for (NodalLoad& l : m.loads) {
        turn(l.force);
        turn(l.moment);
    }
    return m;
}

// Global translations and rotations (6 per node) of the dense solution:
// K x = f on the unknowns no support holds, with the continuity rows C x = 0
// held by multipliers. Nodes without a beam have no rotation unknowns.
std::vector<double> dense_solution(const Model& m) {
    const std::size_t nodes = m.nodes.size(), n = 6 * nodes;
    std::vector<std::vector<double>> K(n, std::vector<double>(n, 0.0));
    // Tetrahedra: V B^T D B with the shape gradients g_j, constant over each.
    const double lam = kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), mu = kE / (2 * (1 + kNu));
    std::vector<std::vector<std::pair<int, Vec3>>> gradients;  // per tetrahedron: node, gradient
    for (const auto& t : m.tetras) {
        const Vec3& x0 = m.nodes[std::size_t(t[0])];
        const Vec3 d[3] = {minus(m.nodes[std::size_t(t[1])], x0), minus(m.nodes[std::size_t(t[2])], x0),
                           minus(m.nodes[std::size_t(t[3])], x0)};
        const double det = dot(d[0], cross(d[1], d[2]));
        const double V = det / 6;
        // Rows of the inverse of [d1 d2 d3] (columns) are the gradients of the
        // barycentric coordinates of nodes 1..3.
        Vec3 g[4] = {{0, 0, 0}, cross(d[1], d[2]), cross(d[2], d[0]), cross(d[0], d[1])};
        for (int q = 1; q < 4; ++q)
            for (double& v : g[q]) v /= det;
        for (int k = 0; k < 3; ++k) g[0][std::size_t(k)] = -(g[1][std::size_t(k)] + g[2][std::size_t(k)] + g[3][std::size_t(k)]);
        std::vector<std::pair<int, Vec3>> tg;
        for (int a = 0; a < 4; ++a) {
            tg.emplace_back(t[std::size_t(a)], g[a]);
            for (int b = 0; b < 4; ++b)
                for (std::size_t i = 0; i < 3; ++i)
                    for (std::size_t j = 0; j < 3; ++j) {
                        // K_ab[i][j] = V (lam g_a[i] g_b[j] + mu g_a[j] g_b[i] + mu (g_a . g_b) delta_ij)
                        double v = lam * g[a][i] * g[b][j] + mu * g[a][j] * g[b][i];
                        if (i == j) v += mu * dot(g[a], g[b]);
                        K[6 * std::size_t(t[std::size_t(a)]) + i][6 * std::size_t(t[std::size_t(b)]) + j] += V * v;
                    }
        }
        gradients.push_back(tg);
    }
    // Beams: the local stiffness turned to global axes; any second axis (round section).
    const double G = kE / (2 * (1 + kNu));
    for (const Beam& b : m.beams) {
        Vec3 e1 = minus(m.nodes[std::size_t(b.b)], m.nodes[std::size_t(b.a)]);
        const double L = std::sqrt(dot(e1, e1));
        for (double& v : e1) v /= L;
        Vec3 e2{0, 0, 0};
        e2[std::abs(e1[0]) < 0.6 ? 0 : (std::abs(e1[1]) < 0.6 ? 1 : 2)] = 1;
        const double d = dot(e2, e1);
        for (std::size_t i = 0; i < 3; ++i) e2[i] -= d * e1[i];
        const double l2 = std::sqrt(dot(e2, e2));
        for (double& v : e2) v /= l2;
        const Vec3 T[3] = {e1, e2, cross(e1, e2)};
        double kl[12][12];
        freqtest::beam_local_stiffness(kE, G, kA, kI, kI, kJ, L, kl);
        const std::size_t at[4] = {6 * std::size_t(b.a), 6 * std::size_t(b.a) + 3, 6 * std::size_t(b.b),
                                   6 * std::size_t(b.b) + 3};
        freqtest::add_beam_in_global_axes<double>(K, T, kl, at);
    }
    // Unknowns: translations of every node, rotations of beam nodes, less the held ones.
    std::vector<bool> beam_node(nodes, false), solid_node(nodes, false);
    for (const Beam& b : m.beams) beam_node[std::size_t(b.a)] = beam_node[std::size_t(b.b)] = true;
    for (const auto& t : m.tetras)
        for (int v : t) solid_node[std::size_t(v)] = true;
    std::vector<int> code(nodes, 0);
    for (const Held& h : m.held) code[std::size_t(h.node)] = h.code;
    std::vector<std::size_t> free;
    for (std::size_t v = 0; v < nodes; ++v) {
        int c = code[v];
        for (std::size_t k = 0; k < 6; ++k, c /= 10)
            if (c % 10 == 0 && (k < 3 || beam_node[v])) free.push_back(6 * v + k);
    }
    std::vector<long> place(n, -1);
    for (std::size_t a = 0; a < free.size(); ++a) place[free[a]] = long(a);
    // Continuity rows: theta_i - (1 / (2 count)) sum over the tetrahedra at
    // i of sum_j g_j x u_j = 0 for every node with a beam and a tetrahedron.
    std::vector<std::vector<double>> rows;
    for (std::size_t v = 0; v < nodes; ++v) {
        if (!beam_node[v] || !solid_node[v]) continue;
        std::vector<std::vector<double>> r(3, std::vector<double>(n, 0.0));
        int count = 0;
        for (const auto& tg : gradients) {
            bool at_v = false;
            for (const auto& [node, g] : tg) at_v = at_v || std::size_t(node) == v;
            if (!at_v) continue;
            ++count;
            for (const auto& [node, g] : tg) {
                // (g x u)_i = sum_j eps_ijk g_j u_k
                const std::size_t u = 6 * std::size_t(node);
                r[0][u + 2] += g[1], r[0][u + 1] -= g[2];
                r[1][u + 0] += g[2], r[1][u + 2] -= g[0];
                r[2][u + 1] += g[0], r[2][u + 0] -= g[1];
            }
        }
        for (auto& row : r)
            for (double& c : row) c /= -2.0 * count;
        for (std::size_t k = 0; k < 3; ++k) r[k][6 * v + 3 + k] += 1.0;
        for (auto& row : r) rows.push_back(row);
    }
    // [K C^T; C 0] [x; lambda] = [f; 0] on the free unknowns.
    const std::size_t nf = free.size(), nc = rows.size(), na = nf + nc;
    std::vector<double> A(na * na, 0.0), rhs(na, 0.0);
    for (std::size_t a = 0; a < nf; ++a)
        for (std::size_t b = 0; b < nf; ++b) A[a + b * na] = K[free[a]][free[b]];
    for (std::size_t r = 0; r < nc; ++r)
        for (std::size_t b = 0; b < nf; ++b) A[nf + r + b * na] = A[b + (nf + r) * na] = rows[r][free[b]];
    for (const NodalLoad& l : m.loads)
        for (std::size_t k = 0; k < 3; ++k) {
            if (place[6 * std::size_t(l.node) + k] >= 0) rhs[std::size_t(place[6 * std::size_t(l.node) + k])] += l.force[k];
            if (place[6 * std::size_t(l.node) + 3 + k] >= 0)
                rhs[std::size_t(place[6 * std::size_t(l.node) + 3 + k])] += l.moment[k];
        }
    const int order = int(na), one = 1;
    int info = 0;
    std::vector<int> pivots(na);
    LAPACK_dgesv(&order, &one, A.data(), &order, pivots.data(), rhs.data(), &order, &info);
    EXPECT_EQ(info, 0) << "the dense system is singular";
    std::vector<double> x(n, 0.0);
    for (std::size_t a = 0; a < nf; ++a) x[free[a]] = rhs[a];
    return x;
}

void write_model(const Model& m, testsupport::ModelBuilder& b) {
    for (std::size_t v = 0; v < m.nodes.size(); ++v) b.node(std::uint32_t(v + 1), m.nodes[v][0], m.nodes[v][1], m.nodes[v][2]);
    b.group(1, 92).group(2, 4);
    b.material(1, {.young = kE, .poisson = kNu});
    b.real_constants(1, {kA, kI, kI, 0.2, 0.2, 0.0, 0.0, kJ});
    std::uint32_t e = 0;
    for (const auto& t : m.tetras) b.element(++e, 1, testsupport::kTetrahedronClass, {t[0] + 1, t[1] + 1, t[2] + 1, t[3] + 1});
    for (const Beam& bm : m.beams) b.element(++e, 2, testsupport::kLineClass, {bm.a + 1, bm.b + 1}, 1, 1);
    for (const Held& h : m.held) b.support(std::uint32_t(h.node + 1), h.code);
    for (const NodalLoad& l : m.loads) {
        b.force(std::uint32_t(l.node + 1), l.force);
        if (l.moment != Vec3{0, 0, 0}) b.moment(std::uint32_t(l.node + 1), l.moment);
    }
}

struct Case {
    const char* name;
    Model (*build)();
};

// Two cubes clamped at x = 0; a beam out of the free end to a node of its
// own, and a beam along the block's top between two of its free nodes.
Model clamped_block() {
    Model m = tetra_block(2);
    const int tip = int(m.nodes.size());
    m.nodes.push_back({3.5, 0.5, 1.0});
    m.beams = {{2, tip}, {7, 11}};
    for (int v = 0; v < 12; ++v)
        if (m.nodes[std::size_t(v)][0] == 0.0) m.held.push_back({v, 111});
    m.loads = {{tip, {-300, 200, -1000}, {50, -80, 30}}, {5, {0, 400, 0}, {0, 0, 0}}};
    return m;
}

// The same block held only at one end of a beam, in every translation and
// rotation: the solid's turn there is held through the row alone.
Model block_held_at_a_beam_end() {
    Model m = tetra_block(2);
    const int tip = int(m.nodes.size());
    m.nodes.push_back({-1.0, 0.2, -0.5});
    m.beams = {{0, tip}, {5, 11}};
    m.held = {{tip, 111111}};
    m.loads = {{2, {-300, 200, -1000}, {0, 0, 0}}, {11, {100, 0, 250}, {20, 0, -40}}};
    return m;
}

// Held at a node where a beam meets the solid, in every translation and
// rotation: the hold is the beam end's and, through the row, the solid's.
Model block_held_where_a_beam_meets_it() {
    Model m = tetra_block(2);
    const int tip = int(m.nodes.size());
    m.nodes.push_back({3.0, 1.5, 2.0});
    m.beams = {{0, 3}, {8, tip}};
    m.held = {{0, 111111}};
    m.loads = {{tip, {-300, 200, -1000}, {10, 0, 0}}, {5, {0, 400, 100}, {0, 0, 0}}};
    return m;
}

const Case kCases[] = {
    {"clamped_block", clamped_block},
    {"clamped_block_turned", [] { return turned(clamped_block()); }},
    {"block_held_at_a_beam_end", block_held_at_a_beam_end},
    {"block_held_where_a_beam_meets_it", block_held_where_a_beam_meets_it},
    {"block_held_where_a_beam_meets_it_turned", [] { return turned(block_held_where_a_beam_meets_it()); }},
};

class ContinuityReference : public ::testing::TestWithParam<Case> {};

TEST_P(ContinuityReference, DisplacementsAgreeWithTheDenseSolution) {
    const Model m = GetParam().build();
    TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    write_model(m, b);
    ASSERT_TRUE(b.write());
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto lcd = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    ASSERT_EQ(lcd.size(), m.nodes.size());
    const std::vector<double> x = dense_solution(m);
    double largest_u = 0.0, largest_t = 0.0;
    for (std::size_t v = 0; v < m.nodes.size(); ++v)
        for (std::size_t k = 0; k < 3; ++k) {
            largest_u = std::max(largest_u, std::abs(x[6 * v + k]));
            largest_t = std::max(largest_t, std::abs(x[6 * v + 3 + k]));
        }
    // The loop's tolerance, against the largest translation and rotation.
    for (std::size_t v = 0; v < m.nodes.size(); ++v) {
        const auto& rec = lcd.at(std::uint32_t(v + 1));
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(rec.displacement[k], x[6 * v + k], 1e-5 * largest_u) << "node " << v + 1 << " translation " << k;
            EXPECT_NEAR(rec.displacement[3 + k], x[6 * v + 3 + k], 1e-5 * largest_t) << "node " << v + 1 << " rotation " << k;
        }
    }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(BeamsOnTetrahedra, ContinuityReference, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
