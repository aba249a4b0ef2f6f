// Shell stress recovery against closed forms: in-plane stretching (equal top
// and bottom plane-stress values), pure bending (opposite surface values
// E t kappa / 2(1 - nu^2)), zero stress under rigid motion of warped
// quadrilaterals and under free thermal expansion, and the energy measure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "solver/elements/integration.h"
#include "solver/elements/shell_stress.h"
#include "solver/elements/tests/shell_test_support.h"

using namespace elements;

namespace {

using P3 = std::array<double, 3>;

bool recover(const std::vector<P3>& x, const ShellConstants& c, const ShellThermal* th, const std::vector<double>& d,
             ShellStressResult& out) {
    elem_init_tables();
    if (x.size() == 3) {
        double xt[3][3];
        for (int i = 0; i < 3; ++i) std::memcpy(xt[i], x[i].data(), sizeof xt[i]);
        return shelltri_stress_core(xt, c, th, d.data(), out);
    }
    double xq[4][3];
    for (int i = 0; i < 4; ++i) std::memcpy(xq[i], x[i].data(), sizeof xq[i]);
    return shellquad_stress_core(xq, c, th, d.data(), out);
}

const std::vector<P3> kTri = {{{0, 0, 0}}, {{2, 0.3, 0}}, {{0.4, 1.5, 0}}};
const std::vector<P3> kQuad = {{{0, 0, 0}}, {{2, 0.2, 0}}, {{2.4, 1.5, 0}}, {{0.3, 1.1, 0}}};

TEST(ShellStress, StretchingAndBendingGiveClosedFormSurfaceStresses) {
    const double e = 1.0e4, nu = 0.25, t = 0.1;
    const ShellConstants c = shell_constants(e, nu, t);
    const double ex = 2e-3, ey = -5e-4, kap = 0.3;  // kap = w,xx of w = kap x^2 / 2
    const double d11 = e / (1 - nu * nu);
    struct Case {
        const char* name;
        const std::vector<P3>* x;
        bool bending;
    };
    const Case cases[] = {{"triangle stretched", &kTri, false},
                          {"quad stretched", &kQuad, false},
                          {"triangle bent", &kTri, true},
                          {"quad bent", &kQuad, true}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        const auto& x = *cs.x;
        std::vector<double> d(6 * x.size(), 0.0);
        for (size_t i = 0; i < x.size(); ++i) {
            if (cs.bending) {
                d[6 * i + 2] = 0.5 * kap * x[i][0] * x[i][0];
                d[6 * i + 4] = -kap * x[i][0];  // theta_y = -w,x
            } else {
                d[6 * i + 0] = ex * x[i][0];
                d[6 * i + 1] = ey * x[i][1];
            }
        }
        ShellStressResult r;
        ASSERT_TRUE(recover(x, c, nullptr, d, r));
        // Stretching: sxx = D11 (ex + nu ey) on both surfaces. Bending: the
        // top fibre shortens by t/2 w,xx, so sxx(top) = -D11 t kap / 2.
        const double sxx = cs.bending ? -d11 * t * kap / 2 : d11 * (ex + nu * ey);
        const double syy = cs.bending ? nu * sxx : d11 * (ey + nu * ex);
        const double sgn = cs.bending ? -1.0 : 1.0;
        for (size_t p = 0; p <= x.size(); ++p) {
            EXPECT_NEAR(r.top[p][0], sxx, 1e-9 * std::fabs(sxx)) << "point " << p;
            EXPECT_NEAR(r.top[p][3], syy, 1e-9 * std::fabs(sxx)) << "point " << p;
            EXPECT_NEAR(r.top[p][1], 0.0, 1e-9 * std::fabs(sxx)) << "point " << p;
            EXPECT_NEAR(r.bottom[p][0], sgn * sxx, 1e-9 * std::fabs(sxx)) << "point " << p;
            EXPECT_NEAR(r.bottom[p][3], sgn * syy, 1e-9 * std::fabs(sxx)) << "point " << p;
        }
        // Energy of a uniform plane stress state: (sxx^2 + syy^2 - 2 nu sxx syy) / E.
        EXPECT_NEAR(r.energy, (sxx * sxx + syy * syy - 2 * nu * sxx * syy) / e, 1e-9 * sxx * sxx / e);
        // Surface strains at the centroid, element frame: compare the in-plane
        // trace, which every frame in the plane shares.
        const double etop = cs.bending ? -t * kap / 2 : ex + ey;
        EXPECT_NEAR(r.strain_top[0] + r.strain_top[3], etop, 1e-9 * std::fabs(etop));
        EXPECT_NEAR(r.strain_bottom[0] + r.strain_bottom[3], cs.bending ? -etop : etop, 1e-9 * std::fabs(etop));
    }
}

TEST(ShellStress, RigidMotionOfWarpedQuadsGivesNoStress) {
    const ShellConstants c = shell_constants(1.0e4, 0.3, 0.1);
    struct Case {
        const char* name;
        std::vector<P3> x;
    };
    const Case cases[] = {
        {"flat tilted", {{{0, 0, 0}}, {{1, 0, 0.5}}, {{1.2, 1, 0.6}}, {{0, 1.1, 0.1}}}},
        {"slightly warped", {{{0, 0, 0.02}}, {{1, 0, -0.02}}, {{1, 1, 0.02}}, {{0, 1, -0.02}}}},
        {"strongly warped", {{{0, 0, 0.2}}, {{1, 0, -0.2}}, {{1, 1, 0.2}}, {{0, 1, -0.2}}}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        for (const auto& mode : structural_test::rigid_modes(cs.x)) {
            ShellStressResult r;
            ASSERT_TRUE(recover(cs.x, c, nullptr, mode, r));
            for (int p = 0; p < 5; ++p)
                for (int i = 0; i < 6; ++i) {
                    EXPECT_NEAR(r.top[p][i], 0.0, 1e-9) << "point " << p;
                    EXPECT_NEAR(r.bottom[p][i], 0.0, 1e-9) << "point " << p;
                }
        }
    }
}

TEST(ShellStress, FreeThermalExpansionGivesNoStress) {
    const ShellConstants c = shell_constants(7.0e4, 0.3, 0.2);
    const double alpha = 1.2e-5, temp = 35.0;
    ShellThermal th;
    for (double& t : th.temp) t = temp;
    th.alpha[0] = th.alpha[1] = alpha;
    for (const auto* x : {&kTri, &kQuad}) {
        std::vector<double> d(6 * x->size(), 0.0);
        for (size_t i = 0; i < x->size(); ++i) {
            d[6 * i] = alpha * temp * (*x)[i][0];
            d[6 * i + 1] = alpha * temp * (*x)[i][1];
        }
        ShellStressResult r;
        ASSERT_TRUE(recover(*x, c, &th, d, r));
        for (size_t p = 0; p <= x->size(); ++p)
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.top[p][i], 0.0, 1e-9) << x->size() << " corners, point " << p;
        EXPECT_NEAR(r.energy, 0.0, 1e-18);
    }
}

TEST(ShellStress, EnergyAveragesEveryStressPointOfBothSurfaces) {
    // In-plane bending (u = k x y) and unequal drilling rotations make the
    // stress vary between the points, so leaving any point out changes the mean.
    const double e = 1.0e4, nu = 0.3;
    const ShellConstants c = shell_constants(e, nu, 0.1);
    for (const auto* x : {&kTri, &kQuad}) {
        std::vector<double> d(6 * x->size(), 0.0);
        for (size_t i = 0; i < x->size(); ++i) {
            d[6 * i] = 1e-3 * (*x)[i][0] * (*x)[i][1];
            d[6 * i + 2] = 1e-3 * (*x)[i][0] * (*x)[i][0];
            d[6 * i + 4] = -2e-3 * (*x)[i][0];
            d[6 * i + 5] = (i % 2 ? -1e-3 : 2e-3) * static_cast<double>(i + 1);
        }
        ShellStressResult r;
        ASSERT_TRUE(recover(*x, c, nullptr, d, r));
        const int points = static_cast<int>(x->size()) + 1;
        double sum = 0;
        for (int p = 0; p < points; ++p)
            sum += shell_energy_density(r.top[p], e, nu) + shell_energy_density(r.bottom[p], e, nu);
        EXPECT_NEAR(r.energy, sum / (2 * points), 1e-12 * sum);
        double shorter = 0;
        for (int p = 0; p < points - 1; ++p)
            shorter += shell_energy_density(r.top[p], e, nu) + shell_energy_density(r.bottom[p], e, nu);
        EXPECT_GT(std::fabs(r.energy - shorter / (2 * (points - 1))), 1e-6 * r.energy);
    }
    // The measure itself: uniaxial s gives s^2 / E, pure shear t gives t^2 / G.
    const double s1[6] = {3, 0, 0, 0, 0, 0}, s2[6] = {0, 2, 0, 0, 0, 0};
    EXPECT_NEAR(shell_energy_density(s1, e, nu), 9 / e, 1e-15);
    EXPECT_NEAR(shell_energy_density(s2, e, nu), 4 / (e / (2 * (1 + nu))), 1e-15);
}

}  // namespace
