// Connected pieces of a graph, joined edge by edge: union by the smaller
// root, paths halved on the way up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "solver/frame/loader_util.h"

namespace sparse {

struct UnionFind {
    std::vector<std::int32_t> parent;
    explicit UnionFind(std::int32_t n) {
        frame::guarded_assign(parent, static_cast<std::size_t>(n), 0);
        std::iota(parent.begin(), parent.end(), 0);
    }
    std::int32_t find(std::int32_t a) {
        while (parent[static_cast<std::size_t>(a)] != a) {
            const std::int32_t up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
            parent[static_cast<std::size_t>(a)] = up;
            a = up;
        }
        return a;
    }
    void join(std::int32_t a, std::int32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    }
    // The piece of every vertex, numbered 0.. in the order of each piece's
    // first vertex; returns the number of pieces.
    std::int32_t number(std::vector<std::int32_t>& piece) {
        const std::int32_t n = static_cast<std::int32_t>(parent.size());
        frame::guarded_assign(piece, static_cast<std::size_t>(n), -1);
        std::int32_t count = 0;
        for (std::int32_t v = 0; v < n; ++v) {
            const std::size_t r = static_cast<std::size_t>(find(v));
            if (piece[r] < 0) piece[r] = count++;
            piece[static_cast<std::size_t>(v)] = piece[r];
        }
        return count;
    }
};

}  // namespace sparse
