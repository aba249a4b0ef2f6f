// Tests of supports built into a hand-built two-node system (fixed and partly
// fixed nodes, prescribed values moving into the loads) and of the rule that
// that tells which constrained axes of a midside node its edge ends hold exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/elements/constraints.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/model.h"

namespace {

using namespace elements;

TEST(Constraints, MidsideAxesHeldExactlyByAnEndsConstraints) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double c = std::cos(0.1), s = std::sin(0.1);  // 5.7 degrees: not held exactly
    const double small[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    const double cr = std::cos(1e-8), sr = std::sin(1e-8);  // the rounding of one system at nearby points
    const double rounding[9] = {cr, sr, 0, -sr, cr, 0, 0, 0, 1};
    const double c45 = std::sqrt(0.5);
    const double turned[9] = {c45, c45, 0, -c45, c45, 0, 0, 0, 1};
    const double quarter[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // end's x axis = midside's y axis
    struct Case {
        unsigned mask;
        const double* T;
        unsigned expect;
    };
    const Case cases[] = {{0, turned, 0},  {7, turned, 7}, {1, I, 1},      {3, I, 3},       {1, small, 0},
                          {1, quarter, 2}, {1, turned, 0}, {3, turned, 3}, {1, rounding, 1}};
    for (const Case& k : cases) EXPECT_EQ(constraint_aligned_axes(k.mask, k.T), k.expect) << k.mask;
}

// Two free corner nodes coupled by one block: node 0 fixed in all directions
// with a prescribed value, node 1 free.
struct TwoNodeSystem {
    sparse::BlockMatrixD k11;
    TwoNodeSystem() {
        frame::ModelState& md = frame::model;
        md = frame::ModelState();
        md.model_kind = frame::kModelSolid;
        md.corner_count = 2;
        md.nodes_without_rotations = 2;
        md.node_count = 2;
        md.coords = {0, 0, 0, 1, 0, 0};
        md.dof_flags = {7u << frame::kDofConstrainedShift, 0};
        md.prescribed = {0.5f, 0, 0, 0, 0, 0};
        k11.n = 2;
        k11.n_adj = 1;
        k11.row_start = {0, 1, 1};
        k11.col_index = {1};
        // K = [[2I, -I], [-I, 2I]] times 10.
        k11.diag = {20, 0, 0, 20, 0, 20, 20, 0, 0, 20, 0, 20};
        k11.offdiag = {-10, 0, 0, 0, -10, 0, 0, 0, -10};
        k11.rhs = {1, 2, 3, 4, 5, 6};
        assembly.reset();
        AssemblyMatrices m;
        m.k11 = &k11;
        assemble_bind_matrices(m);
        rigid_modes_init_kind(frame::kModelSolid, 2, md.coords.data());
    }
};

TEST(Constraints, FixedNodeGetsScaledIdentityAndItsCouplingMovesToTheLoads) {
    TwoNodeSystem s;
    apply_constraints();
    // d_t = 0.1 sqrt(mean of xx^2 + yy^2 + zz^2) = 0.1 sqrt(3 x 400) = 2 sqrt 3.
    const double dt = 0.1 * std::sqrt(1200.0);
    const double expect_diag[6] = {dt, 0, 0, dt, 0, dt};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(s.k11.diag[k], expect_diag[k], 1e-12) << k;
    EXPECT_NEAR(s.k11.rhs[0], dt * 0.5, 1e-6);
    EXPECT_NEAR(s.k11.rhs[1], 0.0, 1e-6);
    for (double v : s.k11.offdiag) EXPECT_EQ(v, 0.0);
    // The free neighbour's load gets -K v = +10 x 0.5 in x.
    EXPECT_NEAR(s.k11.rhs[3], 4.0 + 5.0, 1e-6);
    EXPECT_NEAR(s.k11.rhs[4], 5.0, 1e-6);
    // Free node untouched on its diagonal.
    EXPECT_EQ(s.k11.diag[6], 20.0);
}

TEST(Constraints, PartlyFixedNodeKeepsStiffnessInItsFreeDirections) {
    TwoNodeSystem s;
    frame::model.dof_flags[0] = 1u << frame::kDofConstrainedShift;  // x only
    apply_constraints();
    const double dt = 0.1 * std::sqrt(1200.0);
    EXPECT_NEAR(s.k11.diag[0], dt, 1e-12);
    EXPECT_NEAR(s.k11.diag[3], 20.0, 1e-12);
    EXPECT_NEAR(s.k11.diag[5], 20.0, 1e-12);
    // Coupling keeps y and z only; x row and column zero.
    const double expect[9] = {0, 0, 0, 0, -10, 0, 0, 0, -10};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.k11.offdiag[k], expect[k], 1e-12) << k;
    // Load of the fixed node: d_t v in x, its own loads in y and z.
    EXPECT_NEAR(s.k11.rhs[0], dt * 0.5, 1e-6);
    EXPECT_NEAR(s.k11.rhs[1], 2.0, 1e-6);
    EXPECT_NEAR(s.k11.rhs[2], 3.0, 1e-6);
}

// One structural corner node (row 0) and its rotation pseudo-node (row 1), both
// free: translational diagonal a, rotational diagonal b, coupling c. The scale
// is s = sqrt(d_t / d_r) = sqrt(a / b); it is applied only outside [0.5, 2],
// and then substitutes s times a new rotation unknown for the old one.
TEST(Constraints, RotationScaleBalancesRotationalAgainstTranslationalDiagonals) {
    struct Case {
        double a, b, s;
    };
    const double c = 3.0, load_t = 7.0, load_r = 5.0;
    const Case cases[] = {{1.0, 100.0, 0.1}, {9.0, 1.0, 3.0}, {1.0, 4.0, 1.0}, {4.0, 1.0, 1.0}, {2.0, 0.0, 1.0}};
    for (const Case& k : cases) {
        frame::ModelState& md = frame::model;
        md = frame::ModelState();
        md.model_kind = frame::kModelShellBeam;
        md.shells = 1;
        md.corner_count = 1;
        md.nodes_without_rotations = 0;
        md.node_count = 1;
        md.coords = {0, 0, 0};
        md.dof_flags = {0, 0};
        md.prescribed = {0, 0, 0, 0, 0, 0};
        sparse::BlockMatrixD k11;
        k11.n = 2;
        k11.n_adj = 1;
        k11.row_start = {0, 1, 1};
        k11.col_index = {1};
        k11.diag = {k.a, 0, 0, k.a, 0, k.a, k.b, 0, 0, k.b, 0, k.b};
        k11.offdiag = {c, 0, 0, 0, c, 0, 0, 0, c};
        k11.rhs = {float(load_t), 0, 0, float(load_r), 0, 0};
        double scale = 0.0;
        assembly.reset();
        AssemblyMatrices m;
        m.k11 = &k11;
        m.rotation_scale = &scale;
        assemble_bind_matrices(m);
        rigid_modes_init_kind(frame::kModelShellBeam, 1, md.coords.data());
        apply_constraints();
        EXPECT_NEAR(scale, k.s, 1e-12) << k.a << " " << k.b;
        EXPECT_NEAR(k11.diag[0], k.a, 1e-12);
        EXPECT_NEAR(k11.diag[6], k.b * k.s * k.s, 1e-12);
        EXPECT_NEAR(k11.offdiag[0], c * k.s, 1e-12);
        EXPECT_NEAR(k11.rhs[0], load_t, 1e-6);
        EXPECT_NEAR(k11.rhs[3], load_r * k.s, 1e-6);
    }
}

}  // namespace
