// Second-order systems (corner block, corner-midside coupling, midside block):
// the split path (direct corner factor, midside Schur complement, whole-system
// iteration) and the whole path (two-block corner start), against a dense
// reference, also for systems conditioned as thin plates are (refined to
// their own solution, or refused); a zero load returns at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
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

// A second-order load case on an nx x ny grid with midside nodes: the
// system set up with the options and filled with the values, a random load
// (times `scale`) in both right-hand sides; the dense system and the load.
struct LoadCase {
    Dense d;
    std::vector<float> b;
};

LoadCase second_order_case(int nx, int ny, std::uint32_t options, const SystemValues& v, unsigned seed,
                           float scale = 1.0f) {
    int n1 = 0;
    Adjacency a = grid_with_midsides(nx, ny, n1);
    setup_second_order(a, n1, options);
    LoadCase c{fill_system(a, n1, v), {}};
    c.b = random_rhs(c.d.n3, seed);
    for (float& f : c.b) f *= scale;
    g_sparse.k11.rhs.assign(c.b.begin(), c.b.begin() + 3 * n1);
    g_sparse.k22.rhs.assign(c.b.begin() + 3 * n1, c.b.end());
    return c;
}

// The largest difference of x from the dense solution, and its largest value.
std::pair<double, double> difference_from_dense(const LoadCase& c, const std::vector<double>& x) {
    std::vector<double> ref = dense_solve(c.d, std::vector<double>(c.b.begin(), c.b.end()));
    double err = 0.0, refn = 0.0;
    for (int i = 0; i < c.d.n3; ++i) {
        err = std::max(err, std::abs(x[i] - ref[i]));
        refn = std::max(refn, std::abs(ref[i]));
    }
    return {err, refn};
}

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
        const LoadCase lc = second_order_case(c.nx, c.ny, c.options, SystemValues{Values::kRandom, 0.5, 5}, 9);
        ASSERT_EQ(sparse::sparse_is_iterative(), c.expect_iterative);
        std::vector<double> x(lc.d.n3, 0.0);
        statics::solve_equations(x.data());
        // The loops stop at 1e-3 / 1e-2 relative residual with a step test.
        EXPECT_LT(relative_residual(lc.d, x, lc.b), 1e-2);
        const auto [err, refn] = difference_from_dense(lc, x);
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
        bool sanitized;  // run under the sanitizers too, whose runs are slower
    };
    const Case cases[] = {
        {"split path, condition 1e5", 7, 6, 0, 1e-4, 1.0f, false},
        {"split path, condition 1e7", 7, 6, 0, 1e-6, 1.0f, false},
        {"split path, condition 1e7, load 1e-9", 7, 6, 0, 1e-6, 1e-9f, true},
        {"whole path, condition 1e7", 20, 9, 0x02, 1e-6, 1.0f, false},
        {"whole path, condition 1e7, load 1e-9", 20, 9, 0x02, 1e-6, 1e-9f, false},
    };
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    for (const Case& c : cases) {
        if (kSanitized && !c.sanitized) continue;
        SCOPED_TRACE(c.name);
        fresh_state("second_ill");
        const LoadCase lc =
            second_order_case(c.nx, c.ny, c.options, SystemValues{Values::kLaplacian, c.shift, 3}, 11, c.load);
        std::vector<double> x(lc.d.n3, 0.0);
        statics::solve_equations(x.data());
        const auto [err, refn] = difference_from_dense(lc, x);
        EXPECT_LT(err, 1e-6 * refn) << "largest value " << refn;
    }
}

// Loops held to a few iterations cannot reach the solution of such a
// system: the run ends saying that it needs more memory (the whole factor's,
// which the loops stand in for), neither with the loops' iterate nor with an
// internal error, nor by calling a proper model improper.
TEST(SecondOrderDeath, LoopsThatCannotReachTheSolutionEndOutOfMemory) {
    for (std::uint32_t options : {0x00u, 0x02u}) {
        EXPECT_EXIT(
            {
                fresh_state("second_cap");
                const LoadCase lc = second_order_case(options ? 20 : 7, options ? 9 : 6, options,
                                                      SystemValues{Values::kLaplacian, 1e-6, 3}, 11);
                g_sparse.iteration_cap = 3;
                std::vector<double> x(lc.d.n3, 0.0);
                statics::solve_equations(x.data());
            },
            ::testing::ExitedWithCode(1), "Out of memory or swap space");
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
