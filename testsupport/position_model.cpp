// Nodes made on first use of their position (see position_model.h).
#include "testsupport/position_model.h"

#include <cmath>

namespace testsupport {

const std::vector<std::array<int, 2>> kHexaMidsideCorners = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                                             {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};
const std::vector<std::array<int, 2>> kQuadMidsideCorners = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};

namespace {

// v as the database holds it (single precision). The value goes through
// memory: GCC 12 at -O2 vectorises the rounding of neighbouring values to
// float and back and drops it.
double single(double v) {
    volatile float f = static_cast<float>(v);
    return f;
}

}  // namespace

int PositionModel::node(const Vec3d& x) {
    const std::array<long, 3> key = {std::lround(x[0] * 1000), std::lround(x[1] * 1000), std::lround(x[2] * 1000)};
    const auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    const int n = static_cast<int>(ids_.size()) + 1;
    ids_[key] = n;
    const Vec3d held = {single(x[0]), single(x[1]), single(x[2])};
    b.node(static_cast<std::uint32_t>(n), held[0], held[1], held[2]);
    coords[static_cast<std::uint32_t>(n)] = held;
    return n;
}

std::vector<int> PositionModel::element(int group, ElementClass cls, const std::vector<Vec3d>& corners,
                                        const std::vector<std::array<int, 2>>& midsides, int material,
                                        int real_set) {
    std::vector<int> nodes;
    for (const Vec3d& c : corners) nodes.push_back(node(c));
    for (const auto& [a, z] : midsides) {
        const Vec3d &p = corners[static_cast<std::size_t>(a - 1)], &q = corners[static_cast<std::size_t>(z - 1)];
        nodes.push_back(node({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2}));
    }
    b.element(++elements, group, cls, nodes, material, real_set);
    return nodes;
}

}  // namespace testsupport
