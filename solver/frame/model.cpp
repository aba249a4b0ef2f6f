// Constant topology of the eleven element kinds (corners, edges, faces with their
// corner and edge lists), the node-order tables from database positions to record
// slots, the process-wide model and the database number of a node index. Plain
// data; no file access here.
#include "solver/frame/model.h"

#include <algorithm>

#include "solver/frame/loader_util.h"

namespace frame {

ModelState model;

namespace {

// Face helpers: a polygon face lists its corners and edges; a line face (planar
// edge, shell rim) has 2 corners and 1 midside; a beam face has no midside.
constexpr FaceRecord tri_face(int c0, int c1, int c2, int e0, int e1, int e2) {
    return FaceRecord{3,
                      3,
                      {std::uint8_t(c0), std::uint8_t(c1), std::uint8_t(c2), 0},
                      {std::uint8_t(e0), std::uint8_t(e1), std::uint8_t(e2), 0}};
}
constexpr FaceRecord quad_face(int c0, int c1, int c2, int c3, int e0, int e1, int e2, int e3) {
    return FaceRecord{4,
                      4,
                      {std::uint8_t(c0), std::uint8_t(c1), std::uint8_t(c2), std::uint8_t(c3)},
                      {std::uint8_t(e0), std::uint8_t(e1), std::uint8_t(e2), std::uint8_t(e3)}};
}
constexpr FaceRecord line_face(int c0, int c1, int e0) {
    return FaceRecord{2, 1, {std::uint8_t(c0), std::uint8_t(c1), 0, 0}, {std::uint8_t(e0), 0, 0, 0}};
}
constexpr FaceRecord beam_face() { return FaceRecord{2, 0, {0, 1, 0, 0}, {0, 0, 0, 0}}; }
constexpr FaceRecord no_face() { return FaceRecord{0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}}; }

}  // namespace

// Triangles of collapsed quadrilaterals and wedges of collapsed hexahedra keep
// the face numbering of the kind they come from, so a face may repeat.
const ElementKindTable element_kind_table = {
    // 0 tetrahedron
    {4,
     6,
     4,
     {tri_face(2, 1, 0, 3, 1, 0), tri_face(0, 1, 3, 0, 2, 4), tri_face(1, 2, 3, 3, 4, 5), tri_face(0, 3, 2, 2, 1, 5),
      no_face(), no_face()},
     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 1 hexahedron
    {8,
     12,
     6,
     {quad_face(0, 1, 5, 4, 0, 2, 4, 8), quad_face(1, 2, 6, 5, 3, 4, 6, 10), quad_face(2, 3, 7, 6, 5, 6, 7, 11),
      quad_face(3, 0, 4, 7, 1, 7, 2, 9), quad_face(3, 2, 1, 0, 5, 1, 3, 0), quad_face(4, 5, 6, 7, 8, 9, 10, 11)},
     {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}}},
    // 2 wedge
    {6,
     9,
     6,
     {quad_face(0, 1, 4, 3, 0, 2, 4, 6), quad_face(1, 2, 5, 4, 3, 4, 5, 8), quad_face(2, 0, 3, 5, 1, 5, 2, 7),
      quad_face(2, 0, 3, 5, 1, 5, 2, 7), tri_face(2, 1, 0, 3, 1, 0), tri_face(3, 4, 5, 6, 7, 8)},
     {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}, {0, 0}, {0, 0}, {0, 0}}},
    // 3 plane or axisymmetric triangle
    {3,
     3,
     4,
     {line_face(0, 1, 0), line_face(1, 2, 2), line_face(2, 0, 1), line_face(2, 0, 1), no_face(), no_face()},
     {{0, 1}, {0, 2}, {1, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 4 plane or axisymmetric quadrilateral
    {4,
     4,
     4,
     {line_face(0, 1, 0), line_face(1, 2, 2), line_face(2, 3, 3), line_face(3, 0, 1), no_face(), no_face()},
     {{0, 1}, {0, 3}, {1, 2}, {2, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 5 shell triangle: four rims, then both sides
    {3,
     3,
     6,
     {line_face(0, 1, 0), line_face(1, 2, 2), line_face(2, 0, 1), line_face(2, 0, 1), tri_face(0, 1, 2, 0, 1, 2),
      tri_face(2, 1, 0, 2, 1, 0)},
     {{0, 1}, {0, 2}, {1, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 6 shell quadrilateral: four rims, then both sides
    {4,
     4,
     6,
     {line_face(0, 1, 0), line_face(1, 2, 2), line_face(2, 3, 3), line_face(3, 0, 1), quad_face(0, 1, 2, 3, 0, 1, 2, 3),
      quad_face(3, 2, 1, 0, 3, 1, 2, 0)},
     {{0, 1}, {0, 3}, {1, 2}, {2, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 7 three-dimensional beam: four faces on its axis for member loads
    {2,
     0,
     4,
     {beam_face(), beam_face(), beam_face(), beam_face(), no_face(), no_face()},
     {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 8 truss
    {2,
     0,
     0,
     {no_face(), no_face(), no_face(), no_face(), no_face(), no_face()},
     {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 9 one-node spring
    {1,
     0,
     0,
     {no_face(), no_face(), no_face(), no_face(), no_face(), no_face()},
     {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    // 10 one-node mass
    {1,
     0,
     0,
     {no_face(), no_face(), no_face(), no_face(), no_face(), no_face()},
     {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
};

// Database midside order 1-2, 2-3, 3-1, 1-4, 2-4, 3-4 (1-based corners).
const std::int32_t node_order_tetra[10] = {0, 1, 2, 3, 4, 7, 5, 6, 8, 9};
// Database midside order 1-2, 2-3, 3-4, 4-1, 5-6, 6-7, 7-8, 8-5, 1-5, 2-6, 3-7, 4-8.
const std::int32_t node_order_hexa[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 9, 16, 18, 19, 17, 10, 12, 14, 15};
// A hexahedron with corners 3 = 4 and 7 = 8: collapsed positions share a slot,
// midsides of collapsed edges point at the corner slot.
const std::int32_t node_order_wedge[20] = {0, 1, 2, 2, 3, 4, 5, 5, 6, 9, 2, 7, 12, 14, 5, 13, 8, 10, 11, 11};
const std::int32_t node_order_tri[7] = {0, 1, 2, 3, 5, 4, 6};
const std::int32_t node_order_quad[9] = {0, 1, 2, 3, 4, 6, 7, 5, 8};
// A quadrilateral element type with corners 3 = 4.
const std::int32_t node_order_tri_from_quad[9] = {0, 1, 2, 2, 3, 5, 2, 4, 6};
const std::int32_t node_order_line[3] = {0, 1, 2};

int elem_corner_count(const std::uint32_t* r) {
    int kind = elem_kind(r);
    return kind < kElementKinds ? element_kind_table[kind].corners : 0;
}

int elem_midside_count(const std::uint32_t* r) {
    int kind = elem_kind(r);
    return kind < kElementKinds ? element_kind_table[kind].edges : 0;
}

int node_number(std::int32_t node) {
    const std::vector<std::int32_t>& map = model.node_map;
    std::vector<std::int32_t>& numbers = model.node_numbers;
    if (node < 0) return 0;
    // An entry that no longer names the node (the map was renumbered without
    // a reset) makes the inverse anew.
    const auto current = [&] {
        if (static_cast<std::size_t>(node) >= numbers.size()) return true;  // beyond every numbered node
        const std::int32_t n = numbers[static_cast<std::size_t>(node)];
        return n == 0 || (static_cast<std::size_t>(n) <= map.size() && map[static_cast<std::size_t>(n) - 1] == node);
    };
    if (numbers.empty() || !current()) {
        std::int32_t top = -1;
        for (std::int32_t v : map) top = std::max(top, v);
        guarded_assign(numbers, static_cast<std::size_t>(top + 1), std::int32_t{0});
        for (std::size_t i = 0; i < map.size(); ++i)
            if (map[i] >= 0) numbers[static_cast<std::size_t>(map[i])] = static_cast<std::int32_t>(i) + 1;
    }
    return static_cast<std::size_t>(node) < numbers.size() ? numbers[static_cast<std::size_t>(node)] : 0;
}

void node_numbers_reset() { std::vector<std::int32_t>().swap(model.node_numbers); }

}  // namespace frame
