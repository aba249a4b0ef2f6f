// Builds test systems in the solver's process-wide state: a symmetric positive
// definite 3x3-block matrix on a given graph (diagonally dominant random
// blocks, or a structured Laplacian-like stencil), a right-hand side, and an
// independent dense reference (product and Cholesky solve) to check against.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/state.h"
#include "solver/sparse/tests/graph_fixtures.h"
#include "solver/sparse/variants.h"

namespace sparse_test {

// Dense symmetric matrix of 3n x 3n in double, built alongside the sparse one.
struct Dense {
    int n3 = 0;
    std::vector<double> a;
    double& at(int i, int j) { return a[std::size_t(i) * n3 + j]; }
    double at(int i, int j) const { return a[std::size_t(i) * n3 + j]; }
};

inline std::vector<double> dense_mul(const Dense& d, const std::vector<double>& x) {
    std::vector<double> y(d.n3, 0.0);
    for (int i = 0; i < d.n3; ++i)
        for (int j = 0; j < d.n3; ++j) y[i] += d.at(i, j) * x[j];
    return y;
}

// Plain dense Cholesky solve, independent of the sparse code.
inline std::vector<double> dense_solve(Dense d, std::vector<double> b) {
    int n = d.n3;
    for (int k = 0; k < n; ++k) {
        double p = d.at(k, k);
        for (int t = 0; t < k; ++t) p -= d.at(k, t) * d.at(k, t);
        p = std::sqrt(p);
        d.at(k, k) = p;
        for (int i = k + 1; i < n; ++i) {
            double v = d.at(i, k);
            for (int t = 0; t < k; ++t) v -= d.at(i, t) * d.at(k, t);
            d.at(i, k) = v / p;
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int t = 0; t < i; ++t) b[i] -= d.at(i, t) * b[t];
        b[i] /= d.at(i, i);
    }
    for (int i = n - 1; i >= 0; --i) {
        for (int t = i + 1; t < n; ++t) b[i] -= d.at(t, i) * b[t];
        b[i] /= d.at(i, i);
    }
    return b;
}

enum class Values { kRandom, kLaplacian };

// Off-diagonal block of the pair (r, c), r < c, and the diagonal of every node:
// random blocks scaled to 0.3 with a diagonal that dominates the row sums, or
// -I couplings with a diagonal of (degree + shift) I.
struct SystemValues {
    Values kind = Values::kRandom;
    double shift = 0.5;
    unsigned seed = 7;
};

inline double block_value(const SystemValues& v, int r, int c, int p, int q) {
    if (v.kind == Values::kLaplacian) return p == q ? -1.0 : 0.0;
    std::mt19937 gen(v.seed * 1000003u + unsigned(r) * 7919u + unsigned(c) * 104729u + unsigned(p * 3 + q));
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    return u(gen);
}

// Fills k11 (graph already cut to the upper triangle, rows ascending) over the
// first n1 nodes of the adjacency and, for the nodes from n1 on (midside
// nodes), builds and fills k12 and k22; the dense reference covers all nodes.
inline Dense fill_system(const Adjacency& a, int n1, const SystemValues& v) {
    sparse::SparseState& s = sparse::g_sparse;
    sparse::BlockMatrixD& k = s.k11;
    const int n = static_cast<int>(a.size());
    const int n2 = n - n1;
    sparse::blockmat_alloc_values(k);
    Dense d;
    d.n3 = 3 * n;
    d.a.assign(std::size_t(d.n3) * d.n3, 0.0);
    std::vector<double> rowsum(3 * std::size_t(n), 0.0);
    auto put = [&](int r, int c, int p, int q, double val) {
        d.at(3 * r + p, 3 * c + q) = val;
        d.at(3 * c + q, 3 * r + p) = val;
        rowsum[3 * r + p] += std::abs(val);
        rowsum[3 * c + q] += std::abs(val);
    };
    for (int r = 0; r < n1; ++r)
        for (int e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            int c = k.col_index[e];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    double val = block_value(v, r, c, p, q);
                    k.offdiag[9 * std::size_t(e) + 3 * p + q] = val;
                    put(r, c, p, q, val);
                }
        }
    if (n2 > 0) {
        sparse::coupling_init(s.k12);
        sparse::blockmat_init(s.k22);
        s.k12.n = n1;
        s.k12.row_start.push_back(0);
        for (int r = 0; r < n1; ++r) {
            for (int m : a[r])
                if (m >= n1) s.k12.col_index.push_back(m - n1);
            s.k12.row_start.push_back(static_cast<std::int32_t>(s.k12.col_index.size()));
        }
        s.k12.n_adj = static_cast<std::int32_t>(s.k12.col_index.size());
        s.k22.n = n2;
        s.k22.row_start.push_back(0);
        for (int m = n1; m < n; ++m) {
            for (int q : a[m])
                if (q > m) s.k22.col_index.push_back(q - n1);
            s.k22.row_start.push_back(static_cast<std::int32_t>(s.k22.col_index.size()));
        }
        s.k22.n_adj = static_cast<std::int32_t>(s.k22.col_index.size());
        sparse::coupling_alloc_values(s.k12);
        sparse::blockmat_alloc_values(s.k22);
        for (int r = 0; r < n1; ++r)
            for (int e = s.k12.row_start[r]; e < s.k12.row_start[r + 1]; ++e) {
                int c = n1 + s.k12.col_index[e];
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) {
                        float val = static_cast<float>(block_value(v, r, c, p, q));
                        s.k12.blocks[9 * std::size_t(e) + 3 * p + q] = val;
                        put(r, c, p, q, val);
                    }
            }
        for (int m = 0; m < n2; ++m)
            for (int e = s.k22.row_start[m]; e < s.k22.row_start[m + 1]; ++e) {
                int c = n1 + s.k22.col_index[e];
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) {
                        float val = static_cast<float>(block_value(v, n1 + m, c, p, q));
                        s.k22.offdiag[9 * std::size_t(e) + 3 * p + q] = val;
                        put(n1 + m, c, p, q, val);
                    }
            }
        s.midside_count = n2;
    }
    s.system_node_count = n;
    for (int r = 0; r < n; ++r) {
        double diag[6];
        if (v.kind == Values::kLaplacian) {
            double deg = double(a[r].size()) + v.shift;
            double t[6] = {deg, 0, 0, deg, 0, deg};
            std::copy(t, t + 6, diag);
        } else {
            double m = std::max({rowsum[3 * r], rowsum[3 * r + 1], rowsum[3 * r + 2]}) + v.shift;
            double t[6] = {m + 0.2, 0.1, -0.05, m + 0.1, 0.07, m + 0.3};
            std::copy(t, t + 6, diag);
        }
        static const int kRow[6] = {0, 0, 0, 1, 1, 2};
        static const int kCol[6] = {0, 1, 2, 1, 2, 2};
        for (int t = 0; t < 6; ++t) {
            if (r < n1) {
                k.diag[6 * std::size_t(r) + t] = diag[t];
            } else {
                float f = static_cast<float>(diag[t]);
                s.k22.diag[6 * std::size_t(r - n1) + t] = f;
                diag[t] = f;
            }
            d.at(3 * r + kRow[t], 3 * r + kCol[t]) = diag[t];
            d.at(3 * r + kCol[t], 3 * r + kRow[t]) = diag[t];
        }
    }
    return d;
}

inline Dense fill_k11(const Adjacency& a, const SystemValues& v) {
    return fill_system(a, static_cast<int>(a.size()), v);
}

inline std::vector<float> random_rhs(int n3, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> b(n3);
    for (float& x : b) x = u(gen);
    return b;
}

// Relative residual |b - K x| / |b| with the dense reference.
inline double relative_residual(const Dense& d, const std::vector<double>& x, const std::vector<float>& b) {
    std::vector<double> y = dense_mul(d, x);
    double rn = 0.0, bn = 0.0;
    for (int i = 0; i < d.n3; ++i) {
        rn += (b[i] - y[i]) * (b[i] - y[i]);
        bn += double(b[i]) * b[i];
    }
    return std::sqrt(rn / bn);
}

// Resets the solver state and opens a fresh temporary file for one test.
inline void fresh_state(const char* name) {
    sparse::g_sparse = sparse::SparseState();
    std::string p = std::string(::testing::TempDir()) + name + "_" + std::to_string(::getpid());
    frame::tmp_create(p.c_str());
}

// k11 graph from the adjacency, variants built and the method chosen, graph
// cut to the upper triangle: the state a load case starts from.
inline void setup_first_order(const Adjacency& a, std::uint32_t options) {
    sparse::SparseState& s = sparse::g_sparse;
    s.options = options;
    s.corner_count = static_cast<std::int32_t>(a.size());
    static_cast<sparse::AdjacencyGraph&>(s.k11) = to_graph(a);
    s.system_node_count = s.k11.n;
    sparse::sparse_build_variants();
    sparse::sparse_choose_method();
    sparse::graph_keep_upper(s.k11);
}

}  // namespace sparse_test

namespace sparse_test {

// Corners of an nx x ny grid (first) and one midside node per grid edge
// (after them), each midside coupled to its edge's corners and to the
// midsides of the edges that share a corner with it.
inline Adjacency grid_with_midsides(int nx, int ny, int& corners) {
    Adjacency c = grid_graph(nx, ny, 1, false);
    corners = static_cast<int>(c.size());
    std::vector<std::pair<int, int>> edges;
    for (int u = 0; u < corners; ++u)
        for (int v : c[u])
            if (v > u) edges.push_back({u, v});
    Adjacency a = c;
    a.resize(corners + edges.size());
    std::vector<std::vector<int>> at(corners);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        int m = corners + static_cast<int>(e);
        connect(a, m, edges[e].first);
        connect(a, m, edges[e].second);
        at[edges[e].first].push_back(m);
        at[edges[e].second].push_back(m);
    }
    for (const auto& list : at)
        for (int p : list)
            for (int q : list) connect(a, p, q);
    return a;
}

// Second-order state: k11 graph over the first n1 nodes, variants, method, cut.
inline void setup_second_order(const Adjacency& a, int n1, std::uint32_t options) {
    sparse::SparseState& s = sparse::g_sparse;
    s.options = options;
    s.order = 2;
    s.corner_count = n1;
    Adjacency corners(n1);
    for (int r = 0; r < n1; ++r)
        for (int c : a[r])
            if (c < n1) corners[r].insert(c);
    static_cast<sparse::AdjacencyGraph&>(s.k11) = to_graph(corners);
    s.k22.n = static_cast<std::int32_t>(a.size()) - n1;
    sparse::sparse_build_variants();
    sparse::sparse_choose_method();
    sparse::graph_keep_upper(s.k11);
}

}  // namespace sparse_test
