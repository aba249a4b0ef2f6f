// Second-order systems (corner block, corner-midside coupling, midside block):
// the split path (direct corner factor, midside Schur complement, whole-system
// iteration) and the whole path (two-block corner start), against a dense
// reference; a zero load returns at once.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/tests/system_fixture.h"
#include "solver/statics/solve.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

class SecondOrder : public ::testing::Test {
protected:
    void TearDown() override { frame::tmp_close_delete(); }
};

TEST_F(SecondOrder, SplitAndWholePathsSolveTheSystem) {
    struct Case {
        const char* name;
        int nx, ny;
        std::uint32_t options;
        bool expect_iterative;
    };
    const Case cases[] = {
        {"direct corner factor: split path", 7, 6, 0, false},
        {"direct corner factor in double: split path", 6, 5, 0x20, false},
        {"two-block corner structure: whole path", 20, 9, 0x02, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state("second");
        int n1 = 0;
        Adjacency a = grid_with_midsides(c.nx, c.ny, n1);
        setup_second_order(a, n1, c.options);
        ASSERT_EQ(sparse::sparse_is_iterative(), c.expect_iterative);
        Dense d = fill_system(a, n1, SystemValues{Values::kRandom, 0.5, 5});
        std::vector<float> b = random_rhs(d.n3, 9);
        g_sparse.k11.rhs.assign(b.begin(), b.begin() + 3 * n1);
        g_sparse.k22.rhs.assign(b.begin() + 3 * n1, b.end());
        std::vector<double> x(d.n3, 0.0);
        statics::solve_equations(x.data());
        // The loops stop at 1e-3 / 1e-2 relative residual with a step test.
        EXPECT_LT(relative_residual(d, x, b), 1e-2);
        std::vector<double> ref = dense_solve(d, std::vector<double>(b.begin(), b.end()));
        double err = 0.0, refn = 0.0;
        for (int i = 0; i < d.n3; ++i) {
            err = std::max(err, std::abs(x[i] - ref[i]));
            refn = std::max(refn, std::abs(ref[i]));
        }
        EXPECT_LT(err, 1e-2 * refn);
    }
}

// Systems whose condition grows as a thin plate's does (a graph Laplacian
// shifted by a small multiple of the identity: condition about 16 / shift)
// through the loops, as when the whole factor does not fit the memory: the
// solution is the system's own to 1e-6 of its largest value, at any scale
// of the load.
TEST_F(SecondOrder, LoopsSolveIllConditionedSystemsToTheirOwnSolution) {
    struct Case {
        const char* name;
        int nx, ny;
        std::uint32_t options;
        double shift;
        float load;
    };
    const Case cases[] = {
        {"split path, condition 1e5", 7, 6, 0, 1e-4, 1.0f},
        {"split path, condition 1e7", 7, 6, 0, 1e-6, 1.0f},
        {"split path, condition 1e7, load 1e-9", 7, 6, 0, 1e-6, 1e-9f},
        {"whole path, condition 1e7", 20, 9, 0x02, 1e-6, 1.0f},
        {"whole path, condition 1e7, load 1e-9", 20, 9, 0x02, 1e-6, 1e-9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state("second_ill");
        int n1 = 0;
        Adjacency a = grid_with_midsides(c.nx, c.ny, n1);
        setup_second_order(a, n1, c.options);
        Dense d = fill_system(a, n1, SystemValues{Values::kLaplacian, c.shift, 3});
        std::vector<float> b = random_rhs(d.n3, 11);
        for (float& v : b) v *= c.load;
        g_sparse.k11.rhs.assign(b.begin(), b.begin() + 3 * n1);
        g_sparse.k22.rhs.assign(b.begin() + 3 * n1, b.end());
        std::vector<double> x(d.n3, 0.0);
        statics::solve_equations(x.data());
        std::vector<double> ref = dense_solve(d, std::vector<double>(b.begin(), b.end()));
        double err = 0.0, refn = 0.0;
        for (int i = 0; i < d.n3; ++i) {
            err = std::max(err, std::abs(x[i] - ref[i]));
            refn = std::max(refn, std::abs(ref[i]));
        }
        EXPECT_LT(err, 1e-6 * refn) << "largest value " << refn;
    }
}

// Loops held to a few iterations cannot reach the solution of such a
// system: the run ends as an improper model, neither with the loops'
// iterate nor with an internal error.
TEST(SecondOrderDeath, LoopsThatCannotReachTheSolutionEndAsAnImproperModel) {
    for (std::uint32_t options : {0x00u, 0x02u}) {
        EXPECT_EXIT(
            {
                fresh_state("second_cap");
                int n1 = 0;
                Adjacency a = grid_with_midsides(options ? 20 : 7, options ? 9 : 6, n1);
                setup_second_order(a, n1, options);
                Dense d = fill_system(a, n1, SystemValues{Values::kLaplacian, 1e-6, 3});
                std::vector<float> b = random_rhs(d.n3, 11);
                g_sparse.k11.rhs.assign(b.begin(), b.begin() + 3 * n1);
                g_sparse.k22.rhs.assign(b.begin() + 3 * n1, b.end());
                g_sparse.iteration_cap = 3;
                std::vector<double> x(d.n3, 0.0);
                statics::solve_equations(x.data());
            },
            ::testing::ExitedWithCode(1), "Improper mesh, properties, or boundary conditions");
    }
}

TEST_F(SecondOrder, ZeroLoadReturnsZeroWithoutIterating) {
    fresh_state("second0");
    int n1 = 0;
    Adjacency a = grid_with_midsides(5, 4, n1);
    setup_second_order(a, n1, 0);
    Dense d = fill_system(a, n1, SystemValues{});
    g_sparse.k11.rhs.assign(3 * std::size_t(n1), 0.0f);
    g_sparse.k22.rhs.assign(d.n3 - 3 * std::size_t(n1), 0.0f);
    std::vector<double> x(d.n3, 1.0);
    statics::solve_equations(x.data());
    for (double v : x) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(statics::pcg_2a(x.data(), 1e-3, 0.0), 0);
}

}  // namespace
