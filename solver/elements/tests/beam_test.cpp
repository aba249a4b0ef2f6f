// Beam and truss matrices against beam theory: one-element cantilevers under
// tip force, torque and axial load, uniform member loads, end releases with
// their recovered rotations, and the truss axial stiffness EA/L.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "solver/elements/beam_core.h"
#include "solver/elements/element_state.h"
#include "solver/elements/properties.h"
#include "solver/elements/shell_core.h"
#include "solver/elements/tests/shell_test_support.h"

using namespace elements;
using namespace structural_test;

namespace {

constexpr double E = 2.1e5, NU = 0.3, A = 3.0, I1 = 2.5, I2 = 4.0, J = 1.7, L = 2.5;

void set_section() {
    BeamSection& s = elements_state().beam;
    s = BeamSection{};
    s.A = A, s.I1 = I1, s.I2 = I2, s.J = J;
    s.EI1 = E * I1, s.EI2 = E * I2, s.GJ = E / (2 * (1 + NU)) * J, s.EA_L = E * A / L;
}

// A frame whose local x runs along (1, 2, 2)/3, rows = local axes.
void tilted_frame(double r[9]) {
    const double x[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    const double y[3] = {-2.0 / 3, -1.0 / 3, 2.0 / 3};
    const double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    std::memcpy(r, x, sizeof x), std::memcpy(r + 3, y, sizeof y), std::memcpy(r + 6, z, sizeof z);
}

// Global 12x12 of the tilted beam, condensed by the release codes of the
// section (0 = none).
Dense6 beam_matrix(const double r[9], double code0, double code1, double kl[3][36]) {
    set_section();
    elements_state().beam.release[0] = code0;
    elements_state().beam.release[1] = code1;
    beam_local_stiffness(kl, L);
    if (code0 > 0 || code1 > 0) beam_end_releases(kl);
    double kg[3][36];
    std::memcpy(kg, kl, sizeof kg);
    shell_rotate_blocks(kg, 3, r);
    Dense6 d(2);
    const int nodes[2] = {0, 1};
    d.add(kg, nodes, 2);
    return d;
}

// Solves with node 0 clamped (and, when asked, node 1's rotations held) for
// a local load vector at node 1; returns node 1's local displacements.
std::vector<double> cantilever(const double r[9], double code1, const double load_local[6], bool hold_rotations,
                               double kl[3][36]) {
    Dense6 d = beam_matrix(r, 0, code1, kl);
    std::vector<double> u(12, 0.0), f(12, 0.0);
    std::vector<bool> fixed(12, false);
    for (int i = 0; i < 6; ++i) fixed[i] = true;
    if (hold_rotations)
        for (int i = 9; i < 12; ++i) fixed[i] = true;
    for (int h = 0; h < 2; ++h)  // global = R^T local
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) f[6 + 3 * h + i] += r[3 * k + i] * load_local[3 * h + k];
    solve_with_prescribed(d, u, f, fixed);
    std::vector<double> out(6, 0.0);
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) out[3 * h + i] += r[3 * i + k] * u[6 + 3 * h + k];
    return out;
}

TEST(BeamStiffness, OneElementCantileverMatchesBeamTheory) {
    const double p = 7.0, g = E / (2 * (1 + NU));
    struct Case {
        const char* name;
        double load[6];
        double expect[6];  // local u, v, w, theta_x, theta_y, theta_z at the tip
    };
    const Case cases[] = {
        {"axial force", {p, 0, 0, 0, 0, 0}, {p * L / (E * A), 0, 0, 0, 0, 0}},
        {"force along y", {0, p, 0, 0, 0, 0}, {0, p * L * L * L / (3 * E * I2), 0, 0, 0, p * L * L / (2 * E * I2)}},
        {"force along z", {0, 0, p, 0, 0, 0}, {0, 0, p * L * L * L / (3 * E * I1), 0, -p * L * L / (2 * E * I1), 0}},
        {"torque", {0, 0, 0, p, 0, 0}, {0, 0, 0, p * L / (g * J), 0, 0}},
        {"moment about z", {0, 0, 0, 0, 0, p}, {0, p * L * L / (2 * E * I2), 0, 0, 0, p * L / (E * I2)}},
    };
    double r[9], kl[3][36];
    tilted_frame(r);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> d = cantilever(r, 0, c.load, false, kl);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(d[i], c.expect[i], 1e-10 * (1e-3 + std::fabs(c.expect[i])));
    }
}

TEST(BeamStiffness, FreeBeamIsSymmetricPsdWithSixRigidModes) {
    double r[9], kl[3][36];
    tilted_frame(r);
    Dense6 d = beam_matrix(r, 0, 0, kl);
    std::vector<double> ev = jacobi_eigenvalues(d.k, 12);
    int zeros = 0;
    for (double e : ev) {
        EXPECT_GT(e, -1e-10 * ev.back());
        if (std::fabs(e) <= 1e-10 * ev.back()) ++zeros;
    }
    EXPECT_EQ(zeros, 6);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) EXPECT_NEAR(d.at(i, j), d.at(j, i), 1e-9);
}

TEST(BeamMemberLoad, UniformLoadGivesConsistentEndForcesAndExactCantileverTip) {
    const double w = 3.0;
    struct Case {
        const char* name;
        double q[3];
        double f[4][3];  // expected end 0 force, moment, end 1 force, moment
        double tip[6];   // exact cantilever tip (local) under the load
    };
    const double l2 = w * L * L / 12.0;
    const Case cases[] = {
        {"load along y",
         {0, w, 0},
         {{0, w * L / 2, 0}, {0, 0, l2}, {0, w * L / 2, 0}, {0, 0, -l2}},
         {0, w * std::pow(L, 4) / (8 * E * I2), 0, 0, 0, w * std::pow(L, 3) / (6 * E * I2)}},
        {"load along z",
         {0, 0, w},
         {{0, 0, w * L / 2}, {0, -l2, 0}, {0, 0, w * L / 2}, {0, l2, 0}},
         {0, 0, w * std::pow(L, 4) / (8 * E * I1), 0, -w * std::pow(L, 3) / (6 * E * I1), 0}},
        {"axial load",
         {w, 0, 0},
         {{w * L / 2, 0, 0}, {0, 0, 0}, {w * L / 2, 0, 0}, {0, 0, 0}},
         {w * L * L / (2 * E * A), 0, 0, 0, 0, 0}},
    };
    double r[9], kl[3][36];
    tilted_frame(r);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double f[4][3];
        beam_member_load_local(L, c.q, f);
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[a][i], c.f[a][i], 1e-12);
        // The clamped end takes end 0's share; the tip gets end 1's.
        const double tip_load[6] = {f[2][0], f[2][1], f[2][2], f[3][0], f[3][1], f[3][2]};
        std::vector<double> d = cantilever(r, 0, tip_load, false, kl);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(d[i], c.tip[i], 1e-10 * (1e-3 + std::fabs(c.tip[i])));
    }
}

TEST(BeamReleases, ReleaseCodesReadSixDigitsFromUToThetaZ) {
    struct Case {
        double code;
        int mask;
    };
    const Case cases[] = {{0, 0},         {-11, 0},     {1, 1 << 5},  {11, (1 << 4) | (1 << 5)}, {100000, 1},
                          {10.7, 1 << 4}, {111111, 63}, {1000000, 0}, {1000001, 1 << 5}};
    for (const auto& c : cases) EXPECT_EQ(beam_release_mask(c.code), c.mask) << c.code;
}

TEST(BeamReleases, HingedTipBehavesAsCantileverWithZeroEndMoments) {
    // End 1 released in theta_y and theta_z (code 11) is a hinge: the node's own
    // rotations are held, the tip still deflects as a cantilever and the beam
    // end rotates by P L^2 / 2EI while its end moments vanish.
    const double p = 5.0;
    const int mask = beam_release_mask(11) << 6;
    double r[9], kl[3][36];
    tilted_frame(r);
    const double load[6] = {0, p, 2 * p, 0, 0, 0};
    std::vector<double> d = cantilever(r, 11, load, true, kl);
    EXPECT_NEAR(d[1], p * L * L * L / (3 * E * I2), 1e-12);
    EXPECT_NEAR(d[2], 2 * p * L * L * L / (3 * E * I1), 1e-12);
    // Recover the released rotations from the full local matrix.
    set_section();
    double full[3][36];
    beam_local_stiffness(full, L);
    double u[12] = {0, 0, 0, 0, 0, 0, d[0], d[1], d[2], d[3], d[4], d[5]};
    ASSERT_TRUE(beam_release_recover(full, mask, u));
    EXPECT_NEAR(u[11], p * L * L / (2 * E * I2), 1e-12);
    EXPECT_NEAR(u[10], -2 * p * L * L / (2 * E * I1), 1e-12);
    // End-1 moments K01^T d0 + K11 d1 about y and z are zero.
    for (int row : {4, 5}) {
        double m = 0;
        for (int j = 0; j < 6; ++j) m += full[1][6 * j + row] * u[j] + full[2][6 * row + j] * u[6 + j];
        EXPECT_NEAR(m, 0.0, 1e-9);
    }
}

void condense_with_codes(double code0, double code1) {
    double r[9];
    double kk[3][36];
    tilted_frame(r);
    elem_state().element_number = 9;
    beam_matrix(r, code0, code1, kk);
}

TEST(BeamReleases, ImproperReleasesAreRefused) {
    set_section();
    double k[3][36];
    beam_local_stiffness(k, L);
    double d[12] = {};
    EXPECT_FALSE(beam_release_recover(k, 0, d));     // nothing released
    EXPECT_FALSE(beam_release_recover(k, 4095, d));  // all twelve
    // Both axial ends released: K_rr = [[k, -k], [-k, k]] is singular.
    EXPECT_FALSE(beam_release_recover(k, 1 | (1 << 6), d));
    struct Case {
        const char* name;
        double code0, code1;
    };
    const Case cases[] = {{"seven released", 111111, 100000},
                          {"code beyond six digits", 1000000, 0},
                          {"axial at both ends", 100000, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(condense_with_codes(c.code0, c.code1), ::testing::ExitedWithCode(1),
                    "Improper end releases on beam \\(element 9\\)");
    }
}

TEST(TrussStiffness, AxialStiffnessIsEAOverLAlongTheAxisOnly) {
    const double e[3] = {2.0 / 7, 3.0 / 7, 6.0 / 7};
    const double t[3] = {3.0 / 7, -6.0 / 7, 2.0 / 7};  // perpendicular to e
    const double z[3] = {e[1] * t[2] - e[2] * t[1], e[2] * t[0] - e[0] * t[2], e[0] * t[1] - e[1] * t[0]};
    const double k = E * A / L;
    for (bool hold_z : {false, true}) {
        SCOPED_TRACE(hold_z ? "model kind 0" : "other model kinds");
        double b[3][9];
        truss_global_blocks(e, k, hold_z ? z : nullptr, b);
        for (int blk = 0; blk < 3; ++blk) {
            const double sign = blk == 1 ? -1.0 : 1.0;
            for (int i = 0; i < 3; ++i) {
                double ke = 0, kt = 0, kz = 0;
                for (int j = 0; j < 3; ++j) {
                    ke += b[blk][3 * i + j] * e[j];
                    kt += b[blk][3 * i + j] * t[j];
                    kz += b[blk][3 * i + j] * z[j];
                }
                EXPECT_NEAR(ke, sign * k * e[i], 1e-9 * k);
                EXPECT_NEAR(kt, 0.0, 1e-9 * k);
                EXPECT_NEAR(kz, hold_z && blk != 1 ? k * z[i] : 0.0, 1e-9 * k);
            }
        }
    }
}

}  // namespace
