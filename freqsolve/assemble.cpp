// Frequency assembly: the static solver's element loop and scatter with the
// element routines in lumped-mass mode (no loads), the node masses and rotary
// inertias summed per node, the static solver's supports and rotation scaling
// (the inertias follow the rotation scale), grounded springs reported to the
// rigid-mode tracker, and the total-mass check.
#include <cmath>
#include <cstring>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/beam.h"
#include "solver/elements/constraints.h"
#include "solver/elements/plane.h"
#include "solver/elements/rigid_modes.h"
#include "solver/elements/shell.h"
#include "solver/elements/solid.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"

namespace freqsolve {

namespace {

using elements::ElementState;

using StiffnessRoutine = void (*)(elements::ElementMatrix*, elements::ElementLoadVector*);

void run_element_routine(int kind) {
    ElementState& st = elements::elem_state();
    static const StiffnessRoutine routines[9] = {
        elements::elem_tetra_stiffness,     elements::elem_hexa_stiffness,      elements::elem_wedge_stiffness,
        elements::elem_planetri_stiffness,  elements::elem_planequad_stiffness, elements::elem_shelltri_stiffness,
        elements::elem_shellquad_stiffness, elements::elem_beam_stiffness,      elements::elem_truss_stiffness};
    if (kind >= 0 && kind <= 8) {
        elements::elem_check_material();
        routines[kind](st.matrix, st.loads);
    } else if (kind == frame::kKindSpring) {
        elements::elem_spring_stiffness();
        elements::rigid_modes_spring();
    } else if (kind == frame::kKindMass) {
        elements::elem_mass_load();
    } else {
        frame::internal_error(12);
    }
}

// True when the element has no rotations and a corner is a shared node.
bool touches_shared_node(const std::uint32_t* rec) {
    const frame::ModelState& md = frame::model;
    if (frame::elem_is_rotational(rec)) return false;
    const std::int32_t* nodes = frame::elem_nodes(rec);
    const std::int32_t s0 = md.nodes_without_rotations;
    for (int k = 0; k < frame::elem_corner_count(rec); ++k)
        if (nodes[k] >= s0 && nodes[k] < s0 + md.shared_corner_count) return true;
    return false;
}

// Node masses and inertias of the current element into the per-node sums.
void scatter_mass(const std::uint32_t* rec, const double* mass, const double (*inertia)[6],
                  std::vector<double>& node_mass, std::vector<double>& node_inertia) {
    const std::int32_t* nodes = frame::elem_nodes(rec);
    const int corners = frame::elem_corner_count(rec);
    const std::int32_t C = frame::model.corner_count;
    const bool rotational = frame::elem_is_rotational(rec);
    for (int a = 0; a < corners; ++a) {
        const std::int32_t v = nodes[a];
        if (v < 0 || v >= C) continue;
        node_mass[static_cast<std::size_t>(v)] += mass[a];
        if (!rotational) continue;
        const std::int32_t r = v + elements::asm_rotation_shift() - C;
        if (r < 0 || 6 * static_cast<std::size_t>(r) + 5 >= node_inertia.size()) continue;
        for (int k = 0; k < 6; ++k) node_inertia[6 * static_cast<std::size_t>(r) + k] += inertia[a][k];
    }
}

// A rotation row without stiffness about an axis gets 1 there.
void fix_rotation_diagonals(sparse::BlockMatrixD& k11) {
    for (std::int32_t r = frame::model.corner_count; r < k11.n; ++r) {
        double* d = &k11.diag[6 * static_cast<std::size_t>(r)];
        for (int t : {0, 3, 5})
            if (d[t] == 0.0) d[t] = 1.0;
    }
}

}  // namespace

double mass_total() {
    double sum = 0.0;
    for (float m : freq.node_mass) sum += m;
    return sum;
}

void freq_assemble() {
    frame::ModelState& md = frame::model;
    elements::AssemblyState& as = elements::assembly;
    elements::AssemblyMatrices& m = as.m;
    if (!m.k11) frame::internal_error(12);
    sparse::BlockMatrixD& k11 = *m.k11;
    const std::int32_t C = md.corner_count;
    // 1. Edge table, work buffers, continuity row counters.
    if (elements::asm_second_order()) as.edges = frame::midside_build_edge_table();
    frame::guarded_resize(as.matrix, 1);
    frame::guarded_resize(as.loads, 1);
    const bool rc_rows = m.rc11 && m.rc11->n > 0;
    if (rc_rows) frame::guarded_assign(as.rc_counter, static_cast<std::size_t>(m.rc11->n), std::uint16_t{0});
    std::vector<double> node_mass, node_inertia;
    frame::guarded_assign(node_mass, static_cast<std::size_t>(C), 0.0);
    frame::guarded_assign(node_inertia, 6 * static_cast<std::size_t>(k11.n > C ? k11.n - C : 0), 0.0);
    double mass[2 * elements::kMaxBlockNodes];
    double inertia[elements::kMaxBlockNodes][6];
    ElementState& st = elements::elem_state();
    st.matrix = &as.matrix[0];
    st.loads = &as.loads[0];
    // 2. Rigid-body modes of the model kind.
    elements::rigid_modes_init();
    // 3. Zero every value.
    auto clear = [](auto& v) { std::fill(v.begin(), v.end(), typename std::decay_t<decltype(v)>::value_type{}); };
    clear(k11.offdiag);
    clear(k11.diag);
    clear(k11.rhs);
    if (m.k12) clear(m.k12->blocks);
    if (m.k22) {
        clear(m.k22->offdiag);
        clear(m.k22->diag);
        clear(m.k22->rhs);
    }
    if (m.rc11) clear(m.rc11->blocks);
    if (m.rc12) clear(m.rc12->blocks);
    if (m.cct11) clear(m.cct11->rhs);
    // 5. Element loop: stiffness and lumped masses, no loads.
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i) {
        elements::assemble_prepare_element(rec, i);
        const bool grad = rc_rows && touches_shared_node(rec);
        if (grad) {
            frame::guarded_assign(as.gradient, 3 * static_cast<std::size_t>(st.nodes_with_coords) * st.element_nodes,
                                  0.0);
            st.gradient = reinterpret_cast<double(*)[3]>(as.gradient.data());
        }
        const bool rotational = frame::elem_is_rotational(rec);
        const int mb = rotational ? 2 * st.element_nodes : st.element_nodes;
        std::memset(st.matrix->block, 0, sizeof(double) * 9 * static_cast<std::size_t>(mb * (mb + 1) / 2));
        std::memset(st.loads->load, 0, sizeof(double) * 3 * static_cast<std::size_t>(mb));
        std::memset(mass, 0, sizeof mass);
        std::memset(inertia, 0, sizeof inertia);
        st.mass = mass;
        st.inertia = rotational ? inertia : nullptr;
        run_element_routine(frame::elem_kind(rec));
        st.mass = nullptr;
        st.inertia = nullptr;
        // Loads are zero; the static scatter adds them to a right-hand side
        // that a frequency run never reads.
        elements::assemble_scatter_element(rec);
        scatter_mass(rec, mass, inertia, node_mass, node_inertia);
        if (st.gradient) {
            elements::rc_add_element_rows(rec);
            st.gradient = nullptr;
            std::vector<double>().swap(as.gradient);
        }
        frame::progress_set_fraction(static_cast<double>(i + 1) / md.element_count);
        frame::elem_next(&rec);
    }
    // 6. Continuity rows.
    if (rc_rows) elements::rc_average_rows();
    // 7. Supports: the static solver's constraint step on a system without
    // loads (it reports each support to the rigid-mode tracker).
    frame::model_read_prescribed();
    elements::apply_constraints();
    freq.rotation_scale = as.rotation_scale;
    const double s2 = freq.rotation_scale * freq.rotation_scale;
    // The constraint words stay with the run (the start vector needs them).
    freq.constraint_words = md.dof_flags;
    // Masses as single precision; inertias follow the rotation scale.
    frame::guarded_assign(freq.node_mass, node_mass.size(), 0.0f);
    for (std::size_t k = 0; k < node_mass.size(); ++k) freq.node_mass[k] = static_cast<float>(node_mass[k]);
    frame::guarded_assign(freq.inertia, node_inertia.size(), 0.0f);
    for (std::size_t k = 0; k < node_inertia.size(); ++k) freq.inertia[k] = static_cast<float>(node_inertia[k] * s2);
    // 8. Total mass.
    freq.total_mass = static_cast<float>(mass_total());
    if (freq.total_mass == 0.0f) frame::fatal_error("No mass was defined for the structure");
    if (freq.total_mass < 0.0f) frame::fatal_error("Total mass is negative");
    freq.rigid_mode_count = elements::rigid_modes.rigid_mode_count;
    // 9. Rotation rows without stiffness; release.
    frame::progress_set_fraction(1.0);
    fix_rotation_diagonals(k11);
    as.edges = frame::MidsideEdgeTable();
    std::vector<elements::ElementMatrix>().swap(as.matrix);
    std::vector<elements::ElementLoadVector>().swap(as.loads);
    st.matrix = nullptr;
    st.loads = nullptr;
}

}  // namespace freqsolve
