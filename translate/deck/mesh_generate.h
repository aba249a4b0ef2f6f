// Generators over meshed lines, areas and volumes, which no deck command
// reaches: copies of meshes shifted by an increment, and mirror images of
// meshes across a coordinate plane of the active coordinate system, with the
// node and element routines beneath them.
//
// Every generator works its result out in memory, checks it and then writes
// it whole: new nodes, elements and mesh records take only numbers that are
// free and inside their tables, and a generation that cannot be made is
// refused with a note and writes nothing.
#pragma once

#include <cstdint>

#include "translate/deck/deck_state.h"

namespace deck {

// Mesh kinds and their tables: 1 line meshes (.LIN), 2 area meshes (.ARE),
// 3 volume meshes (.VOL).
inline constexpr int kLineMeshes = 1;
inline constexpr int kAreaMeshes = 2;
inline constexpr int kVolumeMeshes = 3;

// Copies of the meshes of one kind. Fields of d.cmd: 2 the number of copies
// (default 1), 3 the first mesh (default 1), 4 the last mesh (default the
// first), 5 the step, 6 to 8 the increments of the active system's three
// coordinates per copy, 9 the mesh-number increment KINC: copy t of mesh M
// becomes mesh M + t KINC. With KINC 0 the nodes are copied once and no
// elements or mesh records are made. New nodes and elements are numbered after
// the highest ones, copy by copy.
void gen_copy_meshes(DeckContext& d, int kind);

// Mirror images of the meshes of one kind across the plane where one
// coordinate of the active system is 0. Fields of d.cmd: 2 the number offset D
// (mesh M's image becomes mesh M + D; 0 mirrors the nodes in place and makes
// nothing new), 3 the first mesh, 4 the last mesh, 5 the step, 6 the
// coordinate that changes sign (1 to 3; blank or 0 is 1). Images of areas and
// volumes get their element nodes reordered so that they do not turn inside out.
void gen_reflect_meshes(DeckContext& d, int kind);

// Nodes first..last, taken in system cs, written as node + offset in cs with
// coordinate `axis` (1-3) replaced by 2 plane minus itself, or with the three
// coordinates scaled. Numbers without a node are passed over. Offset 0 moves
// the nodes in place; otherwise the new numbers must be free. Returns 1, with
// nothing written, when a node or cs cannot be converted or a new number is
// taken or outside the node table; else 0.
int gen_reflect_nodes(DeckContext& d, std::int32_t first, std::int32_t last, std::int64_t offset, int axis, float plane,
                      int cs);
int gen_scale_nodes(DeckContext& d, std::int32_t first, std::int32_t last, std::int64_t offset, float sx, float sy,
                    float sz, int cs);

// Copies of elements first..last numbered after the highest element, their
// nodes inside first_node..last_node shifted by (highest node - last_node),
// nodes outside that range kept (a beam's orientation node stays shared).
// Area copies take the node order 1, n, n - 1, ..., 2, volume copies
// 5, 6, 7, 8, 1, 2, 3, 4 (8-node bricks only); line copies and the element
// block keep the order. Numbers without an element are left free in the
// copy's numbering. False, with nothing written, when an element refers to a
// missing node, a volume element is not a brick, or the numbers do not fit.
bool gen_reflect_line_elements(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                               std::int32_t last_node);
bool gen_reflect_area_elements(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                               std::int32_t last_node);
bool gen_reflect_volume_elements(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                                 std::int32_t last_node);
bool gen_copy_element_block(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                            std::int32_t last_node);

}  // namespace deck
