// Element generators over existing node grids (see mesh_grid.h). Each call
// is checked whole before its first record is written. The element
// coordinate system of every element is .MAS record 3 field 45.
#include "translate/deck/mesh_grid.h"

#include <string>
#include <vector>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"
#include "translate/shell/model_store.h"

namespace deck {

using namespace shell;

namespace {

// Returns false in every case, so a check can write its note and leave its caller in one
// statement.
bool refuse(DeckContext& d, const std::string& what, const std::string& why) {
    deck_note(d, "Grid elements for " + what + " refused: " + why);
    return false;
}

// The mesh record must exist: only some of its fields are written, and the
// store drops writes into an absent record.
bool mesh_record_usable(DeckContext& d, int table, std::int32_t mesh, std::int32_t limit, const std::string& what) {
    // The range test comes first, so the lookup below only gets a number that lies within the
    // table.
    if (mesh < 1 || mesh > limit) return refuse(d, what, "the mesh number must be 1 to " + std::to_string(limit));
    if (!present(d, table, mesh)) return refuse(d, what, "the mesh record does not exist");
    return true;
}

// Nodes first_node..last_node and elements first_element..last_element (none
// when last_element < first_element) within the tables.
bool numbers_fit(DeckContext& d, const std::string& what, std::int64_t first_node, std::int64_t last_node,
                 std::int64_t first_element, std::int64_t last_element) {
    // A lower bound is enough for the first node: both callers pass a last node that is not below
    // it, and that one is held to the table size.
    if (first_node < 1) return refuse(d, what, "the first node must be at least 1");
    // The upper bound matters when there are no elements: last_element is then first_element - 1,
    // so a first element one past the table would pass the last test, yet it still goes into field
    // 3 of the mesh record.
    if (first_element < 1 || first_element > d.ts.element_limit)
        return refuse(d, what, "the first element must be 1 to " + std::to_string(d.ts.element_limit));
    if (last_node > d.ts.node_limit)
        return refuse(d, what, "nodes up to " + std::to_string(last_node) + " do not fit the node table");
    if (last_element > d.ts.element_limit)
        return refuse(d, what, "elements up to " + std::to_string(last_element) + " do not fit the element table");
    return true;
}

std::int32_t element_system(DeckContext& d) { return get_i(d, TBL_MAS, 3, 45); }

}  // namespace

bool mesh_grid_line_elements(DeckContext& d, std::int32_t line_mesh, std::int32_t first_node,
                             std::int32_t first_element, std::int32_t count, std::int32_t type, std::int32_t mat,
                             std::int32_t real) {
    const std::string what = "line mesh " + std::to_string(line_mesh);
    if (!mesh_record_usable(d, TBL_LIN, line_mesh, d.ts.line_limit, what)) return false;
    if (count < 0) return refuse(d, what, "the element count is negative");
    // Widened before any sum is formed, so that a large first number plus a large count reaches
    // the limit tests unwrapped.
    const std::int64_t f = first_node, e = first_element, n = count;
    // A row of n elements uses n + 1 nodes. With f = 10, e = 5, n = 3 these are nodes 10 to 13 and
    // elements 5 to 7.
    if (!numbers_fit(d, what, f, f + n, e, e + n - 1)) return false;

    const std::int32_t ecs = element_system(d);
    for (std::int64_t k = 1; k <= n; ++k)
        store_element(d, static_cast<std::int32_t>(e + k - 1), type, mat, real,
                      {static_cast<std::int32_t>(f + k - 1), static_cast<std::int32_t>(f + k)}, ecs);
    put_i(d, TBL_LIN, line_mesh, 3, first_element);
    // For a count of 0 this is one below field 3, which is how the record shows an empty range.
    put_i(d, TBL_LIN, line_mesh, 9, static_cast<std::int32_t>(e + n - 1));
    return true;
}

bool mesh_grid_area_elements(DeckContext& d, std::int32_t area_mesh, std::int32_t first_node, std::int32_t nx,
                             std::int32_t /*ny*/, std::int32_t first_element, std::int32_t nodes_per_element,
                             std::int32_t cells, std::int32_t type, std::int32_t mat, std::int32_t real) {
    const std::string what = "area mesh " + std::to_string(area_mesh);
    if (!mesh_record_usable(d, TBL_ARE, area_mesh, d.ts.area_limit, what)) return false;
    if (nodes_per_element != 3 && nodes_per_element != 4)
        return refuse(d, what, "elements have 3 or 4 nodes, not " + std::to_string(nodes_per_element));
    if (cells < 0) return refuse(d, what, "the cell count is negative");
    // One node per row would make per_row 0, the divisor in lower_left. Without cells lower_left
    // is never called, so nx does not matter then.
    if (cells > 0 && nx < 2) return refuse(d, what, "a row of the grid needs at least two nodes");

    const std::int64_t f = first_node, e = first_element, w = nx, per_row = w - 1;
    const std::int64_t per_cell = nodes_per_element == 4 ? 1 : 2;
    // Triangles take two numbers per cell: e = 10 with 3 cells ends at 15, quadrilaterals at 12.
    const std::int64_t last_element = e + per_cell * cells - 1;
    // Corners of cell k (1-based, row by row); the last cell has the highest.
    auto lower_left = [&](std::int64_t k) {
        // Division rounded up gives the row, and q is the place within it. With f = 1, nx = 4 and
        // k = 5, per_row is 3, r = 2, q = 2 and the result is node 6.
        const std::int64_t r = (k + per_row - 1) / per_row;
        const std::int64_t q = k - (r - 1) * per_row;
        return f + (r - 1) * w + q - 1;
    };
    // This is the upper right corner of the last cell, 6 + 1 + 4 = 11 in the same example. It
    // holds for a partly filled last row too, since corners rise with k.
    const std::int64_t last_node = cells > 0 ? lower_left(cells) + 1 + w : f;
    if (!numbers_fit(d, what, f, last_node, e, last_element)) return false;

    const std::int32_t ecs = element_system(d);
    std::int64_t next = e;
    for (std::int64_t k = 1; k <= cells; ++k) {
        const auto a = static_cast<std::int32_t>(lower_left(k));
        // No 32-bit overflow here: c is the highest of the four and at most last_node, which has
        // passed the check.
        const std::int32_t b = a + 1, c = b + nx, dd = c - 1;
        if (per_cell == 1) {
            store_element(d, static_cast<std::int32_t>(next++), type, mat, real, {a, b, c, dd}, ecs);
        } else {
            // The two triangles share the diagonal b to dd and keep the turning sense of a, b, c,
            // dd, so neighbouring elements are oriented alike.
            store_element(d, static_cast<std::int32_t>(next++), type, mat, real, {a, b, dd}, ecs);
            store_element(d, static_cast<std::int32_t>(next++), type, mat, real, {b, c, dd}, ecs);
        }
    }
    put_i(d, TBL_ARE, area_mesh, 3, first_element);
    put_i(d, TBL_ARE, area_mesh, 4, nodes_per_element);
    put_i(d, TBL_ARE, area_mesh, 9, static_cast<std::int32_t>(last_element));
    return true;
}

}  // namespace deck
