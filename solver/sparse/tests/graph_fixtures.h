// Small graphs for the sparse tests: paths, 2-D and 3-D grids, disconnected
// pieces, and an independent symbolic factorisation by the elimination game.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "solver/sparse/containers.h"

namespace sparse_test {

using Adjacency = std::vector<std::set<std::int32_t>>;

inline void connect(Adjacency& a, int u, int v) {
    if (u == v) return;
    a[u].insert(v);
    a[v].insert(u);
}

inline Adjacency path_graph(int n) {
    Adjacency a(n);
    for (int i = 0; i + 1 < n; ++i) connect(a, i, i + 1);
    return a;
}

// Nodes of an nx x ny x nz lattice; with `full` every node couples to all 26
// neighbours (hexahedral element stencil), else to its 6 face neighbours.
inline Adjacency grid_graph(int nx, int ny, int nz, bool full) {
    Adjacency a(nx * ny * nz);
    auto id = [&](int i, int j, int k) { return (k * ny + j) * nx + i; };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (int dk = -1; dk <= 1; ++dk)
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di) {
                            int d = (di != 0) + (dj != 0) + (dk != 0);
                            if (d == 0 || (!full && d != 1)) continue;
                            int x = i + di, y = j + dj, z = k + dk;
                            if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
                            connect(a, id(i, j, k), id(x, y, z));
                        }
    return a;
}

inline Adjacency disjoint_union(const Adjacency& a, const Adjacency& b) {
    Adjacency c = a;
    int off = static_cast<int>(a.size());
    for (const auto& row : b) {
        std::set<std::int32_t> r;
        for (int v : row) r.insert(v + off);
        c.push_back(r);
    }
    return c;
}

// Full symmetric graph (both triangles, no diagonal), rows ascending, in the given base.
inline sparse::AdjacencyGraph to_graph(const Adjacency& a, int base = 0) {
    sparse::AdjacencyGraph g;
    g.n = static_cast<std::int32_t>(a.size());
    g.row_start.push_back(base);
    for (const auto& row : a) {
        for (int v : row) g.col_index.push_back(v + base);
        g.row_start.push_back(static_cast<std::int32_t>(g.col_index.size()) + base);
    }
    g.n_adj = static_cast<std::int32_t>(g.col_index.size());
    return g;
}

// Row structure of the Cholesky factor for the order (position -> node), by
// eliminating positions one after the other: column k lists the positions > k
// that are coupled to k once positions 0..k-1 are eliminated.
inline std::vector<std::set<std::int32_t>> elimination_game(const Adjacency& a,
                                                            const std::vector<std::int32_t>& order) {
    int n = static_cast<int>(a.size());
    std::vector<std::int32_t> pos(n);
    for (int p = 0; p < n; ++p) pos[order[p]] = p;
    std::vector<std::set<std::int32_t>> h(n);
    for (int v = 0; v < n; ++v)
        for (int w : a[v]) h[pos[v]].insert(pos[w]);
    std::vector<std::set<std::int32_t>> cols(n);
    for (int k = 0; k < n; ++k) {
        for (int w : h[k])
            if (w > k) cols[k].insert(w);
        for (int u : cols[k])
            for (int w : cols[k])
                if (u != w) h[u].insert(w);
    }
    return cols;
}

inline bool is_permutation_of_n(const std::vector<std::int32_t>& order) {
    std::vector<bool> seen(order.size(), false);
    for (std::int32_t v : order) {
        if (v < 0 || v >= static_cast<std::int32_t>(order.size()) || seen[v]) return false;
        seen[v] = true;
    }
    return true;
}

}  // namespace sparse_test
