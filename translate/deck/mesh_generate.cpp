// Copy and reflection generators over meshed lines, areas and volumes.
//
// A mesh record (.LIN, .ARE, .VOL) names its nodes and elements as two
// number ranges: fields 2 and 8 the first and last node, 3 and 9 the first and
// last element; 4 holds the nodes per element and 5 to 7 the grid's node
// counts. A generator reads the selected meshes whole (node positions in the
// active system, element records), lays out every node, element and mesh
// record it is going to make, checks that each new number is free and inside
// its table, and only then writes. Numbers in a mesh's ranges that hold no
// node or element (a collapsed side, a deleted element) stay free in its
// copies.
//
// Nodes that a mesh's elements use outside the mesh's node range (the
// orientation node of a beam) are shared by a mirror image and given one new
// node per copy by the copy generator.
#include "translate/deck/mesh_generate.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"
#include "translate/shell/store_schema.h"

namespace deck {

using namespace shell;

namespace {

using Point = std::array<float, 3>;

int mesh_table(int kind) { return kind == kLineMeshes ? TBL_LIN : kind == kAreaMeshes ? TBL_ARE : TBL_VOL; }

std::int32_t mesh_limit(const DeckContext& d, int kind) {
    return kind == kLineMeshes ? d.ts.line_limit : kind == kAreaMeshes ? d.ts.area_limit : d.ts.volume_limit;
}

// .MAS record 40 field holding the highest mesh number of the kind.
int highest_mesh_field(int kind) { return 12 + kind; }

std::string mesh_name(int kind, std::int64_t m) {
    const char* name = kind == kLineMeshes ? "line mesh " : kind == kAreaMeshes ? "area mesh " : "volume mesh ";
    return name + std::to_string(m);
}

// Fields 1 to 9 of a mesh record; f[k] is field k.
struct MeshRecord {
    std::int32_t number = 0;
    std::int32_t f[10] = {};
    std::int64_t first_node() const { return f[2]; }
    std::int64_t last_node() const { return f[8]; }
    std::int64_t first_element() const { return f[3]; }
    std::int64_t last_element() const { return f[9]; }
    bool has_elements() const { return f[3] != 0; }
};

MeshRecord read_mesh(DeckContext& d, int table, std::int32_t m) {
    MeshRecord r;
    r.number = m;
    rec_read_fields(d, table, m, 1, 9);
    for (int k = 1; k <= 9; ++k) r.f[k] = static_cast<std::int32_t>(d.record_buffer[k]);
    return r;
}

// Node order of an element's image.
enum class NodeOrder { Keep, Area, Volume };

struct SourceElement {
    std::int32_t number = 0;
    bool present = false;
    std::int32_t type = 0, mat = 0, real = 0, ecs = 0;
    std::vector<std::int32_t> nodes;
};

// A selected mesh as read: its record, the positions of its nodes in the
// working system (a number without a node has none), its elements in number
// order and the nodes its elements use outside its node range.
struct SourceMesh {
    MeshRecord rec;
    std::vector<std::optional<Point>> nodes;
    std::vector<SourceElement> elements;
    std::vector<std::int32_t> outside;
    std::vector<Point> outside_at;
};

struct NodeWrite {
    std::int64_t number = 0;
    Point p{};
};
struct ElementWrite {
    std::int64_t number = 0;
    std::int32_t type = 0, mat = 0, real = 0, ecs = 0;
    std::vector<std::int64_t> nodes;
};
struct RecordWrite {
    std::int64_t number = 0;
    std::int64_t f[10] = {};
};

// Everything one generation writes: nodes given in system cs (in place: the
// nodes exist and are moved), elements, and mesh records of one table.
struct Plan {
    int cs = 0;
    bool in_place = false;
    std::vector<NodeWrite> nodes;
    std::vector<ElementWrite> elements;
    int table = 0;
    std::int32_t record_limit = 0;
    std::vector<RecordWrite> records;
};

// The record fields that must hold for a mesh to be worked on: ranges that
// start at 1 or above, run forwards and stay inside their tables.
bool mesh_ranges_sound(const DeckContext& d, const MeshRecord& r, std::string& why) {
    if (r.first_node() < 1 || r.last_node() < r.first_node() || r.last_node() > d.ts.node_limit) {
        why = "its record names the nodes " + std::to_string(r.first_node()) + " to " + std::to_string(r.last_node());
        return false;
    }
    if (r.has_elements() &&
        (r.first_element() < 1 || r.last_element() < r.first_element() || r.last_element() > d.ts.element_limit)) {
        why = "its record names the elements " + std::to_string(r.first_element()) + " to " +
              std::to_string(r.last_element());
        return false;
    }
    return true;
}

// Positions in system cs of the nodes first..last; false when a node's
// position cannot be given in cs.
bool read_nodes(DeckContext& d, std::int64_t first, std::int64_t last, int cs, std::vector<std::optional<Point>>& out,
                std::string& why) {
    out.assign(static_cast<std::size_t>(last - first + 1), std::nullopt);
    for (std::int64_t k = first; k <= last; ++k) {
        const auto node = static_cast<std::int32_t>(k);
        if (!present(d, TBL_NOD, node)) continue;
        Point p{};
        if (node_coords_in_csys(d, node, cs, p.data()) != 0) {
            why = "node " + std::to_string(k) + " cannot be given in coordinate system " + std::to_string(cs);
            return false;
        }
        out[static_cast<std::size_t>(k - first)] = p;
    }
    return true;
}

// Elements first..last, each read whole (fields 1 to 5 + its node count, and
// its element system). False when an element refers to a node that does not
// exist, or when an image needs 8-node bricks and an element is not one.
bool read_elements(DeckContext& d, std::int64_t first, std::int64_t last, NodeOrder order,
                   std::vector<SourceElement>& out, std::string& why) {
    out.assign(static_cast<std::size_t>(last - first + 1), SourceElement{});
    for (std::int64_t e = first; e <= last; ++e) {
        SourceElement& s = out[static_cast<std::size_t>(e - first)];
        s.number = static_cast<std::int32_t>(e);
        if (!present(d, TBL_ELE, s.number)) continue;
        rec_read_fields(d, TBL_ELE, s.number, 1, kElemNodeCount);
        const int n = std::clamp(static_cast<int>(d.record_buffer[kElemNodeCount]), 0, kElementNodeSlots);
        rec_read_fields(d, TBL_ELE, s.number, kElemFirstNode, kElemFirstNode + n - 1);
        s.present = true;
        s.type = static_cast<std::int32_t>(d.record_buffer[2]);
        s.mat = static_cast<std::int32_t>(d.record_buffer[3]);
        s.real = static_cast<std::int32_t>(d.record_buffer[4]);
        s.ecs = get_i(d, TBL_ELE, s.number, kElemCsys);
        for (int i = 0; i < n; ++i) s.nodes.push_back(static_cast<std::int32_t>(d.record_buffer[kElemFirstNode + i]));
        for (std::int32_t node : s.nodes)
            if (node != 0 && !present(d, TBL_NOD, node)) {
                why = "element " + std::to_string(e) + " refers to node " + std::to_string(node) +
                      ", which does not exist";
                return false;
            }
        if (order == NodeOrder::Volume && n != 8) {
            why = "element " + std::to_string(e) + " has " + std::to_string(n) + " nodes, not the 8 of a brick";
            return false;
        }
    }
    return true;
}

// The nodes the elements use outside first_node..last_node, in order of first
// use, with their positions in cs.
bool read_outside_nodes(DeckContext& d, SourceMesh& s, int cs, std::string& why) {
    std::set<std::int32_t> seen;
    for (const SourceElement& e : s.elements)
        for (std::int32_t node : e.nodes) {
            if (node == 0 || (node >= s.rec.first_node() && node <= s.rec.last_node())) continue;
            if (!seen.insert(node).second) continue;
            Point p{};
            if (node_coords_in_csys(d, node, cs, p.data()) != 0) {
                why = "node " + std::to_string(node) + " cannot be given in coordinate system " + std::to_string(cs);
                return false;
            }
            s.outside.push_back(node);
            s.outside_at.push_back(p);
        }
    return true;
}

void reorder(NodeOrder order, std::vector<std::int64_t>& n) {
    if (order == NodeOrder::Area && n.size() > 2) std::reverse(n.begin() + 1, n.end());
    if (order == NodeOrder::Volume && n.size() == 8) std::rotate(n.begin(), n.begin() + 4, n.end());
}

// Images of the elements numbered from first_number on (a number without a
// source element stays free); map gives each node's image.
template <class MapNode>
void plan_elements(const std::vector<SourceElement>& src, std::int64_t first_number, NodeOrder order, MapNode map,
                   Plan& plan) {
    for (std::size_t i = 0; i < src.size(); ++i) {
        const SourceElement& s = src[i];
        if (!s.present) continue;
        ElementWrite w;
        w.number = first_number + static_cast<std::int64_t>(i);
        w.type = s.type;
        w.mat = s.mat;
        w.real = s.real;
        w.ecs = s.ecs;
        for (std::int32_t node : s.nodes) w.nodes.push_back(node == 0 ? 0 : map(node));
        reorder(order, w.nodes);
        plan.elements.push_back(std::move(w));
    }
}

// Every new number free and inside its table.
bool check_plan(DeckContext& d, const Plan& plan, std::string& why) {
    for (const NodeWrite& n : plan.nodes) {
        if (n.number < 1 || n.number > d.ts.node_limit) {
            why = "node " + std::to_string(n.number) + " would lie outside the node table (1 to " +
                  std::to_string(d.ts.node_limit) + ")";
            return false;
        }
        if (!plan.in_place && present(d, TBL_NOD, static_cast<std::int32_t>(n.number))) {
            why = "node " + std::to_string(n.number) + " exists already";
            return false;
        }
    }
    for (const ElementWrite& e : plan.elements) {
        if (e.number < 1 || e.number > d.ts.element_limit) {
            why = "element " + std::to_string(e.number) + " would lie outside the element table (1 to " +
                  std::to_string(d.ts.element_limit) + ")";
            return false;
        }
        if (present(d, TBL_ELE, static_cast<std::int32_t>(e.number))) {
            why = "element " + std::to_string(e.number) + " exists already";
            return false;
        }
        for (std::int64_t node : e.nodes)
            if (node < 0 || node > d.ts.node_limit) {
                why = "element " + std::to_string(e.number) + " would refer to node " + std::to_string(node) +
                      ", outside the node table";
                return false;
            }
    }
    std::set<std::int64_t> records;
    for (const RecordWrite& r : plan.records) {
        if (r.number < 1 || r.number > plan.record_limit) {
            why = "mesh " + std::to_string(r.number) + " would lie outside the mesh numbers (1 to " +
                  std::to_string(plan.record_limit) + ")";
            return false;
        }
        if (present(d, plan.table, static_cast<std::int32_t>(r.number)) || !records.insert(r.number).second) {
            why = "mesh " + std::to_string(r.number) + " exists already";
            return false;
        }
    }
    return true;
}

void write_plan(DeckContext& d, const Plan& plan) {
    for (const NodeWrite& n : plan.nodes) node_put(d, static_cast<std::int32_t>(n.number), n.p.data(), plan.cs);
    for (const ElementWrite& e : plan.elements) {
        std::vector<std::int32_t> nodes(e.nodes.begin(), e.nodes.end());
        store_element(d, static_cast<std::int32_t>(e.number), e.type, e.mat, e.real, nodes, e.ecs);
    }
    for (const RecordWrite& r : plan.records) {
        const auto m = static_cast<std::int32_t>(r.number);
        put_i(d, plan.table, m, 1, static_cast<std::int32_t>(r.f[1]));  // creates the record
        for (int k = 2; k <= 9; ++k) put_i(d, plan.table, m, k, static_cast<std::int32_t>(r.f[k]));
    }
}

// The meshes first, first + step, ... up to last (fields 3, 4 and 5 of the
// command); false when a field is out of range.
bool read_mesh_range(DeckContext& d, std::int32_t limit, std::vector<std::int32_t>& meshes) {
    std::int32_t first = 0, last = 0, step = 0, lo = 0, hi = 0;
    if (field_get_int(d, first, 1, 1, limit, 3) != 0 || field_get_int(d, last, first, 1, limit, 4) != 0) return false;
    field_loop_defaults(first, last, step, lo, hi);
    if (field_get_int(d, step, step, lo, hi, 5) != 0 || step == 0) return false;
    const std::int64_t count = (static_cast<std::int64_t>(last) - first + step) / step;
    for (std::int64_t i = 0; i < count; ++i) meshes.push_back(static_cast<std::int32_t>(first + i * step));
    return true;
}

bool csys_defined(DeckContext& d, int cs) { return csys_kind(d, cs) != 0; }

// Node images of nodes first..last (numbers without a node passed over):
// node k becomes k + offset at f(position in cs).
template <class Transform>
int transform_nodes(DeckContext& d, const char* what, std::int32_t first, std::int32_t last, std::int64_t offset,
                    int cs, Transform f) {
    std::string why;
    Plan plan;
    plan.cs = cs;
    plan.in_place = offset == 0;
    std::vector<std::optional<Point>> at;
    if (!csys_defined(d, cs))
        why = "coordinate system " + std::to_string(cs) + " is not defined";
    else if (first < 1 || last < first || last > d.ts.node_limit)
        why = "the nodes " + std::to_string(first) + " to " + std::to_string(last) + " are not a range of the table";
    else if (read_nodes(d, first, last, cs, at, why)) {
        for (std::size_t i = 0; i < at.size(); ++i)
            if (at[i]) plan.nodes.push_back({first + static_cast<std::int64_t>(i) + offset, f(*at[i])});
        check_plan(d, plan, why);
    }
    if (!why.empty()) {
        deck_refuse(d, what, why);
        return 1;
    }
    write_plan(d, plan);
    return 0;
}

// Element images of elements first..last after the highest element, nodes of
// first_node..last_node shifted by (highest node - last_node), others kept.
bool transform_elements(DeckContext& d, const char* what, std::int32_t first, std::int32_t last,
                        std::int32_t first_node, std::int32_t last_node, NodeOrder order) {
    std::string why;
    std::vector<SourceElement> src;
    Plan plan;
    const std::int64_t shift = static_cast<std::int64_t>(highest(d, TBL_NOD)) - last_node;
    const std::int64_t next = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    if (first < 1 || last < first || last > d.ts.element_limit)
        why = "the elements " + std::to_string(first) + " to " + std::to_string(last) + " are not a range of the table";
    else if (read_elements(d, first, last, order, src, why)) {
        plan_elements(
            src, next, order, [&](std::int32_t n) { return n >= first_node && n <= last_node ? n + shift : n; }, plan);
        check_plan(d, plan, why);
    }
    if (!why.empty()) {
        deck_refuse(d, what, why);
        return false;
    }
    write_plan(d, plan);
    if (!plan.elements.empty()) d.ts.last_element = static_cast<std::int32_t>(next + (last - first));
    return true;
}

// Reads one selected mesh for a generator; false (with a note) when it cannot
// be worked on. with_elements: read its elements and outside nodes too.
bool read_source(DeckContext& d, const char* what, int kind, const MeshRecord& rec, int cs, bool with_elements,
                 NodeOrder order, SourceMesh& s) {
    std::string why;
    s.rec = rec;
    bool ok = mesh_ranges_sound(d, rec, why) && read_nodes(d, rec.first_node(), rec.last_node(), cs, s.nodes, why);
    if (ok && with_elements && rec.has_elements())
        ok = read_elements(d, rec.first_element(), rec.last_element(), order, s.elements, why) &&
             read_outside_nodes(d, s, cs, why);
    if (!ok) deck_refuse(d, std::string(what) + " of " + mesh_name(kind, rec.number), why);
    return ok;
}

NodeOrder image_order(int kind) {
    return kind == kAreaMeshes ? NodeOrder::Area : kind == kVolumeMeshes ? NodeOrder::Volume : NodeOrder::Keep;
}

// Numbering of a copy generation: copy t (1-based) of the g-th node of the
// selected meshes (0-based, in mesh order) is n0 + g + (t - 1) nodes, and
// likewise for elements; nodes outside the meshes' ranges are copied after
// all copies' rows, from outside0 on.
struct CopyLayout {
    std::int64_t copies = 0, kinc = 0;
    float inc[3] = {};
    std::int64_t n0 = 0, e0 = 0, outside0 = 0;
    std::int64_t nodes = 0, elements = 0, outside = 0;  // per copy
};

// Where one mesh's nodes, elements and outside nodes start within a copy.
struct CopyPosition {
    std::int64_t node = 0, element = 0, outside = 0;
};

// The copies' mesh records M + t KINC with the source's element size and grid
// counts; nodes and elements fill in their ranges.
void gen_copy_records(const SourceMesh& s, const CopyLayout& c, Plan& plan) {
    for (std::int64_t t = 1; t <= c.copies; ++t) {
        RecordWrite r;
        r.number = s.rec.number + t * c.kinc;
        r.f[1] = r.number;
        for (int k = 4; k <= 7; ++k) r.f[k] = s.rec.f[k];
        plan.records.push_back(r);
    }
}

Point moved(Point p, const CopyLayout& c, std::int64_t t) {
    for (std::size_t k = 0; k < 3; ++k) p[k] += static_cast<float>(t) * c.inc[k];
    return p;
}

// The copies' nodes, each t increments from its source, and the node range of
// the copies' records from index `records` of the plan's records (when made).
void gen_copy_nodes(const SourceMesh& s, const CopyLayout& c, const CopyPosition& at, Plan& plan, std::size_t records) {
    for (std::int64_t t = 1; t <= c.copies; ++t) {
        const std::int64_t g = c.n0 + at.node + (t - 1) * c.nodes;
        for (std::size_t i = 0; i < s.nodes.size(); ++i)
            if (s.nodes[i]) plan.nodes.push_back({g + static_cast<std::int64_t>(i), moved(*s.nodes[i], c, t)});
        const std::size_t r = records + static_cast<std::size_t>(t - 1);
        if (r < plan.records.size()) {
            plan.records[r].f[2] = g;
            plan.records[r].f[8] = g + (s.rec.last_node() - s.rec.first_node());
        }
    }
}

// The copies' elements with their nodes moved to the copy's nodes, a node
// outside the mesh's range to its own copy (made here), and the element range
// of the copies' records.
void gen_copy_elements(const SourceMesh& s, const CopyLayout& c, const CopyPosition& at, Plan& plan,
                       std::size_t records) {
    for (std::int64_t t = 1; t <= c.copies; ++t) {
        const std::int64_t shift = c.n0 + at.node + (t - 1) * c.nodes - s.rec.first_node();
        const std::int64_t o = c.outside0 + at.outside + (t - 1) * c.outside;
        std::unordered_map<std::int32_t, std::int64_t> outside;
        for (std::size_t i = 0; i < s.outside.size(); ++i) {
            outside[s.outside[i]] = o + static_cast<std::int64_t>(i);
            plan.nodes.push_back({o + static_cast<std::int64_t>(i), moved(s.outside_at[i], c, t)});
        }
        const std::int64_t e = c.e0 + at.element + (t - 1) * c.elements;
        plan_elements(
            s.elements, e, NodeOrder::Keep,
            [&](std::int32_t n) {
                return n >= s.rec.first_node() && n <= s.rec.last_node() ? n + shift : outside.at(n);
            },
            plan);
        RecordWrite& r = plan.records[records + static_cast<std::size_t>(t - 1)];
        r.f[3] = e;
        r.f[9] = e + (s.rec.last_element() - s.rec.first_element());
    }
}

}  // namespace

// ---------------------------------------------------------------- nodes and elements

int gen_reflect_nodes(DeckContext& d, std::int32_t first, std::int32_t last, std::int64_t offset, int axis, float plane,
                      int cs) {
    if (axis < 1 || axis > 3) {
        deck_refuse(d, "node reflection", "the coordinate to mirror must be 1, 2 or 3");
        return 1;
    }
    return transform_nodes(d, "node reflection", first, last, offset, cs, [&](Point p) {
        p[static_cast<std::size_t>(axis - 1)] = 2.0f * plane - p[static_cast<std::size_t>(axis - 1)];
        return p;
    });
}

int gen_scale_nodes(DeckContext& d, std::int32_t first, std::int32_t last, std::int64_t offset, float sx, float sy,
                    float sz, int cs) {
    return transform_nodes(d, "node scaling", first, last, offset, cs, [&](Point p) {
        p[0] *= sx;
        p[1] *= sy;
        p[2] *= sz;
        return p;
    });
}

bool gen_reflect_line_elements(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                               std::int32_t last_node) {
    return transform_elements(d, "line element reflection", first, last, first_node, last_node, NodeOrder::Keep);
}

bool gen_reflect_area_elements(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                               std::int32_t last_node) {
    return transform_elements(d, "area element reflection", first, last, first_node, last_node, NodeOrder::Area);
}

bool gen_reflect_volume_elements(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                                 std::int32_t last_node) {
    return transform_elements(d, "volume element reflection", first, last, first_node, last_node, NodeOrder::Volume);
}

bool gen_copy_element_block(DeckContext& d, std::int32_t first, std::int32_t last, std::int32_t first_node,
                            std::int32_t last_node) {
    return transform_elements(d, "element block copy", first, last, first_node, last_node, NodeOrder::Keep);
}

// ---------------------------------------------------------------- meshes

void gen_reflect_meshes(DeckContext& d, int kind) {
    if (kind < kLineMeshes || kind > kVolumeMeshes) return;
    const char* what = "mesh reflection";
    const int table = mesh_table(kind);
    const std::int32_t limit = mesh_limit(d, kind);
    std::int32_t offset = 0, axis = 0;
    std::vector<std::int32_t> meshes;
    if (field_get_int(d, offset, 0, 0, limit, 2) != 0 || !read_mesh_range(d, limit, meshes) ||
        field_get_int(d, axis, 1, 0, 3, 6) != 0)
        return deck_reject_command();
    if (axis == 0) axis = 1;
    const int cs = d.ts.current_csys;
    if (!csys_defined(d, cs))
        return deck_refuse(d, what, "the active coordinate system " + std::to_string(cs) + " is not defined");

    Plan plan;
    plan.cs = cs;
    plan.in_place = offset == 0;
    plan.table = table;
    plan.record_limit = limit;
    const NodeOrder order = image_order(kind);
    std::int64_t next_node = static_cast<std::int64_t>(highest(d, TBL_NOD)) + 1;
    std::int64_t next_element = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    std::int64_t nodes_read = 0, elements_read = 0, last_record = 0;
    std::unordered_set<std::int64_t> moved;  // in place: each node mirrored once
    for (std::int32_t m : meshes) {
        const MeshRecord rec = read_mesh(d, table, m);
        if ((rec.f[1] != m && rec.f[1] != -m) || rec.f[2] == 0 || rec.f[3] == 0 || rec.f[8] == 0 || rec.f[9] == 0)
            continue;
        SourceMesh s;
        if (!read_source(d, what, kind, rec, cs, offset != 0, order, s)) continue;
        // Meshes whose ranges add up past the tables cannot all be mirrored.
        nodes_read += rec.last_node() - rec.first_node() + 1;
        elements_read += rec.last_element() - rec.first_element() + 1;
        if (nodes_read > d.ts.node_limit) return deck_refuse(d, what, "the meshes hold more nodes than the node table");
        if (elements_read > d.ts.element_limit)
            return deck_refuse(d, what, "the meshes hold more elements than the element table");
        // Images follow the highest node and element, and the source's own
        // ranges, whose last numbers may be free (a collapsed side).
        next_node = std::max(next_node, rec.last_node() + 1);
        next_element = std::max(next_element, rec.last_element() + 1);
        const std::int64_t shift = offset != 0 ? next_node - rec.first_node() : 0;
        for (std::size_t i = 0; i < s.nodes.size(); ++i) {
            if (!s.nodes[i]) continue;
            const std::int64_t k = rec.first_node() + static_cast<std::int64_t>(i);
            if (offset == 0 && !moved.insert(k).second) continue;
            Point p = *s.nodes[i];
            p[static_cast<std::size_t>(axis - 1)] = -p[static_cast<std::size_t>(axis - 1)];
            plan.nodes.push_back({k + shift, p});
        }
        if (offset == 0) continue;
        plan_elements(
            s.elements, next_element, order,
            [&](std::int32_t n) { return n >= rec.first_node() && n <= rec.last_node() ? n + shift : n; }, plan);
        RecordWrite r;
        r.number = static_cast<std::int64_t>(m) + offset;
        r.f[1] = rec.f[1] < 0 ? -r.number : r.number;
        r.f[2] = rec.first_node() + shift;
        r.f[3] = next_element;
        for (int k = 4; k <= 7; ++k) r.f[k] = rec.f[k];
        r.f[8] = rec.last_node() + shift;
        r.f[9] = next_element + (rec.last_element() - rec.first_element());
        plan.records.push_back(r);
        next_node = r.f[8] + 1;
        next_element = r.f[9] + 1;
        last_record = r.number;
    }
    std::string why;
    if (!check_plan(d, plan, why)) return deck_refuse(d, what, why);
    write_plan(d, plan);
    if (plan.records.empty()) return;
    d.ts.last_element = static_cast<std::int32_t>(next_element - 1);
    if (last_record > get_i(d, TBL_MAS, 40, highest_mesh_field(kind)))
        put_i(d, TBL_MAS, 40, highest_mesh_field(kind), static_cast<std::int32_t>(last_record));
}

void gen_copy_meshes(DeckContext& d, int kind) {
    if (kind < kLineMeshes || kind > kVolumeMeshes) return;
    const char* what = "mesh copy";
    const int table = mesh_table(kind);
    const std::int32_t limit = mesh_limit(d, kind);
    std::int32_t copies = 0, kinc = 0;
    float inc[3] = {};
    std::vector<std::int32_t> meshes;
    if (field_get_int(d, copies, 1, 1, limit, 2) != 0 || !read_mesh_range(d, limit, meshes) ||
        field_get_real(d, inc[0], 0, 0, 0, 6) != 0 || field_get_real(d, inc[1], 0, 0, 0, 7) != 0 ||
        field_get_real(d, inc[2], 0, 0, 0, 8) != 0 || field_get_int(d, kinc, 0, 0, limit, 9) != 0)
        return deck_reject_command();
    // Without a mesh-number increment the copies have no records to go into:
    // the nodes are copied once, without elements.
    if (kinc == 0) copies = 1;
    const int cs = d.ts.current_csys;
    if (!csys_defined(d, cs))
        return deck_refuse(d, what, "the active coordinate system " + std::to_string(cs) + " is not defined");

    // Read every selected mesh first; the node and element counts of one copy
    // of all of them (T and TE) fix the numbering.
    std::vector<SourceMesh> sources;
    std::int64_t nodes_per_copy = 0, elements_per_copy = 0, outside_per_copy = 0;
    for (std::int32_t m : meshes) {
        const MeshRecord rec = read_mesh(d, table, m);
        if (rec.f[1] != m) continue;
        SourceMesh s;
        if (!read_source(d, what, kind, rec, cs, kinc != 0, NodeOrder::Keep, s)) continue;
        nodes_per_copy += rec.last_node() - rec.first_node() + 1;
        if (kinc != 0 && rec.has_elements()) elements_per_copy += rec.last_element() - rec.first_element() + 1;
        outside_per_copy += static_cast<std::int64_t>(s.outside.size());
        if (nodes_per_copy > d.ts.node_limit)
            return deck_refuse(d, what, "the meshes hold more nodes than the node table");
        if (elements_per_copy > d.ts.element_limit)
            return deck_refuse(d, what, "the meshes hold more elements than the element table");
        sources.push_back(std::move(s));
    }
    if (sources.empty()) return;
    // Copies follow the highest node and element, and the sources' own ranges,
    // whose last numbers may be free (a collapsed side).
    std::int64_t n0 = static_cast<std::int64_t>(highest(d, TBL_NOD)) + 1;
    std::int64_t e0 = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    for (const SourceMesh& s : sources) {
        n0 = std::max(n0, s.rec.last_node() + 1);
        if (s.rec.has_elements()) e0 = std::max(e0, s.rec.last_element() + 1);
    }
    const std::int64_t outside0 = n0 + copies * nodes_per_copy;  // copied orientation nodes follow the grids
    const std::int64_t last_node = outside0 + copies * outside_per_copy - 1;
    const std::int64_t last_element = e0 + copies * elements_per_copy - 1;
    if (last_node > d.ts.node_limit)
        return deck_refuse(d, what,
                           "the copies need nodes up to " + std::to_string(last_node) + ", past the node table (" +
                               std::to_string(d.ts.node_limit) + ")");
    if (last_element > d.ts.element_limit)
        return deck_refuse(d, what,
                           "the copies need elements up to " + std::to_string(last_element) +
                               ", past the element table (" + std::to_string(d.ts.element_limit) + ")");

    CopyLayout layout;
    layout.copies = copies;
    layout.kinc = kinc;
    std::copy(inc, inc + 3, layout.inc);
    layout.n0 = n0;
    layout.e0 = e0;
    layout.outside0 = outside0;
    layout.nodes = nodes_per_copy;
    layout.elements = elements_per_copy;
    layout.outside = outside_per_copy;
    Plan plan;
    plan.cs = cs;
    plan.table = table;
    plan.record_limit = limit;
    CopyPosition at;
    for (const SourceMesh& s : sources) {
        const std::size_t records = plan.records.size();
        if (kinc != 0) gen_copy_records(s, layout, plan);
        gen_copy_nodes(s, layout, at, plan, records);
        if (kinc != 0 && s.rec.has_elements()) gen_copy_elements(s, layout, at, plan, records);
        at.node += s.rec.last_node() - s.rec.first_node() + 1;
        at.outside += static_cast<std::int64_t>(s.outside.size());
        if (kinc != 0 && s.rec.has_elements()) at.element += s.rec.last_element() - s.rec.first_element() + 1;
    }
    std::string why;
    if (!check_plan(d, plan, why)) return deck_refuse(d, what, why);
    write_plan(d, plan);
    if (!plan.records.empty()) put_i(d, TBL_MAS, 40, highest_mesh_field(kind), highest(d, table));
}

}  // namespace deck
