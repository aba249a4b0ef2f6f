// Element generators over node grids that exist already, reached by no deck
// command: a row of nodes becomes two-node line elements, a rectangular grid
// of nodes becomes quadrilaterals or two triangles per cell. Every value is
// an argument (not the current attributes); the elements are noted in a line
// or area mesh record that must exist already.
//
// Both check first, in 64-bit arithmetic, that every node and element number
// they would write lies within the tables' capacity and that the mesh record
// exists; a refused call writes nothing and says why in a note.
#pragma once

#include <cstdint>

#include "translate/deck/deck_state.h"

namespace deck {

// Line mesh L: elements E, E + 1, ..., E + count - 1, element E + k - 1 on the
// nodes F + k - 1 and F + k. .LIN record L gets field 3 = E and field 9 =
// E + count - 1. A count of 0 writes no element, only the record's fields.
// True when written, false when refused.
bool mesh_grid_line_elements(DeckContext& d, std::int32_t line_mesh, std::int32_t first_node,
                             std::int32_t first_element, std::int32_t count, std::int32_t type, std::int32_t mat,
                             std::int32_t real);

// Area mesh A over a grid of nx nodes per row, rows numbered upwards from the
// first node F: node (column q, row r) is F + (r - 1) nx + q - 1. Cells are
// counted row by row, nx - 1 to a row; cell k has the corners a (lower
// left), b = a + 1, c = b + nx, d = c - 1. With 4 nodes per element each cell
// becomes (a, b, c, d); with 3, the two triangles (a, b, d) and (b, c, d).
// Elements are numbered on from E. .ARE record A gets field 3 = E, field 4 =
// nodes per element and field 9 = the last element number (E - 1 for no
// cells). The number of rows, ny, is not used: the cell count alone says how
// far the grid goes. True when written, false when refused.
bool mesh_grid_area_elements(DeckContext& d, std::int32_t area_mesh, std::int32_t first_node, std::int32_t nx,
                             std::int32_t ny, std::int32_t first_element, std::int32_t nodes_per_element,
                             std::int32_t cells, std::int32_t type, std::int32_t mat, std::int32_t real);

}  // namespace deck
