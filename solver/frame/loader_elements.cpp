// Model loading, second half: nodes, element records with their checks, the
// node renumbering that groups nodes as the sparse solution needs them, the
// numbering of hierarchical midside nodes and the midside edge table.
// Runs inside the loading phase; every message names database numbers.
#include <algorithm>
#include <cstdlib>

#include "formats/db_schema.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_elements.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"

namespace frame {

// ---------------------------------------------------------------------------
// Errors.

namespace {

// Database number of element index e (its .ELE record id + 1).
int element_number(int e) {
    if (e >= 0 && static_cast<std::size_t>(e) < model.element_map.size())
        return model.element_map[static_cast<std::size_t>(e)] + 1;
    return e + 1;
}

}  // namespace

void error_improper_mesh(int node, int element) {
    if (const int number = node_number(node)) fatal_error("Improper mesh around node %d", number);
    fatal_error("Invalid element %d", element_number(element));
}

void error_invalid_group(int element) {
    fatal_error("Element %d is associated with invalid element group", element_number(element));
}

void error_no_temperature_step(int step) { fatal_error("No temperature data found for the time step number %d", step); }

// ---------------------------------------------------------------------------
// Node-order tables of a record.

namespace {

bool group_is_quad_type(int group) {
    if (group < 0 || static_cast<std::size_t>(group) >= model.groups.size()) return false;
    int type = model.groups[static_cast<std::size_t>(group)].type;
    return type == 42 || type == 44 || type == 64 || type == 93;
}

// The order table of a kind and, for the count form, the corner and edge
// counts of the database element it was stored as.
const std::int32_t* order_table(int kind, bool from_quad, int* corners, int* edges) {
    switch (kind) {
    case kKindTetra:
        *corners = 4;
        *edges = 6;
        return node_order_tetra;
    case kKindHexa:
        *corners = 8;
        *edges = 12;
        return node_order_hexa;
    case kKindWedge:
        *corners = 8;
        *edges = 12;
        return node_order_wedge;
    case kKindPlaneTri:
    case kKindShellTri:
        if (from_quad) {
            *corners = 4;
            *edges = 4;
            return node_order_tri_from_quad;
        }
        *corners = 3;
        *edges = 3;
        return node_order_tri;
    case kKindPlaneQuad:
    case kKindShellQuad:
        *corners = 4;
        *edges = 4;
        return node_order_quad;
    case kKindBeam:
    case kKindTruss:
    case kKindSpring:
    case kKindMass:
        *corners = element_kind_table[kind].corners;
        *edges = 0;
        return node_order_line;
    default: internal_error(kInternalElementSetup);
    }
}

}  // namespace

const std::int32_t* elem_node_order(const std::uint32_t* r, int* count) {
    int corners = 0, edges = 0;
    const std::int32_t* table = order_table(elem_kind(r), group_is_quad_type(elem_group(r)), &corners, &edges);
    if (count) {
        int n = corners + (elem_has_extra_node(r) ? 1 : 0) + (elem_is_second_order(r) ? edges : 0);
        for (int i = n - 1; i >= 0; --i)
            if (table[i] < *count) {
                *count = i + 1;
                break;
            }
    }
    return table;
}

// ---------------------------------------------------------------------------
// Nodes.

void model_read_nodes() {
    TableDescriptor& t = db_state.tables[kTabNod];
    db_open_table(t);
    model.node_count = t.in_use;
    model.highest_node = t.index_count;
    guarded_assign(model.coords, static_cast<std::size_t>(model.node_count) * 3, 0.0f);
    guarded_assign(model.node_map, static_cast<std::size_t>(model.highest_node), std::int32_t{-1});
    node_numbers_reset();
    TableRecord r;
    std::int32_t found = 0;
    for (std::int32_t id = 0; found < model.node_count; ++id) {
        if (id >= t.index_count) db_error_format(t);
        if (!r.read(t, id)) continue;
        float* xyz = &model.coords[3 * static_cast<std::size_t>(found)];
        xyz[0] = finite_f32(r, formats::db::nod::kX, t);
        xyz[1] = finite_f32(r, formats::db::nod::kY, t);
        xyz[2] = finite_f32(r, formats::db::nod::kZ, t);
        model.node_map[static_cast<std::size_t>(id)] = found;
        ++found;
        progress_set_fraction(static_cast<double>(found) / model.node_count);
    }
    db_close_table(t);
}

// ---------------------------------------------------------------------------
// Elements.

namespace {

// Limits and results of one element type code.
struct TypeRule {
    int element_class;  // required class after normalising
    int corner_class;   // required corner class; 0 = any
    int max_nodes;      // largest node count; spring and mass need exactly 1
};

// What the element loop keeps between elements.
struct ElementReadState {
    int order_of_first = -1;  // order of the first element with 3 or more corners
};

[[noreturn]] void invalid_element(int number) { fatal_error("Invalid element %d", number); }

// Model kind of a planar group: its option 3 (0 plane stress, 1 axisymmetric,
// 2 plane strain). Any other value would make a planar element count as a
// solid or shell model (or as no model kind at all), so the group is invalid.
int planar_kind(const ElementGroup& group, int e) {
    const int k = group.option[2];
    if (k < kModelPlaneStress || k > kModelPlaneStrain) error_invalid_group(e);
    return k;
}

// What the element's family makes of it.
struct ElementChoice {
    TypeRule rule{0, 0, 0};
    int kind = -1;
    int model_kind = -1;  // -1: leaves the model kind unchanged
    std::uint32_t flags = 0;
    bool exact_one = false;
};

// Element families by group type code. `choose` sets the limits, kind, model
// kind and flags; `refine`, where given, runs once the record is within the
// limits and settles what depends on its nodes or real constants.
void truss_2d(const ElementFields&, ElementChoice& c) {
    c.rule = {2, 2, 3};
    c.kind = kKindTruss;
    c.model_kind = kModelPlaneStress;
}

void plane_triangle(const ElementFields& f, ElementChoice& c) {
    c.rule = {3, 3, 6};
    c.kind = kKindPlaneTri;
    c.model_kind = planar_kind(f.group, f.e);
    if (f.n > 3) c.flags |= kRecordSecondOrder;
}

[[noreturn]] void beam_2d(const ElementFields&, ElementChoice&) {
    fatal_error("BEAM2D elements are not supported, use BEAM3D instead");
}

void beam_3d(const ElementFields& f, ElementChoice& c) {
    c.rule = {2, 2, 3};
    c.kind = kKindBeam;
    c.model_kind = kModelShellBeam;
    c.flags |= kRecordRotational;
    if (f.n > 2) c.flags |= kRecordExtraNode;
}

void truss_3d(const ElementFields&, ElementChoice& c) {
    c.rule = {2, 2, 3};
    c.kind = kKindTruss;
    c.model_kind = kModelSolid;
}

void spring(const ElementFields& f, ElementChoice& c) {
    if (f.n != 1) fatal_error("Two-node SPRING elements are not supported");
    c.rule = {1, 0, 1};
    c.kind = kKindSpring;
    c.exact_one = true;
}

// The second real constant is the rotational stiffness.
void spring_rotational(const ElementFields& f, ElementChoice& c) {
    model.springs = 1;
    if (!model.hooks.real_constant_value) internal_error(kInternalElementSetup);
    if (model.hooks.real_constant_value(f.real_number - 1, 1) != 0.0) {
        c.flags |= kRecordRotational;
        c.model_kind = kModelShellBeam;
    }
}

void mass(const ElementFields&, ElementChoice& c) {
    c.rule = {1, 0, 1};
    c.kind = kKindMass;
    c.exact_one = true;
}

// Rotational inertia (real constants 4 to 6) gives the mass rotations, where
// the analysis reads them.
void mass_rotational(const ElementFields& f, ElementChoice& c) {
    if (!model.hooks.mass_inertia_rotational) return;
    if (!model.hooks.real_constant_value) internal_error(kInternalElementSetup);
    for (int k = 3; k <= 5; ++k)
        if (model.hooks.real_constant_value(f.real_number - 1, k) != 0.0) {
            c.flags |= kRecordRotational;
            c.model_kind = kModelShellBeam;
        }
}

void plane_quadrilateral(const ElementFields& f, ElementChoice& c) {
    c.rule = {3, 4, 8};
    c.model_kind = planar_kind(f.group, f.e);
    c.kind = f.collapsed_to_triangle() ? kKindPlaneTri : kKindPlaneQuad;
    if (f.n >= 5) c.flags |= kRecordSecondOrder;
}

void shell_triangle(const ElementFields& f, ElementChoice& c) {
    c.rule = {3, 3, 6};
    c.kind = kKindShellTri;
    c.model_kind = kModelShellBeam;
    c.flags |= kRecordRotational;
    if (f.n > 3) c.flags |= kRecordSecondOrder;
}

void shell_quadrilateral(const ElementFields& f, ElementChoice& c) {
    c.rule = {3, 4, 9};
    c.model_kind = kModelShellBeam;
    c.kind = f.collapsed_to_triangle() ? kKindShellTri : kKindShellQuad;
    c.flags |= kRecordRotational;
    if (f.n > 4) c.flags |= kRecordSecondOrder;
    if (f.n > 8) c.flags |= kRecordExtraNode;
}

void hexahedron(const ElementFields& f, ElementChoice& c) {
    c.rule = {4, 8, 20};
    c.kind = kKindHexa;
    c.model_kind = kModelSolid;
    if (f.n > 8) c.flags |= kRecordSecondOrder;
}

// A hexahedron with node 7 = node 8 is a wedge when node 3 = node 4 too.
void hexahedron_collapsed(const ElementFields& f, ElementChoice& c) {
    if (f.n < 8 || f.node_at(7) != f.node_at(8)) return;
    if (f.node_at(5) == f.node_at(6) && f.node_at(6) == f.node_at(7))
        fatal_error("Element %d is pyramid shaped, which is not supported", f.number);
    if (f.node_at(3) != f.node_at(4)) fatal_error("Element %d has invalid node collapse", f.number);
    c.kind = kKindWedge;
}

[[noreturn]] void tetra4r(const ElementFields&, ElementChoice&) { fatal_error("TETRA4R elements are not supported"); }

void tetrahedron(const ElementFields& f, ElementChoice& c) {
    c.rule = {4, 4, 10};
    c.kind = kKindTetra;
    c.model_kind = kModelSolid;
    if (f.n > 4) c.flags |= kRecordSecondOrder;
}

const ElementRow<ElementChoice> kElementFamilies[] = {
    {{1}, truss_2d, nullptr},
    {{2}, plane_triangle, nullptr},
    {{3}, beam_2d, nullptr},
    {{4}, beam_3d, nullptr},
    {{8}, truss_3d, nullptr},
    {{18}, spring, spring_rotational},
    {{21}, mass, mass_rotational},
    {{42}, plane_quadrilateral, nullptr},
    {{43, 63, 94}, shell_triangle, nullptr},
    {{44, 64, 93}, shell_quadrilateral, nullptr},
    {{45}, hexahedron, hexahedron_collapsed},
    {{72}, tetra4r, nullptr},
    {{92, 98}, tetrahedron, nullptr},
};

// Kind, model kind and flags of an element from its group's type code, with
// the record checked against the type's limits.
ElementChoice choose_element_kind(const ElementFields& f, int cls, int corner_cls) {
    const ElementRow<ElementChoice>* family = element_row(kElementFamilies, f.group.type);
    if (family == nullptr) fatal_error("Element %d belongs to unsupported element group", f.number);
    ElementChoice c;
    family->choose(f, c);
    if (cls != c.rule.element_class || (c.rule.corner_class != 0 && corner_cls != c.rule.corner_class) ||
        f.n > c.rule.max_nodes || (c.exact_one && f.n != 1))
        error_invalid_group(f.e);
    if (family->refine) family->refine(f, c);
    return c;
}

// The model kind after an element of kind `model_kind` (-1: no change).
void merge_model_kind(int model_kind) {
    if (model_kind < 0 || model_kind == model.model_kind) return;
    if (model.model_kind < 0) {
        model.model_kind = model_kind;
    } else if ((model_kind == kModelSolid || model_kind == kModelShellBeam) &&
               (model.model_kind == kModelSolid || model.model_kind == kModelShellBeam ||
                model.model_kind == kModelSolidShell)) {
        model.model_kind = kModelSolidShell;
    } else {
        fatal_error("Incompatible element groups");
    }
}

// Node numbers exist; a repeat is allowed only on positions of one slot.
void check_node_numbers(const ElementFields& f, const std::int32_t* table) {
    for (int i = 1; i <= f.n; ++i) {
        const int node = f.node_at(i);
        if (node < 1) invalid_element(f.number);
        if (node > model.highest_node || model.node_map[static_cast<std::size_t>(node) - 1] < 0)
            fatal_error("Element %d refers to nonexistent node %d\n", f.number, node);
    }
    for (int i = 1; i <= f.n; ++i)
        for (int j = i + 1; j <= f.n; ++j)
            if (f.node_at(i) == f.node_at(j) && table[i - 1] != table[j - 1])
                fatal_error("Invalid order of nodes for element %d, try ECHECK command to fix", f.number);
}

// Appends the element's header words (left for the caller) and node words:
// corners, edges, extra node. Returns the number of node words.
int append_node_words(const ElementFields& f, const ElementKindEntry& entry, std::uint32_t flags,
                      const std::int32_t* table, std::vector<std::uint32_t>& out) {
    const bool second = (flags & kRecordSecondOrder) != 0;
    const bool rotational = (flags & kRecordRotational) != 0;
    const bool extra = (flags & kRecordExtraNode) != 0;
    int words = entry.corners;
    // Any run order other than 1 is a second-order run (as the sparse set-up
    // reads it), so that its edge numbering finds a word for every edge.
    if (second || (model.element_order != 1 && entry.edges > 0 && !rotational)) words += entry.edges;
    const int extra_slot = words;
    if (extra) words += 1;
    const std::size_t at = out.size();
    try {
        out.resize(at + 2 + static_cast<std::size_t>(words), static_cast<std::uint32_t>(-1));
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    std::int32_t* nodes = reinterpret_cast<std::int32_t*>(out.data() + at + 2);
    const int mapped = extra ? f.n - 1 : f.n;
    // Positions that share a slot (collapsed corners, midsides of collapsed
    // edges) must name one node: a different node there would silently take
    // the place of a corner and drop it from the element.
    for (int i = 0; i < mapped; ++i) {
        const int slot = table[i];
        if (slot >= extra_slot) continue;
        const std::int32_t node = model.node_map[static_cast<std::size_t>(f.node_at(i + 1)) - 1];
        if (nodes[slot] >= 0 && nodes[slot] != node)
            fatal_error("Invalid order of nodes for element %d, try ECHECK command to fix", f.number);
        nodes[slot] = node;
    }
    if (extra) nodes[extra_slot] = model.node_map[static_cast<std::size_t>(f.node_at(f.n)) - 1];
    return words;
}

// Reads one .ELE record into the element array; `e` is the element index.
void read_one_element(const TableRecord& rec, int e, int number, std::vector<std::uint32_t>& out) {
    namespace ele = formats::db::ele;
    // 1. Normalise the class words.
    int n = rec.i32(ele::kNodeCount);
    int cls = rec.i32(ele::kClass);
    int corner_cls = rec.i32(ele::kCornerClass);
    if (cls == 8)
        cls = 3;
    else if (cls == 7)
        cls = 2;
    else if (cls == 5)
        cls = 1;
    if (cls == 3 && n == 4 && corner_cls == 3) corner_cls = 4;

    // 2. Group.
    const int group_number = rec.i32(ele::kGroup);
    if (group_number < 1 || static_cast<std::size_t>(group_number) > model.groups.size() ||
        group_number > kRecordGroupLimit)
        error_invalid_group(e);
    const ElementGroup& group = model.groups[static_cast<std::size_t>(group_number) - 1];

    // 3. Header fields. The record's bit fields hold only so many sets and
    // systems: numbers beyond them are refused here instead of wrapping onto
    // another set (real-constant set 0 means none and is kept as all ones).
    const int material_number = rec.i32(ele::kMaterial);
    const int real_number = rec.i32(ele::kRealSet);
    if (real_number < 0 || real_number >= kRecordRealSetLimit)
        fatal_error("Real constant set %d is not defined", real_number);
    const int csys = rec.i32(ele::kCsys);
    if (csys < kRecordCsysMin || csys > kRecordCsysMax)
        fatal_error("Coordinate system %d is referenced but not defined", csys);

    // 4. Kind by type code; 5. model kind.
    const ElementFields fields{rec, e, number, n, group, real_number};
    const ElementChoice choice = choose_element_kind(fields, cls, corner_cls);
    merge_model_kind(choice.model_kind);

    const ElementKindEntry& entry = element_kind_table[choice.kind];
    const bool second = (choice.flags & kRecordSecondOrder) != 0;

    // 6. One order for all continuum and shell elements.
    if (entry.corners > 2) {
        const int order = second ? 1 : 0;
        if (model.all_second_order < 0)
            model.all_second_order = order;
        else if (model.all_second_order != order)
            fatal_error("Invalid combination of first and second order elements");
    }

    // 7. Node count.
    if (n < entry.corners || (second && n < entry.corners + entry.edges)) invalid_element(number);

    // 8. Node numbers.
    const std::uint32_t word0 =
        elem_pack_word0(static_cast<std::uint32_t>(choice.kind), static_cast<std::uint32_t>(group_number - 1),
                        static_cast<std::uint32_t>(real_number - 1));
    std::uint32_t probe[2] = {word0, elem_pack_word1(csys, 0, 0, choice.flags)};
    const std::int32_t* table = elem_node_order(probe);
    check_node_numbers(fields, table);

    // 9. The run's order from the first continuum or shell element.
    if (model.element_order == 0 && entry.corners >= 3) model.element_order = second ? 2 : 1;

    // 10. Node words.
    const std::size_t at = out.size();
    const int words = append_node_words(fields, entry, choice.flags, table, out);

    // 11. Material (checked before it is packed: the field holds 512 sets).
    if (material_number < 1 || static_cast<std::size_t>(material_number) > model.materials.size() ||
        material_number > kRecordMaterialLimit)
        fatal_error("Element %d refers to nonexistent material set", number);

    // 12. Header.
    out[at] = word0;
    out[at + 1] = elem_pack_word1(csys, static_cast<std::uint32_t>(material_number - 1),
                                  static_cast<std::uint32_t>(words), choice.flags);
}

}  // namespace

void model_read_elements() {
    TableDescriptor& t = db_state.tables[kTabEle];
    db_open_table(t);
    model.element_count = t.in_use;
    model.highest_element = t.index_count;
    model.all_second_order = -1;
    model.model_kind = -1;
    model.springs = 0;
    model.elements.clear();
    model.element_map.clear();
    guarded_resize(model.element_map, static_cast<std::size_t>(model.element_count));
    try {
        model.elements.reserve(static_cast<std::size_t>(model.element_count) * 12);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::length_error&) {
        out_of_memory();
    }
    TableRecord r;
    std::int32_t found = 0;
    for (std::int32_t id = 0; found < model.element_count; ++id) {
        if (id >= t.index_count) db_error_format(t);
        if (!r.read(t, id)) continue;
        model.element_map[static_cast<std::size_t>(found)] = id;
        read_one_element(r, found, id + 1, model.elements);
        ++found;
        progress_set_fraction(static_cast<double>(found) / model.element_count);
    }
    db_close_table(t);

    if (model.element_order == 0) model.element_order = 1;
    if (model.all_second_order < 0) model.all_second_order = 0;
    model.elements.shrink_to_fit();
    model.shells = (model.model_kind == kModelShellBeam || model.model_kind == kModelSolidShell) ? 1 : 0;
    model_number_nodes();
}

// ---------------------------------------------------------------------------
// Node numbering.

namespace {

// Iterates the element array: f(record pointer, element index).
template <class F>
void for_each_element(F&& f) {
    std::uint32_t* p = model.elements.data();
    std::uint32_t* end = p + model.elements.size();
    for (int e = 0; p < end; ++e) {
        f(p, e);
        elem_next(&p);
    }
}

// Number of edge words that a record carries after its corners.
int edge_words(const std::uint32_t* r) {
    const int corners = elem_corner_count(r);
    const int words = elem_node_words(r) - (elem_has_extra_node(r) ? 1 : 0);
    return words > corners ? words - corners : 0;
}

struct Numbering {
    std::vector<std::int32_t> number;  // new number per old node index, -1 not yet seen
    std::int32_t next = 0;
    std::int32_t take(std::int32_t old) {
        std::int32_t& n = number[static_cast<std::size_t>(old)];
        if (n < 0) n = next++;
        return n;
    }
};

}  // namespace

void model_number_nodes() {
    Numbering num;
    guarded_assign(num.number, static_cast<std::size_t>(model.node_count), std::int32_t{-1});
    std::vector<std::uint8_t> structural;

    auto rewrite_corners = [&](std::uint32_t* r) {
        std::int32_t* w = elem_nodes(r);
        for (int i = 0; i < elem_corner_count(r); ++i) w[i] = num.take(w[i]);
    };

    model.nodes_without_rotations = model.shared_corner_count = model.structural_corner_count = 0;
    model.midside_not_shared = model.midside_shared = model.midside_structural = 0;

    if (model.model_kind == kModelSolidShell) {
        guarded_assign(structural, static_cast<std::size_t>(model.node_count), std::uint8_t{0});
        for_each_element([&](std::uint32_t* r, int) {
            if (!elem_is_rotational(r)) return;
            const std::int32_t* w = elem_nodes(r);
            const int k = elem_corner_count(r) + edge_words(r);
            for (int i = 0; i < k; ++i)
                if (w[i] >= 0) structural[static_cast<std::size_t>(w[i])] = 1;
        });
        // Group 1: corners of non-rotational elements that no rotational element has.
        for_each_element([&](std::uint32_t* r, int) {
            if (elem_is_rotational(r)) return;
            const std::int32_t* w = elem_nodes(r);
            for (int i = 0; i < elem_corner_count(r); ++i)
                if (!structural[static_cast<std::size_t>(w[i])]) num.take(w[i]);
        });
        model.nodes_without_rotations = num.next;
        // Group 2: structural corners of continuum elements (shared corners).
        for_each_element([&](std::uint32_t* r, int) {
            if (elem_is_rotational(r) || elem_node_words(r) <= 2) return;
            rewrite_corners(r);
        });
        model.shared_corner_count = num.next - model.nodes_without_rotations;
        // Group 3: the rest.
        for_each_element([&](std::uint32_t* r, int) {
            if (!elem_is_rotational(r) && elem_node_words(r) > 2) return;
            rewrite_corners(r);
        });
        model.structural_corner_count = num.next - model.nodes_without_rotations - model.shared_corner_count;
    } else {
        for_each_element([&](std::uint32_t* r, int) { rewrite_corners(r); });
        if (model.model_kind == kModelShellBeam)
            model.structural_corner_count = num.next;
        else
            model.nodes_without_rotations = num.next;
    }
    model.corner_count = num.next;

    // Midside nodes of second-order elements.
    // Also when the corners cover all nodes: a midside word of a second-order
    // element then names a corner, which is an improper mesh; left alone, it
    // would keep its old node index after the renumbering.
    model.midside_count = 0;
    bool any_midside_words = model.corner_count < model.node_count;
    for_each_element([&](std::uint32_t* r, int) { any_midside_words = any_midside_words || elem_is_second_order(r); });
    if (any_midside_words) {
        auto number_midsides = [&](std::uint32_t* r, int e) {
            std::int32_t* w = elem_nodes(r);
            const int c = elem_corner_count(r);
            const int k = edge_words(r);
            for (int i = c; i < c + k; ++i) {
                if (w[i] < 0) continue;
                const std::int32_t old = w[i];
                const std::int32_t seen = num.number[static_cast<std::size_t>(old)];
                if (seen >= 0 && seen < model.corner_count) error_improper_mesh(old, e);
                w[i] = num.take(old);
            }
        };
        const std::int32_t start = num.next;
        if (model.model_kind == kModelSolidShell) {
            // Not shared, shared, then those of rotational elements; each element's
            // words are rewritten in the pass that fits it, others wait.
            std::vector<std::uint8_t> done;
            guarded_assign(done, static_cast<std::size_t>(model.node_count), std::uint8_t{0});
            auto pass = [&](bool want_rotational, int want_structural) {
                for_each_element([&](std::uint32_t* r, int e) {
                    if (!elem_is_second_order(r) || elem_is_rotational(r) != want_rotational) return;
                    const std::int32_t* w = elem_nodes(r);
                    const int c = elem_corner_count(r);
                    const int k = edge_words(r);
                    for (int i = c; i < c + k; ++i) {
                        if (w[i] < 0) continue;
                        const std::int32_t old = w[i];
                        if (want_structural >= 0 && structural[static_cast<std::size_t>(old)] != want_structural)
                            continue;
                        const std::int32_t seen = num.number[static_cast<std::size_t>(old)];
                        if (seen >= 0 && seen < model.corner_count) error_improper_mesh(old, e);
                        num.take(old);
                    }
                });
            };
            pass(false, 0);
            model.midside_not_shared = num.next - start;
            pass(false, 1);
            model.midside_shared = num.next - start - model.midside_not_shared;
            pass(true, -1);
            model.midside_structural = num.next - start - model.midside_not_shared - model.midside_shared;
            for_each_element([&](std::uint32_t* r, int) {
                if (!elem_is_second_order(r)) return;
                std::int32_t* w = elem_nodes(r);
                const int c = elem_corner_count(r);
                for (int i = c; i < c + edge_words(r); ++i)
                    if (w[i] >= 0) w[i] = num.number[static_cast<std::size_t>(w[i])];
            });
        } else {
            for_each_element([&](std::uint32_t* r, int e) {
                if (elem_is_second_order(r)) number_midsides(r, e);
            });
            if (model.model_kind == kModelShellBeam)
                model.midside_structural = num.next - start;
            else
                model.midside_not_shared = num.next - start;
        }
        model.midside_count = num.next - start;
    }

    // Extra nodes, then nodes that no element references.
    for_each_element([&](std::uint32_t* r, int) {
        if (!elem_has_extra_node(r)) return;
        std::int32_t* w = elem_nodes(r);
        const int last = elem_node_words(r) - 1;
        w[last] = num.take(w[last]);
    });
    for (std::int32_t i = 0; i < model.node_count; ++i) num.take(i);

    // Node map and coordinates in the new order.
    for (auto& m : model.node_map)
        if (m >= 0) m = num.number[static_cast<std::size_t>(m)];
    node_numbers_reset();
    std::vector<float> coords;
    guarded_resize(coords, model.coords.size());
    for (std::int32_t i = 0; i < model.node_count; ++i) {
        const std::size_t to = 3 * static_cast<std::size_t>(num.number[static_cast<std::size_t>(i)]);
        const std::size_t from = 3 * static_cast<std::size_t>(i);
        coords[to] = model.coords[from];
        coords[to + 1] = model.coords[from + 1];
        coords[to + 2] = model.coords[from + 2];
    }
    model.coords.swap(coords);
}

// ---------------------------------------------------------------------------
// Hierarchical midside nodes.

int graph_build_edge_graph(EdgeGraph& graph) {
    const std::int32_t limit = model.nodes_without_rotations + model.shared_corner_count;
    std::vector<std::vector<std::int32_t>> rows;
    try {
        rows.resize(static_cast<std::size_t>(limit));
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    for_each_element([&](std::uint32_t* r, int) {
        if (elem_is_rotational(r)) return;
        const ElementKindEntry& k = element_kind_table[elem_kind(r)];
        const std::int32_t* w = elem_nodes(r);
        for (int e = 0; e < k.edges; ++e) {
            std::int32_t a = w[k.edge[e].a], b = w[k.edge[e].b];
            if (a > b) std::swap(a, b);
            if (a == b || a < 0 || b >= limit) continue;
            auto& row = rows[static_cast<std::size_t>(a)];
            if (std::find(row.begin(), row.end(), b) == row.end()) row.push_back(b);
        }
    });
    guarded_assign(graph.row_start, static_cast<std::size_t>(limit) + 1, std::int32_t{0});
    for (std::int32_t u = 0; u < limit; ++u)
        graph.row_start[static_cast<std::size_t>(u) + 1] =
            graph.row_start[static_cast<std::size_t>(u)] +
            static_cast<std::int32_t>(rows[static_cast<std::size_t>(u)].size());
    guarded_resize(graph.col_index, static_cast<std::size_t>(graph.row_start[static_cast<std::size_t>(limit)]));
    for (std::int32_t u = 0; u < limit; ++u)
        std::copy(rows[static_cast<std::size_t>(u)].begin(), rows[static_cast<std::size_t>(u)].end(),
                  graph.col_index.begin() + graph.row_start[static_cast<std::size_t>(u)]);
    return graph.row_start[static_cast<std::size_t>(limit)];
}

namespace {

// Position of edge (a, b) in the edge graph, or -1.
std::int32_t edge_entry(const EdgeGraph& g, std::int32_t a, std::int32_t b) {
    if (a > b) std::swap(a, b);
    if (a < 0 || static_cast<std::size_t>(a) + 1 >= g.row_start.size()) return -1;
    for (std::int32_t i = g.row_start[static_cast<std::size_t>(a)]; i < g.row_start[static_cast<std::size_t>(a) + 1];
         ++i)
        if (g.col_index[static_cast<std::size_t>(i)] == b) return i;
    return -1;
}

}  // namespace

void midside_number_edges() {
    EdgeGraph g;
    const int edges = graph_build_edge_graph(g);
    std::vector<std::int32_t> number;
    std::vector<std::uint8_t> shared;
    guarded_assign(number, static_cast<std::size_t>(edges), std::int32_t{-1});
    guarded_assign(shared, static_cast<std::size_t>(edges), std::uint8_t{0});
    if (model.shells) {
        for_each_element([&](std::uint32_t* r, int) {
            if (!elem_is_rotational(r)) return;
            const ElementKindEntry& k = element_kind_table[elem_kind(r)];
            const std::int32_t* w = elem_nodes(r);
            for (int e = 0; e < k.edges; ++e) {
                std::int32_t i = edge_entry(g, w[k.edge[e].a], w[k.edge[e].b]);
                if (i >= 0) shared[static_cast<std::size_t>(i)] = 1;
            }
        });
    }
    std::int32_t next = 0;
    auto pass = [&](bool take_shared, bool write) {
        for_each_element([&](std::uint32_t* r, int) {
            if (elem_is_rotational(r)) return;
            const ElementKindEntry& k = element_kind_table[elem_kind(r)];
            std::int32_t* w = elem_nodes(r);
            const bool has_words = edge_words(r) >= k.edges;
            for (int e = 0; e < k.edges; ++e) {
                std::int32_t i = edge_entry(g, w[k.edge[e].a], w[k.edge[e].b]);
                if (i < 0) continue;
                std::int32_t& nr = number[static_cast<std::size_t>(i)];
                if (nr < 0 && (take_shared || !shared[static_cast<std::size_t>(i)])) nr = next++;
                if (write && has_words) w[k.corners + e] = model.corner_count + nr;
            }
        });
    };
    // With shells, the edges that no rotational element has come first.
    if (model.shells) pass(false, false);
    const std::int32_t first = next;
    pass(true, true);
    model.midside_not_shared = model.shells ? first : next;
    model.midside_shared = next - model.midside_not_shared;
    model.midside_structural = 0;
    model.midside_count = next;
}

void MidsideEdgeTable::reset(std::int32_t count) {
    guarded_assign(pair, 2 * static_cast<std::size_t>(count), std::int32_t{-1});
}

bool MidsideEdgeTable::give(std::int32_t m, std::int32_t a, std::int32_t b) {
    if (a > b) std::swap(a, b);
    std::int32_t* p = &pair[2 * static_cast<std::size_t>(m)];
    if (p[0] < 0) {
        p[0] = a;
        p[1] = b;
        return true;
    }
    return p[0] == a && p[1] == b;
}

MidsideEdgeTable midside_build_edge_table() {
    MidsideEdgeTable table;
    if (model.midside_count <= 0) return table;
    table.reset(model.midside_count);
    for_each_element([&](std::uint32_t* r, int el) {
        if (!elem_is_second_order(r) && elem_is_rotational(r)) return;
        const ElementKindEntry& k = element_kind_table[elem_kind(r)];
        if (edge_words(r) < k.edges) return;  // no midside words in this record
        const std::int32_t* w = elem_nodes(r);
        for (int e = 0; e < k.edges; ++e) {
            const std::int32_t node = w[k.corners + e];
            if (node < 0) continue;
            const std::int32_t m = node - model.corner_count;
            if (m < 0 || m >= model.midside_count || !table.give(m, w[k.edge[e].a], w[k.edge[e].b]))
                error_improper_mesh(node, el);
        }
    });
    return table;
}

}  // namespace frame
