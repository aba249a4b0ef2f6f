// Tests of the static assembly pieces on hand-built systems: the rigid-body
// mode tracker against the support sets of the design, the midside axis rule,
// supports built into a small matrix, the scatter of a structural element's
// blocks, the release check and the error measures of a stress-free case.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/elements/constraints.h"
#include "solver/elements/rigid_modes.h"
#include "solver/elements/stress_recovery.h"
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
        {"solid fixed at three non-collinear nodes", frame::kModelSolid, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1},
         {{7, {0, 0, 0}}, {7, {1, 0, 0}}, {7, {0, 1, 0}}}, 0},
        {"solid fixed at two nodes keeps the rotation about their line", frame::kModelSolid,
         {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{7, {0, 0, 0}}, {7, {1, 0, 0}}}, 1},
        {"plane model: one node in x and y, another in y", frame::kModelPlaneStress, {0, 0, 0, 1, 0, 0},
         {{3, {0, 0, 0}}, {2, {1, 0, 0}}}, 0},
        {"plane model: second support on the same vertical line is not enough", frame::kModelPlaneStress,
         {0, 0, 0, 0, 1, 0}, {{3, {0, 0, 0}}, {2, {0, 1, 0}}}, 1},
        {"axisymmetric model fixed in y at one node", frame::kModelAxisymmetric, {1, 0, 0}, {{2, {1, 0, 0}}}, 0},
        {"truss along a line, node 0 between the others", frame::kModelSolid, {0, 0, 0, -1, 0, 0, 2, 0, 0},
         {{7, {-1, 0, 0}}, {7, {2, 0, 0}}}, 0},
        {"repeating one support adds nothing", frame::kModelSolid, {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {{7, {0, 0, 0}}, {7, {0, 0, 0}}, {7, {0, 0, 0}}}, 3},
        {"shell model: one node fully fixed in translations and rotations", frame::kModelShellBeam, {0, 0, 0},
         {{63, {5, 6, 7}}}, 0},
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
    rigid_modes_constrain(1, R, p);        // along (1, 1, 0)
    rigid_modes_constrain(6, nullptr, p);  // y and z
    rigid_modes_constrain(56, nullptr, p);  // all rotations
    EXPECT_EQ(rigid_modes.rigid_mode_count, 0);
}

TEST(Constraints, MidsideTakesOnlyAxesAlignedWithTheEndsConstraints) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double c = std::cos(0.1), s = std::sin(0.1);  // 5.7 degrees: sin < 0.17
    const double small[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    const double c45 = std::sqrt(0.5);
    const double turned[9] = {c45, c45, 0, -c45, c45, 0, 0, 0, 1};
    const double quarter[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // end's x axis = midside's y axis
    struct Case {
        unsigned mask;
        const double* T;
        unsigned expect;
    };
    const Case cases[] = {{0, turned, 0}, {7, turned, 7}, {1, I, 1}, {3, I, 3}, {1, small, 1}, {1, quarter, 2}, {1, turned, 0}, {3, turned, 3}};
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

// A shell quadrilateral (8 block-nodes, 36 blocks) on nodes 0..3 with rotations:
// every block must land once, and nothing past the 36th block may be read.
TEST(Assembly, StructuralScatterReadsExactlyItsBlocks) {
    frame::ModelState& md = frame::model;
    md = frame::ModelState();
    md.corner_count = 4;
    md.nodes_without_rotations = 0;
    md.structural_corner_count = 4;
    sparse::BlockMatrixD k11;
    k11.n = 8;
    // Full upper graph over 8 rows.
    k11.row_start.push_back(0);
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) k11.col_index.push_back(j);
        k11.row_start.push_back(static_cast<std::int32_t>(k11.col_index.size()));
    }
    k11.n_adj = static_cast<std::int32_t>(k11.col_index.size());
    k11.offdiag.assign(9 * static_cast<std::size_t>(k11.n_adj), 0.0);
    k11.diag.assign(6 * 8, 0.0);
    k11.rhs.assign(3 * 8, 0.0f);
    AssemblyMatrices m;
    m.k11 = &k11;
    assemble_bind_matrices(m);
    std::vector<std::uint32_t> rec = {frame::elem_pack_word0(frame::kKindShellQuad, 0, 0),
                                      frame::elem_pack_word1(0, 0, 4, frame::kRecordRotational), 0, 1, 2, 3};
    static ElementMatrix em;
    static ElementLoadVector el;
    for (int b = 0; b < kMaxBlocks; ++b)
        for (int t = 0; t < 9; ++t) em.block[b][t] = b < 36 ? b + 1 : 1e300;  // poison beyond the element
    for (int p = 0; p < kMaxBlockNodes; ++p)
        for (int t = 0; t < 3; ++t) el.load[p][t] = p < 8 ? p + 1 : 1e30;
    ElementState& st = elem_state();
    st.matrix = &em;
    st.loads = &el;
    st.element_nodes = 4;
    assemble_scatter_element(rec.data());
    for (double v : k11.offdiag) EXPECT_LT(std::fabs(v), 100.0);
    for (double v : k11.diag) EXPECT_LT(std::fabs(v), 100.0);
    // Block-node 2a is node a (row a), 2a + 1 its rotations (row a + 4).
    // Diagonal of node 1's translations: block (2, 2) = index 2 x 8 - 1 + 0 = 15, value 16.
    EXPECT_EQ(k11.diag[6 * 1], 16.0);
    // Block (0, 1) = node 0 with its own rotations: row 0, column 4, value 2.
    EXPECT_EQ(k11.offdiag[9 * 3], 2.0);  // row 0 columns 1, 2, 3, 4 -> position 3
    // Loads: block-node 3 (rotations of node 1) goes to row 5.
    EXPECT_EQ(k11.rhs[3 * 5], 4.0f);
    EXPECT_EQ(k11.rhs[3 * 1], 3.0f);
}

TEST(Assembly, ReleaseCheckFixesUnloadedEmptyRotationsAndRefusesLoadedOnes) {
    struct Case {
        double diag[6];
        float load[3];
        int ok;
        double xx_after;
    };
    const Case cases[] = {
        {{0, 0, 0, 5, 0, 5}, {0, 0, 0}, 1, 1.0},
        {{0, 0, 0, 5, 0, 5}, {2, 0, 0}, 0, 0.0},
        {{3, 0, 0, 5, 0, 5}, {2, 0, 0}, 1, 3.0},
    };
    for (const Case& c : cases) {
        double d[6];
        std::copy(c.diag, c.diag + 6, d);
        EXPECT_EQ(release_diag_fix(d, c.load), c.ok);
        if (c.ok) EXPECT_EQ(d[0], c.xx_after);
    }
}

TEST(StressRecovery, ErrorMeasuresOfAStressFreeCaseAreZero) {
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(error_measure_solid_value(zero, 1000.0, 0.3, 0.0), 0.0);
    EXPECT_EQ(error_measure_plane_value(zero, 1000.0, 0.3, 0.0, true), 0.0);
    EXPECT_EQ(error_measure_shell_value(zero, 1000.0, 0.3, 0.0), 0.0);
    // Hand-worked: D = (1, 0, 0, 0, 0, 0), E = 1: e = 1; with s = 3: sqrt(1/4) = 0.5, plane 10/4.
    const double d[6] = {1, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(error_measure_solid_value(d, 1.0, 0.3, 3.0), 0.5);
    EXPECT_DOUBLE_EQ(error_measure_plane_value(d, 1.0, 0.3, 3.0, true), 2.5);
    // Plane strain: e = (1 - nu^2) = 0.91.
    EXPECT_DOUBLE_EQ(error_measure_plane_value(d, 1.0, 0.3, 0.0, false), 10.0);
    EXPECT_NEAR(error_measure_plane_value(d, 1.0, 0.3, 0.91, false), 5.0, 1e-12);
}

TEST(StressRecovery, VonMisesOfUniaxialAndShearStates) {
    const double uni[6] = {100, 0, 0, 0, 0, 0};
    const double shear[6] = {0, 10, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(von_mises(uni), 100.0);
    EXPECT_NEAR(von_mises(shear), std::sqrt(300.0), 1e-12);
    EXPECT_NEAR(von_mises_principal(10, 0, -10), std::sqrt(300.0), 1e-12);
}

}  // namespace
