// Thin plates and slender bars of second-order solids (20-node bricks,
// 10-node tetrahedra, 15-node wedges, one element through the thickness),
// assembled and solved in this process as statsolve solves them: every
// displacement must be the exact solution of the system the program itself
// assembled (k11, k12, k22 and the load vector after the supports) to 1e-6 of
// the largest displacement, however slender the model. The exact solution is
// a dense LAPACK solve of the same entries refined with residuals summed in
// extended precision; a system assembled independently would differ in the
// rounding of its entries, which the condition of these models amplifies far
// above that bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "solver/sparse/state.h"
#include "solver/statics/solve.h"
#include "solver/statics/tests/assembled_case.h"
#include "testsupport/case_name.h"
#include "testsupport/model_builder.h"
#include "testsupport/temp_dir.h"
#include "tests/statsolve_order2_slender_models.h"

namespace {

using namespace assembled_test;
using slender::SlenderCase;

constexpr double kExact = 1e-6;  // of the largest displacement

class SlenderSystem : public ::testing::TestWithParam<SlenderCase> {
protected:
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }
};

TEST_P(SlenderSystem, SolutionIsTheExactOneOfTheAssembledSystem) {
    const SlenderCase& c = GetParam();
    testsupport::TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    slender::write_static_model(slender::make_model(c), c, slender::kLoad, b);
    ASSERT_TRUE(b.write());
    assemble_first_case(b.problem_path());
    ASSERT_GT(g_sparse.k22.n, 0);
    ASSERT_TRUE(g_sparse.whole_direct) << "the whole system is expected to be factorized";

    const Dense k = assembled_system();
    const std::vector<double> f = assembled_rhs();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(k.n));
    const std::vector<double> exact = slender::refined_dense_solve(k.n, [&](int i, int j) { return k.at(i, j); }, f);
    ASSERT_FALSE(exact.empty()) << "the assembled system is not positive definite";

    std::vector<double> x(f.size(), 0.0);
    statics::solve_equations(x.data());

    double top = 0.0, worst = 0.0;
    for (double v : exact) top = std::max(top, std::fabs(v));
    ASSERT_GT(top, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(x[i] - exact[i]));
    EXPECT_LE(worst, kExact * top) << "largest difference " << worst / top << " of the largest displacement";
}

INSTANTIATE_TEST_SUITE_P(Assembled, SlenderSystem, ::testing::ValuesIn(slender::cases()), testsupport::NamedCase());

}  // namespace
