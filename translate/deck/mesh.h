// The mapped area mesher behind AMESH: a four-sided area of keypoints and the
// lines between them becomes an nx by ny grid of nodes and the quadrilaterals
// or triangles between them. The mesh is worked out in memory and written to
// the node and element tables only when all of it could be made, so a refused
// mesh leaves the store as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translate/deck/deck_state.h"

namespace deck {

// Node number of grid point (i, j, k), all counted from 1.
inline std::int64_t grid_node_number(std::int64_t base, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t nx,
                                     std::int64_t ny) {
    return base + (i - 1) + nx * (j - 1) + nx * ny * (k - 1);
}

// The chain of lines from keypoint a to keypoint b, each keypoint's first
// outgoing line followed to its end keypoint. A keypoint a without an outgoing
// line gives an empty chain (a straight side). The walk is bounded: a chain
// that returns to a keypoint, runs into a keypoint without a line, or holds
// a line of negative divisions is refused with the reason in `why`.
bool mesh_line_chain(DeckContext& d, std::int32_t a, std::int32_t b, std::vector<std::int32_t>& lines,
                     std::string& why);

// 0 when the side from a to b may be meshed with n nodes, 1 when not (the
// divisions of its lines plus one differ from n, or the chain is refused).
int mesh_check_divisions(DeckContext& d, std::int32_t a, std::int32_t b, std::int64_t n);

// Takes the chain from a to b out of the keypoints' first-line slots, so a
// later mesh on the same side finds it straight.
void mesh_mark_lines(DeckContext& d, std::int32_t a, std::int32_t b);

// Points of a grid in global Cartesian coordinates, local index
// (i - 1) + nx (j - 1).
struct AreaGrid {
    std::int64_t nx = 0, ny = 0;
    std::vector<float> xyz;  // 3 per point
    float* at(std::int64_t i, std::int64_t j) { return &xyz[static_cast<std::size_t>(3 * ((i - 1) + nx * (j - 1)))]; }
};

// The nodes along one side, from grid point `first` by `step` points, divided
// as the side's chain of lines says (`divisions` for a side without lines),
// in the active coordinate system. False (with the reason) when a keypoint's
// system cannot be converted or a spacing ratio is not positive.
bool mesh_edge_nodes(DeckContext& d, AreaGrid& g, std::int32_t a, std::int32_t b, std::int64_t first, std::int64_t step,
                     std::int64_t divisions, std::string& why);
// The same along a chain of lines already found (empty: a straight side).
bool mesh_edge_nodes(DeckContext& d, AreaGrid& g, std::int32_t a, std::int32_t b,
                     const std::vector<std::int32_t>& lines, std::int64_t first, std::int64_t step,
                     std::int64_t divisions, std::string& why);

// Relative arc length along the grid line of `count` points from local index
// `start` by `step`, into `par` from the second point on (the last gets 1); a
// line of no length is divided evenly.
void mesh_line_parameters(const AreaGrid& g, std::int64_t start, std::int64_t step, std::int64_t count,
                          std::vector<float>& par);

// Interior points of a grid whose boundary is set, by transfinite
// interpolation of the four sides at their arc-length parameters.
void mesh_area_interior(AreaGrid& g);

// The line mesher, reached by no deck command: fields 2 to 5 of d.cmd give
// the line-mesh number, the first and last keypoint and, for ANSYS type 4,
// the keypoint of the orientation node.
void mesh_line(DeckContext& d);
bool line_element_type(std::int32_t ansys);

// The AMESH handler.
void cmd_amesh(DeckContext& d, int);

}  // namespace deck
