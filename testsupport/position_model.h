// A problem database whose nodes are made on first use of their position, for
// tests that give elements by their corner positions: elements that meet at a
// position share its node, and a second-order element's midside nodes are
// made at the midpoints of the corner pairs it names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testsupport/model_builder.h"

namespace testsupport {

// Corner pairs (1-based) whose midpoints are the midside nodes, in database
// order: of a hexahedron and of a quadrilateral.
extern const std::vector<std::array<int, 2>> kHexaMidsideCorners;
extern const std::vector<std::array<int, 2>> kQuadMidsideCorners;

class PositionModel {
public:
    // The problem "<dir>/m".
    explicit PositionModel(const std::string& dir) : b(dir) {}

    // The node at x, made when none is there yet (positions equal to a
    // thousandth are one). Nodes are numbered 1, 2, ... as they are made.
    int node(const Vec3d& x);
    // Element number `elements + 1` of the group with the nodes at the corner
    // positions, then those at the midpoints of the named corner pairs;
    // returns its node numbers in that order.
    std::vector<int> element(int group, ElementClass cls, const std::vector<Vec3d>& corners,
                             const std::vector<std::array<int, 2>>& midsides, int material = 1, int real_set = 1);

    bool write() const { return b.write(); }

    ModelBuilder b;
    // Node number -> position as the database holds it (single precision).
    std::map<std::uint32_t, Vec3d> coords;
    std::uint32_t elements = 0;  // elements made so far

private:
    std::map<std::array<long, 3>, int> ids_;
};

}  // namespace testsupport
