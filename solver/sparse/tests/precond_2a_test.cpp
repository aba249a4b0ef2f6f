// The second-order preconditioners that the static loops and the frequency
// search share, on small systems with a dense reference: the corner sweep is
// the corner factor's inverse (direct structure) or a symmetric positive
// definite sweep (two blocks); Precond_2a joins it with the k22 diagonal
// blocks side by side or in one symmetric Gauss-Seidel sweep through k12;
// a midside block without a factor leaves it unset. The energy-window stop
// of the conjugate-gradient loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/pcg.h"
#include "solver/sparse/precond_2a.h"
#include "solver/sparse/system.h"
#include "solver/sparse/tests/system_fixture.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

class Precond2aTest : public ::testing::Test {
protected:
    void TearDown() override { frame::tmp_close_delete(); }
};

// The square part [from, to) of the dense system, in its own numbering.
Dense dense_part(const Dense& d, int from, int to) {
    Dense p;
    p.n3 = to - from;
    p.a.assign(std::size_t(p.n3) * p.n3, 0.0);
    for (int i = 0; i < p.n3; ++i)
        for (int j = 0; j < p.n3; ++j) p.at(i, j) = d.at(from + i, from + j);
    return p;
}

// y = the rows [r0, r1) times the columns [c0, c1) of the dense system, times x.
std::vector<double> dense_rect_mul(const Dense& d, int r0, int r1, int c0, int c1, const std::vector<double>& x) {
    std::vector<double> y(std::size_t(r1 - r0), 0.0);
    for (int i = r0; i < r1; ++i)
        for (int j = c0; j < c1; ++j) y[std::size_t(i - r0)] += d.at(i, j) * x[std::size_t(j - c0)];
    return y;
}

// z_j = D_j^-1 r_j with D_j the 3x3 diagonal blocks of the dense midside part.
std::vector<double> dense_block_diagonal_solve(const Dense& d, int n1, const std::vector<double>& r) {
    std::vector<double> z(r.size());
    for (std::size_t j = 0; 3 * j < r.size(); ++j) {
        const int at = 3 * (n1 + int(j));
        Dense blk = dense_part(d, at, at + 3);
        std::vector<double> zj = dense_solve(blk, {r[3 * j], r[3 * j + 1], r[3 * j + 2]});
        std::copy(zj.begin(), zj.end(), z.begin() + 3 * std::ptrdiff_t(j));
    }
    return z;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// A second-order grid system set up and its corner matrix factorised, as a
// load case's solution finds it; the dense system in model numbering.
struct Factored {
    Dense d;
    int n1 = 0, n2 = 0;
};

Factored factored_system(int nx, int ny, std::uint32_t options) {
    Factored f;
    Adjacency a = grid_with_midsides(nx, ny, f.n1);
    f.n2 = int(a.size()) - f.n1;
    setup_second_order(a, f.n1, options);
    f.d = fill_system(a, f.n1, SystemValues{Values::kRandom, 0.5, 5});
    sparse::factor_prepare();
    return f;
}

// The preconditioner as a dense matrix, one column a unit vector.
template <typename Apply>
Dense dense_of(int n3, Apply apply) {
    Dense p;
    p.n3 = n3;
    p.a.assign(std::size_t(n3) * n3, 0.0);
    std::vector<double> e(std::size_t(n3), 0.0), z(std::size_t(n3), 0.0);
    for (int j = 0; j < n3; ++j) {
        e[std::size_t(j)] = 1.0;
        apply(z.data(), e.data());
        e[std::size_t(j)] = 0.0;
        for (int i = 0; i < n3; ++i) p.at(i, j) = z[std::size_t(i)];
    }
    return p;
}

// Symmetric (to rounding against its largest entry) and positive definite
// (its dense Cholesky factorisation has positive pivots throughout).
void expect_symmetric_positive_definite(const Dense& p) {
    double largest = max_abs(p.a), asym = 0.0;
    for (int i = 0; i < p.n3; ++i)
        for (int j = 0; j < i; ++j) asym = std::max(asym, std::abs(p.at(i, j) - p.at(j, i)));
    EXPECT_LT(asym, 1e-12 * largest);
    Dense c = p;
    for (int k = 0; k < c.n3; ++k) {
        double piv = c.at(k, k);
        for (int t = 0; t < k; ++t) piv -= c.at(k, t) * c.at(k, t);
        ASSERT_GT(piv, 0.0) << "pivot " << k;
        piv = std::sqrt(piv);
        c.at(k, k) = piv;
        for (int i = k + 1; i < c.n3; ++i) {
            double v = 0.5 * (c.at(i, k) + c.at(k, i));
            for (int t = 0; t < k; ++t) v -= c.at(i, t) * c.at(k, t);
            c.at(i, k) = v / piv;
        }
    }
}

struct SweepCase {
    const char* name;
    int nx, ny;
    std::uint32_t options;  // 0x20 double factor, 0x02 two blocks
    bool two_blocks;
    sparse::Precond2aSweep sweep;
};

// Precond_2a on a whole-system vector against the same sweep written
// densely: the corner part through the corner sweep (for the direct
// structure, checked against K11^-1 itself), the midside part through the
// dense k22 diagonal blocks, joined as the sweep says; and symmetric positive
// definite, as the conjugate-gradient loops need it.
TEST_F(Precond2aTest, TheSweepIsTheDenseOne) {
    using S = sparse::Precond2aSweep;
    const SweepCase cases[] = {
        {"direct structure, side by side", 5, 4, 0x20, false, S::kSideBySide},
        {"direct structure, symmetric Gauss-Seidel", 5, 4, 0x20, false, S::kSymmetricGaussSeidel},
        {"two blocks, side by side", 12, 5, 0x22, true, S::kSideBySide},
        {"two blocks, symmetric Gauss-Seidel", 12, 5, 0x22, true, S::kSymmetricGaussSeidel},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state("precond_2a");
        const Factored f = factored_system(c.nx, c.ny, c.options);
        ASSERT_EQ(g_sparse.b1.n > 0, c.two_blocks);
        const int m1 = 3 * f.n1, m = 3 * (f.n1 + f.n2);

        // The corner sweep, as a dense matrix C: K11^-1 for the direct
        // structure; a symmetric positive definite sweep for two blocks.
        sparse::CornerSweep corner;
        const Dense cd = dense_of(m1, [&](double* z, const double* r) { corner.apply(z, r); });
        if (!c.two_blocks) {
            const Dense k11 = dense_part(f.d, 0, m1);
            const std::vector<double> cr = dense_mul(cd, std::vector<double>(std::size_t(m1), 1.0));
            const std::vector<double> want = dense_solve(k11, std::vector<double>(std::size_t(m1), 1.0));
            std::vector<double> diff(cr.size());
            for (std::size_t k = 0; k < cr.size(); ++k) diff[k] = cr[k] - want[k];
            EXPECT_LT(max_abs(diff), 1e-10 * max_abs(want));
        }
        expect_symmetric_positive_definite(cd);

        sparse::Precond2a p(c.sweep);
        ASSERT_TRUE(p.set_up());
        const std::vector<float> rf = random_rhs(m, 17);
        const std::vector<double> r(rf.begin(), rf.end());
        std::vector<double> z(std::size_t(m), 0.0);
        p.apply(z.data(), r.data());

        // The same sweep densely: z1 = C r1, z2 = D^-1 (r2 - K21 z1), then
        // (Gauss-Seidel) z1 = C (r1 - K12 z2).
        const std::vector<double> r1(r.begin(), r.begin() + m1), r2(r.begin() + m1, r.end());
        std::vector<double> z1 = dense_mul(cd, r1);
        std::vector<double> rhs2 = r2;
        if (c.sweep == S::kSymmetricGaussSeidel) {
            const std::vector<double> k21z1 = dense_rect_mul(f.d, m1, m, 0, m1, z1);
            for (std::size_t k = 0; k < rhs2.size(); ++k) rhs2[k] -= k21z1[k];
        }
        const std::vector<double> z2 = dense_block_diagonal_solve(f.d, f.n1, rhs2);
        if (c.sweep == S::kSymmetricGaussSeidel) {
            std::vector<double> rhs1 = r1;
            const std::vector<double> k12z2 = dense_rect_mul(f.d, 0, m1, m1, m, z2);
            for (std::size_t k = 0; k < rhs1.size(); ++k) rhs1[k] -= k12z2[k];
            z1 = dense_mul(cd, rhs1);
        }
        std::vector<double> want(z1);
        want.insert(want.end(), z2.begin(), z2.end());
        std::vector<double> diff(want.size());
        for (std::size_t k = 0; k < want.size(); ++k) diff[k] = z[k] - want[k];
        EXPECT_LT(max_abs(diff), 1e-10 * max_abs(want));

        expect_symmetric_positive_definite(dense_of(m, [&](double* zz, const double* rr) { p.apply(zz, rr); }));
        sparse::solver_release();
    }
}

// A k22 diagonal block that is not positive definite has no factor: the
// preconditioner says so instead of dividing by it.
TEST_F(Precond2aTest, AMidsideBlockWithoutAFactorLeavesItUnset) {
    fresh_state("precond_2a_unset");
    const Factored f = factored_system(5, 4, 0x20);
    ASSERT_GT(f.n2, 2);
    // The second midside block's yy entry below its xy coupling's square.
    g_sparse.k22.diag[6 * 1 + 3] = -1.0;
    sparse::MidsideBlocks blocks;
    EXPECT_FALSE(blocks.factor());
    for (auto sweep : {sparse::Precond2aSweep::kSideBySide, sparse::Precond2aSweep::kSymmetricGaussSeidel}) {
        sparse::Precond2a p(sweep);
        EXPECT_FALSE(p.set_up());
    }
    sparse::solver_release();
}

struct WindowCase {
    const char* name;
    int steps;
    double share;
    std::vector<double> gains;
    int settles_at;  // 1-based step, 0: never
};

// The loop stops at the first step whose window is full and whose window's
// gains are within the share of all gains.
TEST(EnergyWindow, SettlesWhenTheLastStepsAddLittle) {
    std::vector<double> halving;
    for (int k = 0; k < 14; ++k) halving.push_back(std::ldexp(1.0, -k));
    const WindowCase cases[] = {
        // Gains 2^-(k-1): the last three add 7 x 2^-(k-1) against about 2,
        // within 1e-2 from step 10 on (7/512 against 0.01998; 7/256 before).
        {"halving gains, window of 3", 3, 1e-2, halving, 10},
        // A gain leaves the window only when `steps` later ones have come.
        {"the first gain stays for five steps", 5, 1e-3, {1, 0, 0, 0, 0, 0}, 6},
        {"a window not yet full never settles", 5, 1e-3, {1, 0, 0, 0}, 0},
        // Steps that gain nothing (a start that is the solution) settle once
        // the window is full, not before.
        {"no gains settle when the window is full", 3, 1e-3, {0, 0, 0, 0}, 3},
        // No window is one step wide.
        {"a window of no steps is one step", 0, 1e-3, {1, 1e-4}, 2},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        sparse::EnergyWindow w(c.steps, c.share);
        int at = 0;
        for (std::size_t k = 0; k < c.gains.size() && at == 0; ++k)
            if (w.settled(c.gains[k])) at = int(k) + 1;
        EXPECT_EQ(at, c.settles_at);
    }
}

}  // namespace
