// The hexahedral volume mesher, which no deck command reaches: a six-sided
// block of eight corner keypoints becomes an nx by ny by nz grid of nodes and
// the 8-node solids between them. The twelve edges follow the keypoints'
// lines like the sides of an area; face and interior nodes come from
// transfinite interpolation. As for areas, the mesh is checked and worked
// out in memory and written whole, or refused with a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translate/deck/mesh.h"

namespace deck {

// ANSYS element numbers of the solids a block can be meshed with.
bool solid_element_type(std::int32_t ansys);

// The line chain of one block edge: the .MSH field of the start corner that
// holds its first line (15 or 16; 0 for a straight edge) and its lines.
struct EdgeChain {
    int slot = 0;
    std::vector<std::int32_t> lines;
};

// Picks among the two outgoing-line slots of corner a the chain that runs to
// corner b. A chain that reaches corner c first belongs to another edge of
// the block; when no slot leads to b the edge is straight. False, with the
// reason, when the chain examined ends at a keypoint without a line, runs in
// a circle or holds a line of negative divisions. The slots are only read.
bool mesh_select_edge_chain(DeckContext& d, std::int32_t a, std::int32_t b, std::int32_t c, EdgeChain& chain,
                            std::string& why);

// Points of a block grid in global Cartesian coordinates and their grid
// parameters (u, v, w), local index (i - 1) + nx (j - 1) + nx ny (k - 1).
struct BlockGrid {
    std::int64_t nx = 0, ny = 0, nz = 0;
    AreaGrid pts;  // nx by ny nz points, so the edge-node generator fills it
    std::vector<float> par[3];

    void size(std::int64_t x, std::int64_t y, std::int64_t z);
    std::int64_t index(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return (i - 1) + nx * (j - 1) + nx * ny * (k - 1);
    }
    float* at(std::int64_t i, std::int64_t j, std::int64_t k) {
        return &pts.xyz[static_cast<std::size_t>(3 * index(i, j, k))];
    }
};

// Node number of point (a, b) of face 1 to 6 of a block with base node
// `base`: faces 1 and 2 are k = 1 and k = nz (a along i, b along j), 3 and 4
// i = 1 and i = nx (a along j, b along k), 5 and 6 j = 1 and j = ny (a along
// i, b along k). 0 for any other face number.
std::int64_t mesh_face_node(std::int64_t base, int face, std::int64_t a, std::int64_t b, std::int64_t nx,
                            std::int64_t ny, std::int64_t nz);

// Face and interior points of a block whose twelve edges are set: edge
// parameters by relative arc length, face points by Coons interpolation of
// their four edges, interior points by blending the six face points on the
// three grid lines through each point with the eight corners.
void mesh_volume_interior(BlockGrid& g);

// Solves the 3x3 system m x = r (m column by column) by Cramer's rule; x
// replaces r. A determinant at or below 1e-7 leaves r as it is (false).
bool mesh_solve3(const double m[9], double r[3]);
// Solves the 4x4 system m x = r (m column by column) by Gauss-Jordan
// elimination with full pivoting; x replaces r. A singular matrix (no
// non-zero pivot left) stops the elimination (false); r then holds the
// partly eliminated right-hand side.
bool mesh_solve4(const double m[16], double r[4]);

// Meshes one block from the fields of d.cmd: 2 the volume-mesh number, 3 to
// 10 the corners K1 to K8 (K1-K4 around the bottom face, K5-K8 above them).
// The node counts are .MAS record 40 fields 7, 8 and 9 (0 counts as 2).
void mesh_volume(DeckContext& d);

}  // namespace deck
