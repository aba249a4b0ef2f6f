// Loading of the thermal model: options of the master table, materials and
// real constants, the packed thermal element records, the node numbering
// (corners, then midside nodes, extra nodes and unused nodes), the sparse
// structure and the start temperatures of a transient run. The frame's
// readers supply coordinate systems, groups, curves and nodes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/db_schema.h"
#include "heatsolve/heat.h"
#include "solver/elements/assembly.h"
#include "solver/elements/shape.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_elements.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

namespace heatsolve {

// The state of the one thermal run, filled by the loading phase and read by the element routines.
// Its order and transient flag steer much of the code, so heat_read_options must come before the
// other readers.
HeatRunState heat;

namespace {

using frame::fatal_error;
using frame::TableRecord;

// The bar, conduction link and radiation link rows: two corners, one edge;
// the bar has one face (its edge) for a refused face load.
frame::ElementKindEntry line_family(bool with_face) {
    frame::ElementKindEntry e{};
    e.corners = 2;
    e.edges = 1;
    e.faces = with_face ? 1 : 0;
    e.face[0] = {2, 1, {0, 1, 0, 0}, {0, 0, 0, 0}};
    e.edge[0] = {0, 1};
    return e;
}
const frame::ElementKindEntry kBar = line_family(true);
const frame::ElementKindEntry kLink = line_family(false);

frame::TableDescriptor& table(int id) { return frame::db_state.tables[id]; }

constexpr int kGroupRadiationLink = 31;  // group type code of the radiation link

}  // namespace

// Solid, planar and shell families share the frame's table, which is why kFamShellQuad must stay
// the last of them in number. A number outside the table that is not the bar gets the link's row.
const frame::ElementKindEntry& heat_family(int family) {
    if (family >= 0 && family <= kFamShellQuad) return frame::element_kind_table[family];
    if (family == kFamBar) return kBar;
    return kLink;
}

int heat_elem_corners(const std::uint32_t* r) { return heat_family(heat_elem_family(r)).corners; }
int heat_elem_edges(const std::uint32_t* r) { return heat_family(heat_elem_family(r)).edges; }
// In a second-order run elements without midside nodes reserve edge slots too. The length of a
// record thus depends on heat.order, which must not cross from 1 to 2 once records are written, or
// the walk from record to record would go astray.
int heat_elem_stored_edges(const std::uint32_t* r) {
    return (heat_elem_second(r) || heat.order > 1) ? heat_elem_edges(r) : 0;
}
// Bars and links have no edge unknowns even in a second-order run, though their records may
// reserve an edge slot.
int heat_elem_edge_unknowns(const std::uint32_t* r) {
    if (heat.order < 2 || heat_elem_family(r) >= kFamBar) return 0;
    return heat_elem_edges(r);
}
// Two header words, the corners, the stored edges and perhaps an extra node. A tetrahedron in a
// second-order run takes 2 + 4 + 6 = 12 words.
int heat_elem_length(const std::uint32_t* r) {
    return 2 + heat_elem_corners(r) + heat_elem_stored_edges(r) + (heat_elem_extra(r) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Options.

void heat_read_options() {
    namespace mas = formats::db::mas;
    HeatRunState& h = heat;
    frame::db_open_table(table(frame::kTabMas));
    // Set 0 reads as set 1. A set beyond the blocks of a .LOD record names
    // nothing stored: refused as that table's damage, never read outside it.
    const std::int32_t load_set = frame::mas_record_of(mas::kThermalLoadSet).i32(mas::kThermalLoadSet);
    if (load_set < 0 || load_set > formats::db::lod::kMaxCases) frame::db_error_format(table(frame::kTabLod));
    // Stored sets count from 1 and the run's from 0: 0 and 1 both give 0, and 3 gives 2.
    h.load_set = load_set > 0 ? load_set - 1 : 0;
    frame::mas_read_quiet_and_scenario();

    const frame::MasRecord r4 = frame::mas_record_of(mas::kInitialTemperature);
    h.initial_temperature = r4.f32(mas::kInitialTemperature);
    h.final_time = r4.f32(mas::kFinalTime);
    h.absolute_offset = r4.f32(mas::kAbsoluteOffset);
    h.dt = r4.f32(mas::kTimeIncrement);
    h.print_interval = r4.i32(mas::kPrintInterval);
    h.save_interval = r4.i32(mas::kSaveInterval);
    h.flux_output = r4.i32(mas::kFluxOutput);

    const frame::MasRecord r6 = frame::mas_record_of(mas::kStartTime);
    h.start_time = r6.f32(mas::kStartTime);
    h.restart = r6.i32(mas::kRestart);

    const frame::MasRecord r9 = frame::mas_record_of(mas::kAnalysisType);
    h.stefan_boltzmann = r9.f32(mas::kStefanBoltzmann);
    // A stored 0 means no value was given, and the constant in SI units is taken. A model in other
    // units has to store its own.
    if (h.stefan_boltzmann == 0.0) h.stefan_boltzmann = 5.67032e-08;
    std::int32_t type = r9.i32(mas::kAnalysisType);
    std::int32_t order = r9.i32(mas::kThermalOrder);
    float tol = r9.f32(mas::kTolerance);
    std::int32_t max_it = r9.i32(mas::kMaxIterations);
    std::int32_t formulation = r9.i32(mas::kCapacity);
    // Type 0 means no analysis was set up, and the whole group of options gets defaults: a steady
    // run, the order left to the mesh, tolerance 0.001, 30 iterations and consistent capacity.
    if (type == 0) {
        type = 3;
        order = 0;
        tol = 0.001f;
        max_it = 30;
        formulation = 1;
    }
    // Even types are transient and odd ones steady, so the default type 3 gives a steady run.
    h.transient = (type & 1) == 0 ? 1 : 0;
    // An order of 0 is settled later by the first element read.
    h.order = order;
    if (!(tol > 0.0f)) tol = 0.001f;  // also a tolerance that is not a number
    if (tol > 0.1f) tol = 0.1f;
    h.tolerance = tol;
    // 0 asks for the default of 30. Other values below 3, negative ones included, become 3.
    if (max_it == 0) max_it = 30;
    if (max_it < 3) max_it = 3;
    h.max_iterations = max_it;
    // Asks for lumping, but the element routines follow it in first-order runs alone.
    h.lumped = formulation == 0 ? 1 : 0;
    // Intervals of 0 or less would make the step tests undefined: every step counts.
    if (h.print_interval < 1) h.print_interval = 1;
    if (h.save_interval < 1) h.save_interval = 1;

    // A steady run has no time span. The capacity terms that divide by dt are formed in transient
    // runs alone, so 0 does no harm here.
    if (!h.transient) {
        h.start_time = h.final_time = 0.0f;
        h.dt = 0.0;
    } else {
        // Both this and the next test are negated comparisons, so that a value that is not a
        // number is refused as well.
        if (!(h.dt > 0.0)) fatal_error("Zero or negative time increment");
        if (!(h.final_time > h.start_time))
            fatal_error("Invalid time interval for the analysis (%.5g, %.5g)", static_cast<double>(h.start_time),
                        static_cast<double>(h.final_time));
        // Before anything is allocated: the node count is the header's of .NOD.
        hto_check_step_count(table(frame::kTabNod).in_use);
    }
    h.step = 0;
    // Transient runs iterate from the start. A steady run begins without iteration until something
    // nonlinear, such as radiation on a face, sets the flag.
    h.iterate = h.transient;
    h.nonlinear = 0;

    frame::MasRefusals(false).refuse();
}

// ---------------------------------------------------------------------------
// Materials and real constants.

void heat_read_materials() {
    HeatRunState& h = heat;
    h.materials.clear();
    h.real_constants.clear();
    frame::TableDescriptor& mat = table(frame::kTabMat);
    TableRecord r;
    if (frame::db_open_table(mat) == 0) {
        // Sized by the highest set number, not by the sets in use, so that an element's material
        // number finds its entry directly. Numbers without a record keep the default set.
        frame::guarded_resize(h.materials, static_cast<std::size_t>(mat.index_count));
        // The thermal triplets in the order of HeatMaterialSet::triplet.
        namespace dbm = formats::db::mat;
        static const int kFirstWord[6] = {
            dbm::triplet_word(dbm::kConductivity),     dbm::triplet_word(dbm::kConductivity + 1),
            dbm::triplet_word(dbm::kConductivity + 2), dbm::triplet_word(dbm::kSpecificHeat),
            dbm::triplet_word(dbm::kDensity),          dbm::triplet_word(dbm::kLinkConductance)};
        for (std::int32_t id = 0; id < mat.index_count; ++id) {
            if (!r.read(mat, id)) continue;
            HeatMaterialSet& m = h.materials[static_cast<std::size_t>(id)];
            for (int k = 0; k < 6; ++k) {
                // Each property is three words in a row: the value, the index of its temperature
                // curve and a second curve index.
                m.triplet[k].value = r.f32(kFirstWord[k]);
                frame::check_material_value(m.triplet[k].value, id + 1);
                m.triplet[k].curve = frame::temperature_curve_index(r.i32(kFirstWord[k] + 1));
                m.triplet[k].curve2 = frame::unused_curve_index(r.i32(kFirstWord[k] + 2));
            }
            // A transient run stores heat in the elements: a negative capacity
            // would make every step amplify its change instead of damping it.
            if (h.transient)
                for (int k : {kTripletSpecificHeat, kTripletDensity})
                    if (m.triplet[k].value < 0.0f)
                        frame::fatal_error("Invalid value (%.5g) in material set %d",
                                           static_cast<double>(m.triplet[k].value), id + 1);
            // A zero conductivity in y or z means isotropic, and the whole triplet is copied so
            // that the curve of x goes with it. Values 50, 0 and 10 become 50, 50 and 10.
            if (m.triplet[kTripletKy].value == 0.0f) m.triplet[kTripletKy] = m.triplet[kTripletKx];
            if (m.triplet[kTripletKz].value == 0.0f) m.triplet[kTripletKz] = m.triplet[kTripletKx];
        }
        frame::db_close_table(mat);
    }
    frame::TableDescriptor& rlc = table(frame::kTabRlc);
    if (frame::db_open_table(rlc) == 0) {
        // Set numbers without a record hold 0, which the element routines refuse wherever an area
        // or a thickness is needed.
        frame::guarded_assign(h.real_constants, static_cast<std::size_t>(rlc.index_count), 0.0f);
        for (std::int32_t id = 0; id < rlc.index_count; ++id) {
            if (!r.read(rlc, id)) continue;
            namespace dbr = formats::db::rlc;
            // For elements other than the radiation link the first value is the one constant used,
            // the area or the thickness.
            float v = r.f32(dbr::kFirstValue);
            frame::check_real_constant_value(v, id + 1);
            const std::int32_t g = r.i32(dbr::kGroup);
            const auto& groups = frame::model.groups;
            // A radiation link's set holds four factors whose product is its
            // constant; the product is held in single precision like the
            // factors, and refused as they are when it falls below its normal
            // numbers.
            if (g >= 1 && static_cast<std::size_t>(g) <= groups.size() &&
                groups[static_cast<std::size_t>(g) - 1].type == kGroupRadiationLink) {
                // Starts at 1 because the first factor was checked above.
                for (int k = 1; k < 4; ++k) frame::check_real_constant_value(r.f32(dbr::kFirstValue + k), id + 1);
                // Factors that are each acceptable can still give too small a product: four of
                // 1e-10 make 1e-40, below the smallest normal float of about 1.2e-38.
                v = r.f32(dbr::kFirstValue + 3) * r.f32(dbr::kFirstValue + 2) * r.f32(dbr::kFirstValue + 1) *
                    r.f32(dbr::kFirstValue);
                frame::check_real_constant_value(v, id + 1);
            }
            h.real_constants[static_cast<std::size_t>(id)] = v;
        }
        frame::db_close_table(rlc);
    }
}

// ---------------------------------------------------------------------------
// Elements.

namespace {

using frame::ElementFields;

// What the thermal analysis makes of an element.
struct TypeRule {
    int family = -1;
    int model_kind = -2;  // -2: unchanged
    bool second = false;
    bool extra = false;
};

// The thermal element rows by group type code; the model kind of a planar
// element is its group's option 3.
void bar(const ElementFields& f, TypeRule& c) { c = {kFamBar, -2, false, f.n > 2}; }
void bar_3d(const ElementFields& f, TypeRule& c) { c = {kFamBar, 3, false, f.n > 2}; }
void plane_triangle(const ElementFields& f, TypeRule& c) { c = {kFamPlaneTri, f.group.option[2], f.n > 3, false}; }
// A quadrilateral with two corners in one node is treated as a triangle. Its nodes keep the
// quadrilateral's numbering, which node_order_heat has to allow for.
void plane_quadrilateral(const ElementFields& f, TypeRule& c) {
    c = {f.collapsed_to_triangle() ? kFamPlaneTri : kFamPlaneQuad, f.group.option[2], f.n > 4, false};
}
void shell_triangle(const ElementFields& f, TypeRule& c) { c = {kFamShellTri, 3, f.n > 3, false}; }
// More than 4 nodes mean midside nodes, and a ninth is the extra one.
void shell_quadrilateral(const ElementFields& f, TypeRule& c) {
    c = {f.collapsed_to_triangle() ? kFamShellTri : kFamShellQuad, 3, f.n > 4, f.n > 8};
}
// A hexahedron with nodes 3 = 4 and 7 = 8 is a wedge; nodes 5 to 8 in one
// point make a pyramid, which is refused.
void hexahedron(const ElementFields& f, TypeRule& c) {
    // Tested before the wedge, because a pyramid has nodes 7 and 8 in one point as well and could
    // pass for one.
    if (f.n >= 8 && f.node_at(5) == f.node_at(6) && f.node_at(6) == f.node_at(7) && f.node_at(7) == f.node_at(8))
        fatal_error("Element %d is pyramid shaped, which is not supported", f.number);
    const bool wedge = f.n >= 8 && f.node_at(3) == f.node_at(4) && f.node_at(7) == f.node_at(8);
    c = {wedge ? kFamWedge : kFamHexa, 3, f.n > 8, false};
}
void tetrahedron(const ElementFields& f, TypeRule& c) { c = {kFamTetra, 3, f.n > 4, false}; }
void conduction_link(const ElementFields&, TypeRule& c) { c = {kFamLink, -2, false, false}; }
void radiation_link(const ElementFields&, TypeRule& c) { c = {kFamRadiationLink, -2, false, false}; }

// A group type that is not listed here has no row and its elements are refused. A new
// quadrilateral type must be added to quad_group too, or its collapsed triangles would be read
// with the wrong node order.
const frame::ElementRow<TypeRule> kHeatElementRows[] = {
    {{1, 3}, bar, nullptr},
    {{4, 8}, bar_3d, nullptr},
    {{2}, plane_triangle, nullptr},
    {{42}, plane_quadrilateral, nullptr},
    {{43, 63, 94}, shell_triangle, nullptr},
    {{44, 64, 93}, shell_quadrilateral, nullptr},
    {{45}, hexahedron, nullptr},
    {{72, 92, 98}, tetrahedron, nullptr},
    {{34}, conduction_link, nullptr},
    {{kGroupRadiationLink}, radiation_link, nullptr},
};

bool quad_group(int type) { return type == 42 || type == 44 || type == 64 || type == 93; }

// Database node position -> internal slot table of a family.
const std::int32_t* node_order_heat(int family, int group_type, int* length) {
    switch (family) {
    case kFamTetra: *length = 10; return frame::node_order_tetra;
    case kFamHexa: *length = 20; return frame::node_order_hexa;
    case kFamWedge: *length = 20; return frame::node_order_wedge;
    case kFamPlaneTri:
    case kFamShellTri:
        // A triangle made from a collapsed quadrilateral has its nodes in the quadrilateral's
        // positions and needs a table of its own.
        if (quad_group(group_type)) {
            *length = 9;
            return frame::node_order_tri_from_quad;
        }
        *length = 7;
        return frame::node_order_tri;
    case kFamPlaneQuad:
    case kFamShellQuad: *length = 9; return frame::node_order_quad;
    case kFamBar:
    case kFamLink:
    case kFamRadiationLink: *length = 3; return frame::node_order_line;
    default: fatal_error("Unsupported element type");
    }
}

}  // namespace

// Turns the element table into packed records of varying length and settles the model kind, the
// order of the mesh and, if none was asked for, the order of the run. Nodes and materials must be
// loaded before. Node slots hold database positions until heat_number_nodes, at the end, gives
// them their final numbers.
void heat_read_elements() {
    HeatRunState& h = heat;
    frame::ModelState& m = frame::model;
    frame::TableDescriptor& t = table(frame::kTabEle);
    frame::db_open_table(t);
    m.element_count = t.in_use;
    m.highest_element = t.index_count;
    h.elements.clear();
    h.element_list.clear();
    // 22 words hold the longest record, a hexahedron with 2 header words, 8 corners and 12 edges.
    // The surplus is cut off after the loop.
    frame::guarded_resize(h.elements, static_cast<std::size_t>(m.element_count) * 22);
    frame::guarded_resize(h.element_list, static_cast<std::size_t>(m.element_count));
    std::size_t used = 0;
    std::int32_t read = 0;
    TableRecord rec;
    // Element numbers may have gaps, so the loop counts records found and not numbers tried.
    // Reaching the end of the index with records still due means the table contradicts its own
    // header.
    for (std::int32_t id = 0; read < m.element_count; ++id) {
        if (id >= t.index_count) frame::db_error_format(t);
        if (!rec.read(t, id)) continue;
        namespace ele = formats::db::ele;
        const int number = id + 1;
        const int group_number = rec.i32(ele::kGroup), material_number = rec.i32(ele::kMaterial);
        const int real_number = rec.i32(ele::kRealSet);
        const int n = rec.i32(ele::kNodeCount);
        // A group or material outside its table leaves the element undefined.
        if (group_number < 1 || static_cast<std::size_t>(group_number) > m.groups.size() || material_number < 1 ||
            static_cast<std::size_t>(material_number) > h.materials.size() || group_number > 0xFFFF ||
            real_number < 0 || real_number > 0xFFFF)
            fatal_error("Element %d has unsupported type", number);
        // The checks above keep the group, material and real set numbers within the 16 bits each
        // has in the packed header, and the group and material within their tables.
        const frame::ElementGroup& group = m.groups[static_cast<std::size_t>(group_number) - 1];
        const ElementFields fields{rec, read, number, n, group, real_number};
        const frame::ElementRow<TypeRule>* row = frame::element_row(kHeatElementRows, group.type);
        if (row == nullptr) fatal_error("Element %d has unsupported type", number);
        TypeRule rule;
        row->choose(fields, rule);
        if (rule.model_kind != -2) {
            if (rule.model_kind < 0 || rule.model_kind > 3) fatal_error("Element %d has unsupported type", number);
            // The first element that states a model kind sets it for the run, and later ones must
            // agree.
            if (h.model_kind >= 0 && h.model_kind != rule.model_kind) fatal_error("Incompatible element groups");
            h.model_kind = rule.model_kind;
        }
        const frame::ElementKindEntry& fam = heat_family(rule.family);
        // Bars and links do not take part: they have no second-order form and may stand in either
        // kind of mesh.
        if (fam.corners > 2) {
            const int second = rule.second ? 1 : 0;
            if (h.second_order_mesh < 0)
                h.second_order_mesh = second;
            else if (h.second_order_mesh != second)
                fatal_error("Invalid combination of first and second order elements");
        }
        if (n < fam.corners || (rule.second && n < fam.corners + fam.edges)) fatal_error("Invalid element %d", number);
        // With no order asked for, the first element read decides. It has to be known before a
        // record is written, because the edge slots depend on it.
        if (h.order <= 0) h.order = rule.second ? 2 : 1;

        int table_length = 0;
        const std::int32_t* order = node_order_heat(rule.family, group.type, &table_length);
        const int slots = fam.corners + (rule.second ? fam.edges : 0);
        std::int32_t slot_node[20];
        std::fill(slot_node, slot_node + 20, 0);
        std::int32_t extra_node = -1;
        for (int p = 0; p < n; ++p) {
            const std::int32_t node = fields.node_at(p + 1);
            if (node <= 0) fatal_error("Invalid element %d", number);
            // The extra node is always the last one given. It is taken out here so that it does
            // not land in an edge slot.
            if (rule.extra && p == n - 1) {
                extra_node = node;
                continue;
            }
            // Positions beyond the table, and below those whose slot the element does not have,
            // are passed over.
            if (p >= table_length) continue;
            const int s = order[p];
            if (s >= slots) continue;
            // In a collapsed shape several positions can lead to one slot. That is accepted as
            // long as they name the same node.
            if (slot_node[s] != 0 && slot_node[s] != node)
                fatal_error("Invalid order of nodes for element %d, try ECHECK command to fix", number);
            slot_node[s] = node;
        }
        // One node at two slots.
        for (int a = 0; a < slots; ++a) {
            // Node numbers are above zero, so a 0 still here is a slot that no position filled.
            if (slot_node[a] == 0) fatal_error("Invalid element %d", number);
            for (int b = a + 1; b < slots; ++b)
                if (slot_node[a] == slot_node[b])
                    fatal_error("Invalid order of nodes for element %d, try ECHECK command to fix", number);
        }
        // Turns a node number into its position in the node table. Numbers above the highest, and
        // gaps marked by a negative entry, are refused.
        auto node_index = [&](std::int32_t node) {
            if (node > m.highest_node || m.node_map[static_cast<std::size_t>(node) - 1] < 0)
                fatal_error("Element %d refers to nonexistent node %d", number, node);
            return m.node_map[static_cast<std::size_t>(node) - 1];
        };
        std::uint32_t* r = &h.elements[used];
        // Group in the low 16 bits, material in the high ones, both counted from 0. Group 3 with
        // material 5 is 2 + 4 * 65536 = 262146.
        r[0] = static_cast<std::uint32_t>(group_number - 1) | (static_cast<std::uint32_t>(material_number - 1) << 16);
        // Set 0 is no set (kHeatNoRealSet): its constants read as 0.
        r[1] = (static_cast<std::uint32_t>(real_number - 1) & 0xFFFFu) |
               (static_cast<std::uint32_t>(rule.family) << 16) | (rule.second ? kHeatSecondOrder : 0u) |
               (rule.extra ? kHeatExtraNode : 0u);
        std::int32_t* nodes = heat_elem_nodes(r);
        for (int s = 0; s < slots; ++s) nodes[s] = node_index(slot_node[s]);
        // Reads the family and the second-order flag back from the record, so the two header words
        // must be written first.
        const int stored_edges = heat_elem_stored_edges(r);
        // Edges without a midside node are marked -1, which the numbering below passes over.
        for (int s = slots; s < fam.corners + stored_edges; ++s) nodes[s] = -1;
        if (rule.extra) nodes[fam.corners + stored_edges] = node_index(extra_node);
        used += static_cast<std::size_t>(heat_elem_length(r));
        h.element_list[static_cast<std::size_t>(read)] = id;
        ++read;
        frame::progress_set_fraction(static_cast<double>(read) / m.element_count);
    }
    frame::db_close_table(t);
    // Cut to the exact length, because the loops over the records stop at the end of the vector
    // and would read left-over words as elements.
    h.elements.resize(used);
    h.elements.shrink_to_fit();
    h.element_words = static_cast<std::int64_t>(used);
    // A model of bars and links alone has stated no kind and is treated as kind 3.
    if (h.model_kind < 0) h.model_kind = 3;
    heat_number_nodes();
}

// Renumbers the nodes in passes: corners, midside nodes, extra nodes, then the rest. Corner
// unknowns thereby come first. The element slots, the node map and the coordinates are all moved
// to the new numbers.
void heat_number_nodes() {
    HeatRunState& h = heat;
    frame::ModelState& m = frame::model;
    const std::size_t nn = static_cast<std::size_t>(m.node_count);
    std::vector<std::int32_t> number;
    frame::guarded_assign(number, nn, std::int32_t{-1});
    std::int32_t next = 0;
    auto give = [&](std::int32_t& slot) {
        if (slot < 0) return;
        // number is indexed by old position and holds the new number, or -1. The slot itself is
        // overwritten, so each slot may be visited once: a second visit would take a new number
        // for an old position.
        std::int32_t& k = number[static_cast<std::size_t>(slot)];
        if (k < 0) k = next++;
        slot = k;
    };
    std::uint32_t* end = h.elements.data() + h.elements.size();
    for (std::uint32_t* r = h.elements.data(); r < end; r = heat_elem_next(r))
        for (int c = 0; c < heat_elem_corners(r); ++c) give(heat_elem_nodes(r)[c]);
    // Taken before the next pass, which needs it to tell corners from midside nodes.
    h.corner_count = next;
    m.corner_count = next;
    int e = 0;
    for (std::uint32_t* r = h.elements.data(); r < end; r = heat_elem_next(r), ++e) {
        if (!heat_elem_second(r)) continue;
        std::int32_t* nodes = heat_elem_nodes(r);
        for (int k = 0; k < heat_elem_edges(r); ++k) {
            std::int32_t& slot = nodes[heat_elem_corners(r) + k];
            if (slot < 0) continue;
            // The slot still holds the old position here. A number below the corner count shows
            // that this midside node is the corner of some element, so the edges of two neighbours
            // do not match.
            std::int32_t k0 = number[static_cast<std::size_t>(slot)];
            if (k0 >= 0 && k0 < h.corner_count)
                fatal_error("Improper mesh near element %d", h.element_list[static_cast<std::size_t>(e)] + 1);
            give(slot);
        }
    }
    h.midside_count = next - h.corner_count;
    m.midside_count = h.midside_count;
    // An extra node that is also a corner or midside node keeps the number it has. extra_count is
    // therefore the number of nodes that serve as nothing else.
    for (std::uint32_t* r = h.elements.data(); r < end; r = heat_elem_next(r))
        if (heat_elem_extra(r)) give(heat_elem_nodes(r)[heat_elem_corners(r) + heat_elem_stored_edges(r)]);
    h.extra_count = next - h.corner_count - h.midside_count;
    for (std::size_t i = 0; i < nn; ++i)
        if (number[i] < 0) number[i] = next++;
    // Node map and coordinates in the new order; the inverse of the old
    // map is dropped, so that a node's number is looked up in the new one.
    for (std::int32_t& k : m.node_map)
        if (k >= 0) k = number[static_cast<std::size_t>(k)];
    frame::node_numbers_reset();
    std::vector<float> coords;
    frame::guarded_resize(coords, m.coords.size());
    // Copied into a second array, since moving in place would overwrite coordinates not yet read.
    // A node at position 0 with new number 5 goes to entries 15 to 17.
    for (std::size_t i = 0; i < nn; ++i)
        for (int d = 0; d < 3; ++d) coords[3 * static_cast<std::size_t>(number[i]) + d] = m.coords[3 * i + d];
    m.coords.swap(coords);
}

// ---------------------------------------------------------------------------
// Start temperatures.

void heat_initial_temperatures(std::vector<double>& T) {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    std::fill(T.begin(), T.end(), static_cast<double>(h.initial_temperature));
    frame::TableDescriptor& ini = table(frame::kTabIlc);
    if (frame::db_open_table(ini) != 0) return;
    TableRecord r;
    for (std::int32_t id = 0; id < m.highest_node && id < ini.index_count; ++id) {
        const std::int32_t node = m.node_map[static_cast<std::size_t>(id)];
        // Nodes without an equation have no place in T and are passed over before their record is
        // read.
        if (!heat_node_has_equation(node) || !r.read(ini, id)) continue;
        const float v = r.f32(formats::db::ini::kTemperature);
        if (!std::isfinite(v)) frame::db_error_format(ini);
        T[static_cast<std::size_t>(node)] = v;
    }
    frame::db_close_table(ini);
}

// Replaces the temperatures stored for the edge unknowns by amplitudes. Corner entries are read
// but not changed, so the edges may be taken in any sequence. It must run once, since a second
// pass would take amplitudes for temperatures.
void heat_midside_to_hierarchical(std::vector<double>& T) {
    HeatRunState& h = heat;
    const frame::MidsideEdgeTable edges = midside_build_edge_table_heat();
    const std::int32_t nc = h.k11.n;
    for (std::int32_t q = 0; q < h.k22.n; ++q) {
        const std::size_t i = static_cast<std::size_t>(nc + q);
        // Without a midside node the entry is no measured temperature, merely the value the vector
        // was filled with, so it has to be set to 0.
        if (h.midside_count == 0 || edges.a(q) < 0) {
            T[i] = 0.0;
            continue;
        }
        T[i] = elements::midside_to_amplitude(T[i], T[static_cast<std::size_t>(edges.a(q))],
                                              T[static_cast<std::size_t>(edges.b(q))]);
    }
}

// ---------------------------------------------------------------------------
// The loading phase.

void heat_load_model() {
    HeatRunState& h = heat;
    frame::ModelState& m = frame::model;
    frame::progress_set_caption("Loading the data base");
    frame::progress_set_fraction(0.0);
    heat_read_options();
    frame::model_read_csys();
    frame::model_read_groups();
    frame::model_read_curve_tables(true);
    heat_read_materials();
    m.available_memory = frame::mem_status(nullptr)->figure[0];

    frame::progress_set_range(0.0, 0.4);
    frame::model_read_nodes();
    frame::progress_set_range(0.4, 0.9);
    heat_read_elements();

    // Brings the order to 1 or 2. Record lengths depend on whether it exceeds 1, and that does not
    // change here, so the records already written stay readable.
    if (h.order <= 1) {
        h.order = 1;
        h.equation_count = h.corner_count;
    } else {
        h.order = 2;
    }
    m.element_order = h.order;  // the shape routines give edge functions in second-order runs
    m.model_kind = h.model_kind;

    progress_show_model_size_heat();
    frame::report_open();

    frame::progress_set_range(0.9, 1.0);
    heat_build_structure();
    frame::progress_show_dof(m.element_count, h.corner_count, h.equation_count);

    if (h.transient) {
        frame::guarded_assign(h.step_temperatures, static_cast<std::size_t>(h.equation_count), 0.0);
        // A restart takes its temperatures from the earlier run and ignores the initial ones. Both
        // ways go through the same conversion to amplitudes below.
        if (h.restart)
            hto_read_restart_temperatures(h.step_temperatures);
        else
            heat_initial_temperatures(h.step_temperatures);
        // Hierarchical unknowns: amplitudes from the midside temperatures; edges
        // without a midside node (numbered edges) start flat, at amplitude 0.
        if (h.equation_count > h.corner_count) heat_midside_to_hierarchical(h.step_temperatures);
    }
    heat_spill_model_arrays();
    frame::progress_set_fraction(1.0);
}

}  // namespace heatsolve
