// The line and point kind routines on the element state: gravity on beams and
// trusses (half the mass per end), the spring's axis from its group option,
// the mass element's constant fallback, a fixed truss under temperature, and
// beam recovery with member loads on two faces and with a hinged end.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/elements/beam.h"
#include "solver/elements/face_loads.h"
#include "solver/elements/integration.h"
#include "solver/elements/tests/shell_test_support.h"

using namespace elements;
using namespace structural_test;

namespace {

using P3 = std::array<double, 3>;

// Values exact in single precision, as the material tables store them.
constexpr double E = 2.0e5, NU = 0.25, RHO = 7.75, ALPHA = 1.0 / 65536.0;
constexpr float A = 2.0f, I1 = 1.5f, I2 = 2.5f;

class BeamKinds : public ::testing::Test {
protected:
    void SetUp() override {
        elem_init_tables();
        // A, I1, I2, d1, d2, release codes 0 and 1, J.
        set_model(E, NU, RHO, ALPHA, {A, I1, I2, 1.0f, 1.0f, 0.0f, 0.0f, 3.0f});
        structural_state().beam_member_load = BeamMemberLoad{};
    }
    void gravity_on() {
        frame::model.load_case.gravity_on = 1;
        for (int i = 0; i < 3; ++i) frame::model.load_case.vec[0][i] = g[i];
    }
    const double g[3] = {0.0, 2.0, -9.0};
    ElementMatrix m;
    ElementLoadVector f;
};

// Beam from (0,0,0) along X, orientation node on +Y: local axes = global.
const std::vector<P3> kBeam = {{{0, 0, 0}}, {{4, 0, 0}}, {{0, 1, 0}}};

TEST_F(BeamKinds, GravityPutsHalfTheMassOnEachEnd) {
    gravity_on();
    set_current(frame::kKindBeam, kBeam, m, f, 1);
    elem_beam_stiffness(&m, &f);
    const double half = RHO * A * 4.0 / 2;
    for (int end = 0; end < 2; ++end)
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f.load[2 * end][i], half * g[i], 1e-12);
            EXPECT_NEAR(f.load[2 * end + 1][i], 0.0, 1e-12);
        }
    const std::vector<P3> truss = {{{1, 1, 1}}, {{2, 3, 3}}};  // length 3
    set_current(frame::kKindTruss, truss, m, f);
    elem_truss_stiffness(&m, &f);
    for (int end = 0; end < 2; ++end)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.load[end][i], RHO * A * 3.0 / 2 * g[i], 1e-12);
    // Axial stiffness EA/L along the unit axis (1, 2, 2)/3.
    const double e[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.block[1][3 * i + j], -E * A / 3.0 * e[i] * e[j], 1e-9);
}

TEST_F(BeamKinds, TaperedBeamOptionIsRefusedAndOtherOptionWordsAreNot) {
    // Option word 1 (the tapered option) refuses the beam; the other option
    // words (word 3 is the planar kind or a spring's axis) leave it alone.
    for (int word = 2; word <= 6; ++word) {
        SCOPED_TRACE(word);
        frame::model.groups[0].option[word - 1] = 1;
        set_current(frame::kKindBeam, kBeam, m, f, 1);
        elem_beam_stiffness(&m, &f);
        EXPECT_NEAR(m.block[0][0], E * A / 4.0, 1e-9);
        frame::model.groups[0].option[word - 1] = 0;
    }
    frame::model.groups[0].option[0] = 1;
    EXPECT_EXIT(
        {
            set_current(frame::kKindBeam, kBeam, m, f, 1);
            elem_beam_stiffness(&m, &f);
        },
        ::testing::ExitedWithCode(1), "Unsymmetric or tapered beams are not supported");
}

TEST_F(BeamKinds, HingedEndLeavesItsRotationRowsEmptyForTheReleaseCheck) {
    frame::model.real_constants[0].values[6] = 11.0f;  // end 1: theta_y, theta_z
    set_current(frame::kKindBeam, kBeam, m, f, 1);
    elem_beam_stiffness(&m, &f);
    const double* rot1 = m.block[elem_block_index(3, 3, 4)];
    EXPECT_GT(rot1[0], 0.0);  // torsion kept
    EXPECT_EQ(rot1[4], 0.0);
    EXPECT_EQ(rot1[8], 0.0);
}

TEST_F(BeamKinds, SpringActsOnTheAxisOfItsGroupOption) {
    frame::model.real_constants[0].values = {40.0f, 7.0f};
    frame::model.real_constants[0].count = 2;
    struct Case {
        int option;
        bool rotations;
        int axis;  // -1: no stiffness
    };
    const Case cases[] = {{5, false, 1}, {5, true, 1}, {3, false, 2}, {1, true, 0}, {0, false, -1}, {-2, true, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        frame::model.groups[0].option[3 - 1] = c.option;  // option word 3
        std::uint32_t rec[3] = {frame::elem_pack_word0(frame::kKindSpring, 0, 0),
                                frame::elem_pack_word1(0, 0, 1, c.rotations ? frame::kRecordRotational : 0u), 0};
        set_current(frame::kKindSpring, {{{1, 2, 3}}}, m, f);
        elem_state().record = rec;
        elem_spring_stiffness();
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(m.block[0][i], c.axis >= 0 && i == 4 * c.axis ? 40.0 : 0.0) << i;
            EXPECT_EQ(m.block[1][i], 0.0);
            EXPECT_EQ(m.block[2][i], c.rotations && c.axis >= 0 && i == 4 * c.axis ? 7.0 : 0.0) << i;
        }
    }
}

TEST_F(BeamKinds, SpringInACoordinateSystemActsAlongThatSystemsAxis) {
    // System 1 is cartesian with its x axis along global Y: a spring on the
    // system's x axis stiffens global Y only.
    frame::model.csys.assign(2, frame::CoordSystem{});
    frame::model.csys[0].type = frame::kCsysCartesian;
    frame::model.csys[1].type = frame::kCsysCartesian;
    const double r[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) frame::model.csys[0].R[i][j] = i == j, frame::model.csys[1].R[i][j] = r[i][j];
    frame::model.real_constants[0].values = {40.0f};
    frame::model.real_constants[0].count = 1;
    frame::model.groups[0].option[3 - 1] = 1;  // option word 3: x axis
    set_current(frame::kKindSpring, {{{1, 2, 3}}}, m, f);
    elem_state().coord_system = 1;
    elem_spring_stiffness();
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.block[0][i], i == 4 ? 40.0 : 0.0, 1e-12) << i;
    frame::model.csys.clear();
}

TEST_F(BeamKinds, MassLoadUsesTheFirstNonZeroConstant) {
    gravity_on();
    struct Case {
        std::vector<float> rc;
        double mass;
    };
    const Case cases[] = {{{0, 0, 0}, 0.0}, {{0, 2.5f}, 2.5}, {{1.5f, 2.5f}, 1.5}, {{0, 0, 4}, 4.0}};
    for (const auto& c : cases) {
        frame::model.real_constants[0].values = c.rc;
        frame::model.real_constants[0].count = static_cast<int>(c.rc.size());
        set_current(frame::kKindMass, {{{1, 2, 3}}}, m, f);
        elem_mass_load();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.load[0][i], c.mass * g[i], 1e-12) << c.mass;
    }
    frame::model.load_case.gravity_on = 0;
    set_current(frame::kKindMass, {{{1, 2, 3}}}, m, f);
    elem_mass_load();
    EXPECT_EQ(f.load[0][1], 0.0);
}

TEST_F(BeamKinds, FixedTrussUnderTemperatureCarriesMinusEAlphaT) {
    frame::model.thermal_loads = 1;
    set_current(frame::kKindTruss, {{{0, 0, 0}}, {{0, 3, 4}}}, m, f);
    const double temp = 30.0;
    elem_state().temperature[0] = elem_state().temperature[1] = temp;
    elem_state().mean_temperature = temp;
    float out[24] = {};
    const double disp[6] = {0, 0, 0, 0, 0, 0};
    double forces[6];
    elem_truss_stress(out, disp, forces);
    EXPECT_NEAR(out[9], -E * ALPHA * temp, 1e-3);
    EXPECT_NEAR(out[7], -E * A * ALPHA * temp, 1e-3);
    const double n = -E * A * ALPHA * temp, e[3] = {0, 0.6, 0.8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(forces[i], -n * e[i], 1e-9);
        EXPECT_NEAR(forces[3 + i], n * e[i], 1e-9);
    }
}

TEST_F(BeamKinds, FixedBeamRecoversEndForcesOfMemberLoadsOnTwoFaces) {
    // Both ends held: the end forces are minus the consistent loads of the
    // two loaded faces together (face 0: p0 along -y, face 1: p1 along +z).
    const double len = 4.0, p0 = 3.0, p1 = 5.0;
    set_current(frame::kKindBeam, kBeam, m, f, 1);
    const double d0[3] = {p0, 0, 0}, d1[3] = {p1, 0, 0};
    elem_beam_distributed_load(0, &f, d0, 1);
    elem_beam_distributed_load(1, &f, d1, 1);
    float out[24] = {};
    const double disp[12] = {};
    double forces[12];
    elem_beam_stress(out, disp, forces);
    const double l2 = len * len / 12;
    const double f0[6] = {0, p0 * len / 2, -p1 * len / 2, 0, p1 * l2, p0 * l2};
    const double f1[6] = {0, p0 * len / 2, -p1 * len / 2, 0, -p1 * l2, -p0 * l2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(out[1 + i], f0[i], 1e-4) << i;
        EXPECT_NEAR(out[13 + i], f1[i], 1e-4) << i;
        EXPECT_NEAR(forces[i], f0[i], 1e-9) << i;
        EXPECT_NEAR(forces[6 + i], f1[i], 1e-9) << i;
    }
}

TEST_F(BeamKinds, HingedEndRecoversZeroBendingMoments) {
    frame::model.real_constants[0].values[6] = 11.0f;
    set_current(frame::kKindBeam, kBeam, m, f, 1);
    float out[24] = {};
    const double disp[12] = {0.01, -0.02, 0.03, 0.001, -0.002, 0.003, -0.01, 0.05, 0.02, 0.004, 0.007, -0.006};
    double forces[12];
    elem_beam_stress(out, disp, forces);
    EXPECT_NEAR(out[13 + 4], 0.0, 1e-6);
    EXPECT_NEAR(out[13 + 5], 0.0, 1e-6);
    EXPECT_GT(std::fabs(out[1 + 4]) + std::fabs(out[1 + 5]), 1.0);
}

}  // namespace
