// Tests of the rigid-body mode tracker: the support sets of a solid, a plane
// and an axisymmetric model, lines of nodes, repeated and rotated supports, in
// any unit of length and at any place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "solver/elements/rigid_modes.h"
#include "solver/frame/kernels.h"
#include "solver/frame/model.h"
#include "testsupport/case_name.h"

namespace {

using namespace elements;

struct Support {
    unsigned mask;
    float p[3];
};

struct SupportCase {
    const char* what;
    int model_kind;
    std::vector<float> nodes;  // 3 per node, for the collinear rule
    std::vector<Support> supports;
    int left;
};

const std::vector<SupportCase>& support_cases() {
    static const std::vector<SupportCase> cases = {
        {"solid fixed at three non-collinear nodes",
         frame::kModelSolid,
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1},
         {{7, {0, 0, 0}}, {7, {1, 0, 0}}, {7, {0, 1, 0}}},
         0},
        {"solid fixed at two nodes keeps the rotation about their line",
         frame::kModelSolid,
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {{7, {0, 0, 0}}, {7, {1, 0, 0}}},
         1},
        {"solid: a face of a slender bar clamped",
         frame::kModelSolid,
         {0, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 0.1f, 0.1f, 10, 0, 0, 10, 0.1f, 0.1f},
         {{7, {0, 0, 0}}, {7, {0, 0.1f, 0}}, {7, {0, 0, 0.1f}}, {7, {0, 0.1f, 0.1f}}},
         0},
        {"plane model: one node in x and y, another in y",
         frame::kModelPlaneStress,
         {0, 0, 0, 1, 0, 0},
         {{3, {0, 0, 0}}, {2, {1, 0, 0}}},
         0},
        {"plane model: second support on the same vertical line is not enough",
         frame::kModelPlaneStress,
         {0, 0, 0, 0, 1, 0},
         {{3, {0, 0, 0}}, {2, {0, 1, 0}}},
         1},
        {"axisymmetric model fixed in y at one node", frame::kModelAxisymmetric, {1, 0, 0}, {{2, {1, 0, 0}}}, 0},
        {"truss along a line, node 0 between the others",
         frame::kModelSolid,
         {0, 0, 0, -1, 0, 0, 2, 0, 0},
         {{7, {-1, 0, 0}}, {7, {2, 0, 0}}},
         0},
        {"repeating one support adds nothing",
         frame::kModelSolid,
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {{7, {0, 0, 0}}, {7, {0, 0, 0}}, {7, {0, 0, 0}}},
         3},
        {"shell model: one node fully fixed in translations and rotations",
         frame::kModelShellBeam,
         {5, 6, 7},
         {{63, {5, 6, 7}}},
         0},
        {"shell model: translations held at three nodes",
         frame::kModelShellBeam,
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {{7, {0, 0, 0}}, {7, {1, 0, 0}}, {7, {0, 1, 0}}},
         0},
    };
    return cases;
}

// The same models and supports with every coordinate x made s x + o: the
// motions left free do not depend on the unit of length, the size or the
// place of the model.
struct Placement {
    const char* name;
    double scale;
    double offset;
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class RigidModesPlaced : public ::testing::TestWithParam<Placement> {};

TEST_P(RigidModesPlaced, SupportSetsLeaveTheExpectedModes) {
    const Placement& at = GetParam();
    auto place = [&](float v) { return static_cast<float>(at.scale * v + at.offset); };
    for (const SupportCase& c : support_cases()) {
        std::vector<float> nodes;
        for (float v : c.nodes) nodes.push_back(place(v));
        rigid_modes_init_kind(c.model_kind, static_cast<int>(nodes.size() / 3), nodes.data());
        for (const Support& s : c.supports) {
            const float p[3] = {place(s.p[0]), place(s.p[1]), place(s.p[2])};
            rigid_modes_constrain(s.mask, nullptr, p);
        }
        EXPECT_EQ(rigid_modes.rigid_mode_count, c.left) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(RigidModes, RigidModesPlaced,
                         ::testing::Values(Placement{"as given", 1.0, 0.0}, Placement{"nanometres", 1e-9, 0.0},
                                           Placement{"micrometres", 1e-6, 0.0}, Placement{"kilometres", 1e3, 0.0},
                                           Placement{"light seconds", 3e8, 0.0},
                                           Placement{"micrometres far from the origin", 1e-6, 3e-4},
                                           Placement{"far from the origin", 1.0, -1000.0}),
                         testsupport::NamedCase());

TEST(RigidModes, RotatedAxesFixTheMotionAlongTheirRows) {
    // Axis 1 of the support along (1, 1, 0)/sqrt 2: fixing it and global y and z
    // at the origin leaves no translation free.
    const double s = 1.0 / std::sqrt(2.0);
    const double R[9] = {s, s, 0, -s, s, 0, 0, 0, 1};
    const float p[3] = {0, 0, 0};
    rigid_modes_init_kind(frame::kModelShellBeam, 0, nullptr);
    rigid_modes_constrain(1, R, p);         // along (1, 1, 0)
    rigid_modes_constrain(6, nullptr, p);   // y and z
    rigid_modes_constrain(56, nullptr, p);  // all rotations
    EXPECT_EQ(rigid_modes.rigid_mode_count, 0);
}

// Supports that leave one rotation free, about an axis beside the model's
// centre, held in turned systems that are right-handed or mirror images (one
// axis reversed): nodes on a ring about the axis held radially and axially,
// each in a system of its own, or the nodes of a line held in all
// translations. Whatever the handedness, one motion stays free and every
// constraint row is orthogonal to the rotation about that axis; a moment arm
// taken in a mirrored system's own axes turns the wrong way and held it.
struct FreeTurnCase {
    const char* name;
    bool ring;      // ring held radially and axially, else a line held in all translations
    bool mirrored;  // left-handed systems
};

void PrintTo(const FreeTurnCase& c, std::ostream* os) { *os << c.name; }

class RigidModesFreeTurn : public ::testing::TestWithParam<FreeTurnCase> {};

TEST_P(RigidModesFreeTurn, OnlyTheTurnAboutTheAxisStaysFree) {
    const FreeTurnCase& c = GetParam();
    const double a[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, u[3] = {2.0 / 3, 1.0 / 3, -2.0 / 3}, v[3] = {2.0 / 3, -2.0 / 3, 1.0 / 3};
    const double axis_at[3] = {4.0, -1.0, 2.0};
    std::vector<float> nodes;
    for (int i = 0; i < 5; ++i) {
        const double angle = 1.3 * i, radius = c.ring ? 1.5 : 0.0, along = c.ring ? 0.2 * i : 0.7 * i - 1.0;
        for (int k = 0; k < 3; ++k)
            nodes.push_back(static_cast<float>(axis_at[k] + radius * (std::cos(angle) * u[k] + std::sin(angle) * v[k]) +
                                               along * a[k]));
    }
    // A node off the supports moves the centre of the box away from the axis.
    for (float x : {9.0f, 3.0f, -4.0f}) nodes.push_back(x);
    rigid_modes_init_kind(frame::kModelSolid, static_cast<int>(nodes.size() / 3), nodes.data());
    for (std::size_t i = 0; i + 1 < nodes.size() / 3; ++i) {
        const float* p = &nodes[3 * i];
        // The radial direction from the axis to the node, the tangent and the axis.
        double r[3], t[3];
        double along = 0.0;
        for (int k = 0; k < 3; ++k) along += (p[k] - axis_at[k]) * a[k];
        for (int k = 0; k < 3; ++k) r[k] = p[k] - axis_at[k] - along * a[k];
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!c.ring) std::copy(u, u + 3, r);
        for (double& x : r) x /= c.ring ? len : 1.0;
        const frame::Vec3 ra = frame::vec3_cross(r, a);
        for (int k = 0; k < 3; ++k) t[k] = c.mirrored ? -ra.v[k] : ra.v[k];
        const double R[9] = {t[0], t[1], t[2], r[0], r[1], r[2], a[0], a[1], a[2]};
        rigid_modes_constrain(c.ring ? 6u : 7u, R, p);
    }
    ASSERT_EQ(rigid_modes.rigid_mode_count, 1);
    // The turn u(p) = a x (p - axis_at) in the tracker's terms: t = a x
    // (centre - axis_at), w = size a.
    double offset[3];
    for (int k = 0; k < 3; ++k) offset[k] = rigid_modes.centre[k] - axis_at[k];
    const frame::Vec3 shift = frame::vec3_cross(a, offset);
    double turn[6];
    for (int k = 0; k < 3; ++k) {
        turn[k] = shift.v[k];
        turn[3 + k] = rigid_modes.size * a[k];
    }
    double norm = 0.0;
    for (double x : turn) norm += x * x;
    for (double& x : turn) x /= std::sqrt(norm);
    for (int row = 0; row < rigid_modes.rows; ++row) {
        double d = 0.0;
        for (int k = 0; k < 6; ++k) d += rigid_modes.row[row][k] * turn[k];
        EXPECT_NEAR(d, 0.0, 1e-6) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(RigidModes, RigidModesFreeTurn,
                         ::testing::Values(FreeTurnCase{"ring right-handed", true, false},
                                           FreeTurnCase{"ring mirrored", true, true},
                                           FreeTurnCase{"line right-handed", false, false},
                                           FreeTurnCase{"line mirrored", false, true}),
                         testsupport::NamedCase());

// A support's constraint row and the rigid motion at a node are one
// convention: along each of a tracker's six directions (t, w), what
// `rigid_motion_at_point` moves the support's point by along its held axis,
// or for a held rotation what `rigid_motion_at_rotation` turns its rotation
// by about the axis, is the row's component times one length. Turned and
// mirrored axes, a model of millimetres away from the origin.
TEST(RigidModes, SupportRowsMeasureTheRigidMotionAtTheirPoint) {
    const std::vector<float> nodes = {0.05f, 0.05f,  0.05f, 0.052f, 0.05f, 0.05f,
                                      0.05f, 0.053f, 0.05f, 0.05f,  0.05f, 0.051f};
    const float point[3] = {0.0515f, 0.0525f, 0.0505f};
    const double p[3] = {point[0], point[1], point[2]};
    const double c = std::cos(0.7), s = std::sin(0.7);
    const double turned[9] = {c, s, 0, -s * 0.6, c * 0.6, 0.8, s * 0.8, -c * 0.8, 0.6};
    double mirrored[9];
    std::copy(turned, turned + 9, mirrored);
    for (int k = 0; k < 3; ++k) mirrored[6 + k] = -turned[6 + k];
    for (const double* R : {static_cast<const double*>(turned), static_cast<const double*>(mirrored)}) {
        for (int held = 0; held < 6; ++held) {
            RigidModeBasis b;
            rigid_modes_init_kind(b, frame::kModelSolid, 4, nodes.data());
            rigid_modes_constrain(b, 1u << held, R, point);
            ASSERT_EQ(b.rows, 1) << held;
            const double* e = R + 3 * (held % 3);
            double read[6];
            for (int j = 0; j < 6; ++j) {
                double dir[6] = {0, 0, 0, 0, 0, 0};
                dir[j] = 1.0;
                double u[3];
                if (held < 3) {
                    rigid_motion_at_point(dir, dir + 3, b.centre, b.size, p, u);
                } else {
                    rigid_motion_at_rotation(dir + 3, b.size, 0.25, u);
                    for (double& v : u) v *= b.size * 0.25;
                }
                read[j] = e[0] * u[0] + e[1] * u[1] + e[2] * u[2];
            }
            double length = 0.0;
            for (int j = 0; j < 6; ++j) length += read[j] * b.row[0][j];
            EXPECT_GT(length, 0.5) << held;
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(read[j], b.row[0][j] * length, 1e-12 * length) << "held " << held << ", direction " << j;
        }
    }
}

// The supports kept with their rows, replayed on a tracker of the caller's
// (one body's), leave the same motions as the process-wide tracker; rows
// are kept only while asked.
TEST(RigidModes, KeptSupportsReplayOnACallersTracker) {
    for (const SupportCase& c : support_cases()) {
        const int nodes = static_cast<int>(c.nodes.size() / 3);
        keep_tracked_supports = true;
        rigid_modes_init_kind(c.model_kind, nodes, c.nodes.data());
        tracked_supports.clear();
        for (std::size_t k = 0; k < c.supports.size(); ++k)
            rigid_modes_constrain_row(static_cast<std::int32_t>(k), c.supports[k].mask, nullptr, c.supports[k].p);
        keep_tracked_supports = false;
        ASSERT_EQ(tracked_supports.size(), c.supports.size()) << c.what;
        RigidModeBasis own;
        rigid_modes_init_kind(own, c.model_kind, nodes, c.nodes.data());
        for (const TrackedSupport& t : tracked_supports) {
            EXPECT_EQ(t.row, static_cast<std::int32_t>(&t - tracked_supports.data())) << c.what;
            rigid_modes_constrain(own, t.mask, t.turned ? t.R : nullptr, t.has_point ? t.point : nullptr);
        }
        EXPECT_EQ(own.rigid_mode_count, c.left) << c.what;
        EXPECT_EQ(rigid_modes.rigid_mode_count, c.left) << c.what;
        tracked_supports.clear();
        rigid_modes_constrain_row(0, 1, nullptr, nullptr);
        EXPECT_TRUE(tracked_supports.empty()) << c.what;
    }
}

}  // namespace
