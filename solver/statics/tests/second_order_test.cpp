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
