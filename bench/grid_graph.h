// The node graph of a structured n x n x n mesh of 8-node hexahedra, which the
// sparse benchmarks order, fill and factorise.
#pragma once

#include <cstdint>

#include "solver/sparse/containers.h"

namespace bench {

// Full symmetric node graph of the mesh's (n + 1)^3 nodes: each node joined
// to the up to 26 nodes of the elements around it.
inline sparse::AdjacencyGraph hex_grid_graph(int n) {
    const int m = n + 1;
    sparse::AdjacencyGraph g;
    g.n = m * m * m;
    g.row_start.reserve(std::size_t(g.n) + 1);
    g.row_start.push_back(0);
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                for (int dk = -1; dk <= 1; ++dk)
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di) {
                            if (!di && !dj && !dk) continue;
                            const int x = i + di, y = j + dj, z = k + dk;
                            if (x < 0 || y < 0 || z < 0 || x >= m || y >= m || z >= m) continue;
                            g.col_index.push_back((z * m + y) * m + x);
                        }
                g.row_start.push_back(static_cast<std::int32_t>(g.col_index.size()));
            }
    g.n_adj = static_cast<std::int32_t>(g.col_index.size());
    return g;
}

}  // namespace bench
