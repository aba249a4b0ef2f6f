// End-to-end tests of statsolve on mixed models: a block of hexahedra with
// shell quadrilaterals sharing its nodes (a strip on one edge line, or a skin
// on one face), moved as a rigid body by prescribed values. Rotation continuity between the
// solid and the shells is on (the default); results are read from ".LCD" and ".STE".
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "testsupport/model_builder.h"
#include "testsupport/position_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

constexpr double kE = 2.0e5, kNu = 0.3, kThickness = 0.05;
const Vec3 kU0 = {1.0e-3, -2.0e-3, 0.5e-3};
const Vec3 kW = {1.0e-3, -2.0e-3, 1.5e-3};

// Prescribed values pass through f32, so the rigid motion is evaluated with
// the rounded translation and rotation.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

Vec3 rigid(const Vec3& r) {
    const Vec3 w = {f32(kW[0]), f32(kW[1]), f32(kW[2])};
    return {f32(kU0[0]) + w[1] * r[2] - w[2] * r[1], f32(kU0[1]) + w[2] * r[0] - w[0] * r[2],
            f32(kU0[2]) + w[0] * r[1] - w[1] * r[0]};
}

// The mixed model in database form: group 1 hexahedra (type 45), group 2 shell
// quadrilaterals (type 64) of thickness kThickness, one material. Nodes are
// created on first use of their position, so shared edges share nodes.
struct MixedModel : testsupport::PositionModel {
    explicit MixedModel(const TempDir& dir) : PositionModel(dir.path()) {
        b.group(1, 45).group(2, 64);
        b.material(1, {.young = kE, .poisson = kNu});
        b.real_constants(1, {kThickness});
    }
    // Group 1 elements are solids, group 2 shells: their corner and midside
    // nodes are noted by kind.
    void element(int group, testsupport::ElementClass cls, const std::vector<Vec3>& corners,
                 const std::vector<std::array<int, 2>>& midsides) {
        const std::vector<int> nodes = PositionModel::element(group, cls, corners, midsides);
        if (group == 1) solids.push_back(elements);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const bool corner = i < corners.size();
            auto& kind = group == 1 ? (corner ? solid_nodes : solid_midsides) : (corner ? shell_nodes : shell_midsides);
            kind[static_cast<std::uint32_t>(nodes[i])] = true;
        }
    }
    // code: decimal digits (units first) of the constrained x, y, z
    // translations and rotations; values from the rigid motion and kW.
    void prescribe(std::uint32_t n, int code) { b.support(n, code, rigid(coords.at(n)), 0, kW); }
    std::map<std::uint32_t, bool> solid_nodes, shell_nodes, solid_midsides, shell_midsides;
    std::vector<std::uint32_t> solids;
};

using testsupport::kHexaMidsideCorners;
using testsupport::kQuadMidsideCorners;

// Two unit hexahedra along x (x 0..2, y 0..1, z 0..1) and two shell
// quadrilaterals: either a strip hinged on the edge line y = 1, z = 1 and
// rising to the line y = 1.8, z = 1.6, or a skin on the top face z = 1. Six
// translations on three solid corners fix the rigid motion; the shell-only
// nodes of the strip have their rotations prescribed. Shells are first order
// whatever their node count, so the second-order model uses the skin, whose
// every edge is an edge of a hexahedron.
void build(MixedModel& m, bool second_order, bool skin) {
    for (int i = 0; i < 2; ++i) {
        const double a = i, b = i + 1;
        m.element(1, testsupport::kHexahedronClass,
                  {{a, 0, 0}, {b, 0, 0}, {b, 1, 0}, {a, 1, 0}, {a, 0, 1}, {b, 0, 1}, {b, 1, 1}, {a, 1, 1}},
                  second_order ? kHexaMidsideCorners : std::vector<std::array<int, 2>>{});
    }
    for (int i = 0; i < 2; ++i) {
        const double a = i, b = i + 1;
        const std::vector<Vec3> corners = skin ? std::vector<Vec3>{{a, 0, 1}, {b, 0, 1}, {b, 1, 1}, {a, 1, 1}}
                                               : std::vector<Vec3>{{a, 1, 1}, {b, 1, 1}, {b, 1.8, 1.6}, {a, 1.8, 1.6}};
        m.element(2, testsupport::kQuadrilateralClass, corners,
                  second_order ? kQuadMidsideCorners : std::vector<std::array<int, 2>>{});
    }
    m.prescribe(static_cast<std::uint32_t>(m.node({0, 0, 0})), 111);
    m.prescribe(static_cast<std::uint32_t>(m.node({2, 0, 0})), 110);
    m.prescribe(static_cast<std::uint32_t>(m.node({0, 1, 0})), 100);
    for (const auto& [n, yes] : m.shell_nodes)
        if (!m.solid_nodes.count(n)) m.prescribe(n, 111000);
}

// Words of element e's record in case 1 of ".STE" (empty when absent).
std::vector<float> ste_record(const std::string& path, std::int32_t e) {
    return testsupport::read_ste_record(path, 1, e);
}

// Tolerances: a first-order run is a direct solution, exact to rounding of
// the f32 prescribed values; the second-order run with rotation continuity
// ends in conjugate gradients on the whole system, whose stopping tolerance
// leaves relative errors of a few 1e-4, so it is checked to 1e-3 of the scale
// of each quantity (|u| ~ 5e-3, |w| ~ 2.7e-3, E |w| ~ 540).
struct OrderCase {
    const char* name;
    bool second_order;
    bool skin;
    double motion_tol;    // translations and rotations
    double reaction_tol;  // forces and moments
    double stress_tol;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class MixedRigidRotation : public ::testing::TestWithParam<OrderCase> {};

// Every node moves by u0 + w x r; nodes of the shells (corners shared with
// the solid included) and, in the second-order run, the midside nodes of the
// shells (each shared with a hexahedron, reported with the mean rotation of
// their edge ends) rotate by w. Nothing is strained: hexahedron stresses and
// every reaction are zero to rounding.
TEST_P(MixedRigidRotation, EveryNodeFollowsTheRigidMotion) {
    const OrderCase& oc = GetParam();
    TempDir dir;
    MixedModel m(dir);
    build(m, oc.second_order, oc.skin);
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    ASSERT_EQ(nodes.size(), m.coords.size());
    for (const auto& [n, x] : m.coords) {
        const Vec3 u = rigid(x);
        const auto& rec = nodes.at(n);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rec.displacement[k], u[k], oc.motion_tol) << oc.name << " node " << n << " translation " << k;
        if (m.shell_nodes.count(n) || m.shell_midsides.count(n)) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(rec.displacement[3 + k], f32(kW[k]), oc.motion_tol)
                    << oc.name << " node " << n << " rotation " << k;
        }
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(rec.force[k], 0.0, oc.reaction_tol) << oc.name << " node " << n << " reaction " << k;
    }
    for (std::uint32_t e : m.solids) {
        const auto w = ste_record(dir.file("m.STE"), static_cast<std::int32_t>(e));
        ASSERT_GE(w.size(), 37u) << oc.name << " element " << e;
        const std::size_t positions = (w.size() - 29) / 8;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(w[14 + k], 0.0, oc.stress_tol) << oc.name << " element " << e << " centre " << k;
        for (std::size_t j = 0; j < positions; ++j)
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(w[30 + 8 * j + k], 0.0, oc.stress_tol)
                    << oc.name << " element " << e << " position " << j << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(SolidWithShells, MixedRigidRotation,
                         ::testing::Values(OrderCase{"first_order_strip", false, false, 1e-8, 1e-3, 1e-3},
                                           OrderCase{"first_order_skin", false, true, 1e-8, 1e-3, 1e-3},
                                           OrderCase{"second_order_skin", true, true, 3e-6, 2e-2, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
