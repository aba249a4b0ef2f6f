// Shell element stiffness against closed forms: the spectrum of a free element
// (symmetric, positive semi-definite, exactly the six rigid motions free),
// membrane and constant-moment patch tests on a distorted patch in a tilted
// plane, and a cantilever strip under an end moment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "solver/elements/integration.h"
#include "solver/elements/shell_core.h"
#include "solver/elements/tests/shell_test_support.h"

using namespace elements;
using namespace structural_test;

namespace {

using P3 = std::array<double, 3>;

struct TablesOnce : ::testing::Environment {
    void SetUp() override { elem_init_tables(); }
};
const auto* const tables_env = ::testing::AddGlobalTestEnvironment(new TablesOnce);

// Global blocks of a triangle or a quadrilateral given its corners.
bool global_blocks(const std::vector<P3>& x, const ShellConstants& c, double (*k)[36], double& vol) {
    if (x.size() == 3) {
        double xt[3][3];
        for (int i = 0; i < 3; ++i) std::memcpy(xt[i], x[i].data(), sizeof xt[i]);
        return shelltri_global_blocks(xt, c, k, vol);
    }
    double xq[4][3];
    for (int i = 0; i < 4; ++i) std::memcpy(xq[i], x[i].data(), sizeof xq[i]);
    return shellquad_global_blocks(xq, c, k, vol);
}

struct FreeCase {
    const char* name;
    std::vector<P3> x;
    double area;  // closed-form area of the facet(s)
};

TEST(ShellStiffness, FreeElementIsSymmetricPsdWithSixRigidModes) {
    const double t = 0.1;
    const ShellConstants c = shell_constants(2.0e5, 0.3, t);
    const std::vector<FreeCase> cases = {
        {"triangle in a tilted plane", {{{0.2, 0.1, 0.3}}, {{1.7, 0.4, 0.9}}, {{0.5, 1.3, 1.6}}}, -1},
        {"unit square quad", {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}, 1.0},
        {"skewed quad", {{{0, 0, 0}}, {{2, 0.2, 0}}, {{2.4, 1.5, 0}}, {{0.3, 1.1, 0}}}, -1},
        {"slightly warped quad", {{{0, 0, 0.01}}, {{1, 0, -0.01}}, {{1, 1, 0.01}}, {{0, 1, -0.01}}}, -1},
        {"strongly warped quad", {{{0, 0, 0.2}}, {{1, 0, -0.2}}, {{1, 1, 0.2}}, {{0, 1, -0.2}}}, -1},
    };
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.name);
        const int m = static_cast<int>(fc.x.size());
        double k[10][36];
        double vol = 0;
        ASSERT_TRUE(global_blocks(fc.x, c, k, vol));
        if (m == 3) {
            double e1[3], e2[3];
            for (int i = 0; i < 3; ++i) e1[i] = fc.x[1][i] - fc.x[0][i], e2[i] = fc.x[2][i] - fc.x[0][i];
            double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            EXPECT_NEAR(vol, 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * t, 1e-12);
        } else if (fc.area > 0) {
            EXPECT_NEAR(vol, fc.area * t, 1e-12);
        }
        Dense6 d(m);
        std::vector<int> nodes(m);
        for (int i = 0; i < m; ++i) nodes[i] = i;
        d.add(k, nodes.data(), m);
        const int n = d.n();
        double kmax = 0;
        for (double v : d.k) kmax = std::max(kmax, std::fabs(v));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) ASSERT_NEAR(d.at(i, j), d.at(j, i), 1e-12 * kmax);
        // Rigid motions produce no forces.
        for (const auto& r : rigid_modes(fc.x)) {
            for (int i = 0; i < n; ++i) {
                double f = 0;
                for (int j = 0; j < n; ++j) f += d.at(i, j) * r[j];
                EXPECT_NEAR(f, 0.0, 1e-9 * kmax) << "row " << i;
            }
        }
        std::vector<double> ev = jacobi_eigenvalues(d.k, n);
        const double emax = ev.back();
        int zeros = 0;
        for (double e : ev) {
            EXPECT_GT(e, -1e-10 * emax);
            if (std::fabs(e) <= 1e-10 * emax) ++zeros;
        }
        EXPECT_EQ(zeros, 6);
        EXPECT_GT(ev[6], 1e-9 * emax);
    }
}

// A 2 x 2 patch of quadrilaterals (or each split into two triangles) with a
// displaced interior node, laid in a tilted plane. Local plane coordinates
// (x, y) map to global by the rotation q (columns = local axes).
struct Patch {
    std::vector<P3> local;  // node positions in the plane (z = 0)
    std::vector<std::vector<int>> elems;
    double q[9];
    std::vector<P3> global() const {
        std::vector<P3> g;
        for (const auto& p : local) {
            P3 o;
            for (int i = 0; i < 3; ++i) o[i] = q[3 * i] * p[0] + q[3 * i + 1] * p[1] + q[3 * i + 2] * p[2] + 0.5 * i;
            g.push_back(o);
        }
        return g;
    }
    void to_global(const double* l, double* g) const {
        for (int i = 0; i < 3; ++i) g[i] = q[3 * i] * l[0] + q[3 * i + 1] * l[1] + q[3 * i + 2] * l[2];
    }
};

Patch make_patch(bool triangles) {
    Patch p;
    p.local = {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{0, 1, 0}}, {{1.15, 0.85, 0}},
               {{2, 1, 0}}, {{0, 2, 0}}, {{1, 2, 0}}, {{2, 2, 0}}};
    const int quads[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
    for (const auto& e : quads) {
        if (triangles) {
            p.elems.push_back({e[0], e[1], e[2]});
            p.elems.push_back({e[0], e[2], e[3]});
        } else {
            p.elems.push_back({e[0], e[1], e[2], e[3]});
        }
    }
    // Rotation by 30 degrees about X, then 40 degrees about Z.
    const double a = 30.0 * M_PI / 180.0, b = 40.0 * M_PI / 180.0;
    const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double rz[9] = {std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            p.q[3 * i + j] = 0;
            for (int k = 0; k < 3; ++k) p.q[3 * i + j] += rz[3 * i + k] * rx[3 * k + j];
        }
    return p;
}

// Local field at (x, y): (u, v, w, theta_x, theta_y, theta_z).
using Field = void (*)(double x, double y, double* f);

void membrane_field(double x, double y, double* f) {
    f[0] = 1e-3 * (1 + 2 * x + 3 * y);
    f[1] = 1e-3 * (-1 + 0.5 * x - 1.5 * y);
    f[2] = f[3] = f[4] = 0;
    f[5] = 1e-3 * (0.5 - 3.0) / 2.0;  // (v,x - u,y) / 2
}

void bending_field(double x, double y, double* f) {
    const double kx = 2e-3, ky = -1e-3, kxy = 1.5e-3;
    f[0] = f[1] = f[5] = 0;
    f[2] = 0.5 * kx * x * x + 0.5 * ky * y * y + kxy * x * y + 1e-3 * (1 + x - 2 * y);
    f[3] = ky * y + kxy * x - 2e-3;     // w,y
    f[4] = -(kx * x + kxy * y + 1e-3);  // -w,x
}

TEST(ShellStiffness, PatchTestsReproduceLinearMembraneAndConstantMomentFields) {
    struct Case {
        const char* name;
        bool triangles;
        Field field;
    };
    const Case cases[] = {{"quad membrane", false, membrane_field},
                          {"triangle membrane", true, membrane_field},
                          {"quad constant moment", false, bending_field},
                          {"triangle constant moment", true, bending_field}};
    const ShellConstants c = shell_constants(1.0e4, 0.25, 0.05);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        Patch p = make_patch(cs.triangles);
        std::vector<P3> xg = p.global();
        Dense6 d(static_cast<int>(xg.size()));
        for (const auto& e : p.elems) {
            std::vector<P3> ex;
            for (int nidx : e) ex.push_back(xg[nidx]);
            double k[10][36], vol;
            ASSERT_TRUE(global_blocks(ex, c, k, vol));
            d.add(k, e.data(), static_cast<int>(e.size()));
        }
        std::vector<double> exact(d.n()), u(d.n(), 0.0), f(d.n(), 0.0);
        for (size_t i = 0; i < xg.size(); ++i) {
            double lf[6];
            cs.field(p.local[i][0], p.local[i][1], lf);
            p.to_global(lf, &exact[6 * i]);
            p.to_global(lf + 3, &exact[6 * i + 3]);
        }
        std::vector<bool> fixed(d.n(), true);
        for (int j = 0; j < 6; ++j) fixed[6 * 4 + j] = false;  // the interior node
        u = exact;
        for (int j = 0; j < 6; ++j) u[6 * 4 + j] = 0;
        solve_with_prescribed(d, u, f, fixed);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(u[6 * 4 + j], exact[6 * 4 + j], 1e-12) << "unknown " << j;
    }
}

TEST(ShellStiffness, CantileverStripUnderEndMomentBendsWithCurvatureMOverEI) {
    // Strip of length 4, width 1, thickness 0.1 along X in the XY plane;
    // Poisson's ratio 0 so that the plate strip is a beam of I = b t^3 / 12.
    const double len = 4.0, b = 1.0, t = 0.1, e = 1000.0, mom = 0.5;
    const double ei = e * b * t * t * t / 12.0;
    const ShellConstants c = shell_constants(e, 0.0, t);
    for (bool tri : {false, true}) {
        SCOPED_TRACE(tri ? "triangles" : "quadrilaterals");
        const int nx = 4;
        std::vector<P3> x;
        for (int i = 0; i <= nx; ++i) {
            x.push_back({len * i / nx, 0.0, 0.0});
            x.push_back({len * i / nx, b, 0.0});
        }
        Dense6 d(static_cast<int>(x.size()));
        for (int i = 0; i < nx; ++i) {
            int n0 = 2 * i, n1 = 2 * i + 2, n2 = 2 * i + 3, n3 = 2 * i + 1;
            std::vector<std::vector<int>> els;
            if (tri)
                els = {{n0, n1, n2}, {n0, n2, n3}};
            else
                els = {{n0, n1, n2, n3}};
            for (const auto& el : els) {
                std::vector<P3> ex;
                for (int nidx : el) ex.push_back(x[nidx]);
                double k[10][36], vol;
                ASSERT_TRUE(global_blocks(ex, c, k, vol));
                d.add(k, el.data(), static_cast<int>(el.size()));
            }
        }
        std::vector<double> u(d.n(), 0.0), f(d.n(), 0.0);
        std::vector<bool> fixed(d.n(), false);
        for (int j = 0; j < 12; ++j) fixed[j] = true;  // nodes 0 and 1 clamped
        const int tip0 = 2 * nx, tip1 = 2 * nx + 1;
        f[6 * tip0 + 4] = f[6 * tip1 + 4] = mom / 2;  // moment about +Y
        solve_with_prescribed(d, u, f, fixed);
        // Rotation vector along +Y of M L / EI; theta_y = -w,x gives w = -M L^2 / 2EI.
        for (int tip : {tip0, tip1}) {
            EXPECT_NEAR(u[6 * tip + 4], mom * len / ei, 1e-9 * mom * len / ei);
            EXPECT_NEAR(u[6 * tip + 2], -mom * len * len / (2 * ei), 1e-9 * mom * len * len / ei);
        }
        // Half way the curvature is already M / EI: w = -M x^2 / 2EI.
        EXPECT_NEAR(u[6 * 4 + 2], -mom * 4.0 / (2 * ei), 1e-9 * mom * len * len / ei);
    }
}

}  // namespace

namespace {

// Thermal loads are the forces that hold the free thermal deformation: K u_free
// equals them when u_free is the free expansion alpha T (membrane) or the free
// curvature alpha g (bending), since both are states the element represents
// exactly.
TEST(ShellThermal, LoadsEqualStiffnessTimesFreeThermalDeformation) {
    const ShellConstants c = shell_constants(7.0e4, 0.3, 0.2);
    struct Case {
        const char* name;
        std::vector<P3> x;
        double temp, gradient;
    };
    const Case cases[] = {
        {"triangle, uniform temperature", {{{0, 0, 0}}, {{2, 0.3, 0}}, {{0.4, 1.5, 0}}}, 40.0, 0.0},
        {"quad, uniform temperature", {{{0, 0, 0}}, {{2, 0.2, 0}}, {{2.4, 1.5, 0}}, {{0.3, 1.1, 0}}}, 40.0, 0.0},
        {"triangle, gradient", {{{0, 0, 0}}, {{2, 0.3, 0}}, {{0.4, 1.5, 0}}}, 0.0, 25.0},
        {"quad, gradient", {{{0, 0, 0}}, {{2, 0.2, 0}}, {{2.4, 1.5, 0}}, {{0.3, 1.1, 0}}}, 0.0, 25.0},
    };
    const double alpha = 1.2e-5;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        const int m = static_cast<int>(cs.x.size());
        ShellThermal th;
        for (double& t : th.temp) t = cs.temp;
        th.alpha[0] = th.alpha[1] = alpha;
        th.gradient = cs.gradient;
        double k[10][36], f[4][6] = {}, vol;
        if (m == 3) {
            double xt[3][3];
            for (int i = 0; i < 3; ++i) std::memcpy(xt[i], cs.x[i].data(), sizeof xt[i]);
            ASSERT_TRUE(shelltri_global_blocks(xt, c, k, vol, &th, f));
        } else {
            double xq[4][3];
            for (int i = 0; i < 4; ++i) std::memcpy(xq[i], cs.x[i].data(), sizeof xq[i]);
            ASSERT_TRUE(shellquad_global_blocks(xq, c, k, vol, &th, f));
        }
        Dense6 d(m);
        std::vector<int> nodes(m);
        for (int i = 0; i < m; ++i) nodes[i] = i;
        d.add(k, nodes.data(), m);
        std::vector<double> u(6 * m, 0.0);
        const double e = alpha * cs.temp, kap = alpha * cs.gradient;
        for (int i = 0; i < m; ++i) {
            const double x = cs.x[i][0], y = cs.x[i][1];
            u[6 * i + 0] = e * x;
            u[6 * i + 1] = e * y;
            // Curvature -w,xx = -w,yy = alpha g with theta_x = w,y, theta_y = -w,x.
            u[6 * i + 2] = -0.5 * kap * (x * x + y * y);
            u[6 * i + 3] = -kap * y;
            u[6 * i + 4] = kap * x;
        }
        double fmax = 0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < 6; ++j) fmax = std::max(fmax, std::fabs(f[i][j]));
        ASSERT_GT(fmax, 0.0);
        for (int r = 0; r < 6 * m; ++r) {
            double ku = 0;
            for (int j = 0; j < 6 * m; ++j) ku += d.at(r, j) * u[j];
            EXPECT_NEAR(ku, f[r / 6][r % 6], 1e-9 * fmax) << "row " << r;
        }
    }
}

}  // namespace
