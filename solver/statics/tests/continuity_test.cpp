// Rotation continuity: the penalised direct factor, the I + C C^T factor and
// the projection keep the solution on the constraints Chat x = g, in first-
// and second-order runs (the latter through the whole-system iteration, with
// midside constraint terms); checked against a dense saddle-point solution.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/tests/system_fixture.h"
#include "solver/statics/solve.h"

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

// Shared corner nodes first_shared .. nc-1 of a grid whose first nc nodes are
// corners; shared node i owns the rotation pseudo-node nc + i. Adds to the
// adjacency the couplings the continuity graph gives (pseudo-node with its
// node and the node's corner neighbours, those corners with each other,
// consecutive pseudo-nodes) and sets the counts.
struct Continuity {
    int nc, ns, first_shared;
    std::vector<std::vector<int>> constrained;  // corner columns of each row
};

Continuity add_continuity_couplings(Adjacency& a, int nc, int first_shared) {
    Continuity c{nc, nc - first_shared, first_shared, {}};
    c.constrained.resize(c.ns);
    for (int i = 0; i < c.ns; ++i) {
        int v = first_shared + i;
        c.constrained[i].push_back(v);
        for (int w : a[v])
            if (w < nc) c.constrained[i].push_back(w);
        std::sort(c.constrained[i].begin(), c.constrained[i].end());
    }
    for (int i = 0; i < c.ns; ++i)
        for (int p : c.constrained[i]) {
            connect(a, nc + i, p);
            for (int q : c.constrained[i]) connect(a, p, q);
        }
    for (int i = 0; i + 1 < c.ns; ++i) connect(a, nc + i, nc + i + 1);
    return c;
}

// Fills a constraint row matrix with random blocks on the given columns.
void fill_rows(sparse::CouplingMatrixD& rc, const std::vector<std::vector<int>>& columns, std::mt19937& gen) {
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    rc.n = static_cast<std::int32_t>(columns.size());
    rc.row_start.assign(1, 0);
    for (const auto& row : columns) {
        for (int c : row) {
            rc.col_index.push_back(c);
            for (int t = 0; t < 9; ++t) rc.blocks.push_back(u(gen));
        }
        rc.row_start.push_back(static_cast<std::int32_t>(rc.col_index.size()));
    }
    rc.n_adj = static_cast<std::int32_t>(rc.col_index.size());
}

// cct11 graph, its order and symbolic factor, parked as the set-up leaves them,
// with g as its right-hand side (the load case's values).
void park_cct11(const std::vector<float>& g) {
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
}

// Chat x over all n nodes: pseudo-node rows nc + i, rc11 columns are nodes,
// rc12 columns are midside indexes counted from node n1.
std::vector<std::vector<double>> constraint_rows(const Continuity& c, int n, int n1) {
    const sparse::CouplingMatrixD& rc = g_sparse.rc11;
    const sparse::CouplingMatrixD& rm = g_sparse.rc12;
    std::vector<std::vector<double>> rows(3 * c.ns, std::vector<double>(3 * n, 0.0));
    for (int i = 0; i < c.ns; ++i)
        for (int p = 0; p < 3; ++p) {
            std::vector<double>& row = rows[3 * i + p];
            row[3 * (c.nc + i) + p] = 1.0;
            for (int e = rc.row_start[i]; e < rc.row_start[i + 1]; ++e)
                for (int q = 0; q < 3; ++q) row[3 * rc.col_index[e] + q] += rc.blocks[9 * e + 3 * p + q];
            if (rm.n > i)
                for (int e = rm.row_start[i]; e < rm.row_start[i + 1]; ++e)
                    for (int q = 0; q < 3; ++q) row[3 * (n1 + rm.col_index[e]) + q] += rm.blocks[9 * e + 3 * p + q];
        }
    return rows;
}

// Solves [K Chat^T; Chat 0] [x; l] = [b; g] densely; compares x and checks Chat x = g.
void expect_saddle_point_solution(const Dense& d, const std::vector<std::vector<double>>& chat,
                                  const std::vector<float>& b, const std::vector<float>& g,
                                  const std::vector<double>& x, double rel_tol) {
    const int n3 = d.n3, nc3 = static_cast<int>(chat.size()), m = n3 + nc3;
    std::vector<std::vector<double>> kkt(m, std::vector<double>(m, 0.0));
    for (int i = 0; i < n3; ++i)
        for (int j = 0; j < n3; ++j) kkt[i][j] = d.at(i, j);
    for (int r = 0; r < nc3; ++r)
        for (int j = 0; j < n3; ++j) kkt[n3 + r][j] = kkt[j][n3 + r] = chat[r][j];
    std::vector<double> rhs(m, 0.0);
    for (int i = 0; i < n3; ++i) rhs[i] = b[i];
    for (int r = 0; r < nc3; ++r) rhs[n3 + r] = g[r];
    std::vector<double> ref = dense_lu_solve(kkt, rhs);
    double err = 0.0, refn = 0.0;
    for (int i = 0; i < n3; ++i) {
        err = std::max(err, std::abs(x[i] - ref[i]));
        refn = std::max(refn, std::abs(ref[i]));
    }
    EXPECT_LT(err, rel_tol * refn);
    for (int r = 0; r < nc3; ++r) {
        double v = 0.0;
        for (int j = 0; j < n3; ++j) v += chat[r][j] * x[j];
        EXPECT_NEAR(v, g[r], 1e-6) << "constraint row " << r;
    }
}

TEST(RotationContinuity, SolutionSatisfiesTheConstraintsAndMatchesTheSaddlePoint) {
    fresh_state("cont");
    // Corner nodes 0..15 on a 4x4 grid; nodes 12..15 are shared (first shared
    // 12), their rotation pseudo-nodes are k11 rows 16..19.
    const int nc = 16, first_shared = 12, n = nc + 4;
    Adjacency a = grid_graph(4, 4, 1, false);
    a.resize(n);
    Continuity c = add_continuity_couplings(a, nc, first_shared);
    g_sparse.corner_count = nc;
    g_sparse.first_shared = first_shared;
    g_sparse.shared_count = c.ns;
    g_sparse.continuity = true;

    // Constraint rows: shared node i couples to itself and its grid neighbours.
    std::mt19937 gen(3);
    fill_rows(g_sparse.rc11, c.constrained, gen);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<float> g(3 * c.ns);
    for (float& x : g) x = static_cast<float>(u(gen));
    park_cct11(g);

    setup_first_order(a, 0x02);  // iterative asked for, impossible with continuity
    g_sparse.corner_count = nc;
    EXPECT_EQ(g_sparse.variants[1].unusable, 1);
    EXPECT_FALSE(sparse::sparse_is_iterative());
    Dense d = fill_k11(a, SystemValues{Values::kRandom, 0.5, 2});
    std::vector<float> b = random_rhs(3 * n, 4);
    g_sparse.k11.rhs.assign(b.begin(), b.end());
    std::vector<double> x(3 * n, 0.0);
    statics::solve_equations(x.data());

    // Reference: [K Chat^T; Chat 0] [x; l] = [b; g], Chat = [I on pseudo-node | C on corners].
    expect_saddle_point_solution(d, constraint_rows(c, n, n), b, g, x, 1e-4);
    frame::tmp_close_delete();
}

TEST(RotationContinuity, SecondOrderTakesTheWholeSystemPathAndKeepsTheConstraints) {
    fresh_state("cont2");
    // Corners 0..15 of a 4x4 grid (12..15 shared, pseudo-nodes 16..19, so the
    // corner block has 20 rows), then one midside node per grid edge. Each
    // constraint row also reaches the midsides of the edges at its node (rc12).
    const int nc = 16, first_shared = 12, n1 = nc + 4;
    int corners = 0;
    Adjacency m = grid_with_midsides(4, 4, corners);
    const int n = static_cast<int>(m.size()) + 4;
    Adjacency a(n);
    auto node = [&](int v) { return v < nc ? v : v + 4; };
    for (int v = 0; v < static_cast<int>(m.size()); ++v)
        for (int w : m[v]) connect(a, node(v), node(w));
    Continuity c = add_continuity_couplings(a, nc, first_shared);
    std::vector<std::vector<int>> midsides(c.ns);
    for (int i = 0; i < c.ns; ++i)
        for (int w : a[first_shared + i])
            if (w >= n1) midsides[i].push_back(w - n1);
    g_sparse.corner_count = nc;
    g_sparse.first_shared = first_shared;
    g_sparse.shared_count = c.ns;
    g_sparse.continuity = true;
    std::mt19937 gen(5);
    fill_rows(g_sparse.rc11, c.constrained, gen);
    fill_rows(g_sparse.rc12, midsides, gen);
    ASSERT_GT(g_sparse.rc12.n_adj, 0);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<float> g(3 * c.ns);
    for (float& x : g) x = static_cast<float>(u(gen));
    park_cct11(g);

    setup_second_order(a, n1, 0);
    g_sparse.corner_count = nc;
    EXPECT_EQ(g_sparse.variants[1].unusable, 1);
    EXPECT_FALSE(sparse::sparse_is_iterative());
    Dense d = fill_system(a, n1, SystemValues{Values::kRandom, 0.5, 8});
    std::vector<float> b = random_rhs(3 * n, 6);
    g_sparse.k11.rhs.assign(b.begin(), b.begin() + 3 * n1);
    g_sparse.k22.rhs.assign(b.begin() + 3 * n1, b.end());
    std::vector<double> x(3 * n, 0.0);
    statics::solve_equations(x.data());

    // The whole-system loop stops at a 1e-3 relative residual; the projection
    // keeps every iterate on Chat x = g, midside terms included.
    expect_saddle_point_solution(d, constraint_rows(c, n, n1), b, g, x, 1e-2);
    frame::tmp_close_delete();
}

}  // namespace
