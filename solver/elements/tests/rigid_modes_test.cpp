// Tests of the rigid-body mode tracker: the support sets of a solid, a plane
// and an axisymmetric model, lines of nodes, repeated and rotated supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/rigid_modes.h"
#include "solver/frame/model.h"

namespace {

using namespace elements;

struct Support {
    unsigned mask;
    float p[3];
};

TEST(RigidModes, SupportSetsLeaveTheExpectedModes) {
    struct Case {
        const char* what;
        int model_kind;
        std::vector<float> nodes;  // 3 per node, for the collinear rule
        std::vector<Support> supports;
        int left;
    };
    const Case cases[] = {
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
         {0, 0, 0},
         {{63, {5, 6, 7}}},
         0},
    };
    for (const Case& c : cases) {
        rigid_modes_init_kind(c.model_kind, static_cast<int>(c.nodes.size() / 3), c.nodes.data());
        for (const Support& s : c.supports) rigid_modes_constrain(s.mask, nullptr, s.p);
        EXPECT_EQ(rigid_modes.rigid_mode_count, c.left) << c.what;
    }
}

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

}  // namespace
