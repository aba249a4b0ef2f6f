// Frequency assembly: the shared structural element loop with the element
// routines in lumped-mass mode (no loads), the node masses and rotary
// inertias summed per node, the static solver's supports and rotation scaling
// (the inertias follow the rotation scale), grounded springs reported to the
// rigid-mode tracker, and the total-mass check.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/constraints.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"

namespace freqsolve {

namespace {

using elements::ElementState;

// Frequency element terms: stiffness with the element routines in
// lumped-mass mode (no loads), the node masses and rotary inertias summed per
// node, and grounded springs reported to the rigid-mode tracker.
class MassTerms : public elements::StructuralTerms {
public:
    void bind(Workspace& w) {
        StructuralTerms::bind(w);
        freq.grounded.clear();
        const frame::ModelState& md = frame::model;
        const std::int32_t C = md.corner_count;
        const std::int32_t n1 = elements::assembly.m.k11->n;
        frame::guarded_assign(node_mass_, static_cast<std::size_t>(C), 0.0);
        frame::guarded_assign(node_inertia_, 6 * static_cast<std::size_t>(n1 > C ? n1 - C : 0), 0.0);
    }
    void compute(const std::uint32_t* record, int i, Workspace& w) {
        ElementState& st = elements::elem_state();
        std::memset(mass_, 0, sizeof mass_);
        std::memset(inertia_, 0, sizeof inertia_);
        st.mass = mass_;
        st.inertia = frame::elem_is_rotational(record) ? inertia_ : nullptr;
        StructuralTerms::compute(record, i, w);
        if (frame::elem_kind(record) == frame::kKindSpring) {
            elements::rigid_modes_spring(frame::elem_nodes(record)[0]);
            if (frame::elem_corner_count(record) == 1) keep_grounded_blocks(record, w);
        }
        st.mass = nullptr;
        st.inertia = nullptr;
    }
    // The loads are zero; the scatter adds them to a right-hand side that a
    // frequency run never reads.
    void finish(const std::uint32_t* record, int i, Workspace& w) {
        scatter_mass(record);
        StructuralTerms::finish(record, i, w);
    }
    const std::vector<double>& node_mass() const { return node_mass_; }
    const std::vector<double>& node_inertia() const { return node_inertia_; }

private:
    // The blocks of a spring on one node, with their rows (`GroundedBlock`).
    static void keep_grounded_blocks(const std::uint32_t* record, const Workspace& w) {
        const int m = frame::elem_is_rotational(record) ? 2 : 1;
        for (int a = 0; a < m; ++a)
            for (int b = a; b < m; ++b) {
                GroundedBlock g;
                g.row = w.unknowns[a];
                g.col = w.unknowns[b];
                std::memcpy(g.block, w.matrix.block[elements::elem_block_index(a, b, m)], sizeof g.block);
                if (g.row > g.col) {
                    std::swap(g.row, g.col);
                    for (int p = 0; p < 3; ++p)
                        for (int q = 0; q < 3; ++q)
                            g.block[3 * p + q] = w.matrix.block[elements::elem_block_index(a, b, m)][3 * q + p];
                }
                freq.grounded.push_back(g);
            }
    }
    // Node masses and inertias of the current element into the per-node sums.
    void scatter_mass(const std::uint32_t* rec) {
        const std::int32_t* nodes = frame::elem_nodes(rec);
        const int corners = frame::elem_corner_count(rec);
        const std::int32_t C = frame::model.corner_count;
        const bool rotational = frame::elem_is_rotational(rec);
        for (int a = 0; a < corners; ++a) {
            const std::int32_t v = nodes[a];
            if (v < 0 || v >= C) continue;
            node_mass_[static_cast<std::size_t>(v)] += mass_[a];
            if (!rotational) continue;
            const std::int32_t r = v + elements::asm_rotation_shift() - C;
            if (r < 0 || 6 * static_cast<std::size_t>(r) + 5 >= node_inertia_.size()) continue;
            for (int k = 0; k < 6; ++k) node_inertia_[6 * static_cast<std::size_t>(r) + k] += inertia_[a][k];
        }
    }

    std::vector<double> node_mass_, node_inertia_;
    double mass_[2 * elements::kMaxBlockNodes];
    double inertia_[elements::kMaxBlockNodes][6];
};

// A row without stiffness in a direction gets 1 on that diagonal entry: it
// is held at zero (it has no mass and, without stiffness, no coupling).
template <class Matrix>
void fix_zero_diagonals(Matrix& k, std::int32_t first_row) {
    for (std::int32_t r = first_row; r < k.n; ++r) {
        auto* d = &k.diag[6 * static_cast<std::size_t>(r)];
        for (int t : {0, 3, 5})
            if (d[t] == 0) d[t] = 1;
    }
}

// The largest rounding residue of an inertia entry, relative to its block's
// trace: about a hundred units of the last place of double precision.
constexpr double kInertiaResidue = 1e-14;
// Sub-normal single-precision steps in the smallest inertia the mass file
// takes: the file holds it to within 1e-5 of itself.
constexpr double kInertiaResolution = 1e5;

// True when the packed symmetric block (xx, xy, xz, yy, yz, zz) has a
// negative inertia about some axis: a principal minor below zero by more
// than the rounding of sums of turned element blocks (shell corners have
// none about their normal, so their blocks are singular and their minors
// zero up to rounding).
bool negative_inertia(const double* b) {
    const double xx = b[0], xy = b[1], xz = b[2], yy = b[3], yz = b[4], zz = b[5];
    const double t = xx + yy + zz;
    if (t < 0.0) return true;
    const double tol = 1e-9;
    const double t2 = t * t;
    if (xx < -tol * t || yy < -tol * t || zz < -tol * t) return true;
    if (xx * yy - xy * xy < -tol * t2 || xx * zz - xz * xz < -tol * t2 || yy * zz - yz * yz < -tol * t2) return true;
    const double det = xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz);
    return det < -tol * t2 * t;
}

// One node's inertia block (xx, xy, xz, yy, yz, zz) times `scale` in
// single precision. Blocks turned between axes (shell corners, masses given
// in rotated systems) carry rounding residues of a few units of the last
// place of double precision times their trace where an entry is zero; in a
// small unit of length, scaled into single precision, such a residue would
// sink below the normal numbers as if it were data. An entry that small
// against its block is zero.
void inertia_to_single(const double* b, double scale, float* out) {
    const double size = std::fabs(b[0]) + std::fabs(b[3]) + std::fabs(b[5]);
    for (int t = 0; t < 6; ++t)
        out[t] = std::fabs(b[t]) <= kInertiaResidue * size ? 0.0f : static_cast<float>(b[t] * scale);
}

// A lumped mass matrix with a negative entry is no mass matrix: the
// eigenproblem has no positive-definite metric, and the iteration breaks
// down without a mode. Each node's summed mass and rotary inertia must not
// be negative; the first node that has one ends the run with its number.
void check_node_masses(const std::vector<double>& mass, const std::vector<double>& inertia) {
    const frame::ModelState& md = frame::model;
    for (std::size_t v = 0; v < mass.size(); ++v)
        if (mass[v] < 0.0)
            frame::fatal_error("Negative mass at node %d", frame::node_number(static_cast<std::int32_t>(v)));
    for (std::size_t j = 0; 6 * j + 5 < inertia.size(); ++j)
        if (negative_inertia(&inertia[6 * j]))
            frame::fatal_error("Negative rotary inertia at node %d",
                               frame::node_number(static_cast<std::int32_t>(j) + md.nodes_without_rotations));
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
    // 1. Edge table, continuity row counters, rigid-body modes of the model
    // kind, zero values. The tracker keeps the supports with their rows for
    // the bodies' own trackers.
    elements::keep_tracked_supports = true;
    elements::assemble_structural_begin();
    // 2. Element loop: stiffness and lumped masses, no loads; continuity rows
    // averaged at its end.
    MassTerms terms;
    elements::assemble_elements(terms);
    // 3. Supports: the static solver's constraint step on a system without
    // loads (it reports each support to the rigid-mode tracker).
    frame::model_read_prescribed();
    elements::apply_constraints();
    freq.rotation_scale = as.rotation_scale;
    const double s2 = freq.rotation_scale * freq.rotation_scale;
    // The constraint words stay with the run (the start vector needs them).
    freq.constraint_words = md.dof_flags;
    // Masses as single precision; inertias follow the rotation scale.
    const std::vector<double>& node_mass = terms.node_mass();
    const std::vector<double>& node_inertia = terms.node_inertia();
    frame::guarded_assign(freq.node_mass, node_mass.size(), 0.0f);
    for (std::size_t k = 0; k < node_mass.size(); ++k) freq.node_mass[k] = static_cast<float>(node_mass[k]);
    frame::guarded_assign(freq.inertia, node_inertia.size(), 0.0f);
    for (std::size_t j = 0; 6 * j + 5 < node_inertia.size(); ++j)
        inertia_to_single(&node_inertia[6 * j], s2, &freq.inertia[6 * j]);
    // 4. Total mass. A mass, a rotary inertia (with the rotation scale) or a
    // total outside the single-precision range is no value to compute with:
    // beyond it (not finite) or, when not zero, below its normal numbers,
    // where no precision is left (a steel part a few femtometres long in SI
    // units). Refused as other input whose results cannot be right.
    freq.total_mass = static_cast<float>(mass_total());
    // The mass file holds the inertias without the rotation scale, in
    // single precision as well: each non-zero one must be held there to
    // within 1e-5 of itself, which its sub-normal numbers do down to about
    // 1.4e-40 (a steel shell plate of 100 nm); below, the file would give
    // inertias low by up to all of their value.
    auto outside_single = [](float v) { return !std::isfinite(v) || (v != 0.0f && std::fabs(v) < FLT_MIN); };
    auto unscaled_outside_single = [&](float v) {
        const double j = v / s2;
        return !std::isfinite(static_cast<float>(j)) ||
               (j != 0.0 && std::fabs(j) < kInertiaResolution * std::numeric_limits<float>::denorm_min());
    };
    if (outside_single(freq.total_mass) || std::any_of(freq.node_mass.begin(), freq.node_mass.end(), outside_single) ||
        std::any_of(freq.inertia.begin(), freq.inertia.end(), outside_single) ||
        std::any_of(freq.inertia.begin(), freq.inertia.end(), unscaled_outside_single))
        frame::error_improper_model();
    if (freq.total_mass < 0.0f) frame::fatal_error("Total mass is negative");
    check_node_masses(node_mass, node_inertia);
    if (freq.total_mass == 0.0f) frame::fatal_error("No mass was defined for the structure");
    freq_track_bodies();
    // 5. Rotation and midside rows without stiffness; release. The rotation
    // rows of the nodes shared with continuum elements come first, tied by
    // the rotation-continuity rows to the rotation of the solid at their
    // node: they are not free and get no stiffness of their own (a one-node
    // mass's rotary inertia turns with the solid), and the factors' penalty
    // weight, taken from these rows' stiffness, then comes from the corner
    // rows, as for any shared rotations without stiffness.
    frame::progress_set_fraction(1.0);
    // The free rotation rows' directions without stiffness are held at zero
    // with 1 along them, in any orientation, where they turn no rotary
    // inertia; each is a stiffness to ground and a direction every vector of
    // the search is kept free of. A direction without stiffness that turns
    // an inertia is a freedom with mass: its motion is a zero mode.
    std::vector<HeldRow> free_rotations;
    for (const elements::FreeRotationHold& h : elements::hold_free_rotations(false, &node_inertia)) {
        GroundedBlock g;
        g.row = g.col = h.row;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) g.block[3 * i + j] = h.along[i] * h.along[j];
        g.scaled = true;
        freq.grounded.push_back(g);
        if (free_rotations.empty() || free_rotations.back().row != h.row) {
            frame::guarded_resize(free_rotations, free_rotations.size() + 1);
            free_rotations.back().row = h.row;
        }
        HeldRow& held = free_rotations.back();
        if (held.count < 3) {
            for (int k = 0; k < 3; ++k) held.axis[held.count][k] = h.along[k];
            ++held.count;
        }
    }
    freq.held_space.set_free_rotations(std::move(free_rotations));
    // Midside rows that no second-order continuum element uses (the edges of
    // shells, which stay first order) likewise, as statics holds them.
    if (as.m.k22 && !as.m.k22->diag.empty()) fix_zero_diagonals(*as.m.k22, 0);
    elements::assemble_structural_end();
}

}  // namespace freqsolve
