// Tests of the element properties: material fetch and its checks, real
// constants, elastic constants, beam section defaults and end releases
// (condensation against the pinned-fixed beam), local frames of beams, trusses
// and shells (a quadrilateral on one line has none), body accelerations, and
// the lumped masses of the frequency analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/elements/plane.h"
#include "solver/elements/properties.h"
#include "solver/elements/solid.h"
#include "solver/elements/tests/continuum_test_support.h"

namespace elements {
namespace {

using namespace elements::testing;
constexpr double kPi = 3.14159265358979323846;

// Fixture for all the tests of properties: each starts from a fresh one-material model with E =
// 1000 and nu = 0.25, the numbers behind the expected constants below.
class PropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_model(1000.0, 0.25, 1, frame::kModelSolid, 1.0);
        // Assigning a new state wipes every field, so the element number has to be set after it.
        // The number 5 is what the fatal messages below are matched against.
        elem_state() = ElementState{};
        elem_state().element_number = 5;
    }
    void TearDown() override { reset_state(); }
    // Overwrites real constant set 0, which must already exist. Count and values are set together
    // because the lookups depend on how many constants the set holds, not only on their values.
    void set_constants(std::vector<float> v) {
        frame::model.real_constants[0].count = static_cast<int>(v.size());
        frame::model.real_constants[0].values = v;
    }
};

// Halfway along the curve the factor is 1 + 32/32 = 2, so E doubles from 1000 to 2000. The curve
// is attached to the three Young modulus entries alone, so Poisson's ratio must stay at 0.25.
TEST_F(PropertiesTest, MaterialAtTemperatureFollowsItsCurve) {
    frame::Curve c;
    c.point_count = 2;
    c.points = {{0.0f, 1.0f, 0.0f}, {64.0f, 3.0f, 0.0f}};  // slope 1/32, exact in floats
    ASSERT_EQ(frame::curve_prepare(c), 0);
    frame::model.curves = {c};
    for (int t : {0, 1, 2}) frame::model.materials[0].triplet[t].curve = 0;
    material_fetch(32.0);
    EXPECT_DOUBLE_EQ(elements_state().material.E, 2000.0);
    EXPECT_DOUBLE_EQ(elements_state().material.nu, 0.25);
}

// Zero is a valid ratio, while 0.5 is refused: it would make the factor 1 - 2 nu in the
// denominator of the solid constants zero. Negative ratios are refused as well.
TEST_F(PropertiesTest, PoissonRatioLimits) {
    frame::model.materials[0].triplet[3].value = frame::model.materials[0].triplet[4].value =
        frame::model.materials[0].triplet[5].value = 0.0f;
    material_fetch(0.0);
    EXPECT_EQ(elements_state().material.nu, 0.0);
    for (float nu : {0.5f, -0.1f}) {
        // EXPECT_EXIT runs its block in a child process, so the bad ratio and the exit never reach
        // this process and the next pass starts from the intact model.
        EXPECT_EXIT(
            {
                for (int t : {3, 4, 5}) frame::model.materials[0].triplet[t].value = nu;
                material_fetch(0.0);
            },
            ::testing::ExitedWithCode(1), "Invalid Poisson's ratio");
    }
}

// Indices count from 0 in the model but from 1 in the messages: curve 2 is reported as 3, material
// 4 as 5 and real constant set 3 as 4. Each block spoils the model only in its own child process,
// so the faults do not pile up.
TEST_F(PropertiesTest, MaterialFatalMessages) {
    EXPECT_EXIT(
        {
            for (int t : {0, 1, 2}) frame::model.materials[0].triplet[t].value = 0.0f;
            material_fetch(0.0);
        },
        ::testing::ExitedWithCode(1), "Zero or negative Young modulus in material set 1");
    EXPECT_EXIT(
        {
            frame::model.materials[0].triplet[0].curve = 2;
            material_fetch(0.0);
        },
        ::testing::ExitedWithCode(1), "Temperature curve 3 is not defined");
    EXPECT_EXIT(
        {
            elem_state().material = 4;
            material_fetch(0.0);
        },
        ::testing::ExitedWithCode(1), "Material property set 5 is not defined");
    EXPECT_EXIT(real_constant_value(3, 0), ::testing::ExitedWithCode(1), "Real constant set 4 is not defined");
}

// Reading past the end of a set is not an error. The lookup also reports by its return value
// whether the constant was given, which tells a constant left out from one entered as zero.
TEST_F(PropertiesTest, RealConstantsBeyondTheSetReadAsZero) {
    set_constants({2.5f, 4.0f});
    EXPECT_EQ(real_constant_value(0, 1), 4.0);
    EXPECT_EQ(real_constant_value(0, 2), 0.0);
    double v = -1;
    EXPECT_EQ(real_constant_lookup(&v, 0, 0), 1);
    EXPECT_EQ(v, 2.5);
    // The variable still holds 2.5 from the lookup before, so the zero shows that a failed lookup
    // overwrites its output.
    EXPECT_EQ(real_constant_lookup(&v, 0, 7), 0);
    EXPECT_EQ(v, 0.0);
}

TEST_F(PropertiesTest, ElasticConstants) {
    material_fetch(0.0);
    // The thickness starts at -1, a value no call would produce, so that a call that leaves it
    // alone can be recognised.
    double G, c1, c2, t = -1;
    elastic_constants_3d(G, c1, c2);
    EXPECT_DOUBLE_EQ(G, 400.0);                        // E / 2.5
    EXPECT_DOUBLE_EQ(c1, 0.75 * 1000 / (1.25 * 0.5));  // lambda + 2G = 1200
    EXPECT_DOUBLE_EQ(c2, 0.25 * 1000 / (1.25 * 0.5));  // lambda = 400
    // Plane strain shares c1 with the solid, since the strain across the plane is zero and the
    // in-plane terms are the same: 750 / 0.625 = 1200.
    frame::model.model_kind = frame::kModelPlaneStrain;
    elastic_constants_plane(G, c1, c2, t);
    EXPECT_DOUBLE_EQ(c1, 1200.0);
    EXPECT_EQ(t, -1.0);  // not written for plane strain
    // Plane stress divides by 1 - nu^2 = 0.9375 instead, giving c1 = 1066.67, and takes its
    // thickness from the first real constant.
    frame::model.model_kind = frame::kModelPlaneStress;
    set_constants({2.0f});
    elastic_constants_plane(G, c1, c2, t);
    EXPECT_DOUBLE_EQ(c1, 1000 / 0.9375);
    EXPECT_DOUBLE_EQ(c2, 0.25 * 1000 / 0.9375);
    EXPECT_EQ(t, 2.0);
    double d1, d2, d3;
    // The plate call is made with the model still in plane stress. With t = 2 the factor t^3 / 12
    // is 0.6667, so d2 is about 711.1 and d1, which uses G, about 266.7.
    elastic_constants_plate(d1, d2, d3, G, c1, c2, t);
    EXPECT_DOUBLE_EQ(d2, 8.0 / 12 * 1000 / 0.9375);  // t^3 / 12 x E / (1 - nu^2)
    EXPECT_DOUBLE_EQ(d1, 8.0 / 12 * 400);
}

// With only the area given, the rest follows from a solid circle: A = 4 pi means radius 2, I = A^2
// / (4 pi) = 4 pi and J = 2 I. The material is fetched first because EA/L and GJ need E and G.
TEST_F(PropertiesTest, BeamSectionDefaultsOfACircle) {
    material_fetch(0.0);
    set_constants({static_cast<float>(4 * kPi)});
    beam_section_properties(2.0);
    const BeamSection& s = elements_state().beam;
    // The same rounding to float as in the stored constant, so that the tight tolerances compare
    // like with like. The radius and depths are checked against exact 2 and 4 and need the looser
    // 1e-6.
    const double A = static_cast<float>(4 * kPi);
    EXPECT_NEAR(s.I1, A * A / (4 * kPi), 1e-12);
    EXPECT_NEAR(s.I2, A * A / (4 * kPi), 1e-12);
    EXPECT_NEAR(s.J, 2 * A * A / (4 * kPi), 1e-12);
    EXPECT_NEAR(s.r_t, 2.0, 1e-6);
    EXPECT_NEAR(s.d1, 4.0, 1e-6);
    EXPECT_NEAR(s.d2, 4.0, 1e-6);
    EXPECT_NEAR(s.EA_L, 1000 * A / 2.0, 1e-9);
    EXPECT_NEAR(s.GJ, 400 * s.J, 1e-9);
    // One depth given: the other from the circle of the same area.
    set_constants({static_cast<float>(4 * kPi), 1, 1, 8});
    // The fourth constant gives the depth 8, and the other solves pi d1 d2 / 4 = A: 16 pi / (8 pi)
    // = 2.
    beam_section_properties(2.0);
    EXPECT_NEAR(elements_state().beam.d2, 4 * A / (kPi * 8), 1e-9);
    // A moment of inertia entered as zero is fatal, unlike one left out, which gets the circle's
    // value as above.
    EXPECT_EXIT(
        {
            set_constants({1.0f, 1.0f, 0.0f});
            beam_section_properties(2.0);
        },
        ::testing::ExitedWithCode(1), "Zero or negative moment of inertia for element 5");
    EXPECT_EXIT(
        {
            set_constants({0.0f});
            beam_section_properties(2.0);
        },
        ::testing::ExitedWithCode(1), "Zero or negative cross-sectional area for element 5");
}

// Local stiffness blocks of a prismatic beam (EI = 1, L = 1) in both bending planes.
void beam_blocks(double k[3][36]) {
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 36; ++i) k[b][i] = 0;
    // Freedoms 0 to 5 belong to end 0 and 6 to 11 to end 1, each in the order u, v, w, theta_x,
    // theta_y, theta_z. Block 0 is end 0, block 2 is end 1, and both are filled symmetrically.
    // Block 1 couples row end 0 to column end 1 and is not mirrored, its transpose being implied:
    // (5, 11) lands in entry 6 * 5 + 5 of block 1.
    auto set = [&](int i, int j, double v) {  // i, j over 12 freedoms, i <= j
        if (i < 6 && j < 6)
            k[0][6 * i + j] = k[0][6 * j + i] = v;
        else if (i >= 6 && j >= 6)
            k[2][6 * (i - 6) + j - 6] = k[2][6 * (j - 6) + i - 6] = v;
        else
            k[1][6 * i + j - 6] = v;
    };
    // u and theta_x: axial and torsion springs of 1.
    set(0, 0, 1), set(6, 6, 1), set(0, 6, -1);
    set(3, 3, 1), set(9, 9, 1), set(3, 9, -1);
    // v, theta_z.
    set(1, 1, 12), set(1, 5, 6), set(1, 7, -12), set(1, 11, 6), set(5, 5, 4), set(5, 7, -6), set(5, 11, 2),
        set(7, 7, 12), set(7, 11, -6), set(11, 11, 4);
    // w, theta_y.
    set(2, 2, 12), set(2, 4, -6), set(2, 8, -12), set(2, 10, -6), set(4, 4, 4), set(4, 8, 6), set(4, 10, 2),
        set(8, 8, 12), set(8, 10, 6), set(10, 10, 4);
}

TEST_F(PropertiesTest, EndReleasesCondenseToThePinnedFixedBeam) {
    // Code 11 at end 0 releases theta_y and theta_z there: a propped
    // cantilever, transverse end stiffness 3 EI / L^3. Codes are truncated to
    // integers, and a negative code releases nothing (as in recovery).
    struct Codes {
        double end0, end1;
    };
    // All four pairs must give the same beam: 11.6 is cut to 11 where rounding would give 12, and
    // the negative codes leave end 1 fixed.
    for (const Codes c : {Codes{11, 0}, Codes{11.6, 0}, Codes{11, -11}, Codes{11, -100000}}) {
        SCOPED_TRACE(::testing::Message() << c.end0 << " / " << c.end1);
        double k[3][36];
        // The blocks are filled anew on each pass because the condensation changes them in place.
        beam_blocks(k);
        elements_state().beam.release[0] = c.end0;
        elements_state().beam.release[1] = c.end1;
        beam_end_releases(k);
        // Condensing theta_z0 out subtracts the product of its couplings over its own stiffness 4:
        // 12 - (-6)(-6) / 4 = 3.
        EXPECT_NEAR(k[2][6 * 1 + 1], 3.0, 1e-12);   // v1 v1
        EXPECT_NEAR(k[2][6 * 2 + 2], 3.0, 1e-12);   // w1 w1
        EXPECT_NEAR(k[0][6 * 1 + 1], 3.0, 1e-12);   // v0 v0
        // The coupling of the two ends follows the same rule: -12 - 6 * (-6) / 4 = -3, so the
        // transverse forces at the ends still balance.
        EXPECT_NEAR(k[1][6 * 1 + 1], -3.0, 1e-12);  // v0 v1
        EXPECT_NEAR(k[2][6 * 5 + 5], 3.0, 1e-12);   // theta_z1: 4 - 2^2/4
        EXPECT_NEAR(k[0][0], 1.0, 1e-15);           // axial untouched
        for (int j = 0; j < 6; ++j) {
            // Freedoms 4 and 5 are theta_y and theta_z of end 0. The checks cover a row and a
            // column of the end's own block and a row of the coupling block.
            EXPECT_EQ(k[0][6 * 4 + j], 0.0);  // released rows and columns are cleared
            EXPECT_EQ(k[0][6 * j + 5], 0.0);
            EXPECT_EQ(k[1][6 * 5 + j], 0.0);
        }
    }
}

TEST_F(PropertiesTest, ImproperEndReleases) {
    double k[3][36];
    beam_blocks(k);
    // A code of seven digits has more digits than an end has freedoms, and zero at both ends asks
    // for no release at all. Both are fatal.
    for (double code : {1000000.0, 0.0}) {
        EXPECT_EXIT(
            {
                elements_state().beam.release[0] = code;
                elements_state().beam.release[1] = 0;
                beam_end_releases(k);
            },
            ::testing::ExitedWithCode(1), "Improper end releases on beam \\(element 5\\)");
    }
    // Releasing all six freedoms of one end leaves a beam that resists nothing, so a further
    // release at the other end has no stiffness to condense against.
    EXPECT_EXIT(
        {
            elements_state().beam.release[0] = 111111;
            elements_state().beam.release[1] = 1;
            beam_end_releases(k);
        },
        ::testing::ExitedWithCode(1), "Improper end releases");
}

void expect_frame(const double* R, std::initializer_list<double> want) {
    int i = 0;
    // Compares only as many entries as are listed, so the same helper serves a full frame of nine
    // and a single axis of three. The index moves on inside the check, hence i - 1 in the message.
    for (double w : want) EXPECT_NEAR(R[i++], w, 1e-12) << "entry " << i - 1;
}

TEST_F(PropertiesTest, BeamAndTrussFrames) {
    // The orientation angle is constant number 13, at index 12, so the set must be that long for
    // the angle to count as given.
    set_constants({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 13 constants, angle 0
    ElementState& e = elem_state();
    e.element_nodes = 2;
    const double horizontal[2][3] = {{1, 2, 3}, {4, 2, 3}};
    double R[9];
    // The function returns the length of the beam and fills R with the local x, y and z axes as
    // rows in global components.
    EXPECT_DOUBLE_EQ(beam_local_axes(horizontal, R), 3.0);
    expect_frame(R, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Global Z runs along this beam and cannot fix a second direction. The expected frame takes y
    // = global Y, which leaves z = x cross y = -X.
    const double vertical[2][3] = {{0, 0, 0}, {0, 0, 2}};
    beam_local_axes(vertical, R);
    expect_frame(R, {0, 0, 1, 0, 1, 0, -1, 0, 0});
    // The angle turns y about the axis: 90 degrees gives y = global Z.
    frame::model.real_constants[0].values[12] = static_cast<float>(kPi / 2);
    beam_local_axes(horizontal, R);
    EXPECT_NEAR(R[5], 1.0, 1e-7);
    // An orientation node fixes the x-y plane.
    e.extra_node = 1;
    // The third point is the orientation node. Its offset across the axis is (0, 0, 5), so y is
    // global Z and z = x cross y = -Y. The 90 degrees still stored in the constants add no further
    // turn.
    const double oriented[3][3] = {{0, 0, 0}, {2, 0, 0}, {1, 0, 5}};
    beam_local_axes(oriented, R);
    expect_frame(R, {1, 0, 0, 0, 0, 1, 0, -1, 0});
    // A truss only needs its axis.
    EXPECT_DOUBLE_EQ(truss_local_axis(vertical, R), 2.0);
    expect_frame(R, {0, 0, 1});
    // Ends at the same point give length zero and hence no direction to normalise.
    const double coincident[2][3] = {{1, 1, 1}, {1, 1, 1}};
    EXPECT_EXIT(truss_local_axis(coincident, R), ::testing::ExitedWithCode(1), "Degenerate element 5");
}

// With I1 = 2 and I2 = 1 the result depends on how the section is turned, so an angle left out is
// fatal. With equal moments every direction across the axis is principal and a default frame will
// do.
TEST_F(PropertiesTest, MissingOrientationAngleOfAnUnsymmetricSection) {
    set_constants({1, 2, 1});  // I1 != I2, fewer than 13 constants
    elem_state().element_nodes = 2;
    const double x[2][3] = {{0, 0, 0}, {1, 0, 0}};
    double R[9];
    EXPECT_EXIT(beam_local_axes(x, R), ::testing::ExitedWithCode(1),
                "Orientation angle is not defined for BEAM3D element 5");
    set_constants({1, 2, 2});  // symmetric: the angle may be missing
    beam_local_axes(x, R);
    expect_frame(R, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

// The triangle's local x runs from corner 0 to corner 1 and its origin is corner 0, so corner 1
// lies at x = 3 and corner 2 at y = 4. The quadrilateral is instead measured from its centre, here
// (1, 0.5).
TEST_F(PropertiesTest, ShellFrames) {
    const double tri[3][3] = {{1, 1, 1}, {1, 4, 1}, {1, 1, 5}};
    double local[9][3], R[9];
    shelltri_local_frame(tri, local, R);
    expect_frame(R, {0, 1, 0, 0, 0, 1, 1, 0, 0});
    EXPECT_NEAR(local[1][0], 3.0, 1e-12);
    EXPECT_NEAR(local[2][0], 0.0, 1e-12);
    EXPECT_NEAR(local[2][1], 4.0, 1e-12);
    elem_state().nodes_with_coords = 4;
    const double flat[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    int warped = 0;
    shellquad_local_frame(&warped, flat, local, R);
    EXPECT_EQ(warped, 0);
    expect_frame(R, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_NEAR(local[0][0], -1.0, 1e-15);
    EXPECT_NEAR(local[0][1], -0.5, 1e-15);
    // One corner lifted by more than 1e-4 of the shorter mid-line (1).
    const double lifted[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0.001}, {0, 1, 0}};
    // The plane of the mid-lines passes about 0.001 / 4 = 0.00025 from each corner, which is still
    // above the limit of 0.0001.
    shellquad_local_frame(&warped, lifted, local, R);
    EXPECT_EQ(warped, 1);
    // Corners on one line: the mid-lines are parallel and there is no normal.
    const double line[4][3] = {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {2, 2, 2}};
    EXPECT_EXIT(shellquad_local_frame(&warped, line, local, R), ::testing::ExitedWithCode(1), "Degenerate element 5");
    // These corners are distinct but lie on one line, so the cross product of two sides is zero
    // and gives no normal.
    const double coincident[3][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EXIT(shelltri_local_frame(coincident, local, R), ::testing::ExitedWithCode(1), "Degenerate element 5");
}

// The stiffness routine also adds the body loads to the load vector, which is how the spin reaches
// f.
TEST_F(PropertiesTest, RotationLoadsOfASpinningTetrahedron) {
    // Spin w about z: every point is pulled outwards by w^2 times its distance
    // from the axis; the loads add up to rho V w^2 (x_c, y_c, 0).
    const double rho = 0.5, w = 3.0;
    make_model(1000.0, 0.25, 1, frame::kModelSolid, 1.0, 0.0, rho);
    frame::model.load_case.rotation_on = 1;
    frame::model.load_case.vec[1][2] = w;
    const std::vector<Xyz> x = {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 1}};
    set_element(frame::kKindTetra, x);
    ElementMatrix k;
    ElementLoadVector f{};
    elem_tetra_stiffness(&k, &f);
    // The centroid is the mean of the corners: (1 + 2 + 1 + 1) / 4 and 1 / 4. With rho V w^2 =
    // 0.75 the resultant is (0.9375, 0.1875, 0).
    const double V = 1.0 / 6, xc = 1.25, yc = 0.25;
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int d = 0; d < 3; ++d) sum[d] += f.load[i][d];
    EXPECT_NEAR(sum[0], rho * V * w * w * xc, 1e-12);
    EXPECT_NEAR(sum[1], rho * V * w * w * yc, 1e-12);
    EXPECT_NEAR(sum[2], 0.0, 1e-12);
    frame::model.load_case = frame::LoadCase{};
}

// In each element the mass rho V is shared by the corners alone. The box hexahedron gives 0.25 *
// 24 / 8 = 0.75 per corner and the triangle of area 6 and thickness 2 gives 0.25 * 12 / 3 = 1. The
// sheared wedge keeps the volume of a straight one, base 2 times height 3.
TEST_F(PropertiesTest, LumpedMassesOfContinuumElements) {
    struct Case {
        const char* name;
        int kind, model_kind, order;
        std::vector<Xyz> corners;
        double volume;  // closed form
    };
    const std::vector<Case> cases = {
        {"box hexa",
         frame::kKindHexa,
         frame::kModelSolid,
         1,
         {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {0, 0, 4}, {2, 0, 4}, {2, 3, 4}, {0, 3, 4}},
         24},
        {"second-order tetra",
         frame::kKindTetra,
         frame::kModelSolid,
         2,
         {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 1}},
         1},
        {"plane-stress triangle",
         frame::kKindPlaneTri,
         frame::kModelPlaneStress,
         1,
         {{0, 0, 0}, {4, 0, 0}, {1, 3, 0}},
         6 * 2.0},
        {"sheared wedge",
         frame::kKindWedge,
         frame::kModelSolid,
         1,
         {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 3}, {3, 0, 3}, {1, 2, 3}},
         6},
    };
    const double rho = 0.25;
    for (const Case& c : cases) {
        make_model(1000.0, 0.25, c.order, c.model_kind, 2.0, 0.0, rho);
        set_element(c.kind, c.order == 2 ? with_midpoints(c.kind, c.corners) : c.corners);
        double mass[20] = {};
        // The stiffness routines write the masses through this pointer. The array has room for 20
        // nodes and starts at zero for each case.
        elem_state().mass = mass;
        auto k = std::make_unique<ElementMatrix>();
        ElementLoadVector f{};
        if (c.kind == frame::kKindHexa)
            elem_hexa_stiffness(k.get(), &f);
        else if (c.kind == frame::kKindTetra)
            elem_tetra_stiffness(k.get(), &f);
        else if (c.kind == frame::kKindWedge)
            elem_wedge_stiffness(k.get(), &f);
        else
            elem_planetri_stiffness(k.get(), &f);
        // Affine elements: every corner gets the same share of rho V.
        const int corners = frame::element_kind_table[c.kind].corners;
        for (int i = 0; i < corners; ++i) EXPECT_NEAR(mass[i], rho * c.volume / corners, 1e-12) << c.name << " " << i;
        // For the second-order tetrahedron these entries include the mid-edge nodes, which must
        // carry no mass.
        for (int i = corners; i < 20; ++i) EXPECT_EQ(mass[i], 0.0) << c.name;
        for (int i = 0; i < 20; ++i)
            for (int d = 0; d < 3; ++d) EXPECT_EQ(f.load[i][d], 0.0) << c.name;
        // The array ends with this pass of the loop, so the pointer must be cleared before it
        // dangles.
        elem_state().mass = nullptr;
    }
}

TEST_F(PropertiesTest, LumpedMassNeedsADensity) {
    make_model(1000.0, 0.25, 1, frame::kModelSolid, 1.0, 0.0, 0.0);
    set_element(frame::kKindTetra, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // The mass array and the pointer to it live only in the child process, so nothing has to be
    // cleared here.
    EXPECT_EXIT(
        {
            double mass[20] = {};
            elem_state().mass = mass;
            ElementMatrix k{};
            ElementLoadVector f{};
            elem_tetra_stiffness(&k, &f);
        },
        ::testing::ExitedWithCode(1), "Zero or negative density in material set 1");
}

}  // namespace
}  // namespace elements
