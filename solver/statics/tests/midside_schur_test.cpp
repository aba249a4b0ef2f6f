// The assembled second-order system and the operator of the midside loop on
// it. Each model is written as a problem database, loaded, set up and
// assembled in this process as statsolve does for a load case; then the whole
// system (k11, k12, k22) must be symmetric positive definite, and the midside
// Schur-complement product applied to every unit vector must give the dense
// K22 - K21 K11^-1 K12 formed here from the same matrices, which is itself
// symmetric positive definite. Models of first-order records run at element
// order 2 (generated midside unknowns on every edge) stand beside models whose
// records carry their midside nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/elements/element_state.h"
#include "solver/elements/integration.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/case_matrices.h"
#include "solver/sparse/containers.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"
#include "solver/statics/solve.h"
#include "solver/statics/tests/assembled_case.h"
#include "solver/statics/static_main.h"
#include "testsupport/case_name.h"
#include "testsupport/position_model.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace assembled_test;
using testsupport::PositionModel;
using testsupport::Vec3d;

// K22 - K21 K11^-1 K12 of the dense system with `m1` corner rows.
Dense dense_schur(const Dense& k, int m1) {
    const int m2 = k.n - m1;
    Dense k11(m1);
    for (int i = 0; i < m1; ++i)
        for (int j = 0; j < m1; ++j) k11.at(i, j) = k.at(i, j);
    EXPECT_TRUE(cholesky(k11));
    Dense s(m2);
    for (int j = 0; j < m2; ++j) {
        std::vector<double> col(static_cast<std::size_t>(m1));
        for (int i = 0; i < m1; ++i) col[i] = k.at(i, m1 + j);
        const std::vector<double> y = cholesky_solve(k11, col);
        for (int i = 0; i < m2; ++i) {
            double v = k.at(m1 + i, m1 + j);
            for (int t = 0; t < m1; ++t) v -= k.at(m1 + i, t) * y[t];
            s.at(i, j) = v;
        }
    }
    return s;
}

// ---------------------------------------------------------------- models

constexpr double kE = 2.0e5, kNu = 0.3;

// Hexahedron corners of the box [a, b]: bottom face counter-clockwise from +z, then the top.
std::vector<Vec3d> box(const Vec3d& a, const Vec3d& b) {
    return {{a[0], a[1], a[2]}, {b[0], a[1], a[2]}, {b[0], b[1], a[2]}, {a[0], b[1], a[2]},
            {a[0], a[1], b[2]}, {b[0], a[1], b[2]}, {b[0], b[1], b[2]}, {a[0], b[1], b[2]}};
}

// Every node at x = 0 clamped; a load across the end at x = `length` on every node there.
void clamp_and_load(PositionModel& m, double length) {
    for (const auto& [n, x] : m.coords) {
        if (x[0] == 0.0) m.b.support(n, 111);
        if (x[0] == length) m.b.force(n, {0.0, 0.3, -1.0});
    }
}

// A bar of three unit bricks along x.
void bricks(PositionModel& m, bool with_midsides) {
    m.b.group(1, 45);
    for (int i = 0; i < 3; ++i)
        m.element(1, testsupport::kHexahedronClass, box({double(i), 0, 0}, {i + 1.0, 1, 1}),
                  with_midsides ? testsupport::kHexaMidsideCorners : std::vector<std::array<int, 2>>{}, 1, 0);
    clamp_and_load(m, 3.0);
}

// Two unit cubes along x, each cut into six tetrahedra around its main diagonal.
void tetrahedra(PositionModel& m) {
    m.b.group(1, 92);
    static constexpr int kPaths[6][2] = {{1, 2}, {1, 4}, {2, 1}, {2, 4}, {4, 1}, {4, 2}};  // axis bits
    for (int i = 0; i < 2; ++i)
        for (const auto& p : kPaths) {
            // Corner bits x = 1, y = 2, z = 4: 0, then one axis, then two, then all.
            const int c1 = p[0], c2 = p[0] | p[1];
            std::vector<Vec3d> corners;
            for (int c : {0, c1, c2, 7})
                corners.push_back({i + double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)});
            m.element(1, testsupport::kTetrahedronClass, corners, {}, 1, 0);
        }
    clamp_and_load(m, 2.0);
}

// A plane-stress strip of four unit quadrilaterals along x, thickness 0.1.
void quadrilaterals(PositionModel& m) {
    m.b.group(1, 42, 0);
    m.b.real_constants(1, {0.1});
    for (int i = 0; i < 4; ++i)
        m.element(1, testsupport::kQuadrilateralClass,
                  {{double(i), 0, 0}, {i + 1.0, 0, 0}, {i + 1.0, 1, 0}, {double(i), 1, 0}}, {});
    for (const auto& [n, x] : m.coords) {
        if (x[0] == 0.0) m.b.support(n, 11);
        if (x[0] == 4.0) m.b.force(n, {0.0, -1.0, 0.0});
    }
}

struct SchurCase {
    const char* name;
    std::function<void(PositionModel&)> build;
    std::uint32_t options;  // option word of the master table
};

void PrintTo(const SchurCase& c, std::ostream* os) { *os << c.name; }

const SchurCase kCases[] = {
    {"8-node bricks at element order 2", [](PositionModel& m) { bricks(m, false); }, 0},
    {"8-node bricks at element order 2 with a double-precision factor", [](PositionModel& m) { bricks(m, false); },
     frame::kOptionDoubleFactor},
    {"4-node tetrahedra at element order 2", tetrahedra, 0},
    {"4-node plane quadrilaterals at element order 2", quadrilaterals, 0},
    {"20-node bricks", [](PositionModel& m) { bricks(m, true); }, 0},
};

// ---------------------------------------------------------------- the run

class MidsideSchur : public ::testing::TestWithParam<SchurCase> {
protected:
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }

    // Loads the model, sets up its structure and assembles load case 1.
    void assemble(const SchurCase& c) {
        PositionModel m(dir_.path());
        m.b.material(1, {.young = kE, .poisson = kNu});
        m.b.element_order(2);
        if (c.options != 0) m.b.option_bits(c.options);
        c.build(m);
        ASSERT_TRUE(m.write());
        assemble_first_case(m.b.problem_path());
    }

    testsupport::TempDir dir_;
};

TEST_P(MidsideSchur, SystemAndOperatorAreSymmetricPositiveDefinite) {
    const SchurCase& c = GetParam();
    assemble(c);
    if (HasFatalFailure()) return;
    const int n1 = g_sparse.k11.n, n2 = g_sparse.k22.n;
    ASSERT_EQ(frame::model.element_order, 2);
    ASSERT_GT(n2, 0);
    ASSERT_EQ(g_sparse.rc11.n, 0);

    const Dense k = assembled_system();
    Dense factor = k;
    EXPECT_TRUE(cholesky(factor)) << "the assembled system is not positive definite";
    const Dense s = dense_schur(k, 3 * n1);

    // The corner factor, as the split path makes it, then the operator of the
    // midside loop on every unit vector.
    std::vector<double> x(3 * static_cast<std::size_t>(n1 + n2), 0.0);
    statics::solve_first_order(x.data(), 1e-3);
    ASSERT_EQ(g_sparse.b1.n, 0);  // the direct corner factor that the operator uses
    std::vector<double> u(3 * static_cast<std::size_t>(n2)), y(u.size()), work(3 * static_cast<std::size_t>(n1));
    Dense op(3 * n2);
    for (int j = 0; j < 3 * n2; ++j) {
        std::fill(u.begin(), u.end(), 0.0);
        u[static_cast<std::size_t>(j)] = 1.0;
        statics::matvec_midside_schur(y.data(), u.data(), work.data());
        for (int i = 0; i < 3 * n2; ++i) op.at(i, j) = y[static_cast<std::size_t>(i)];
    }
    sparse::solver_release();

    double largest = 0.0;
    for (double v : s.a) largest = std::max(largest, std::fabs(v));
    ASSERT_GT(largest, 0.0);
    // The factor of k11 is single precision unless the option asks for double.
    const double tol = (c.options & frame::kOptionDoubleFactor) ? 1e-10 : 1e-5;
    double mismatch = 0.0, asymmetry = 0.0;
    for (int i = 0; i < op.n; ++i)
        for (int j = 0; j < op.n; ++j) {
            mismatch = std::max(mismatch, std::fabs(op.at(i, j) - s.at(i, j)));
            asymmetry = std::max(asymmetry, std::fabs(op.at(i, j) - op.at(j, i)));
        }
    EXPECT_LE(mismatch, tol * largest);
    EXPECT_LE(asymmetry, tol * largest);
    Dense sym(op.n);
    for (int i = 0; i < op.n; ++i)
        for (int j = 0; j < op.n; ++j) sym.at(i, j) = 0.5 * (op.at(i, j) + op.at(j, i));
    EXPECT_TRUE(cholesky(sym)) << "the midside Schur complement is not positive definite";
}

INSTANTIATE_TEST_SUITE_P(Assembled, MidsideSchur, ::testing::ValuesIn(kCases), testsupport::NamedCase());

}  // namespace
