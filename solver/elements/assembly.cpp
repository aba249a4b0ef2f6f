// Load-case assembly (see assembly.h): element loop with the kind dispatch,
// scatter of element blocks into the bound load-case matrices, rotation-
// continuity rows, the element volume store and the final load checks.
// Assumes the model is loaded and numbered and the case's matrices allocated.
#include "solver/elements/assembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "solver/elements/beam.h"
#include "solver/elements/constraints.h"
#include "solver/elements/nodal_loads.h"
#include "solver/elements/plane.h"
#include "solver/elements/rigid_modes.h"
#include "solver/elements/shell.h"
#include "solver/elements/solid.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/swapfile.h"

namespace elements {

AssemblyState assembly;

namespace {

std::int32_t k11_rows() { return assembly.m.k11 ? assembly.m.k11->n : 0; }

// Position of column c in row `row` of a compressed-row graph; -1 when absent.
std::int32_t find_in_row(const sparse::AdjacencyGraph& g, std::int32_t row, std::int32_t c) {
    if (row < 0 || row >= g.n || g.row_start.empty()) return -1;
    for (std::int32_t k = g.row_start[row]; k < g.row_start[row + 1]; ++k)
        if (g.col_index[k] == c) return k;
    return -1;
}

template <typename T>
void add_full(T* dst, const double* b, bool transpose) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) dst[3 * r + c] += static_cast<T>(transpose ? b[3 * c + r] : b[3 * r + c]);
}

template <typename T>
void add_packed(T* dst, const double* b) {
    dst[0] += static_cast<T>(b[0]);
    dst[1] += static_cast<T>(b[1]);
    dst[2] += static_cast<T>(b[2]);
    dst[3] += static_cast<T>(b[4]);
    dst[4] += static_cast<T>(b[5]);
    dst[5] += static_cast<T>(b[8]);
}

template <typename V>
void clear(V& v) {
    std::fill(v.begin(), v.end(), typename V::value_type{});
}

using StiffnessRoutine = void (*)(ElementMatrix*, ElementLoadVector*);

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
        frame::internal_error(12);
    }
}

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

// Midside unknowns of a second-order run that no second-order continuum
// element uses (edges of shells, which stay first order, and of first-order
// records) carry no stiffness. They keep their place in the numbering and
// are held at zero: a unit diagonal, no coupling and no load, so that they
// neither stop the factorisation nor take a reaction.
void hold_unused_midside_rows() {
    AssemblyMatrices& m = assembly.m;
    if (!m.k22 || m.k22->n <= 0 || !asm_second_order()) return;
    const std::int32_t n1 = k11_rows();
    std::vector<std::uint8_t> used;
    frame::guarded_assign(used, static_cast<std::size_t>(m.k22->n), std::uint8_t{0});
    const frame::ModelState& md = frame::model;
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        if (frame::elem_is_rotational(rec) || !frame::elem_is_second_order(rec)) continue;
        const int corners = frame::elem_corner_count(rec);
        const int edges = frame::elem_midside_count(rec);
        for (int j = corners; j < corners + edges; ++j) {
            const std::int32_t q = assemble_unknown(rec, j) - n1;
            if (q >= 0 && q < m.k22->n) used[static_cast<std::size_t>(q)] = 1;
        }
    }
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

void assemble_add_block(const double* block, std::int32_t i, std::int32_t j) {
    AssemblyMatrices& m = assembly.m;
    const bool transpose = i > j;
    const std::int32_t lo = std::min(i, j), hi = std::max(i, j);
    const std::int32_t n1 = m.k11->n;
    if (hi < n1) {
        if (lo == hi) {
            add_packed(&m.k11->diag[6 * static_cast<std::size_t>(lo)], block);
            return;
        }
        const std::int32_t k = find_in_row(*m.k11, lo, hi);
        if (k < 0) frame::internal_error(8);
        add_full(&m.k11->offdiag[9 * static_cast<std::size_t>(k)], block, transpose);
    } else if (lo < n1) {
        const std::int32_t k = m.k12 ? find_in_row(*m.k12, lo, hi - n1) : -1;
        if (k < 0) frame::internal_error(8);
        add_full(&m.k12->blocks[9 * static_cast<std::size_t>(k)], block, transpose);
    } else {
        if (!m.k22) frame::internal_error(8);
        if (lo == hi) {
            add_packed(&m.k22->diag[6 * static_cast<std::size_t>(lo - n1)], block);
            return;
        }
        const std::int32_t k = find_in_row(*m.k22, lo - n1, hi - n1);
        if (k < 0) frame::internal_error(8);
        add_full(&m.k22->offdiag[9 * static_cast<std::size_t>(k)], block, transpose);
    }
}

void assemble_add_load(const double* v, std::int32_t i) {
    AssemblyMatrices& m = assembly.m;
    const std::int32_t n1 = m.k11->n;
    float* dst = nullptr;
    if (i < n1) {
        dst = &m.k11->rhs[3 * static_cast<std::size_t>(i)];
    } else {
        if (!m.k22 || i - n1 >= m.k22->n) frame::internal_error(8);
        dst = &m.k22->rhs[3 * static_cast<std::size_t>(i - n1)];
    }
    for (int k = 0; k < 3; ++k) dst[k] = static_cast<float>(dst[k] + v[k]);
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
    st.element_nodes = corners + ((continuum && second_run) ? edges : 0);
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
    // Block-nodes: element nodes for a continuum element, two per node for a
    // structural one. Rows and columns run over the block-nodes once each, so
    // exactly m(m+1)/2 stored blocks are read.
    const int m = frame::elem_is_rotational(record) ? 2 * st.element_nodes : st.element_nodes;
    if (m > kMaxBlockNodes) frame::internal_error(12);
    int idx = 0;
    for (int p = 0; p < m; ++p) {
        const std::int32_t gp = assemble_unknown(record, p);
        assemble_add_load(st.loads->load[p], gp);
        for (int q = p; q < m; ++q) assemble_add_block(st.matrix->block[idx++], gp, assemble_unknown(record, q));
    }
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
                const std::int32_t k = find_in_row(*m.rc11, r, nodes[j]);
                if (k < 0) frame::internal_error(8);
                blk = &m.rc11->blocks[9 * static_cast<std::size_t>(k)];
            } else {
                const std::int32_t k = m.rc12 ? find_in_row(*m.rc12, r, nodes[j] - md.corner_count) : -1;
                if (k < 0) frame::internal_error(8);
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

void check_release_loads() {
    sparse::BlockMatrixD& k11 = *assembly.m.k11;
    for (std::int32_t r = asm_corner_count(); r < k11.n; ++r)
        if (!release_diag_fix(&k11.diag[6 * static_cast<std::size_t>(r)], &k11.rhs[3 * static_cast<std::size_t>(r)]))
            frame::fatal_error("The load is inconsistent with the end-release conditions");
}

void assemble_load_case() {
    frame::ModelState& md = frame::model;
    AssemblyMatrices& m = assembly.m;
    if (!m.k11) frame::internal_error(12);
    // 1-2. Edge table, working areas, counters, the volume store.
    if (asm_second_order()) assembly.edges = frame::midside_build_edge_table();
    frame::guarded_resize(assembly.matrix, 1);
    frame::guarded_resize(assembly.loads, 1);
    const bool rc_rows = m.rc11 && m.rc11->n > 0;
    if (rc_rows) frame::guarded_assign(assembly.rc_counter, static_cast<std::size_t>(m.rc11->n), std::uint16_t{0});
    const bool store_volumes = !assembly.volumes_saved;
    if (store_volumes) frame::guarded_assign(assembly.volumes, static_cast<std::size_t>(md.element_count), 0.0f);
    ElementState& st = elem_state();
    st.matrix = &assembly.matrix[0];
    st.loads = &assembly.loads[0];
    // 3. Rigid-body modes.
    rigid_modes_init();
    // 4. Clear the values.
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
    // 5. Load case, nodal loads and the moments of nodes without rotations.
    frame::model_read_load_case();
    const std::size_t rows = static_cast<std::size_t>(m.k11->n) + (m.k22 ? m.k22->n : 0);
    frame::guarded_assign(assembly.external, 3 * rows, 0.0);
    assembly.track_external = true;
    assemble_nodal_loads();
    solid_moments_share();
    assembly.track_external = false;
    // 6. Element loop.
    frame::TableDescriptor& psr = frame::db_state.tables[frame::kTabPsr];
    const bool psr_open = frame::db_open_table(psr) == 0 && psr.stream != nullptr;
    std::vector<std::uint8_t> psr_record;
    if (psr_open) frame::guarded_resize(psr_record, static_cast<std::size_t>(std::max(psr.record_size, 1792)));
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i) {
        assemble_prepare_element(rec, i);
        bool need_rc = false, need_moments = false;
        gradient_needs(rec, need_rc, need_moments);
        if ((need_rc && rc_rows) || need_moments) {
            frame::guarded_assign(assembly.gradient,
                                  3 * static_cast<std::size_t>(st.nodes_with_coords) * st.element_nodes, 0.0);
            st.gradient = reinterpret_cast<double(*)[3]>(assembly.gradient.data());
        }
        const int mb = frame::elem_is_rotational(rec) ? 2 * st.element_nodes : st.element_nodes;
        std::memset(st.matrix->block, 0, sizeof(double) * 9 * static_cast<std::size_t>(mb * (mb + 1) / 2));
        std::memset(st.loads->load, 0, sizeof(double) * 3 * static_cast<std::size_t>(mb));
        run_element_routine(frame::elem_kind(rec));
        if (store_volumes) assembly.volumes[static_cast<std::size_t>(i)] = static_cast<float>(st.volume);
        assemble_scatter_element(rec);
        if (st.gradient) {
            if (need_rc && rc_rows) rc_add_element_rows(rec);
            if (need_moments) {
                assembly.track_external = true;
                assemble_solid_moments(rec);
                assembly.track_external = false;
            }
            st.gradient = nullptr;
            std::vector<double>().swap(assembly.gradient);
        }
        if (psr_open && frame::db_read_record(psr, st.element_number - 1, psr_record.data()) == 0) {
            assembly.track_external = true;
            assemble_pressures(rec, psr_record.data());
            assembly.track_external = false;
        }
        frame::progress_set_fraction(static_cast<double>(i + 1) / md.element_count);
        frame::elem_next(&rec);
    }
    // 7. Volumes to the temporary file, continuity averages, moment stores.
    if (psr_open) frame::db_close_table(psr);
    if (store_volumes) {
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
    if (rc_rows) rc_average_rows();
    std::vector<float>().swap(assembly.corner_moments);
    std::vector<float>().swap(assembly.midside_moments);
    hold_unused_midside_rows();
    // 8. Supports and prescribed displacements. Whether the case had any load
    // is taken before the constraints: element loads (thermal, body) that act
    // only on fully restrained nodes vanish from the system, yet they stress
    // the model, and recovery subtracts them again.
    const bool loaded = !loads_all_zero();
    frame::model_read_prescribed();
    apply_constraints();
    frame::progress_set_fraction(1.0);
    // 9. Checks.
    check_enough_supports();
    check_release_loads();
    if (!loaded && loads_all_zero()) frame::fatal_error("No load is defined");
    // 10. Release.
    assembly.edges = frame::MidsideEdgeTable();
    std::vector<ElementMatrix>().swap(assembly.matrix);
    std::vector<ElementLoadVector>().swap(assembly.loads);
    st.matrix = nullptr;
    st.loads = nullptr;
}

}  // namespace elements
