// Rotation continuity: the penalised direct factor, the I + C C^T factor and
// the projection keep the solution on the constraints Chat x = g; checked
// against a dense solution of the constrained (saddle-point) system.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/solve.h"
#include "solver/sparse/tests/system_fixture.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

// Dense Gaussian elimination with partial pivoting (for the indefinite system).
std::vector<double> dense_lu_solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
        std::swap(a[k], a[p]);
        std::swap(b[k], b[p]);
        for (int i = k + 1; i < n; ++i) {
            double f = a[i][k] / a[k][k];
            for (int j = k; j < n; ++j) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        for (int j = i + 1; j < n; ++j) b[i] -= a[i][j] * b[j];
        b[i] /= a[i][i];
    }
    return b;
}

TEST(RotationContinuity, SolutionSatisfiesTheConstraintsAndMatchesTheSaddlePoint) {
    fresh_state("cont");
    // Corner nodes 0..15 on a 4x4 grid; nodes 12..15 are shared (first shared
    // 12), their rotation pseudo-nodes are k11 rows 16..19.
    const int nc = 16, ns = 4, first_shared = 12, n = nc + ns;
    Adjacency a = grid_graph(4, 4, 1, false);
    a.resize(n);
    // As the continuity graph couples them: the pseudo-node with its node and
    // the node's neighbours, and those corner nodes with each other.
    std::vector<std::vector<int>> constrained(ns);
    for (int i = 0; i < ns; ++i) {
        int v = first_shared + i;
        constrained[i].push_back(v);
        for (int w : a[v])
            if (w < nc) constrained[i].push_back(w);
        std::sort(constrained[i].begin(), constrained[i].end());
    }
    for (int i = 0; i < ns; ++i)
        for (int p : constrained[i]) {
            connect(a, nc + i, p);
            for (int q : constrained[i]) connect(a, p, q);
        }
    for (int i = 0; i + 1 < ns; ++i) connect(a, nc + i, nc + i + 1);
    g_sparse.corner_count = nc;
    g_sparse.first_shared = first_shared;
    g_sparse.shared_count = ns;
    g_sparse.continuity = true;

    // Constraint rows: shared node i couples to itself and its grid neighbours.
    sparse::CouplingMatrixD& rc = g_sparse.rc11;
    rc.n = ns;
    rc.row_start.push_back(0);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (int i = 0; i < ns; ++i) {
        for (int c : constrained[i]) {
            rc.col_index.push_back(c);
            for (int t = 0; t < 9; ++t) rc.blocks.push_back(u(gen));
        }
        rc.row_start.push_back(static_cast<std::int32_t>(rc.col_index.size()));
    }
    rc.n_adj = static_cast<std::int32_t>(rc.col_index.size());
    std::vector<float> g(3 * ns);
    for (float& x : g) x = static_cast<float>(u(gen));

    // cct11 graph, its order and symbolic factor, parked as the set-up leaves them,
    // with g as its right-hand side (the load case's values).
    sparse::graph_build_cct11(g_sparse.cct11);
    sparse::sparse_order_cct11(g_sparse.cct_factor, g_sparse.cct11_order, g_sparse.cct11);
    sparse::graph_keep_upper(g_sparse.cct11);
    sparse::shrink_array(g_sparse.cct11.col_index, std::size_t(g_sparse.cct11.n_adj));
    sparse::blockmat_swap_out_graph(g_sparse.cct11);
    sparse::factor_swap_out_structure(g_sparse.cct_factor);
    sparse::factor_free(g_sparse.cct_factor);
    sparse::blockmat_alloc_values(g_sparse.cct11);
    std::copy(g.begin(), g.end(), g_sparse.cct11.rhs.begin());
    sparse::blockmat_swap_out_values(g_sparse.cct11);
    sparse::blockmat_free(g_sparse.cct11);

    setup_first_order(a, 0x02);  // iterative asked for, impossible with continuity
    g_sparse.corner_count = nc;
    EXPECT_EQ(g_sparse.variants[1].unusable, 1);
    EXPECT_FALSE(sparse::sparse_is_iterative());
    Dense d = fill_k11(a, SystemValues{Values::kRandom, 0.5, 2});
    std::vector<float> b = random_rhs(3 * n, 4);
    g_sparse.k11.rhs.assign(b.begin(), b.end());
    std::vector<double> x(3 * n, 0.0);
    sparse::solve_equations(x.data());

    // Reference: [K Chat^T; Chat 0] [x; l] = [b; g], Chat = [I on pseudo-node | C on corners].
    const int m = 3 * n + 3 * ns;
    std::vector<std::vector<double>> kkt(m, std::vector<double>(m, 0.0));
    for (int i = 0; i < 3 * n; ++i)
        for (int j = 0; j < 3 * n; ++j) kkt[i][j] = d.at(i, j);
    for (int i = 0; i < ns; ++i) {
        for (int p = 0; p < 3; ++p) {
            int row = 3 * n + 3 * i + p;
            int col = 3 * (nc + i) + p;
            kkt[row][col] = kkt[col][row] = 1.0;
        }
        for (int e = rc.row_start[i]; e < rc.row_start[i + 1]; ++e)
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    int row = 3 * n + 3 * i + p;
                    int col = 3 * rc.col_index[e] + q;
                    kkt[row][col] = kkt[col][row] = rc.blocks[9 * e + 3 * p + q];
                }
    }
    std::vector<double> rhs(m, 0.0);
    for (int i = 0; i < 3 * n; ++i) rhs[i] = b[i];
    for (int i = 0; i < 3 * ns; ++i) rhs[3 * n + i] = g[i];
    std::vector<double> ref = dense_lu_solve(kkt, rhs);

    double err = 0.0, refn = 0.0;
    for (int i = 0; i < 3 * n; ++i) {
        err = std::max(err, std::abs(x[i] - ref[i]));
        refn = std::max(refn, std::abs(ref[i]));
    }
    EXPECT_LT(err, 1e-4 * refn);
    // Chat x = g
    for (int i = 0; i < ns; ++i)
        for (int p = 0; p < 3; ++p) {
            double v = x[3 * (nc + i) + p];
            for (int e = rc.row_start[i]; e < rc.row_start[i + 1]; ++e)
                for (int q = 0; q < 3; ++q) v += rc.blocks[9 * e + 3 * p + q] * x[3 * rc.col_index[e] + q];
            EXPECT_NEAR(v, g[3 * i + p], 1e-6);
        }
    frame::tmp_close_delete();
}

}  // namespace
