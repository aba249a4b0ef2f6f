// Factorisation and solution of first-order systems: direct and iterative
// structures in single and double precision against a dense reference, the
// switch to double precision after a single-precision breakdown and its reuse
// on a later load case, singular systems, zero loads and rotation scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/tests/system_fixture.h"
#include "solver/statics/solve.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

struct SolveCase {
    const char* name;
    Adjacency graph;
    Values values;
    std::uint32_t options;
    bool expect_iterative;
};

class FirstOrderSolve : public ::testing::Test {
protected:
    void SetUp() override { fresh_state("solve"); }
    void TearDown() override { frame::tmp_close_delete(); }

    // Solves with the rhs b; returns the solution in k11 numbering.
    std::vector<double> solve(const std::vector<float>& b) {
        g_sparse.k11.rhs.assign(b.begin(), b.end());
        std::vector<double> x(3 * std::size_t(g_sparse.k11.n), 0.0);
        statics::solve_equations(x.data());
        // The right-hand side comes back in model numbering, unchanged.
        EXPECT_EQ(std::vector<float>(g_sparse.k11.rhs.begin(), g_sparse.k11.rhs.end()), b);
        return x;
    }
};

TEST_F(FirstOrderSolve, DirectAndIterativeStructuresMatchTheDenseSolution) {
    const SolveCase cases[] = {
        {"path, direct single", path_graph(40), Values::kRandom, 0, false},
        {"2-D grid, direct double", grid_graph(9, 8, 1, false), Values::kRandom, 0x20, false},
        {"3-D hexahedral stencil, forced direct", grid_graph(5, 4, 4, true), Values::kLaplacian, 0x01, false},
        {"disconnected pieces, direct", disjoint_union(grid_graph(6, 6, 1, false), path_graph(9)), Values::kRandom, 0,
         false},
        {"2-D grid, forced iterative single", grid_graph(24, 14, 1, false), Values::kRandom, 0x02, true},
        {"3-D grid, forced iterative double", grid_graph(12, 6, 6, false), Values::kLaplacian, 0x22, true},
        {"3-D hexahedral stencil, forced iterative", grid_graph(14, 5, 4, true), Values::kRandom, 0x02, true},
        {"uncoupled nodes, direct", Adjacency(5), Values::kRandom, 0, false},
        {"uncoupled nodes, forced iterative", Adjacency(5), Values::kRandom, 0x02, true},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state("solvecase");
        setup_first_order(c.graph, c.options);
        EXPECT_EQ(sparse::sparse_is_iterative(), c.expect_iterative);
        Dense d = fill_k11(c.graph, SystemValues{c.values, 0.5, 11});
        std::vector<float> b = random_rhs(d.n3, 3);
        std::vector<double> x = solve(b);
        EXPECT_LT(relative_residual(d, x, b), 2e-5);
        std::vector<double> ref = dense_solve(d, std::vector<double>(b.begin(), b.end()));
        double err = 0.0, refn = 0.0;
        for (int i = 0; i < d.n3; ++i) {
            err = std::max(err, std::abs(x[i] - ref[i]));
            refn = std::max(refn, std::abs(ref[i]));
        }
        EXPECT_LT(err, 1e-4 * refn);
        EXPECT_EQ(g_sparse.b2.is_double, (c.options & 0x20) ? 1 : 0);
    }
}

TEST_F(FirstOrderSolve, ZeroLoadGivesZeroSolution) {
    Adjacency a = grid_graph(5, 5, 1, false);
    setup_first_order(a, 0);
    fill_k11(a, SystemValues{});
    std::vector<double> x = solve(std::vector<float>(75, 0.0f));
    for (double v : x) EXPECT_EQ(v, 0.0);
}

// Two nodes coupled by (1 - 1e-9) I: in single precision the coupling rounds to
// I and the second pivot is 0; in double it is 1 - (1 - 1e-9)^2 > 0.
void setup_near_singular(std::uint32_t options, int load_cases) {
    Adjacency a = path_graph(2);
    setup_first_order(a, options);
    g_sparse.active_load_cases = load_cases;
    sparse::BlockMatrixD& k = g_sparse.k11;
    sparse::blockmat_alloc_values(k);
    const double c = 1.0 - 1e-9;
    const double off[9] = {c, 0, 0, 0, c, 0, 0, 0, c};
    std::copy(off, off + 9, k.offdiag.begin());
    const double eye[6] = {1, 0, 0, 1, 0, 1};
    std::copy(eye, eye + 6, k.diag.begin());
    std::copy(eye, eye + 6, k.diag.begin() + 6);
}

TEST_F(FirstOrderSolve, SingleBreakdownSwitchesToDoubleOnceForTheRun) {
    setup_near_singular(0, 2);
    const double c = 1.0 - 1e-9;
    const double det = 1.0 - c * c;
    std::vector<float> b = {1, 2, -1, 0, 0, 0};
    for (int load_case = 0; load_case < 2; ++load_case) {
        std::vector<double> x = solve(b);
        // x = K^-1 b per component: (b1 - c b2) / det and (b2 - c b1) / det
        for (int q = 0; q < 3; ++q) {
            EXPECT_NEAR(x[q] / (b[q] / det), 1.0, 1e-4) << load_case;
            EXPECT_NEAR(x[3 + q] / (-c * b[q] / det), 1.0, 1e-4) << load_case;
        }
        EXPECT_EQ(g_sparse.precision_switches, 1);
        EXPECT_EQ(g_sparse.b2.is_double, 1);
        EXPECT_GE(g_sparse.b2.values_pos, 0);  // saved for the later load case, in double precision
    }
}

TEST_F(FirstOrderSolve, OneLoadCaseDoesNotSaveTheFactor) {
    setup_near_singular(0x20, 1);
    std::vector<double> x = solve({1, 0, 0, 0, 0, 0});
    EXPECT_EQ(g_sparse.b2.values_pos, -1);
    EXPECT_EQ(g_sparse.precision_switches, 0);
    EXPECT_GT(x[0], 1e8);
}

TEST(FirstOrderSolveDeath, SingularMatrixIsAnImproperModel) {
    for (std::uint32_t options : {0u, 0x20u}) {
        EXPECT_EXIT(
            {
                fresh_state("singular");
                Adjacency a = path_graph(3);
                setup_first_order(a, options);
                fill_k11(a, SystemValues{});
                // Node 1 carries no stiffness in its second direction.
                double* d = g_sparse.k11.diag.data() + 6;
                d[1] = d[3] = d[4] = 0.0;
                for (int e = 0; e < g_sparse.k11.n_adj; ++e)
                    for (int t = 0; t < 9; ++t) g_sparse.k11.offdiag[9 * e + t] = 0.0;
                g_sparse.k11.rhs.assign(9, 1.0f);
                std::vector<double> x(9);
                statics::solve_equations(x.data());
            },
            ::testing::ExitedWithCode(1), "Improper mesh, properties, or boundary conditions");
    }
}

TEST(FirstOrderSolveDeath, IterationCapIsInternalError10) {
    // Loop 1a cannot stop in its first iteration (alpha |d| / |x| is 1 there),
    // so a cap of one iteration is reached with either preconditioner.
    for (std::uint32_t options : {0x02u, 0x01u}) {
        EXPECT_EXIT(
            {
                fresh_state("cap");
                Adjacency a = grid_graph(6, 5, 1, false);
                setup_first_order(a, options);
                Dense d = fill_k11(a, SystemValues{Values::kRandom, 0.5, 7});
                g_sparse.k11.rhs = random_rhs(d.n3, 4);
                g_sparse.iteration_cap = 1;
                std::vector<double> x(d.n3);
                statics::solve_equations(x.data());
            },
            ::testing::ExitedWithCode(1), "Internal error #10");
    }
}

TEST_F(FirstOrderSolve, RotationScaleTouchesOnlyPseudoNodeRows) {
    for (double scale : {1.0, 0.25}) {
        fresh_state("rot");
        Adjacency a = path_graph(6);
        setup_first_order(a, 0);
        g_sparse.corner_count = 4;  // rows 4 and 5 are rotation pseudo-nodes
        g_sparse.rotation_scale = scale;
        Dense d = fill_k11(a, SystemValues{});
        std::vector<float> b = random_rhs(18, 5);
        std::vector<double> x = solve(b);
        std::vector<double> ref = dense_solve(d, std::vector<double>(b.begin(), b.end()));
        for (int i = 0; i < 18; ++i) {
            double expected = i >= 12 ? scale * ref[i] : ref[i];
            EXPECT_NEAR(x[i], expected, 1e-5 * (1.0 + std::abs(expected))) << i;
        }
    }
}

TEST(BlockCholesky, ReportsTheColumnsNotCompleted) {
    // Diagonal block matrix of four nodes; node 2's block is indefinite.
    sparse::FactorStructure f;
    f.n = 4;
    f.n_sub = 1;
    sparse::factor_alloc_structure(f);
    std::fill(f.col_start.begin(), f.col_start.end(), 0);
    std::fill(f.sub_start.begin(), f.sub_start.end(), 0);
    for (int is_double : {0, 1}) {
        sparse::factor_free_values(f);
        f.is_double = is_double;
        sparse::factor_alloc_values(f);
        const double blocks[4][6] = {{4, 2, 0, 5, 0, 9}, {1, 0, 0, 1, 0, 1}, {1, 2, 0, 1, 0, 1}, {2, 0, 0, 2, 0, 2}};
        for (int j = 0; j < 4; ++j)
            for (int t = 0; t < 6; ++t) {
                if (is_double)
                    f.diag_d[6 * j + t] = blocks[j][t];
                else
                    f.diag_f[6 * j + t] = float(blocks[j][t]);
            }
        EXPECT_EQ(sparse::factor_cholesky(f), 2);
        // The completed first column holds the lower factor of (4, 2, 0, 5, 0, 9).
        const double l[6] = {2, 1, 0, 2, 0, 3};
        for (int t = 0; t < 6; ++t) EXPECT_DOUBLE_EQ(is_double ? f.diag_d[t] : f.diag_f[t], l[t]);
    }
    sparse::FactorStructure empty;
    EXPECT_EQ(sparse::factor_cholesky(empty), 0);
    sparse::factor_solve(empty, nullptr);
}

}  // namespace
