// Nodal forces and moments of ".LOD", moments on nodes without rotations (kept
// in stores and applied as M x grad N by the elements around the node) and the
// dispatch of ".PSR" surface loads to the face-load routines. Runs inside the
// load-case assembly; loads go through assemble_add_load.
#include "solver/elements/nodal_loads.h"

#include <cmath>
#include <cstring>

#include "formats/db_schema.h"
#include "formats/endian.h"
#include "solver/elements/assembly.h"
#include "solver/elements/face_loads.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"

namespace elements {

namespace {

// The store is allocated with zeros at its first moment, so an empty store tells the later passes
// that there is nothing to apply. The value is assigned, not added, and at must be below entries.
void store_moment(std::vector<float>& store, std::size_t entries, std::size_t at, const double* M) {
    if (store.empty()) frame::guarded_assign(store, 3 * entries, 0.0f);
    for (int k = 0; k < 3; ++k) store[3 * at + k] = static_cast<float>(M[k]);
}

// Only the leading midside nodes get a slot; moments on later ones go to the rotations of the edge
// ends instead.
std::size_t midside_store_entries() {
    return static_cast<std::size_t>(frame::model.midside_not_shared + frame::model.midside_shared);
}

}  // namespace

// Forces go straight into the load vector, as do moments on nodes with rotations. Other moments
// are only parked here: solid_moments_share then has to divide them once, before
// assemble_solid_moments turns them into forces element by element. Both stores are emptied first
// so that no moment of a previous load case survives, even when the table cannot be opened.
void assemble_nodal_loads() {
    frame::ModelState& md = frame::model;
    assembly.corner_moments.clear();
    assembly.midside_moments.clear();
    frame::TableDescriptor& t = frame::db_state.tables[frame::kTabLod];
    if (frame::db_open_table(t) != 0 || !t.stream) return;
    const std::int32_t C = md.corner_count;
    const std::int32_t S0 = md.nodes_without_rotations;
    const std::int32_t shift = asm_rotation_shift();
    const std::int32_t n1 = assembly.m.k11->n;
    namespace lod = formats::db::lod;
    const int base = lod::block(md.current_case);
    frame::TableRecord r;
    for (std::int32_t number = 1; number <= md.highest_node; ++number) {
        const std::int32_t idx = md.node_map[static_cast<std::size_t>(number - 1)];
        // The node index counts corners first and midside nodes after them; a negative index or
        // one past both ranges has no place in this numbering.
        if (idx < 0 || idx >= C + md.midside_count) continue;
        if (!r.read(t, number - 1)) continue;
        const std::int32_t code = r.i32(base + lod::kFlags);
        if (code == 0) continue;
        double f[3], M[3];
        for (int k = 0; k < 3; ++k) {
            // Each decimal digit of the code switches one component, lowest first: three forces,
            // then three moments. Code 100001 reads the x force and the z moment; a component
            // whose digit is 0 stays zero and its stored value is not read.
            f[k] =
                (code / static_cast<int>(std::pow(10, k)) % 10) ? frame::finite_f32(r, base + lod::kForce + k, t) : 0.0;
            M[k] = (code / static_cast<int>(std::pow(10, k + 3)) % 10)
                       ? frame::finite_f32(r, base + lod::kMoment + k, t)
                       : 0.0;
            frame::check_node_load_value(f[k], number);
            frame::check_node_load_value(M[k], number);
        }
        const std::int32_t csys = r.i32(base + lod::kCsys);
        if (csys != 0) {
            // The system is evaluated at the node because the axes of a curved system turn with
            // position. The rows of R are the local axes, so the transposed product brings local
            // components into global ones.
            const frame::Mat3 R = frame::csys_rotation_at_f(csys, &md.coords[3 * static_cast<std::size_t>(idx)]);
            const frame::Vec3 fg = frame::mat3_tmul_vec3(R, f);
            const frame::Vec3 mg = frame::mat3_tmul_vec3(R, M);
            for (int k = 0; k < 3; ++k) {
                f[k] = fg.v[k];
                M[k] = mg.v[k];
            }
        }
        // Plane models keep only the in-plane forces and the moment about z, and axisymmetric
        // models drop that moment too.
        if (md.model_kind >= frame::kModelPlaneStress && md.model_kind <= frame::kModelPlaneStrain) {
            f[2] = 0.0;
            M[0] = M[1] = 0.0;
            if (md.model_kind == frame::kModelAxisymmetric) M[2] = 0.0;
        }
        const bool has_moment = M[0] != 0.0 || M[1] != 0.0 || M[2] != 0.0;
        if (idx < C) {
            assemble_add_load(f, idx);
            // Corners from S0 upwards own rotation unknowns, found at idx + shift; those below
            // have none and their moment must wait in the store.
            if (idx >= S0) {
                assemble_add_load(M, idx + shift);
            } else if (has_moment) {
                store_moment(assembly.corner_moments, static_cast<std::size_t>(S0), static_cast<std::size_t>(idx), M);
            }
            continue;
        }
        const std::int32_t q = idx - C;
        if (assembly.edges.empty() || q >= static_cast<std::int32_t>(assembly.edges.pair.size() / 2)) continue;
        const std::int32_t a = assembly.edges.a(q), b = assembly.edges.b(q);
        // A midside node has no displacement unknown of its own: row n1 + q belongs to the mode of
        // its edge. The force therefore splits into a scaled share for the mode and a half for
        // each end corner, the value of the linear shape functions at midspan. A force of 10 gives
        // 5 to each end.
        const double fm[3] = {kEdgeModeScale * f[0], kEdgeModeScale * f[1], kEdgeModeScale * f[2]};
        const double half[3] = {f[0] / 2, f[1] / 2, f[2] / 2};
        assemble_add_load(fm, n1 + q);
        assemble_add_load(half, a);
        assemble_add_load(half, b);
        if (!has_moment) continue;
        if (q < md.midside_not_shared + md.midside_shared) {
            store_moment(assembly.midside_moments, midside_store_entries(), static_cast<std::size_t>(q), M);
        } else {
            // No slot exists for this edge, so its moment goes in halves to the rotation unknowns
            // of both end corners.
            const double mh[3] = {M[0] / 2, M[1] / 2, M[2] / 2};
            assemble_add_load(mh, a + shift);
            assemble_add_load(mh, b + shift);
        }
    }
    frame::db_close_table(t);
}

// Divides each stored moment by twice the number of solid or plane elements at its node. The
// factor 2 arises because the forces M x grad N_j of one element have zero sum but a moment of 2M.
// With M = 60 and three elements the store keeps 10, each element yields 20, and together they
// restore 60. A second call would divide again.
void solid_moments_share() {
    if (assembly.corner_moments.empty() && assembly.midside_moments.empty()) return;
    frame::ModelState& md = frame::model;
    const std::int32_t C = md.corner_count, S0 = md.nodes_without_rotations;
    std::vector<std::int32_t> corner_n(static_cast<std::size_t>(S0), 0);
    std::vector<std::int32_t> mid_n(midside_store_entries(), 0);
    const bool second = asm_second_order();
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        // Elements with rotations take no part in the sharing, so counting them would leave part
        // of the moment unapplied.
        if (frame::elem_is_rotational(rec)) continue;
        const std::int32_t* nodes = frame::elem_nodes(rec);
        const int corners = frame::elem_corner_count(rec);
        for (int k = 0; k < corners; ++k)
            if (nodes[k] >= 0 && nodes[k] < S0) ++corner_n[static_cast<std::size_t>(nodes[k])];
        // Midside nodes count only if both the run and the element are of second order.
        if (second && frame::elem_is_second_order(rec))
            for (int e = 0; e < frame::elem_midside_count(rec); ++e) {
                const std::int32_t q = nodes[corners + e] - C;
                if (q >= 0 && q < static_cast<std::int32_t>(mid_n.size())) ++mid_n[static_cast<std::size_t>(q)];
            }
    }
    auto share = [](std::vector<float>& store, const std::vector<std::int32_t>& n) {
        // An empty store fails the size test at once, and a count of zero leaves the entry alone
        // instead of dividing by it.
        for (std::size_t v = 0; v < n.size() && 3 * v + 2 < store.size(); ++v)
            if (n[v] > 0)
                for (int k = 0; k < 3; ++k) store[3 * v + k] = static_cast<float>(store[3 * v + k] / (2.0 * n[v]));
    };
    share(assembly.corner_moments, corner_n);
    share(assembly.midside_moments, mid_n);
}

// Needs the gradients captured at the nodes of the current element and the stores already divided
// by solid_moments_share. For a loaded node i, each element node j receives M x grad N_j, with the
// gradient taken at node i.
void assemble_solid_moments(const std::uint32_t* record) {
    const ElementState& st = elem_state();
    const frame::ModelState& md = frame::model;
    const std::int32_t* nodes = frame::elem_nodes(record);
    for (int i = 0; i < st.nodes_with_coords; ++i) {
        const std::int32_t v = nodes[i];
        const float* mv = nullptr;
        // A corner with rotations matches neither branch, as its moment already went into the load
        // vector.
        if (v < md.nodes_without_rotations && !assembly.corner_moments.empty()) {
            mv = &assembly.corner_moments[3 * static_cast<std::size_t>(v)];
        } else if (v >= md.corner_count && !assembly.midside_moments.empty()) {
            const std::size_t q = static_cast<std::size_t>(v - md.corner_count);
            if (3 * q + 2 < assembly.midside_moments.size()) mv = &assembly.midside_moments[3 * q];
        }
        if (!mv || frame::vec3f_is_zero(mv)) continue;
        const double M[3] = {mv[0], mv[1], mv[2]};
        for (int j = 0; j < st.element_nodes; ++j) {
            // The gradient table has one row per evaluation node i and element_nodes entries in
            // each row.
            const frame::Vec3 force =
                frame::vec3_cross(M, st.gradient[static_cast<std::size_t>(i) * st.element_nodes + j]);
            assemble_add_load(force, assemble_unknown(record, j));
        }
    }
}

void face_load_direction(int face, int digit, int csys, double* d) {
    const ElementState& st = elem_state();
    if (digit >= 1 && digit <= 3) {
        // The mean of the face corners is the point at which a curved system gives its axes, so
        // the whole face gets one direction. Row digit - 1 of the rotation is that axis in global
        // components.
        double c[3] = {0, 0, 0};
        const int corners = st.kind_entry->face[face].corner_count;
        for (int k = 0; k < corners; ++k)
            for (int t = 0; t < 3; ++t) c[t] += st.face_coords[k][t] / corners;
        if (csys == 0) {
            for (int t = 0; t < 3; ++t) d[t] = (t == digit - 1) ? 1.0 : 0.0;
            return;
        }
        const frame::Mat3 R = frame::csys_rotation_at(csys, c);
        for (int t = 0; t < 3; ++t) d[t] = R.v[3 * (digit - 1) + t];
        return;
    }
    // Normal to the face, pushing into the element.
    face_pressure_normal(face, d);
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero vector means the face gave no usable normal. The direction is only tested here, not
    // rescaled.
    if (len == 0.0) elem_error_degenerate();
}

// Handles one face at a time: decodes its digit, fills the face work area, lets the kind's routine
// compute nodal loads and adds them to the global vector. The code holds one decimal digit per
// face, face 0 lowest. Code 401 loads face 0 along axis 1, skips face 1 and loads face 2 along its
// normal.
void assemble_pressures(const std::uint32_t* record, const std::uint8_t* blk) {
    ElementState& st = elem_state();
    namespace psr_words = formats::db::psr;
    std::int32_t code = formats::le_get_i32(blk + 4 * psr_words::kFaceCode);
    const std::int32_t csys = formats::le_get_i32(blk + 4 * psr_words::kCsys);
    const int kind = frame::elem_kind(record);
    const bool structural = frame::elem_is_rotational(record);
    const int corners = frame::elem_corner_count(record);
    const bool second_run = asm_second_order();
    const int faces = st.kind_entry->faces;
    for (int f = 0; f < faces && f < 6; ++f) {
        if (code == 0) break;
        const int digit = code % 10;
        // The digit must be dropped before any skip below, or the following faces would read the
        // wrong one.
        code /= 10;
        const float value = formats::le_get_f32(blk + 4 * (psr_words::kValue + f));
        // Digits 5 to 9 name no direction: such a face carries no load.
        if (digit == 0 || digit > 4) continue;
        if (!std::isfinite(value)) frame::db_error_format(frame::db_state.tables[frame::kTabPsr]);
        if (value == 0.0f) continue;
        if (kind > static_cast<int>(frame::kKindBeam))
            frame::fatal_error("Wrong combination of boundary condition and element type");
        const frame::FaceRecord& fr = st.kind_entry->face[f];
        int elem_node[8];
        int count = 0;
        for (int k = 0; k < fr.corner_count; ++k) elem_node[count++] = fr.corner[k];
        // Midside entries are numbered after the element's corners. Shells and beams stay with
        // their corners even in a second-order run.
        if (!structural && second_run)
            for (int k = 0; k < fr.midside_count; ++k) elem_node[count++] = corners + fr.edge[k];
        st.face_nodes = count;
        st.face_nodes_with_coords = fr.corner_count;
        std::memset(st.face_coords, 0, sizeof st.face_coords);
        for (int k = 0; k < fr.corner_count; ++k)
            std::memcpy(st.face_coords[k], st.coords[fr.corner[k]], sizeof st.face_coords[k]);
        // A first-order element in a second-order run keeps unknowns on its edges but takes its
        // geometry from the corners alone. A triangular face of such a solid has face_nodes = 6
        // and face_nodes_with_coords = 3.
        if (!structural && frame::elem_is_second_order(record) && second_run) {
            for (int k = fr.corner_count; k < count; ++k)
                std::memcpy(st.face_coords[k], st.coords[elem_node[k]], sizeof st.face_coords[k]);
            st.face_nodes_with_coords = count;
        }
        double d[3];
        const bool two_node = corners == 2;
        // A two-node element has no face to take a normal from. The load size travels in d[0], and
        // the face number with the normal flag sets the direction.
        if (digit == 4 && two_node) {
            d[0] = 1.0;
            d[1] = d[2] = 0.0;
        } else {
            face_load_direction(f, digit, csys, d);
        }
        for (int k = 0; k < 3; ++k) d[k] *= value;
        const int entries = structural ? 2 * count : count;
        // The load routines add to this vector, so what the previous face left must be cleared:
        // two 3-vectors per node for shells and beams, one otherwise.
        std::memset(st.loads->load, 0, sizeof(double) * 3 * static_cast<std::size_t>(entries));
        switch (kind) {
        case frame::kKindTetra: elem_tetra_pressure_load(st.loads, d); break;
        case frame::kKindHexa: elem_hexa_pressure_load(st.loads, d); break;
        case frame::kKindWedge: elem_wedge_pressure_load(f, st.loads, d); break;
        case frame::kKindPlaneTri:
        case frame::kKindPlaneQuad: elem_plane_edge_load(st.loads, d); break;
        case frame::kKindShellTri: elem_shelltri_pressure_load(f, st.loads, d); break;
        case frame::kKindShellQuad: elem_shellquad_pressure_load(f, st.loads, d); break;
        case frame::kKindBeam: elem_beam_distributed_load(f, st.loads, d, digit == 4 ? 1 : 0); break;
        default: frame::fatal_error("Wrong combination of boundary condition and element type");
        }
        for (int k = 0; k < count; ++k) {
            // The routines return loads in face order, and elem_node leads back to the element's
            // own numbering. With rotations, node j owns unknowns 2j for forces and 2j + 1 for
            // moments.
            const int j = elem_node[k];
            if (structural) {
                assemble_add_load(st.loads->load[2 * k], assemble_unknown(record, 2 * j));
                assemble_add_load(st.loads->load[2 * k + 1], assemble_unknown(record, 2 * j + 1));
            } else {
                assemble_add_load(st.loads->load[k], assemble_unknown(record, j));
            }
        }
    }
}

}  // namespace elements
