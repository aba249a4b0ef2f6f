// Structural assembly (see assembly.h): the element terms of the static and
// frequency programs for the shared element loop, the kind dispatch, the
// rotation-continuity rows, and the static load case with its element volume
// store and final load checks. Assumes the model is loaded and numbered and
// the case's matrices allocated.
#include "solver/elements/assembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/db_schema.h"
#include "formats/endian.h"
#include "solver/elements/beam.h"
#include "solver/elements/constraints.h"
#include "solver/elements/nodal_loads.h"
#include "solver/elements/plane.h"
#include "solver/elements/rigid_modes.h"
#include "solver/elements/shell.h"
#include "solver/elements/solid.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/block_eigen.h"

namespace elements {

AssemblyState assembly;

namespace {

std::int32_t k11_rows() { return assembly.m.k11 ? assembly.m.k11->n : 0; }

template <typename V>
void clear(V& v) {
    std::fill(v.begin(), v.end(), typename V::value_type{});
}

using StiffnessRoutine = void (*)(ElementMatrix*, ElementLoadVector*);

}  // namespace

void run_element_routine(int kind) {
    ElementState& st = elem_state();
    static const StiffnessRoutine routines[9] = {
        elem_tetra_stiffness,     elem_hexa_stiffness,      elem_wedge_stiffness,
        elem_planetri_stiffness,  elem_planequad_stiffness, elem_shelltri_stiffness,
        elem_shellquad_stiffness, elem_beam_stiffness,      elem_truss_stiffness};
    if (kind >= 0 && kind <= 8) {
        elem_check_material();
        routines[kind](st.matrix, st.loads);
    } else if (kind == frame::kKindSpring) {
        elem_spring_stiffness();
    } else if (kind == frame::kKindMass) {
        elem_mass_load();
    } else {
        frame::internal_error(frame::kInternalElementSetup, {{"kind", kind}});
    }
}

namespace {

// Whether the element needs the gradient buffer: (a) continuity rows exist and a
// corner is a shared node; (b) a node with coordinates carries a stored moment.
void gradient_needs(const std::uint32_t* record, bool& rc_rows, bool& moments) {
    const ElementState& st = elem_state();
    const frame::ModelState& md = frame::model;
    const std::int32_t* nodes = frame::elem_nodes(record);
    const int corners = frame::elem_corner_count(record);
    rc_rows = false;
    moments = false;
    if (frame::elem_is_rotational(record)) return;
    const std::int32_t s0 = md.nodes_without_rotations;
    if (assembly.m.rc11 && assembly.m.rc11->n > 0) {
        for (int k = 0; k < corners; ++k)
            if (nodes[k] >= s0 && nodes[k] < s0 + md.shared_corner_count) rc_rows = true;
    }
    for (int k = 0; k < st.nodes_with_coords && !moments; ++k) {
        const std::int32_t v = nodes[k];
        const float* mv = nullptr;
        if (v < s0 && !assembly.corner_moments.empty()) {
            mv = &assembly.corner_moments[3 * static_cast<std::size_t>(v)];
        } else if (v >= md.corner_count && !assembly.midside_moments.empty()) {
            const std::size_t q = static_cast<std::size_t>(v - md.corner_count);
            if (3 * q + 2 < assembly.midside_moments.size()) mv = &assembly.midside_moments[3 * q];
        }
        if (mv && !frame::vec3f_is_zero(mv)) moments = true;
    }
}

// Whether the edges of `record` carry unknowns of their own: those of every
// continuum element of a second-order run, whatever the record's second-order
// flag (a first-order record gets one generated midside node per edge).
// Structural elements have none.
bool has_midside_unknowns(const std::uint32_t* record) {
    return asm_second_order() && !frame::elem_is_rotational(record);
}

}  // namespace

std::vector<std::uint8_t> asm_used_midside_rows() {
    const AssemblyMatrices& m = assembly.m;
    std::vector<std::uint8_t> used;
    if (!m.k22 || m.k22->n <= 0 || !asm_second_order()) return used;
    const std::int32_t n1 = k11_rows();
    frame::guarded_assign(used, static_cast<std::size_t>(m.k22->n), std::uint8_t{0});
    const frame::ModelState& md = frame::model;
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        if (!has_midside_unknowns(rec)) continue;
        const int corners = frame::elem_corner_count(rec);
        const int edges = frame::elem_midside_count(rec);
        for (int j = corners; j < corners + edges; ++j) {
            const std::int32_t q = assemble_unknown(rec, j) - n1;
            if (q >= 0 && q < m.k22->n) used[static_cast<std::size_t>(q)] = 1;
        }
    }
    return used;
}

namespace {

// Midside unknowns of a second-order run that no element scatters into (the
// edges of shells and beams) carry no stiffness. They keep their place in the
// numbering and are held at zero: a unit diagonal, no coupling and no load,
// so that they neither stop the factorisation nor take a reaction. Every
// other midside row keeps the stiffness its elements gave it.
void hold_unused_midside_rows() {
    AssemblyMatrices& m = assembly.m;
    if (!m.k22 || m.k22->n <= 0 || !asm_second_order()) return;
    const std::int32_t n1 = k11_rows();
    const std::vector<std::uint8_t> used = asm_used_midside_rows();
    static const float unit[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    for (std::int32_t q = 0; q < m.k22->n; ++q) {
        if (used[static_cast<std::size_t>(q)]) continue;
        std::copy(unit, unit + 6, &m.k22->diag[6 * static_cast<std::size_t>(q)]);
        float* b = &m.k22->rhs[3 * static_cast<std::size_t>(q)];
        b[0] = b[1] = b[2] = 0.0f;
        const std::size_t r = 3 * (static_cast<std::size_t>(n1) + static_cast<std::size_t>(q));
        if (r + 2 < assembly.external.size())
            for (int k = 0; k < 3; ++k) assembly.external[r + k] = 0.0;
    }
}

// Fills the global unknown of each block-node of `record` (element nodes for
// a continuum element, two per node for a structural one); returns their count.
int element_unknowns(const std::uint32_t* record, std::int32_t* unknowns) {
    const ElementState& st = elem_state();
    const int m = frame::elem_is_rotational(record) ? 2 * st.element_nodes : st.element_nodes;
    if (m > kMaxBlockNodes) frame::internal_error(frame::kInternalElementSetup, {{"block nodes", m}});
    for (int p = 0; p < m; ++p) unknowns[p] = assemble_unknown(record, p);
    return m;
}

}  // namespace

void assemble_bind_matrices(const AssemblyMatrices& m) { assembly.m = m; }

bool asm_second_order() { return frame::model.element_order == 2; }

bool asm_midside_physical() {
    const frame::ModelState& md = frame::model;
    return md.midside_count > 0 && md.corner_count + md.midside_count <= md.node_count;
}

std::int32_t asm_row_node(std::int32_t r) {
    const std::int32_t C = asm_corner_count();
    if (r < C) return r;
    if (r < k11_rows()) return r - asm_rotation_shift();
    return C + (r - k11_rows());
}

StructuralSystem structural_system() {
    StructuralSystem s;
    s.k11 = assembly.m.k11;
    s.k12 = assembly.m.k12;
    s.k22 = assembly.m.k22;
    return s;
}

void assemble_add_block(const double* block, std::int32_t i, std::int32_t j) {
    structural_system().add_block(block, i, j);
}

void assemble_add_load(const double* v, std::int32_t i) {
    structural_system().add_load(v, i);
    if (assembly.track_external) {
        const std::size_t r = 3 * static_cast<std::size_t>(i);
        if (r + 2 < assembly.external.size())
            for (int k = 0; k < 3; ++k) assembly.external[r + k] += v[k];
    }
}

std::int32_t assemble_unknown(const std::uint32_t* record, int p) {
    const std::int32_t* nodes = frame::elem_nodes(record);
    if (frame::elem_is_rotational(record)) {
        const std::int32_t v = nodes[p / 2];
        return (p & 1) ? v + asm_rotation_shift() : v;
    }
    const std::int32_t v = nodes[p];
    if (p < frame::elem_corner_count(record)) return v;
    return v - asm_corner_count() + k11_rows();
}

void assemble_prepare_element(const std::uint32_t* record, int element_index) {
    ElementState& st = elem_state();
    const frame::ModelState& md = frame::model;
    const int kind = frame::elem_kind(record);
    st.record = record;
    st.kind = kind;
    st.kind_entry = kind < frame::kElementKinds ? &frame::element_kind_table[kind] : nullptr;
    st.element_number = md.element_map.empty() ? element_index + 1 : md.element_map[element_index] + 1;
    st.group = frame::elem_group(record);
    st.material = frame::elem_material(record);
    st.real_set = frame::elem_real_set(record);
    st.coord_system = frame::elem_csys(record);
    st.extra_node = frame::elem_has_extra_node(record) ? 1 : 0;
    st.nodal_force_count = 0;
    st.volume = 0.0;
    st.strain_energy = 0.0;
    st.gradient = nullptr;
    const int corners = frame::elem_corner_count(record);
    const int edges = frame::elem_midside_count(record);
    const bool continuum = !frame::elem_is_rotational(record);
    const bool second_run = asm_second_order();
    const bool second_rec = frame::elem_is_second_order(record);
    st.nodes_with_coords = corners + ((continuum && second_rec && second_run) ? edges + st.extra_node : 0);
    st.element_nodes = corners + (has_midside_unknowns(record) ? edges : 0);
    const std::int32_t* nodes = frame::elem_nodes(record);
    std::memset(st.coords, 0, sizeof st.coords);
    auto node_xyz = [&](std::int32_t v, double* out) {
        for (int k = 0; k < 3; ++k) out[k] = md.coords[3 * static_cast<std::size_t>(v) + k];
    };
    for (int j = 0; j < corners; ++j) node_xyz(nodes[j], st.coords[j]);
    if (st.extra_node && !second_rec) node_xyz(nodes[corners], st.coords[corners]);
    if (continuum && second_rec && second_run) {
        for (int e = 0; e < edges; ++e) {
            const frame::EdgeRecord& ed = st.kind_entry->edge[e];
            double xm[3];
            node_xyz(nodes[corners + e], xm);
            for (int k = 0; k < 3; ++k)
                st.coords[corners + e][k] = (xm[k] - (st.coords[ed.a][k] + st.coords[ed.b][k]) / 2) / kEdgeModeScale;
        }
        if (st.extra_node) node_xyz(nodes[corners + edges], st.coords[corners + edges]);
    }
    // Temperatures (thermal runs only).
    std::memset(st.temperature, 0, sizeof st.temperature);
    st.mean_temperature = 0.0;
    if (md.thermal_loads && !md.temperatures.empty()) {
        double sum = 0.0;
        for (int j = 0; j < st.nodes_with_coords; ++j) {
            const std::int32_t v = nodes[j];
            st.temperature[j] = (v >= 0 && v < md.node_count) ? md.temperatures[static_cast<std::size_t>(v)] : 0.0;
            sum += st.temperature[j];
        }
        if (st.nodes_with_coords > 0) st.mean_temperature = sum / st.nodes_with_coords;
        if (continuum && second_rec && second_run)
            for (int e = 0; e < edges; ++e) {
                const frame::EdgeRecord& ed = st.kind_entry->edge[e];
                st.temperature[corners + e] =
                    (st.temperature[corners + e] - (st.temperature[ed.a] + st.temperature[ed.b]) * 0.5) /
                    kEdgeModeScale;
            }
    }
}

void assemble_scatter_element(const std::uint32_t* record) {
    const ElementState& st = elem_state();
    std::int32_t unknowns[kMaxBlockNodes];
    const int m = element_unknowns(record, unknowns);
    structural_system().add_element(&st.matrix->block[0][0], &st.loads->load[0][0], unknowns, m);
}

void rc_add_element_rows(const std::uint32_t* record) {
    const ElementState& st = elem_state();
    const frame::ModelState& md = frame::model;
    AssemblyMatrices& m = assembly.m;
    const std::int32_t* nodes = frame::elem_nodes(record);
    const int corners = frame::elem_corner_count(record);
    const std::int32_t s0 = md.nodes_without_rotations;
    for (int i = 0; i < corners; ++i) {
        const std::int32_t r = nodes[i] - s0;
        if (r < 0 || r >= md.shared_corner_count || r >= m.rc11->n) continue;
        ++assembly.rc_counter[static_cast<std::size_t>(r)];
        for (int j = 0; j < st.element_nodes; ++j) {
            const double* g = st.gradient[static_cast<std::size_t>(i) * st.element_nodes + j];
            double* blk;
            if (j < corners) {
                blk = &m.rc11->blocks[9 * static_cast<std::size_t>(find_entry<0>(*m.rc11, r, nodes[j]))];
            } else {
                if (!m.rc12) frame::internal_error(frame::kInternalMissingColumn);
                const std::int32_t k = find_entry<0>(*m.rc12, r, nodes[j] - md.corner_count);
                blk = &m.rc12->blocks[9 * static_cast<std::size_t>(k)];
            }
            // Block times u is u x g.
            blk[1] += g[2];
            blk[3] -= g[2];
            blk[5] += g[0];
            blk[7] -= g[0];
            blk[6] += g[1];
            blk[2] -= g[1];
        }
    }
}

void rc_average_rows() {
    AssemblyMatrices& m = assembly.m;
    for (std::int32_t r = 0; r < m.rc11->n; ++r) {
        const int cnt = r < static_cast<std::int32_t>(assembly.rc_counter.size()) ? assembly.rc_counter[r] : 0;
        if (cnt == 0) continue;
        const double d = 2.0 * cnt;
        for (std::int32_t k = m.rc11->row_start[r]; k < m.rc11->row_start[r + 1]; ++k)
            for (int t = 0; t < 9; ++t) m.rc11->blocks[9 * static_cast<std::size_t>(k) + t] /= d;
        if (m.rc12 && r < m.rc12->n && !m.rc12->row_start.empty())
            for (std::int32_t k = m.rc12->row_start[r]; k < m.rc12->row_start[r + 1]; ++k)
                for (int t = 0; t < 9; ++t) m.rc12->blocks[9 * static_cast<std::size_t>(k) + t] /= d;
    }
    std::vector<std::uint16_t>().swap(assembly.rc_counter);
}

int loads_all_zero() {
    for (float v : assembly.m.k11->rhs)
        if (v != 0.0f) return 0;
    if (assembly.m.k22)
        for (float v : assembly.m.k22->rhs)
            if (v != 0.0f) return 0;
    return 1;
}

int release_diag_fix(double* d, const float* load) {
    static const int diag_pos[3] = {0, 3, 5};
    for (int k = 0; k < 3; ++k) {
        if (d[diag_pos[k]] != 0.0) continue;
        if (load[k] != 0.0f) return 0;
        d[diag_pos[k]] = 1.0;
    }
    return 1;
}

std::vector<std::int32_t> check_release_loads() {
    sparse::BlockMatrixD& k11 = *assembly.m.k11;
    const std::int32_t tied_end = std::min(k11.n, asm_corner_count() + (assembly.m.rc11 ? assembly.m.rc11->n : 0));
    for (std::int32_t r = asm_corner_count(); r < tied_end; ++r)
        if (!release_diag_fix(&k11.diag[6 * static_cast<std::size_t>(r)], &k11.rhs[3 * static_cast<std::size_t>(r)]))
            frame::fatal_error("The load is inconsistent with the end-release conditions");
    std::vector<std::int32_t> held;
    for (const FreeRotationHold& h : hold_free_rotations(true))
        if (held.empty() || held.back() != h.row) held.push_back(h.row);
    return held;
}

// ---------------------------------------------------------------- element terms

void StructuralTerms::bind(Workspace& w) {
    system_ = structural_system();
    rc_rows_ = assembly.m.rc11 && assembly.m.rc11->n > 0;
    frame::guarded_assign(gradient_, 3 * static_cast<std::size_t>(kMaxBlockNodes) * kMaxBlockNodes, 0.0);
    ElementState& st = elem_state();
    st.matrix = &w.matrix;
    st.loads = &w.loads;
}

int StructuralTerms::prepare(const std::uint32_t* record, int i, Workspace& w) {
    assemble_prepare_element(record, i);
    ElementState& st = elem_state();
    bool touches_shared = false;
    gradient_needs(record, touches_shared, need_moments_);
    need_rc_ = touches_shared && rc_rows_;
    if (need_rc_ || need_moments_) {
        const std::size_t entries = 3 * static_cast<std::size_t>(st.nodes_with_coords) * st.element_nodes;
        if (entries > gradient_.size())
            frame::internal_error(frame::kInternalElementSetup,
                                  {{"entries", static_cast<std::int64_t>(entries)},
                                   {"room", static_cast<std::int64_t>(gradient_.size())}});
        std::fill(gradient_.begin(), gradient_.begin() + static_cast<std::ptrdiff_t>(entries), 0.0);
        st.gradient = reinterpret_cast<double(*)[3]>(gradient_.data());
    }
    return element_unknowns(record, w.unknowns);
}

void StructuralTerms::compute(const std::uint32_t* record, int, Workspace&) {
    run_element_routine(frame::elem_kind(record));
}

void StructuralTerms::finish(const std::uint32_t* record, int, Workspace&) {
    ElementState& st = elem_state();
    if (!st.gradient) return;
    if (need_rc_) rc_add_element_rows(record);
    if (need_moments_) {
        assembly.track_external = true;
        assemble_solid_moments(record);
        assembly.track_external = false;
    }
    st.gradient = nullptr;
}

void StructuralTerms::unbind() {
    ElementState& st = elem_state();
    st.gradient = nullptr;
    st.matrix = nullptr;
    st.loads = nullptr;
    std::vector<double>().swap(gradient_);
    if (rc_rows_) rc_average_rows();
}

void assemble_structural_begin() {
    AssemblyMatrices& m = assembly.m;
    if (!m.k11) frame::internal_error(frame::kInternalElementSetup);
    if (asm_second_order()) assembly.edges = frame::midside_build_edge_table();
    if (m.rc11 && m.rc11->n > 0)
        frame::guarded_assign(assembly.rc_counter, static_cast<std::size_t>(m.rc11->n), std::uint16_t{0});
    rigid_modes_init();
    clear(m.k11->offdiag);
    clear(m.k11->diag);
    clear(m.k11->rhs);
    if (m.k12) clear(m.k12->blocks);
    if (m.k22) {
        clear(m.k22->offdiag);
        clear(m.k22->diag);
        clear(m.k22->rhs);
    }
    if (m.rc11) clear(m.rc11->blocks);
    if (m.rc12) clear(m.rc12->blocks);
    if (m.cct11) clear(m.cct11->rhs);
}

void assemble_structural_end() { assembly.edges = frame::MidsideEdgeTable(); }

namespace {

// The static load case's terms: stiffness with the element loads, the
// element volumes of the first case, and the surface loads of the case,
// read for every element before the loop.
class LoadCaseTerms : public StructuralTerms {
public:
    void bind(Workspace& w) {
        StructuralTerms::bind(w);
        const frame::ModelState& md = frame::model;
        store_volumes_ = !assembly.volumes_saved;
        if (store_volumes_) frame::guarded_assign(assembly.volumes, static_cast<std::size_t>(md.element_count), 0.0f);
        // The case's block of each element's surface-load record, kept when
        // its face code names a loaded face.
        namespace psr = formats::db::psr;
        frame::TableDescriptor& t = frame::db_state.tables[frame::kTabPsr];
        if (frame::db_open_table(t) != 0 || t.stream == nullptr) return;
        const std::size_t offset = 4 * static_cast<std::size_t>(psr::block(md.current_case));
        const std::size_t length = 4 * static_cast<std::size_t>(psr::block(1) - psr::block(0));
        pressures_.read(
            t, md.element_count, [&](int i) { return md.element_map.empty() ? i : md.element_map[i]; }, offset, length,
            [](const std::uint8_t* blk) { return formats::le_get_i32(blk + 4 * psr::kFaceCode) != 0; });
        frame::db_close_table(t);
    }
    void compute(const std::uint32_t* record, int i, Workspace& w) {
        StructuralTerms::compute(record, i, w);
        if (store_volumes_) assembly.volumes[static_cast<std::size_t>(i)] = static_cast<float>(elem_state().volume);
    }
    void finish(const std::uint32_t* record, int i, Workspace& w) {
        StructuralTerms::finish(record, i, w);
        if (const std::uint8_t* blk = pressures_.find(i)) {
            assembly.track_external = true;
            assemble_pressures(record, blk);
            assembly.track_external = false;
        }
    }
    void unbind() {
        StructuralTerms::unbind();
        pressures_.release();
    }
    bool store_volumes() const { return store_volumes_; }

private:
    bool store_volumes_ = false;
    ElementRecords pressures_;
};

// Keeps the volumes of the first assembled case for the stress recovery.
void save_volumes() {
    if (frame::g_swap.stream) {
        std::vector<std::uint32_t> words(assembly.volumes.size());
        std::memcpy(words.data(), assembly.volumes.data(), words.size() * sizeof(float));
        frame::swap_save_element_words(words.data());
    }
    assembly.volumes_saved = true;
    // Without a temporary file (a caller that runs assembly alone) the
    // volumes stay in memory for the stress recovery.
    if (frame::g_swap.stream) std::vector<float>().swap(assembly.volumes);
}

// True when the packed block (xx, xy, xz, yy, yz, zz) has a direction with no
// stiffness beyond the rounding of its entries (all of them for a block of
// zeros).
bool stiffless_block(const double* d) {
    if (!(d[0] + d[3] + d[5] > 0.0)) return true;
    return !sparse::blk::stiffless_directions(d, kBlockRounding).empty();
}

// The stiffness matrix with its supports is positive semidefinite, so that a
// node whose diagonal block has no stiffness along a direction v moves along
// v alone at no energy: its coupling to every other node vanishes along v
// too, and the system is singular however the node's springs or elements are
// turned. Turned, such a direction keeps a residue of rounding in place of
// its zero, which the factor takes for a pivot and the solution divides by
// (displacements of 1e13 with a balanced residual), or on which the loops
// never converge. Refused as an improper model, like a zero pivot. Rows
// that a rotation-continuity row ties to others are held through it and are
// not judged by their block alone; the rotation rows whose free directions
// the release check held (`held`, ascending) were judged there.
void check_every_node_held(const std::vector<std::int32_t>& held) {
    const AssemblyMatrices& m = assembly.m;
    const std::int32_t n1 = k11_rows();
    const std::int32_t n2 = m.k22 ? m.k22->n : 0;
    std::vector<std::uint8_t> tied;
    frame::guarded_assign(tied, static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2), std::uint8_t{0});
    const std::int32_t pseudo = asm_corner_count();
    if (m.rc11 && !m.rc11->row_start.empty())
        for (std::int32_t i = 0; i < m.rc11->n; ++i) {
            if (pseudo + i < n1) tied[static_cast<std::size_t>(pseudo + i)] = 1;
            for (std::int32_t e = m.rc11->row_start[i]; e < m.rc11->row_start[i + 1]; ++e)
                tied[static_cast<std::size_t>(m.rc11->col_index[e])] = 1;
        }
    if (m.rc12 && !m.rc12->row_start.empty())
        for (std::int32_t i = 0; i < m.rc12->n; ++i)
            for (std::int32_t e = m.rc12->row_start[i]; e < m.rc12->row_start[i + 1]; ++e)
                tied[static_cast<std::size_t>(n1) + static_cast<std::size_t>(m.rc12->col_index[e])] = 1;
    for (std::int32_t r : held) tied[static_cast<std::size_t>(r)] = 1;
    for (std::int32_t r = 0; r < n1 + n2; ++r) {
        if (tied[static_cast<std::size_t>(r)]) continue;
        const double* d =
            r < n1 ? &m.k11->diag[6 * static_cast<std::size_t>(r)] : &m.k22->diag[6 * static_cast<std::size_t>(r - n1)];
        if (!stiffless_block(d)) continue;
        frame::info_log("Unknown row %d has a direction without stiffness\n", static_cast<int>(r));
        frame::error_improper_model();
    }
}

}  // namespace

void assemble_load_case() {
    AssemblyMatrices& m = assembly.m;
    // 1. Edge table, counters, rigid-body modes, zero values.
    assemble_structural_begin();
    // 2. Load case, nodal loads and the moments of nodes without rotations.
    frame::model_read_load_case();
    const std::size_t rows = static_cast<std::size_t>(m.k11->n) + (m.k22 ? m.k22->n : 0);
    frame::guarded_assign(assembly.external, 3 * rows, 0.0);
    assembly.track_external = true;
    assemble_nodal_loads();
    solid_moments_share();
    assembly.track_external = false;
    // 3. Element loop; continuity rows averaged at its end.
    LoadCaseTerms terms;
    assemble_elements(terms);
    // 4. Volumes to the temporary file, moment stores.
    if (terms.store_volumes()) save_volumes();
    std::vector<float>().swap(assembly.corner_moments);
    std::vector<float>().swap(assembly.midside_moments);
    hold_unused_midside_rows();
    // 5. Supports and prescribed displacements. Whether the case had any load
    // is taken before the constraints: element loads (thermal, body) that act
    // only on fully restrained nodes vanish from the system, yet they stress
    // the model, and recovery subtracts them again.
    const bool loaded = !loads_all_zero();
    frame::model_read_prescribed();
    apply_constraints();
    frame::progress_set_fraction(1.0);
    // 6. Checks.
    check_enough_supports();
    const std::vector<std::int32_t> held = check_release_loads();
    if (!loaded && loads_all_zero()) frame::fatal_error("No load is defined");
    check_every_node_held(held);
    // 7. Release.
    assemble_structural_end();
}

}  // namespace elements
