// Tests of the solid and plane/axisymmetric element routines against closed
// forms: stiffness symmetry, definiteness and rigid-body modes, uniform stress
// and energy under linear fields, zero stress and forces under rigid motion,
// patch tests on distorted meshes, free thermal expansion (the heated ring),
// consistent body loads and volumes, reactions K u - F of a clamped column
// under gravity and of a freely heated bar, and the fatal messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "solver/elements/plane.h"
#include "solver/elements/properties.h"
#include "solver/elements/solid.h"
#include "solver/elements/stress_points.h"
#include "solver/elements/tests/continuum_test_support.h"

namespace elements {
namespace {

using namespace elements::testing;
using frame::kKindHexa;
using frame::kKindPlaneQuad;
using frame::kKindPlaneTri;
using frame::kKindTetra;
using frame::kKindWedge;

// Values exact in single precision (the model stores properties as floats).
constexpr double kE = 200000.0, kNu = 0.25;

using Stiffness = void (*)(ElementMatrix*, ElementLoadVector*);
using Stress = void (*)(double*, double (*)[6], const double (*)[3], double (*)[3]);

Stiffness stiffness_of(int kind) {
    switch (kind) {
    case kKindTetra: return elem_tetra_stiffness;
    case kKindHexa: return elem_hexa_stiffness;
    case kKindWedge: return elem_wedge_stiffness;
    case kKindPlaneTri: return elem_planetri_stiffness;
    default: return elem_planequad_stiffness;
    }
}
Stress stress_of(int kind) {
    switch (kind) {
    case kKindTetra: return elem_tetra_stress;
    case kKindHexa: return elem_hexa_stress;
    case kKindWedge: return elem_wedge_stress;
    case kKindPlaneTri: return elem_planetri_stress;
    default: return elem_planequad_stress;
    }
}

// Distorted corners of one element of each kind (planar ones at positive x).
std::vector<Xyz> distorted(int kind) {
    switch (kind) {
    case kKindTetra: return {{0, 0, 0}, {1.2, 0.1, -0.1}, {0.2, 1.1, 0.1}, {0.1, 0.3, 0.9}};
    case kKindHexa:
        return {{0, 0, 0},     {1.1, 0.1, 0}, {1.2, 1.0, 0.1}, {-0.1, 0.9, 0},
                {0.1, 0, 1.0}, {1, 0.2, 1.1}, {1.1, 1.2, 0.9}, {0, 1, 1.2}};
    case kKindWedge: return {{0, 0, 0}, {1.1, 0.1, 0}, {0.2, 0.9, 0.1}, {0.1, 0, 1}, {1.2, 0.2, 1.1}, {0.1, 1.0, 0.9}};
    case kKindPlaneTri: return {{1, 0.2, 0}, {2.1, 0.4, 0}, {1.4, 1.3, 0}};
    default: return {{1, 0, 0}, {2.1, 0.2, 0}, {2.3, 1.1, 0}, {0.9, 1.2, 0}};
    }
}

struct Case {
    const char* name;
    int kind;
    int model_kind;  // kModelSolid for solids
    int order;
};

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (int order : {1, 2}) {
        cases.push_back({"tetra", kKindTetra, frame::kModelSolid, order});
        cases.push_back({"hexa", kKindHexa, frame::kModelSolid, order});
        cases.push_back({"wedge", kKindWedge, frame::kModelSolid, order});
        for (int mk : {frame::kModelPlaneStress, frame::kModelPlaneStrain, frame::kModelAxisymmetric}) {
            cases.push_back({"tri", kKindPlaneTri, mk, order});
            cases.push_back({"quad", kKindPlaneQuad, mk, order});
        }
    }
    return cases;
}

std::string label(const Case& c) {
    static const char* mk[] = {"plane stress", "axisymmetric", "plane strain", "solid"};
    return std::string(c.name) + " order " + std::to_string(c.order) + " " + mk[c.model_kind];
}

bool planar(const Case& c) { return c.kind == kKindPlaneTri || c.kind == kKindPlaneQuad; }

// Sets up the model and the current element of a case.
// With corner_record, a second-order run meets an element given by its corners
// only: its geometry is straight and its edge unknowns still take part.
void prepare(const Case& c, const std::vector<Xyz>& corners, double thickness = 1.0, double alpha = 0.0,
             double rho = 0.0, bool corner_record = false) {
    make_model(kE, kNu, c.order, c.model_kind, thickness, alpha, rho);
    set_element(c.kind, c.order == 2 && !corner_record ? with_midpoints(c.kind, corners) : corners);
}

std::unique_ptr<ElementMatrix> stiffness(const Case& c, ElementLoadVector* f = nullptr) {
    auto k = std::make_unique<ElementMatrix>();
    ElementLoadVector scratch{};
    stiffness_of(c.kind)(k.get(), f ? f : &scratch);
    return k;
}

// Nodal values of a field at the element's unknowns: corners, then edge
// amplitudes from the field at the edge midpoints.
template <typename Field>
std::vector<std::array<double, 3>> nodal(const Field& field) {
    const ElementState& e = elem_state();
    const frame::ElementKindEntry& k = frame::element_kind_table[e.kind];
    std::vector<std::array<double, 3>> u(e.element_nodes);
    std::vector<std::array<double, 3>> x(k.corners);
    for (int i = 0; i < k.corners; ++i) {
        x[i] = {e.coords[i][0], e.coords[i][1], e.coords[i][2]};
        u[i] = field(x[i]);
    }
    for (int j = k.corners; j < e.element_nodes; ++j) {
        const int a = k.edge[j - k.corners].a, b = k.edge[j - k.corners].b;
        std::array<double, 3> m;
        for (int c = 0; c < 3; ++c)
            m[c] = amplitude_to_midside(j < e.nodes_with_coords ? e.coords[j][c] : 0.0, x[a][c], x[b][c]);
        const auto fm = field(m);
        for (int c = 0; c < 3; ++c) u[j][c] = midside_to_amplitude(fm[c], u[a][c], u[b][c]);
    }
    return u;
}

// Closed-form stress (packed xx, xy, xz, yy, yz, zz) of the strain
// (exx, eyy, ezz, gxy, gyz, gzx) for the model kind; ezz is the hoop strain
// of axisymmetric models and ignored in plane ones.
std::array<double, 6> hooke(int model_kind, double exx, double eyy, double ezz, double gxy, double gyz, double gzx) {
    const double G = kE / (2 * (1 + kNu));
    const double lam = kE * kNu / ((1 + kNu) * (1 - 2 * kNu));
    if (model_kind == frame::kModelPlaneStress) {
        const double f = kE / (1 - kNu * kNu);
        return {f * (exx + kNu * eyy), G * gxy, 0, f * (eyy + kNu * exx), 0, 0};
    }
    if (model_kind == frame::kModelPlaneStrain) {
        const double sxx = lam * (exx + eyy) + 2 * G * exx, syy = lam * (exx + eyy) + 2 * G * eyy;
        return {sxx, G * gxy, 0, syy, 0, kNu * (sxx + syy)};
    }
    const double tr = exx + eyy + ezz;
    return {lam * tr + 2 * G * exx, G * gxy, G * gzx, lam * tr + 2 * G * eyy, G * gyz, lam * tr + 2 * G * ezz};
}

// Every test leaves the process-wide element state and model as it found them.
class ContinuumFixture : public ::testing::Test {
protected:
    void TearDown() override { reset_state(); }
};
using ContinuumGradients = ContinuumFixture;
using ContinuumLoads = ContinuumFixture;
using ContinuumPatch = ContinuumFixture;
using ContinuumStiffness = ContinuumFixture;
using ContinuumStress = ContinuumFixture;
using ContinuumThermal = ContinuumFixture;
using ContinuumVolume = ContinuumFixture;
using ContinuumDeathTest = ContinuumFixture;

int stress_point_count() { return elem_state().nodes_with_coords + 1; }

TEST_F(ContinuumStiffness, SymmetricSemiDefiniteWithRigidBodyModesOnly) {
    for (const Case& c : all_cases()) {
        prepare(c, distorted(c.kind), 1.5);
        auto k = stiffness(c);
        const int m = elem_state().element_nodes, n = 3 * m;
        for (int i = 0; i < m; ++i) {
            const double* b = k->block[elem_block_index(i, i, m)];
            const double tol = 1e-12 * (std::fabs(b[0]) + std::fabs(b[4]) + std::fabs(b[8]));
            EXPECT_NEAR(b[1], b[3], tol) << label(c);
            EXPECT_NEAR(b[2], b[6], tol) << label(c);
            EXPECT_NEAR(b[5], b[7], tol) << label(c);
        }
        const std::vector<double> ev = jacobi_eigenvalues(dense(*k, m), n);
        const double top = ev.back();
        int zeros = 0;
        for (double v : ev) {
            EXPECT_GT(v, -1e-9 * top) << label(c);
            if (std::fabs(v) < 1e-9 * top) ++zeros;
        }
        // Solids: 3 translations and 3 rotations. Plane: 2 translations and
        // the in-plane rotation (z is held by its diagonal term). Axisymmetric:
        // only the axial translation (a radial motion strains the hoop).
        const int want = !planar(c) ? 6 : c.model_kind == frame::kModelAxisymmetric ? 1 : 3;
        EXPECT_EQ(zeros, want) << label(c);
    }
}

TEST_F(ContinuumStiffness, OutOfPlaneDiagonalIsMeanOfInPlaneTerms) {
    for (const Case& c : all_cases()) {
        if (!planar(c)) continue;
        prepare(c, distorted(c.kind));
        auto k = stiffness(c);
        const int m = elem_state().element_nodes;
        for (int i = 0; i < m; ++i)
            for (int j = i; j < m; ++j) {
                const double* b = k->block[elem_block_index(i, j, m)];
                EXPECT_EQ(b[2], 0.0);
                EXPECT_EQ(b[5], 0.0);
                if (i == j)
                    EXPECT_DOUBLE_EQ(b[8], (b[0] + b[4]) / 2) << label(c);
                else
                    EXPECT_EQ(b[8], 0.0) << label(c);
            }
    }
}

TEST_F(ContinuumStress, LinearFieldGivesUniformStressAndEnergy) {
    for (bool corner_record : {false, true})
        for (const Case& c : all_cases()) {
            if (corner_record && c.order == 1) continue;
            prepare(c, distorted(c.kind), 1.0, 0.0, 0.0, corner_record);
            SCOPED_TRACE(corner_record ? "corner-only record" : "full record");
            // u = u0 + H x; axisymmetric: u_r = e1 r, u_z = c + e2 z + s r.
            double H[3][3] = {{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}};
            double u0[3] = {0.01, -0.02, 0.03};
            if (planar(c)) {
                H[0][2] = H[1][2] = H[2][0] = H[2][1] = H[2][2] = 0;
                u0[2] = 0;
                if (c.model_kind == frame::kModelAxisymmetric) H[0][1] = 0, u0[0] = 0;
            }
            auto field = [&](const std::array<double, 3>& x) {
                std::array<double, 3> u;
                for (int r = 0; r < 3; ++r) u[r] = u0[r] + H[r][0] * x[0] + H[r][1] * x[1] + H[r][2] * x[2];
                return u;
            };
            const auto u = nodal(field);
            const double exx = H[0][0], eyy = H[1][1], gxy = H[0][1] + H[1][0];
            const double ezz = c.model_kind == frame::kModelAxisymmetric ? H[0][0] : H[2][2];
            const double gyz = H[1][2] + H[2][1], gzx = H[0][2] + H[2][0];
            const auto want = hooke(c.model_kind, exx, eyy, ezz, gxy, gyz, gzx);
            double strain[6];
            double stress[21][6];
            stress_of(c.kind)(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), nullptr);
            for (int p = 0; p < stress_point_count(); ++p)
                for (int r = 0; r < 6; ++r)
                    EXPECT_NEAR(stress[p][r], want[r], 1e-8) << label(c) << " point " << p << " entry " << r;
            EXPECT_NEAR(strain[0], exx, 1e-14) << label(c);
            EXPECT_NEAR(strain[3], eyy, 1e-14) << label(c);
            EXPECT_NEAR(strain[1], gxy, 1e-14) << label(c);
            // The energy measure is sigma . eps, the hoop and the out-of-plane
            // terms included (plane strain has eps_zz = 0).
            double energy = want[0] * exx + want[3] * eyy + want[1] * gxy;
            if (!planar(c)) energy += want[5] * ezz + want[4] * gyz + want[2] * gzx;
            if (c.model_kind == frame::kModelAxisymmetric) energy += want[5] * ezz;
            EXPECT_NEAR(elem_state().strain_energy, energy, 1e-9 * energy) << label(c);
        }
}

TEST_F(ContinuumStress, RigidMotionGivesZeroStressAndZeroNodalForces) {
    for (const Case& c : all_cases()) {
        prepare(c, distorted(c.kind));
        // Translation plus a small rotation (in-plane for plane models; only an
        // axial translation is rigid for axisymmetric ones).
        double t[3] = {0.3, -0.2, 0.1}, w[3] = {0.01, -0.02, 0.015};
        if (planar(c)) t[2] = 0, w[0] = w[1] = 0;
        if (c.model_kind == frame::kModelAxisymmetric) t[0] = 0, w[2] = 0;
        auto field = [&](const std::array<double, 3>& x) {
            return std::array<double, 3>{t[0] + w[1] * x[2] - w[2] * x[1], t[1] + w[2] * x[0] - w[0] * x[2],
                                         t[2] + w[0] * x[1] - w[1] * x[0]};
        };
        const auto u = nodal(field);
        ElementState& e = elem_state();
        e.nodal_force_count = e.element_nodes;
        double forces[20][3];
        double strain[6], stress[21][6];
        stress_of(c.kind)(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), forces);
        for (int p = 0; p < stress_point_count(); ++p)
            for (int r = 0; r < 6; ++r) EXPECT_NEAR(stress[p][r], 0.0, 1e-9) << label(c) << " point " << p;
        for (int i = 0; i < e.element_nodes; ++i)
            for (int r = 0; r < 3; ++r) EXPECT_NEAR(forces[i][r], 0.0, 1e-8) << label(c) << " node " << i;
        EXPECT_NEAR(e.strain_energy, 0.0, 1e-20);
    }
}

// Patch meshes: a 2 x 2 (x 2) block of elements around one interior corner
// node moved off its regular place; elements refer to global corner nodes.
struct Patch {
    int kind;
    std::vector<Xyz> nodes;
    std::vector<std::vector<int>> elements;
    int interior;
};

Patch make_patch(int kind) {
    Patch p{kind, {}, {}, 0};
    const bool solid = kind == kKindTetra || kind == kKindHexa || kind == kKindWedge;
    const int nz = solid ? 3 : 1;
    auto id = [&](int i, int j, int l) { return (l * 3 + j) * 3 + i; };
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) p.nodes.push_back({1.0 + i + 0.1 * j * j, 0.1 * i + j, 1.0 * l + 0.05 * i * j});
    p.interior = solid ? id(1, 1, 1) : id(1, 1, 0);
    p.nodes[p.interior].x += 0.17, p.nodes[p.interior].y -= 0.11;
    if (solid) p.nodes[p.interior].z += 0.13;
    for (int l = 0; l < (solid ? 2 : 1); ++l)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const int v[8] = {id(i, j, l),     id(i + 1, j, l),     id(i + 1, j + 1, l),     id(i, j + 1, l),
                                  id(i, j, l + 1), id(i + 1, j, l + 1), id(i + 1, j + 1, l + 1), id(i, j + 1, l + 1)};
                switch (kind) {
                case kKindHexa: p.elements.push_back({v, v + 8}); break;
                case kKindPlaneQuad: p.elements.push_back({v[0], v[1], v[2], v[3]}); break;
                case kKindPlaneTri:
                    p.elements.push_back({v[0], v[1], v[2]});
                    p.elements.push_back({v[0], v[2], v[3]});
                    break;
                case kKindWedge:
                    p.elements.push_back({v[0], v[1], v[2], v[4], v[5], v[6]});
                    p.elements.push_back({v[0], v[2], v[3], v[4], v[6], v[7]});
                    break;
                default: {
                    // Six tetrahedra along the diagonal v0-v6, the same in every cell.
                    const int path[6][2] = {{1, 2}, {1, 5}, {3, 2}, {3, 7}, {4, 5}, {4, 7}};
                    for (auto& q : path) p.elements.push_back({v[0], v[q[0]], v[q[1]], v[6]});
                }
                }
            }
    return p;
}

TEST_F(ContinuumPatch, LinearFieldLeavesInteriorUnknownsInEquilibrium) {
    for (const Case& c : all_cases()) {
        if (c.model_kind == frame::kModelAxisymmetric)
            continue;  // constant stress is not in axisymmetric equilibrium in general
        const Patch p = make_patch(c.kind);
        make_model(kE, kNu, c.order, c.model_kind, 1.0);
        const frame::ElementKindEntry& k = frame::element_kind_table[c.kind];
        // Global unknowns: corner nodes, then one per distinct edge.
        std::map<std::pair<int, int>, int> edge_id;
        std::vector<std::vector<int>> element_unknowns;
        const int corners = static_cast<int>(p.nodes.size());
        int count = corners;
        for (const auto& el : p.elements) {
            std::vector<int> ids(el.begin(), el.end());
            if (c.order == 2)
                for (int j = 0; j < k.edges; ++j) {
                    int a = el[k.edge[j].a], b = el[k.edge[j].b];
                    if (a > b) std::swap(a, b);
                    auto it = edge_id.find({a, b});
                    if (it == edge_id.end()) it = edge_id.emplace(std::make_pair(a, b), count++).first;
                    ids.push_back(it->second);
                }
            element_unknowns.push_back(ids);
        }
        double H[3][3] = {{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}};
        if (planar(c)) H[0][2] = H[1][2] = H[2][0] = H[2][1] = H[2][2] = 0;
        std::vector<double> u(3 * count, 0.0), r(3 * count, 0.0);
        for (int i = 0; i < corners; ++i) {
            const double x[3] = {p.nodes[i].x, p.nodes[i].y, p.nodes[i].z};
            for (int d = 0; d < 3; ++d) u[3 * i + d] = H[d][0] * x[0] + H[d][1] * x[1] + H[d][2] * x[2];
        }
        // Straight edges: the amplitudes of a linear field are zero.
        for (std::size_t e = 0; e < p.elements.size(); ++e) {
            std::vector<Xyz> nodes;
            for (int i = 0; i < k.corners; ++i) nodes.push_back(p.nodes[p.elements[e][i]]);
            set_element(c.kind, c.order == 2 ? with_midpoints(c.kind, nodes) : nodes, static_cast<int>(e) + 1);
            auto km = stiffness(c);
            const int m = elem_state().element_nodes;
            const std::vector<double> kd = dense(*km, m);
            const auto& ids = element_unknowns[e];
            for (int a = 0; a < 3 * m; ++a)
                for (int b = 0; b < 3 * m; ++b)
                    r[3 * ids[a / 3] + a % 3] += kd[a * 3 * m + b] * u[3 * ids[b / 3] + b % 3];
        }
        std::vector<int> check = {p.interior};
        for (auto& [edge, id] : edge_id)
            if (edge.first == p.interior || edge.second == p.interior) check.push_back(id);
        for (int node : check)
            for (int d = 0; d < 3; ++d) EXPECT_NEAR(r[3 * node + d], 0.0, 1e-8) << label(c) << " unknown " << node;
        // The residual at a boundary corner is not zero: the check has teeth.
        double boundary = 0;
        for (int d = 0; d < 3; ++d) boundary += std::fabs(r[d]);
        EXPECT_GT(boundary, 1.0) << label(c);
    }
}

TEST_F(ContinuumThermal, FreeExpansionLoadsMatchStiffnessAndLeaveNoStress) {
    const double alpha = 0.0000152587890625, T = 80.0;  // 2^-16
    for (const Case& c : all_cases()) {
        prepare(c, distorted(c.kind), 1.0, alpha);
        frame::model.thermal_loads = 1;
        ElementState& e = elem_state();
        for (int i = 0; i < frame::element_kind_table[c.kind].corners; ++i) e.temperature[i] = T;
        e.mean_temperature = T;
        // Free expansion: alpha T x; plane strain expands in-plane by (1 + nu) alpha T.
        const double s = c.model_kind == frame::kModelPlaneStrain ? (1 + kNu) * alpha * T : alpha * T;
        auto field = [&](const std::array<double, 3>& x) {
            return std::array<double, 3>{s * x[0], s * x[1], planar(c) ? 0.0 : s * x[2]};
        };
        const auto u = nodal(field);
        ElementLoadVector f{};
        auto k = stiffness(c, &f);
        const int m = e.element_nodes;
        const std::vector<double> kd = dense(*k, m);
        for (int a = 0; a < 3 * m; ++a) {
            double ku = 0;
            for (int b = 0; b < 3 * m; ++b) ku += kd[a * 3 * m + b] * u[b / 3][b % 3];
            EXPECT_NEAR(ku, f.load[a / 3][a % 3], 1e-6) << label(c) << " unknown " << a;
        }
        double strain[6], stress[21][6];
        stress_of(c.kind)(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), nullptr);
        const int planar_strain_zz = c.model_kind == frame::kModelPlaneStrain ? 5 : -1;
        for (int p = 0; p < stress_point_count(); ++p)
            for (int r = 0; r < 6; ++r)
                if (r != planar_strain_zz) {
                    EXPECT_NEAR(stress[p][r], 0.0, 1e-8) << label(c) << " point " << p;
                }
        if (c.model_kind == frame::kModelPlaneStrain) {
            // Held in z: s_zz = -E alpha T.
            EXPECT_NEAR(stress[0][5], -kE * alpha * T, 1e-6);
        }
        frame::model.thermal_loads = 0;
    }
}

TEST_F(ContinuumThermal, HeatedFreeRingGrowsByAlphaTR) {
    // An axisymmetric ring of one element, held only against axial drift at
    // corner 0, solved under a uniform temperature rise: u_r = alpha T r,
    // u_z = alpha T (z - z0), and no stress.
    const double alpha = 0.0000152587890625, T = 150.0;
    for (const Case& c : all_cases()) {
        if (c.model_kind != frame::kModelAxisymmetric) continue;
        prepare(c, distorted(c.kind), 1.0, alpha);
        frame::model.thermal_loads = 1;
        ElementState& e = elem_state();
        for (int i = 0; i < frame::element_kind_table[c.kind].corners; ++i) e.temperature[i] = T;
        ElementLoadVector f{};
        auto k = stiffness(c, &f);
        const int m = e.element_nodes, n = 3 * m;
        std::vector<double> a = dense(*k, m), b(n);
        for (int i = 0; i < n; ++i) b[i] = f.load[i / 3][i % 3];
        // Unknown 1 (u_z of corner 0) held at zero.
        for (int j = 0; j < n; ++j) a[1 * n + j] = a[j * n + 1] = 0.0;
        a[1 * n + 1] = 1.0;
        b[1] = 0.0;
        const std::vector<double> x = solve_dense(a, b, n);
        const double z0 = e.coords[0][1];
        std::vector<std::array<double, 3>> u(m);
        for (int i = 0; i < m; ++i) u[i] = {x[3 * i], x[3 * i + 1], x[3 * i + 2]};
        const int corners = frame::element_kind_table[c.kind].corners;
        for (int i = 0; i < corners; ++i) {
            EXPECT_NEAR(u[i][0], alpha * T * e.coords[i][0], 1e-12) << label(c) << " corner " << i;
            EXPECT_NEAR(u[i][1], alpha * T * (e.coords[i][1] - z0), 1e-12) << label(c) << " corner " << i;
        }
        for (int i = corners; i < m; ++i) EXPECT_NEAR(u[i][0], 0.0, 1e-12) << label(c) << " amplitude " << i;
        double strain[6], stress[21][6];
        stress_of(c.kind)(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), nullptr);
        for (int p = 0; p < stress_point_count(); ++p)
            for (int r = 0; r < 6; ++r) EXPECT_NEAR(stress[p][r], 0.0, 1e-6) << label(c) << " point " << p;
        frame::model.thermal_loads = 0;
    }
}

// Affine images of the unit reference shapes: x = A xi + b.
std::vector<Xyz> affine(const std::vector<Xyz>& ref, const double A[3][3], const double b[3]) {
    std::vector<Xyz> out;
    for (const Xyz& p : ref)
        out.push_back({A[0][0] * p.x + A[0][1] * p.y + A[0][2] * p.z + b[0],
                       A[1][0] * p.x + A[1][1] * p.y + A[1][2] * p.z + b[1],
                       A[2][0] * p.x + A[2][1] * p.y + A[2][2] * p.z + b[2]});
    return out;
}

TEST_F(ContinuumLoads, GravityLoadsOnCornersSumToRhoVG) {
    const double rho = 0.0078125;
    const double A3[3][3] = {{1.2, 0.3, -0.1}, {0.1, 0.9, 0.2}, {-0.2, 0.1, 1.4}};
    const double A2[3][3] = {{1.2, 0.3, 0}, {0.1, 0.9, 0}, {0, 0, 1}};
    const double b[3] = {1.5, 0.2, -0.3};
    const double det3 =
        1.2 * (0.9 * 1.4 - 0.2 * 0.1) - 0.3 * (0.1 * 1.4 - 0.2 * -0.2) + -0.1 * (0.1 * 0.1 - 0.9 * -0.2);
    const double det2 = 1.2 * 0.9 - 0.3 * 0.1;
    for (const Case& c : all_cases()) {
        std::vector<Xyz> ref;
        double vref = 0;
        switch (c.kind) {
        case kKindTetra: ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, vref = 1.0 / 6; break;
        case kKindHexa:
            ref = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, vref = 1;
            break;
        case kKindWedge: ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, vref = 0.5; break;
        case kKindPlaneTri: ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, vref = 0.5; break;
        default: ref = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, vref = 1;
        }
        const std::vector<Xyz> corners = affine(ref, planar(c) ? A2 : A3, b);
        const double t = 2.5;
        prepare(c, corners, t, 0.0, rho);
        frame::model.load_case.gravity_on = 1;
        const double g[3] = {0.3, -9.81, planar(c) ? 0.0 : 1.2};
        for (int d = 0; d < 3; ++d) frame::model.load_case.vec[0][d] = g[d];
        // Volume: affine image of the reference; plane stress carries t,
        // axisymmetric the radius of the centroid (per radian).
        double V = vref * (planar(c) ? det2 : det3);
        if (c.model_kind == frame::kModelPlaneStress) V *= t;
        if (c.model_kind == frame::kModelAxisymmetric) {
            double rc = 0;
            for (const Xyz& p : corners) rc += p.x / corners.size();  // the centroid of a triangle or parallelogram
            V *= rc;
        }
        ElementLoadVector f{};
        stiffness(c, &f);
        EXPECT_NEAR(elem_state().volume, V, 1e-12 * V) << label(c);
        double sum[3] = {0, 0, 0};
        for (int i = 0; i < frame::element_kind_table[c.kind].corners; ++i)
            for (int d = 0; d < 3; ++d) sum[d] += f.load[i][d];
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(sum[d], rho * V * g[d], 1e-12 * rho * V * 10) << label(c) << " dir " << d;
        // In nodal-force mode no load terms are formed.
        elem_state().nodal_force_count = 1;
        ElementLoadVector none{};
        stiffness(c, &none);
        for (int i = 0; i < elem_state().element_nodes; ++i)
            for (int d = 0; d < 3; ++d) EXPECT_EQ(none.load[i][d], 0.0) << label(c);
        frame::model.load_case = frame::LoadCase{};
    }
}

TEST_F(ContinuumLoads, NodalForcesAreStiffnessTimesDisplacementLessLoads) {
    // Nodal-force mode with gravity and no displacement: f = K 0 - F = -F,
    // whose corner entries add up to -rho V g; nodes past the count get no K u.
    const double rho = 0.0078125;
    for (const Case& c : all_cases()) {
        if (c.model_kind == frame::kModelAxisymmetric) continue;
        prepare(c, distorted(c.kind), 1.0, 0.0, rho);
        frame::model.load_case.gravity_on = 1;
        frame::model.load_case.vec[0][1] = -9.81;
        ElementLoadVector f{};
        stiffness(c, &f);
        const double V = elem_state().volume;
        ElementState& e = elem_state();
        e.nodal_force_count = frame::element_kind_table[c.kind].corners;
        std::vector<std::array<double, 3>> u(e.element_nodes, {0.0, 0.0, 0.0});
        double forces[20][3], strain[6], stress[21][6];
        stress_of(c.kind)(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), forces);
        double sum = 0;
        for (int i = 0; i < e.nodal_force_count; ++i) sum += forces[i][1];
        EXPECT_NEAR(sum, rho * V * 9.81, 1e-12) << label(c);
        for (int i = 0; i < e.element_nodes; ++i) EXPECT_EQ(forces[i][1], -f.load[i][1]) << label(c);
        EXPECT_EQ(e.nodal_force_count, frame::element_kind_table[c.kind].corners);
        frame::model.load_case = frame::LoadCase{};
    }
}

TEST_F(ContinuumVolume, FaceCornerListsTurnOutwards) {
    // The right-hand normal of every solid face's corner list points away from
    // the element: a positive normal pressure, acting against it, pushes into
    // the element. Planar edges of counter-clockwise elements: the outward
    // normal is (dy, -dx) of the edge's corner order.
    for (int kind : {kKindTetra, kKindHexa, kKindWedge, kKindPlaneTri, kKindPlaneQuad}) {
        const std::vector<Xyz> x = distorted(kind);
        const frame::ElementKindEntry& k = frame::element_kind_table[kind];
        Xyz c{0, 0, 0};
        for (const Xyz& p : x) c.x += p.x / x.size(), c.y += p.y / x.size(), c.z += p.z / x.size();
        for (int f = 0; f < k.faces; ++f) {
            const frame::FaceRecord& face = k.face[f];
            const Xyz& a = x[face.corner[0]];
            const Xyz& b = x[face.corner[1]];
            double n[3];
            if (face.corner_count == 2) {
                n[0] = b.y - a.y, n[1] = -(b.x - a.x), n[2] = 0;
            } else {
                const Xyz& d = x[face.corner[face.corner_count - 1]];
                const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
                n[0] = e1[1] * e2[2] - e1[2] * e2[1], n[1] = e1[2] * e2[0] - e1[0] * e2[2],
                n[2] = e1[0] * e2[1] - e1[1] * e2[0];
            }
            const double out = n[0] * (a.x - c.x) + n[1] * (a.y - c.y) + n[2] * (a.z - c.z);
            EXPECT_GT(out, 0.0) << "kind " << kind << " face " << f;
        }
    }
}

TEST_F(ContinuumVolume, PlaneStressSquareAndAxisymmetricRing) {
    const std::vector<Xyz> sq = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
    prepare({"quad", kKindPlaneQuad, frame::kModelPlaneStress, 1}, sq, 2.0);
    stiffness({"quad", kKindPlaneQuad, frame::kModelPlaneStress, 1});
    EXPECT_NEAR(elem_state().volume, 2.0, 1e-14);
    // Integral of r dA over 1 <= r <= 2, 0 <= z <= 1, per radian.
    prepare({"quad", kKindPlaneQuad, frame::kModelAxisymmetric, 2}, sq);
    stiffness({"quad", kKindPlaneQuad, frame::kModelAxisymmetric, 2});
    EXPECT_NEAR(elem_state().volume, 1.5, 1e-12);
    // The regular reference tetrahedron of edge 2.
    const double s3 = std::sqrt(3.0);
    prepare({"tetra", kKindTetra, frame::kModelSolid, 1},
            {{-1, 0, 0}, {1, 0, 0}, {0, s3, 0}, {0, 1 / s3, std::sqrt(8.0 / 3)}});
    stiffness({"tetra", kKindTetra, frame::kModelSolid, 1});
    EXPECT_NEAR(elem_state().volume, 2 * std::sqrt(2.0) / 3, 1e-7);
}

TEST_F(ContinuumStiffness, InvertedNodeOrderGivesTheSameStiffness) {
    // Mirrored corner order (negative det J everywhere): only |det J| enters.
    const Case c{"hexa", kKindHexa, frame::kModelSolid, 1};
    std::vector<Xyz> x = distorted(kKindHexa);
    prepare(c, x);
    auto k1 = stiffness(c);
    std::vector<Xyz> y = {x[4], x[5], x[6], x[7], x[0], x[1], x[2], x[3]};
    prepare(c, y);
    auto k2 = stiffness(c);
    // Node i of the second element is node (i + 4) mod 8 of the first.
    for (int i = 0; i < 8; ++i)
        for (int j = i; j < 8; ++j) {
            const int a = (i + 4) % 8, b = (j + 4) % 8;
            const double* b2 = k2->block[elem_block_index(i, j, 8)];
            const double* b1 = k1->block[elem_block_index(std::min(a, b), std::max(a, b), 8)];
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s) {
                    const double v1 = a <= b ? b1[3 * r + s] : b1[3 * s + r];
                    EXPECT_NEAR(b2[3 * r + s], v1, 1e-7);
                }
        }
}

TEST_F(ContinuumStress, AxisymmetricNodeOnAxisTakesHoopFromRadialStrain) {
    const Case c{"quad", kKindPlaneQuad, frame::kModelAxisymmetric, 1};
    prepare(c, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // u_r = 1e-3 r^2 (radial strain 2e-3 r at the axis: 0): nodal values only.
    std::vector<std::array<double, 3>> u = {{0, 0, 0}, {1e-3, 0, 0}, {1e-3, 0, 0}, {0, 0, 0}};
    double strain[6], stress[21][6];
    elem_planequad_stress(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), nullptr);
    // At corner 0 (r = 0) the bilinear field has e_rr = 1e-3 and e_hoop = e_rr.
    const auto want = hooke(frame::kModelAxisymmetric, 1e-3, 0, 1e-3, 0, 0, 0);
    EXPECT_NEAR(stress[1][0], want[0], 1e-9);
    EXPECT_NEAR(stress[1][5], want[5], 1e-9);
}

TEST_F(ContinuumGradients, CaptureStoresShapeGradientsAtEveryNode) {
    // For an affine element the global gradient of every corner function is
    // constant; with u = H x the captured gradients reproduce H at every node.
    for (const Case& c : all_cases()) {
        if (c.model_kind == frame::kModelAxisymmetric) continue;
        const double A3[3][3] = {{1.2, 0.3, -0.1}, {0.1, 0.9, 0.2}, {-0.2, 0.1, 1.4}};
        const double A2[3][3] = {{1.2, 0.3, 0}, {0.1, 0.9, 0}, {0, 0, 1}};
        const double b[3] = {1.5, 0.2, -0.3};
        std::vector<Xyz> ref;
        switch (c.kind) {
        case kKindTetra: ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; break;
        case kKindHexa:
            ref = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
            break;
        case kKindWedge: ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}; break;
        case kKindPlaneTri: ref = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}; break;
        default: ref = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        }
        prepare(c, affine(ref, planar(c) ? A2 : A3, b));
        ElementState& e = elem_state();
        const int g = e.nodes_with_coords, n = e.element_nodes;
        std::vector<double> buffer(static_cast<std::size_t>(g) * n * 3, 0.0);
        e.gradient = reinterpret_cast<double(*)[3]>(buffer.data());
        stiffness(c);
        EXPECT_FALSE(elements_state().gradient_capture);
        const double H[3][3] = {{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}};
        auto field = [&](const std::array<double, 3>& x) {
            std::array<double, 3> u;
            for (int r = 0; r < 3; ++r) u[r] = H[r][0] * x[0] + H[r][1] * x[1] + H[r][2] * x[2];
            return u;
        };
        const auto u = nodal(field);
        const int dims = planar(c) ? 2 : 3;
        for (int i = 0; i < g; ++i)
            for (int r = 0; r < dims; ++r)
                for (int d = 0; d < dims; ++d) {
                    double v = 0;
                    for (int j = 0; j < n; ++j) v += e.gradient[i * n + j][d] * u[j][r];
                    EXPECT_NEAR(v, H[r][d], 1e-12) << label(c) << " node " << i;
                }
        e.gradient = nullptr;
    }
}

TEST_F(ContinuumDeathTest, FatalMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case tet{"tetra", kKindTetra, frame::kModelSolid, 1};
    EXPECT_EXIT(
        {
            prepare(tet, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
            elem_state().element_number = 7;
            stiffness(tet);
        },
        ::testing::ExitedWithCode(1), "Degenerate element 7");
    const Case hex{"hexa", kKindHexa, frame::kModelSolid, 1};
    EXPECT_EXIT(
        {
            prepare(hex, distorted(kKindHexa));
            frame::model.groups[0].option[1 - 1] = 1;  // option word 1: fluid
            elem_state().element_number = 7;
            stiffness(hex);
        },
        ::testing::ExitedWithCode(1), "Fluid option is not supported \\(element 7\\)");
    const Case tri{"tri", kKindPlaneTri, frame::kModelAxisymmetric, 1};
    EXPECT_EXIT(
        {
            prepare(tri, {{-2, 0, 0}, {-1, 0, 0}, {-1.5, 1, 0}});
            stiffness(tri);
        },
        ::testing::ExitedWithCode(1), "Improper axisymmetric model");
    const Case ps{"quad", kKindPlaneQuad, frame::kModelPlaneStress, 1};
    EXPECT_EXIT(
        {
            prepare(ps, distorted(kKindPlaneQuad), 0.0);
            elem_state().element_number = 3;
            stiffness(ps);
        },
        ::testing::ExitedWithCode(1), "Zero or negative thickness for element 3");
    EXPECT_EXIT(
        {
            prepare(tet, distorted(kKindTetra));
            frame::model.materials[0].triplet[3].value = 0.5f;
            stiffness(tet);
        },
        ::testing::ExitedWithCode(1), "Invalid Poisson's ratio \\(0.5\\) in material set 1");
    EXPECT_EXIT(
        {
            prepare(tet, distorted(kKindTetra));
            frame::model.materials[0].triplet[1].value = 1.0f;
            stiffness(tet);
        },
        ::testing::ExitedWithCode(1), "Orthotropic material properties are not supported");
}

TEST_F(ContinuumDeathTest, FluidOptionIsOptionWordOneOfHexaWedgeAndQuadrilateral) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        Case c;
        bool refused;
    };
    const Row rows[] = {{{"tetra", kKindTetra, frame::kModelSolid, 1}, false},
                        {{"hexa", kKindHexa, frame::kModelSolid, 1}, true},
                        {{"wedge", kKindWedge, frame::kModelSolid, 1}, true},
                        {{"tri", kKindPlaneTri, frame::kModelPlaneStrain, 1}, false},
                        {{"quad", kKindPlaneQuad, frame::kModelPlaneStrain, 1}, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(label(r.c));
        // Option words 2 to 6 never refuse a continuum element.
        for (int word = 2; word <= 6; ++word) {
            prepare(r.c, distorted(r.c.kind));
            frame::model.groups[0].option[word - 1] = 1;
            stiffness(r.c);
            EXPECT_GT(elem_state().volume, 0.0) << "option word " << word;
        }
        prepare(r.c, distorted(r.c.kind));
        frame::model.groups[0].option[1 - 1] = 1;
        elem_state().element_number = 12;
        if (r.refused) {
            EXPECT_EXIT(stiffness(r.c), ::testing::ExitedWithCode(1), "Fluid option is not supported \\(element 12\\)");
        } else {
            stiffness(r.c);
            EXPECT_GT(elem_state().volume, 0.0);
        }
    }
}

TEST_F(ContinuumStress, QuadrilateralAtNegativeRadiusIsAssembled) {
    const Case c{"quad", kKindPlaneQuad, frame::kModelAxisymmetric, 1};
    prepare(c, {{-2, 0, 0}, {-1, 0, 0}, {-1, 1, 0}, {-2, 1, 0}});
    stiffness(c);
    EXPECT_LT(elem_state().volume, 0.0);
}

}  // namespace
}  // namespace elements

namespace elements {
namespace {

// A straight row of unit hexahedra along `axis` (0 = x, 2 = z): node (i, j, k)
// of the grid is 4 s + 2 k + j with s the station along the axis.
struct HexaRow {
    int axis;
    int count;
    std::vector<Xyz> nodes;
    std::vector<std::array<int, 8>> elements;
};
HexaRow hexa_row(int axis, int count) {
    HexaRow row{axis, count, {}, {}};
    for (int s = 0; s <= count; ++s)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) {
                // Section coordinates (a, b) across the axis.
                const double a = j, b = k;
                row.nodes.push_back(axis == 0 ? Xyz{double(s), a, b} : Xyz{a, b, double(s)});
            }
    auto id = [](int s, int j, int k) { return 4 * s + 2 * k + j; };
    for (int s = 0; s < count; ++s) {
        if (axis == 0)
            row.elements.push_back({id(s, 0, 0), id(s + 1, 0, 0), id(s + 1, 1, 0), id(s, 1, 0), id(s, 0, 1),
                                    id(s + 1, 0, 1), id(s + 1, 1, 1), id(s, 1, 1)});
        else
            row.elements.push_back({id(s, 0, 0), id(s, 1, 0), id(s, 1, 1), id(s, 0, 1), id(s + 1, 0, 0),
                                    id(s + 1, 1, 0), id(s + 1, 1, 1), id(s + 1, 0, 1)});
    }
    return row;
}

// Solves the row with the given fixed unknowns (3 node + direction) under the
// element load terms of the current case, then adds every element's nodal
// forces from its stress routine in nodal-force mode. Returns the sums per
// node: the reactions at fixed unknowns, zero (equilibrium) elsewhere.
std::vector<double> row_nodal_force_sums(const HexaRow& row, const std::vector<int>& fixed, double T) {
    const int N = static_cast<int>(row.nodes.size()), n = 3 * N;
    std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0), F(n, 0.0);
    auto set_current = [&](const std::array<int, 8>& el) {
        std::vector<Xyz> corners;
        for (int v : el) corners.push_back(row.nodes[v]);
        set_element(kKindHexa, corners);
        ElementState& e = elem_state();
        for (int i = 0; i < 8; ++i) e.temperature[i] = T;
        e.mean_temperature = T;
    };
    for (const auto& el : row.elements) {
        set_current(el);
        auto k = std::make_unique<ElementMatrix>();
        ElementLoadVector f{};
        elem_hexa_stiffness(k.get(), &f);
        const std::vector<double> kd = dense(*k, 8);
        for (int a = 0; a < 24; ++a) {
            F[3 * el[a / 3] + a % 3] += f.load[a / 3][a % 3];
            for (int b = 0; b < 24; ++b) K[(3 * el[a / 3] + a % 3) * n + 3 * el[b / 3] + b % 3] += kd[a * 24 + b];
        }
    }
    std::vector<int> free;
    for (int r = 0; r < n; ++r)
        if (std::find(fixed.begin(), fixed.end(), r) == fixed.end()) free.push_back(r);
    const int m = static_cast<int>(free.size());
    std::vector<double> Kr(static_cast<std::size_t>(m) * m), Fr(m);
    for (int a = 0; a < m; ++a) {
        Fr[a] = F[free[a]];
        for (int b = 0; b < m; ++b) Kr[a * m + b] = K[free[a] * n + free[b]];
    }
    const std::vector<double> x = solve_dense(Kr, Fr, m);
    std::vector<double> u(n, 0.0), sums(n, 0.0);
    for (int a = 0; a < m; ++a) u[free[a]] = x[a];
    for (const auto& el : row.elements) {
        set_current(el);
        elem_state().nodal_force_count = 8;
        double ue[8][3], forces[8][3], strain[6], stress[9][6];
        for (int i = 0; i < 8; ++i)
            for (int d = 0; d < 3; ++d) ue[i][d] = u[3 * el[i] + d];
        elem_hexa_stress(strain, stress, ue, forces);
        for (int i = 0; i < 8; ++i)
            for (int d = 0; d < 3; ++d) sums[3 * el[i] + d] += forces[i][d];
    }
    return sums;
}

using ContinuumReactions = ContinuumFixture;

TEST_F(ContinuumReactions, ColumnUnderGravityCarriesItsWeightAndHeatedBarHasNone) {
    // Nodal forces are K u - F: summed per node over the elements they vanish
    // at every free unknown; at the supports they are the reactions. A column
    // of three unit hexahedra clamped at its base under gravity alone carries
    // its weight rho V g there; a bar on statically determinate supports
    // (corner (0,0,0) in x, y, z; (0,1,0) in x, z; (0,0,1) in x), uniformly
    // heated, expands freely and has no reaction at all.
    const double rho = 0.0078125, g = 9.81, alpha = 0.0000152587890625, T = 80.0;
    struct Case {
        const char* name;
        int axis;
        bool gravity;
        std::vector<int> fixed;
    };
    const std::vector<Case> cases = {
        {"column under gravity", 2, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"heated bar", 0, false, {0, 1, 2, 3, 5, 6}},
    };
    for (const Case& c : cases) {
        make_model(kE, kNu, 1, frame::kModelSolid, 1.0, c.gravity ? 0.0 : alpha, c.gravity ? rho : 0.0);
        if (c.gravity) {
            frame::model.load_case.gravity_on = 1;
            frame::model.load_case.vec[0][2] = -g;
        } else {
            frame::model.thermal_loads = 1;
        }
        const HexaRow row = hexa_row(c.axis, 3);
        const std::vector<double> sums = row_nodal_force_sums(row, c.fixed, c.gravity ? 0.0 : T);
        double reaction[3] = {0, 0, 0};
        for (std::size_t r = 0; r < sums.size(); ++r) {
            const bool fixed = std::find(c.fixed.begin(), c.fixed.end(), static_cast<int>(r)) != c.fixed.end();
            if (fixed) reaction[r % 3] += sums[r];
            // Thermal nodal forces are of order E alpha T (a few hundred).
            if (!fixed || !c.gravity) {
                EXPECT_NEAR(sums[r], 0.0, 1e-7) << c.name << " unknown " << r;
            }
        }
        const double weight = c.gravity ? rho * 3.0 * g : 0.0;
        EXPECT_NEAR(reaction[0], 0.0, 1e-9) << c.name;
        EXPECT_NEAR(reaction[1], 0.0, 1e-9) << c.name;
        EXPECT_NEAR(reaction[2], weight, 1e-9) << c.name;
        reset_state();
    }
}

}  // namespace
}  // namespace elements
