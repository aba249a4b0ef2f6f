// The shell kind routines on the element state: body loads (a third of
// rho t A per triangle corner; the strongly warped quadrilateral keeps its
// gravity load), element volume, the doubled translation/rotation layout and
// the refused group options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/integration.h"
#include "solver/elements/shell.h"
#include "solver/elements/tests/shell_test_support.h"

using namespace elements;
using namespace structural_test;

namespace {

using P3 = std::array<double, 3>;

class ShellKinds : public ::testing::Test {
protected:
    void SetUp() override {
        elem_init_tables();
        set_model(2.0e5, 0.25, rho, 0.0, {static_cast<float>(t)});  // values exact in float
    }
    void gravity_on() {
        frame::model.load_case.gravity_on = 1;
        for (int i = 0; i < 3; ++i) frame::model.load_case.vec[0][i] = g[i];
    }
    void run(int kind, const std::vector<P3>& x) {
        set_current(kind, x, m, f);
        if (kind == frame::kKindShellTri)
            elem_shelltri_stiffness(&m, &f);
        else
            elem_shellquad_stiffness(&m, &f);
    }
    const double rho = 7.5, t = 0.125;
    const double g[3] = {0.5, -1.0, -9.5};
    ElementMatrix m;
    ElementLoadVector f;
};

TEST_F(ShellKinds, TriangleGravityPutsAThirdOfRhoTAOnEachCorner) {
    gravity_on();
    const std::vector<P3> x = {{{0.2, 0.1, 0.3}}, {{1.7, 0.4, 0.9}}, {{0.5, 1.3, 1.6}}};
    run(frame::kKindShellTri, x);
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) e1[i] = x[1][i] - x[0][i], e2[i] = x[2][i] - x[0][i];
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    EXPECT_NEAR(elem_state().volume, area * t, 1e-12);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f.load[2 * k][i], rho * t * area / 3 * g[i], 1e-12) << "corner " << k;
            EXPECT_NEAR(f.load[2 * k + 1][i], 0.0, 1e-12);
        }
}

TEST_F(ShellKinds, QuadGravityTotalIsRhoTAForFlatAndStronglyWarpedElements) {
    gravity_on();
    struct Case {
        const char* name;
        std::vector<P3> x;
        double area, tol;
    };
    // Parallelogram: corners get a quarter each. Warped by 0.01 with t = 0.125
    // is below t/2; the strongly warped case (offset 0.1 > t/2) takes the
    // two-triangle membrane, whose surface is 1 to within 1e-2.
    const Case cases[] = {
        {"parallelogram", {{{0, 0, 0}}, {{2, 0, 0.5}}, {{2.5, 1, 0.5}}, {{0.5, 1, 0}}}, -1, 1e-12},
        {"strongly warped", {{{0, 0, 0.1}}, {{1, 0, -0.1}}, {{1, 1, 0.1}}, {{0, 1, -0.1}}}, 1.0, 2e-2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double area = c.area;
        if (area < 0) {
            const double a[3] = {2, 0, 0.5}, b[3] = {0.5, 1, 0};
            const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
        run(frame::kKindShellQuad, c.x);
        for (int i = 0; i < 3; ++i) {
            double total = 0;
            for (int k = 0; k < 4; ++k) {
                total += f.load[2 * k][i];
                if (c.tol < 1e-6) {
                    EXPECT_NEAR(f.load[2 * k][i], rho * t * area / 4 * g[i], 1e-12) << "corner " << k;
                }
            }
            EXPECT_NEAR(total, rho * t * area * g[i], c.tol * std::fabs(rho * t * area * g[i]) + 1e-12);
        }
    }
}

TEST_F(ShellKinds, QuadVolumeIsItsOwnAreaTimesThickness) {
    run(frame::kKindShellTri, {{{0, 0, 0}}, {{3, 0, 0}}, {{0, 3, 0}}});
    run(frame::kKindShellQuad, {{{0, 0, 0}}, {{2, 0, 0}}, {{2, 1.5, 0}}, {{0, 1.5, 0}}});
    EXPECT_NEAR(elem_state().volume, 3.0 * t, 1e-12);
}

TEST_F(ShellKinds, DoubledLayoutKeepsRigidMotionsFree) {
    // Rebuild the full matrix from the 3x3 blocks of the doubled layout
    // (translation node 2i, rotation node 2i + 1) and apply the rigid motions.
    const std::vector<std::vector<P3>> shapes = {
        {{{0.2, 0.1, 0.3}}, {{1.7, 0.4, 0.9}}, {{0.5, 1.3, 1.6}}},
        {{{0, 0, 0.01}}, {{1, 0, -0.01}}, {{1.2, 1, 0.01}}, {{0, 0.9, -0.01}}}};
    for (const auto& x : shapes) {
        const int nodes = static_cast<int>(x.size()), bn = 2 * nodes, n = 3 * bn;
        run(nodes == 3 ? frame::kKindShellTri : frame::kKindShellQuad, x);
        const std::vector<double> k = elements::testing::dense(m, bn);
        double kmax = 0;
        for (double v : k) kmax = std::max(kmax, std::fabs(v));
        for (const auto& r : rigid_modes(x))
            for (int i = 0; i < n; ++i) {
                double s = 0;
                for (int j = 0; j < n; ++j) s += k[i * n + j] * r[j];
                EXPECT_NEAR(s, 0.0, 1e-9 * kmax) << nodes << " nodes, row " << i;
            }
        std::vector<double> ev = jacobi_eigenvalues(k, n);
        int zeros = 0;
        for (double e : ev) zeros += std::fabs(e) <= 1e-10 * ev.back();
        EXPECT_EQ(zeros, 6);
    }
}

TEST_F(ShellKinds, StressRoutinesReturnNodalForcesKuMinusLoads) {
    // A unit right triangle and a unit square in the XY plane, under gravity.
    gravity_on();
    const std::vector<std::vector<P3>> shapes = {{{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}},
                                                 {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}};
    for (const auto& x : shapes) {
        const int nodes = static_cast<int>(x.size());
        SCOPED_TRACE(nodes);
        const double area = nodes == 3 ? 0.5 : 1.0;
        set_current(nodes == 3 ? frame::kKindShellTri : frame::kKindShellQuad, x, m, f);
        elem_state().nodal_force_count = nodes;
        double st[6], sb[6], top[5][6], bot[5][6], forces[24];
        auto recover = [&](const std::vector<double>& d) {
            if (nodes == 3)
                elem_shelltri_stress(st, sb, top, bot, d.data(), forces);
            else
                elem_shellquad_stress(st, sb, top, bot, d.data(), forces);
        };
        // Rigid translation: no stress, the forces are minus the gravity loads.
        std::vector<double> d(6 * nodes, 0.0);
        for (int k = 0; k < nodes; ++k) d[6 * k] = 0.01, d[6 * k + 2] = -0.02;
        recover(d);
        for (int k = 0; k < nodes; ++k)
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(forces[6 * k + i], -rho * t * area / nodes * g[i], 1e-9) << "node " << k;
                EXPECT_NEAR(forces[6 * k + 3 + i], 0.0, 1e-9) << "node " << k;
            }
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(top[0][i], 0.0, 1e-9);
        // Stretching along X without loads: the forces balance, the energy is
        // that of the uniform plane stress s_xx = E e / (1 - nu^2), s_yy = nu s_xx.
        frame::model.load_case.gravity_on = 0;
        const double e = 1e-3, ee = 2.0e5, nu = 0.25;
        for (int k = 0; k < nodes; ++k) d[6 * k] = e * x[k][0], d[6 * k + 2] = 0.0;
        recover(d);
        for (int i = 0; i < 6; ++i) {
            double sum = 0;
            for (int k = 0; k < nodes; ++k) sum += forces[6 * k + i];
            if (i < 3) {
                EXPECT_NEAR(sum, 0.0, 1e-9);
            }
        }
        // Node 0 shares the loaded edge x = 0 (length 1) with one other node.
        EXPECT_NEAR(forces[0], -ee * e / (1 - nu * nu) * t / 2, 1e-9);
        const double sxx = ee * e / (1 - nu * nu), syy = nu * sxx;
        EXPECT_NEAR(elem_state().strain_energy, (sxx * sxx + syy * syy - 2 * nu * sxx * syy) / ee, 1e-12);
        gravity_on();
    }
}

// Entry (node a, unknown r) x (node b, unknown c) of an element matrix of
// `nodes` six-unknown nodes in the doubled 3 x 3 block layout.
double doubled_entry(const ElementMatrix& m, int nodes, int a, int r, int b, int c) {
    const int ba = 2 * a + r / 3, bb = 2 * b + c / 3;
    if (ba <= bb) return m.block[elem_block_index(ba, bb, 2 * nodes)][3 * (r % 3) + c % 3];
    return m.block[elem_block_index(bb, ba, 2 * nodes)][3 * (c % 3) + r % 3];
}

TEST_F(ShellKinds, QuadBendingIsTheMeanOfItsTwoDiagonalSplits) {
    // A flat, irregular quadrilateral in the XY plane: its bending unknowns
    // (w, theta_x, theta_y) do not couple with the membrane ones, so its
    // bending entries must be half the sum of the triangles (0,1,2) + (2,3,0)
    // and (1,2,3) + (3,0,1), each assembled as a shell triangle.
    const std::vector<P3> x = {{{0, 0, 0}}, {{2.2, 0.3, 0}}, {{2.5, 1.7, 0}}, {{-0.2, 1.2, 0}}};
    run(frame::kKindShellQuad, x);
    const ElementMatrix quad = m;
    double sum[4][6][4][6] = {};
    const int tris[4][3] = {{0, 1, 2}, {2, 3, 0}, {1, 2, 3}, {3, 0, 1}};
    for (const auto& tri : tris) {
        run(frame::kKindShellTri, {x[tri[0]], x[tri[1]], x[tri[2]]});
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int r = 0; r < 6; ++r)
                    for (int c = 0; c < 6; ++c) sum[tri[a]][r][tri[b]][c] += doubled_entry(m, 3, a, r, b, c);
    }
    double scale = 0.0;
    for (int a = 0; a < 4; ++a)
        for (int r = 2; r < 5; ++r) scale = std::max(scale, std::fabs(sum[a][r][a][r]));
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int r = 2; r < 5; ++r)
                for (int c = 2; c < 5; ++c)
                    EXPECT_NEAR(doubled_entry(quad, 4, a, r, b, c), 0.5 * sum[a][r][b][c], 1e-12 * scale)
                        << "node " << a << " unknown " << r << ", node " << b << " unknown " << c;
}

TEST_F(ShellKinds, RefusedGroupOptions) {
    const std::vector<P3> x = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
    struct Case {
        int option;
        const char* message;
    };
    const Case cases[] = {{2, "Pure membrane or shear panel analysis is not supported"},
                          {4, "Stress output in the local coordinate systems is not supported"}};
    // Option word 3 (the planar kind field of a group) is not one of them.
    frame::model.groups[0].option[3 - 1] = 2;
    run(frame::kKindShellTri, x);
    run(frame::kKindShellQuad, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}});
    frame::model.groups[0].option[3 - 1] = 0;
    for (const auto& c : cases) {
        frame::model.groups[0].option[c.option - 1] = 1;  // option word c.option
        EXPECT_EXIT(run(frame::kKindShellTri, x), ::testing::ExitedWithCode(1), c.message);
        EXPECT_EXIT(run(frame::kKindShellQuad, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}),
                    ::testing::ExitedWithCode(1), c.message);
        frame::model.groups[0].option[c.option - 1] = 0;
    }
}

}  // namespace
