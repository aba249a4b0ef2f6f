// The line mesher, which no deck command reaches: the chain of lines from
// keypoint K1 to keypoint K2 becomes a row of n nodes (n = .MAS record 40
// field 7, the CESIZE count, written as 2 when unset) and n - 1 two-node line
// elements; ANSYS type 4 beams get a third node, an orientation node at
// keypoint K3, shared by all elements. As for areas, the mesh is checked and
// worked out first and written whole, or refused with a note.
//
// .LIN record L: 1 L, 2 first node, 3 first element, 4 = 2, 5 n, 8 last node,
// 9 last element. .MAS record 40: 10 first-node override, 13 highest line mesh.
#include <algorithm>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/mesh.h"
#include "translate/deck/store_access.h"
#include "translate/shell/store_schema.h"

namespace deck {

using namespace shell;

bool line_element_type(std::int32_t ansys) {
    static const int kLineTypes[] = {1, 3, 4, 8, 10, 12, 14, 20, 23, 24, 31, 32, 33, 34, 44, 51, 68};
    return std::find(std::begin(kLineTypes), std::end(kLineTypes), ansys) != std::end(kLineTypes);
}

void mesh_line(DeckContext& d) {
    auto refuse = [&](const std::string& why) { deck_refuse(d, "line mesh", why); };
    const std::int32_t ansys = get_i(d, TBL_EGR, d.ts.current_type, 2);
    if (!line_element_type(ansys)) return refuse("the current element type is not a line element");
    if (get_i(d, TBL_MAS, 40, 7) == 0) put_i(d, TBL_MAS, 40, 7, 2);
    const std::int64_t n = std::max<std::int32_t>(get_i(d, TBL_MAS, 40, 7), 1);
    if (n >= d.ts.node_limit) return refuse("a row of " + std::to_string(n) + " nodes does not fit the node table");
    if (n < 2) return refuse("a line mesh needs at least two nodes");
    std::int32_t l = 0, k1 = 0, k2 = 0, k3 = 0;
    const std::int32_t klim = d.ts.keypoint_limit;
    if (field_probe_int(d, l, 0, 1, d.ts.line_limit, 2) != 0 || field_probe_int(d, k1, 0, 1, klim, 3) != 0 ||
        field_probe_int(d, k2, 0, 1, klim, 4) != 0 || (ansys == 4 && field_probe_int(d, k3, 0, 1, klim, 5) != 0))
        return refuse("a mesh number or keypoint is missing or out of range");
    for (std::int32_t k : {k1, k2, ansys == 4 ? k3 : k1})
        if (get_i(d, TBL_MSH, k, 6) == 0) return refuse("keypoint " + std::to_string(k) + " is not defined");
    // From a keypoint to itself the chain must lead back to it; a straight
    // "side" there would be a row of coincident nodes.
    std::vector<std::int32_t> lines;
    std::string why;
    if (!mesh_line_chain(d, k1, k2, lines, why)) return refuse(why);
    if (k1 == k2 && lines.empty())
        return refuse("keypoint " + std::to_string(k1) + " has no chain of lines that leads back to it");
    if (mesh_check_divisions(d, k1, k2, n) != 0)
        return refuse("the lines from keypoint " + std::to_string(k1) + " to " + std::to_string(k2) + " do not have " +
                      std::to_string(n - 1) + " divisions");

    std::int64_t s = get_i(d, TBL_MAS, 40, 10);
    if (s <= 0) s = static_cast<std::int64_t>(highest(d, TBL_NOD)) + 1;
    const std::int64_t last_node = s + n - 1;
    const std::int64_t orient = ansys == 4 ? std::max<std::int64_t>(highest(d, TBL_NOD), last_node) + 1 : 0;
    const std::int64_t e0 = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    if (std::max(last_node, orient) > d.ts.node_limit)
        return refuse("nodes up to " + std::to_string(std::max(last_node, orient)) + " do not fit the node table");
    if (e0 + n - 2 > d.ts.element_limit)
        return refuse("elements up to " + std::to_string(e0 + n - 2) + " do not fit the element table");

    AreaGrid g;
    g.nx = n;
    g.ny = 1;
    g.xyz.assign(static_cast<std::size_t>(3 * n), 0.0f);
    if (!mesh_edge_nodes(d, g, k1, k2, lines, 0, 1, n - 1, why)) return refuse(why);

    for (std::int64_t i = 0; i < n; ++i)
        node_put(d, static_cast<std::int32_t>(s + i), &g.xyz[static_cast<std::size_t>(3 * i)], 0);
    if (ansys == 4) {
        float p[3];
        for (int c = 0; c < 3; ++c) p[c] = get_r(d, TBL_MSH, k3, 11 + c);
        node_put(d, static_cast<std::int32_t>(orient), p, 0);
    }
    std::int64_t e = e0 - 1;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        std::vector<std::int32_t> nodes = {static_cast<std::int32_t>(s + i), static_cast<std::int32_t>(s + i + 1)};
        if (ansys == 4) nodes.push_back(static_cast<std::int32_t>(orient));
        store_element(d, static_cast<std::int32_t>(++e), d.ts.current_type, d.ts.current_mat, d.ts.current_real, nodes,
                      -1);
    }
    d.ts.last_element = static_cast<std::int32_t>(e);
    mesh_mark_lines(d, k1, k2);
    put_i(d, TBL_MSH, k2, 15, 0);

    put_i(d, TBL_LIN, l, 1, l);
    const std::int32_t rec[] = {static_cast<std::int32_t>(s), static_cast<std::int32_t>(e - n + 2), 2,
                                static_cast<std::int32_t>(n)};
    for (int f = 0; f < 4; ++f) put_i(d, TBL_LIN, l, 2 + f, rec[f]);
    put_i(d, TBL_LIN, l, 8, static_cast<std::int32_t>(last_node));
    put_i(d, TBL_LIN, l, 9, static_cast<std::int32_t>(e));
    put_i(d, TBL_MAS, 40, 10, 0);
    if (l > get_i(d, TBL_MAS, 40, 13)) put_i(d, TBL_MAS, 40, 13, l);
}

}  // namespace deck
