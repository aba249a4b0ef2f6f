// Stress recovery of one load case (see stress_recovery.h): a counting pass
// sizes the case store, the first pass runs the element stress routines and
// gathers reactions and nodal sums, the second builds each element's ".STE"
// record (error measure, principal stresses). The records are built once to
// check that every word is finite and once more to write them, so that a case
// without finite results leaves the file as it was. Assumes the model was
// reloaded after the solution.
#include "solver/elements/stress_recovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/endian.h"
#include "formats/ste.h"
#include "solver/elements/assembly.h"
#include "solver/elements/beam.h"
#include "solver/elements/face_loads.h"
#include "solver/elements/nodal_loads.h"
#include "solver/elements/properties.h"
#include "solver/elements/shell.h"
#include "solver/elements/ste_file.h"
#include "solver/elements/stress_points.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/results.h"
#include "solver/frame/swapfile.h"

namespace elements {

StressRecoveryState stress_recovery;

namespace {

bool is_continuum_kind(int k) { return k <= int(frame::kKindPlaneQuad); }
bool is_shell_kind(int k) { return k == frame::kKindShellTri || k == frame::kKindShellQuad; }

std::uint32_t row_mask(std::int32_t r) {
    const auto& f = frame::model.dof_flags;
    if (r < 0 || static_cast<std::size_t>(r) >= f.size()) return 0;
    return (f[static_cast<std::size_t>(r)] >> frame::kDofConstrainedShift) & 7u;
}

void add_reaction(std::int32_t row, const double* v, double scale) {
    auto& R = frame::results.reactions;
    const std::size_t at = 3 * static_cast<std::size_t>(row);
    if (row < 0 || at + 2 >= R.size()) return;
    for (int k = 0; k < 3; ++k) R[at + k] += scale * v[k];
}

using SolidStress = void (*)(double*, double (*)[6], const double (*)[3], double (*)[3]);
SolidStress solid_routine(int kind) {
    switch (kind) {
    case frame::kKindTetra: return elem_tetra_stress;
    case frame::kKindHexa: return elem_hexa_stress;
    case frame::kKindWedge: return elem_wedge_stress;
    case frame::kKindPlaneTri: return elem_planetri_stress;
    default: return elem_planequad_stress;
    }
}

template <typename V>
void sized(V& v, std::size_t n) {
    frame::guarded_assign(v, n, typename V::value_type{});
}

void nodal_add(std::int32_t node, const double* top, const double* bottom) {
    NodalStressSums& s = stress_recovery.sums;
    const std::size_t at = 6 * static_cast<std::size_t>(node);
    if (node < 0 || static_cast<std::size_t>(node) >= s.count.size()) return;
    for (int k = 0; k < 6; ++k) s.top[at + k] += static_cast<float>(top[k]);
    if (bottom && !s.bottom.empty())
        for (int k = 0; k < 6; ++k) s.bottom[at + k] += static_cast<float>(bottom[k]);
    ++s.count[static_cast<std::size_t>(node)];
}

// Re-applies the beam's distributed loads of the case so that its stress
// routine can take the fixed-end terms off its end forces. `nodal` gets the
// consistent nodal loads of all loaded faces (global; force and moment of
// each end, as the assembly added them).
void beam_pressures_reload(const std::uint32_t* record, frame::TableDescriptor& psr, bool psr_open,
                           std::vector<std::uint8_t>& buffer, ElementLoadVector& nodal) {
    structural_state().beam_member_load = BeamMemberLoad();
    std::memset(nodal.load, 0, sizeof(double) * 3 * 4);
    ElementState& st = elem_state();
    if (!psr_open || frame::db_read_record(psr, st.element_number - 1, buffer.data()) != 0) return;
    const std::uint8_t* blk = buffer.data() + 44 + 32 * frame::model.current_case;
    std::int32_t code = formats::le_get_i32(blk);
    const std::int32_t csys = formats::le_get_i32(blk + 28);
    for (int f = 0; f < st.kind_entry->faces && f < 6 && code != 0; ++f) {
        const int digit = code % 10;
        code /= 10;
        const float value = formats::le_get_f32(blk + 4 + 4 * f);
        if (digit == 0 || digit > 4 || value == 0.0f) continue;  // as in the assembly
        const frame::FaceRecord& fr = st.kind_entry->face[f];
        st.face_nodes = st.face_nodes_with_coords = fr.corner_count;
        for (int k = 0; k < fr.corner_count; ++k)
            std::memcpy(st.face_coords[k], st.coords[fr.corner[k]], sizeof st.face_coords[k]);
        double d[3] = {1.0, 0.0, 0.0};
        if (digit != 4) face_load_direction(f, digit, csys, d);
        for (double& c : d) c *= value;
        elem_beam_distributed_load(f, &nodal, d, digit == 4 ? 1 : 0);
    }
}

void mean_abs_difference(const float* own, const float* avg, double* D, int weight_den, bool accumulate) {
    for (int k = 0; k < 6; ++k) {
        const double d = std::fabs(static_cast<double>(own[k]) - avg[k]) / weight_den;
        D[k] = accumulate ? D[k] + d : d;
    }
}

double energy_of_difference(const double* D, double E, double nu) {
    const double G = E / (2.0 * (1.0 + nu));
    const double xx = D[0], xy = D[1], xz = D[2], yy = D[3], yz = D[4], zz = D[5];
    return (xx * xx + yy * yy + zz * zz - 2.0 * nu * (xx * yy + yy * zz + zz * xx)) / E +
           (xy * xy + xz * xz + yz * yz) / G;
}

}  // namespace

double von_mises(const double* p) {
    const double xx = p[0], xy = p[1], xz = p[2], yy = p[3], yz = p[4], zz = p[5];
    return std::sqrt(((yy - zz) * (yy - zz) + (xx - zz) * (xx - zz) + (xx - yy) * (xx - yy)) / 2.0 +
                     3.0 * (xy * xy + xz * xz + yz * yz));
}

double von_mises_principal(double s1, double s2, double s3) {
    return std::sqrt(((s2 - s3) * (s2 - s3) + (s1 - s3) * (s1 - s3) + (s1 - s2) * (s1 - s2)) / 2.0);
}

double error_measure_solid_value(const double* D, double E, double nu, double s) {
    const double e = energy_of_difference(D, E, nu);
    return s + e > 0.0 ? std::sqrt(e / (s + e)) : 0.0;
}

double error_measure_plane_value(const double* D, double E, double nu, double s, bool plane_stress) {
    const double G = E / (2.0 * (1.0 + nu));
    const double xx = D[0], yy = D[3], xy = D[1];
    const double e = plane_stress
                         ? (xx * xx + yy * yy - 2.0 * nu * xx * yy) / E + xy * xy / G
                         : ((1.0 - nu * nu) * (xx * xx + yy * yy) - 2.0 * nu * (1.0 + nu) * xx * yy) / E + xy * xy / G;
    return s + e > 0.0 ? 10.0 * e / (s + e) : 0.0;
}

double error_measure_shell_value(const double* D, double E, double nu, double s) {
    const double e = energy_of_difference(D, E, nu);
    return s + e > 0.0 ? 10.0 * e / (s + e) : 0.0;
}

namespace {

// A force f (scaled by `scale`) conjugate to system row r into the reactions:
// on a k11 row as it is; on a midside amplitude row turned into the nodal
// forces of the midside node and its edge's ends.
void add_row_force(std::int32_t r, const double* f, double scale) {
    const std::int32_t n1 = frame::model.first_block_rows;
    if (r < n1) {
        if (row_mask(r)) add_reaction(r, f, scale);
        return;
    }
    const std::int32_t q = r - n1;
    if (assembly.edges.empty() || q >= static_cast<std::int32_t>(assembly.edges.pair.size() / 2)) return;
    double F[3];
    for (int k = 0; k < 3; ++k) F[k] = f[k] / kEdgeModeScale;
    if (row_mask(r)) add_reaction(r, F, scale);
    const std::int32_t a = assembly.edges.a(q), b = assembly.edges.b(q);
    if (row_mask(a)) add_reaction(a, F, -0.5 * scale);
    if (row_mask(b)) add_reaction(b, F, -0.5 * scale);
}

}  // namespace

void reactions_add_element(const double* f, const std::uint32_t* record, int corners, int count) {
    const std::int32_t* nodes = frame::elem_nodes(record);
    const frame::ModelState& md = frame::model;
    for (int j = 0; j < count; ++j) {
        const std::int32_t v = nodes[j];
        if (j < corners) {
            if (row_mask(v)) add_reaction(v, f + 3 * j, 1.0);
            continue;
        }
        const std::int32_t q = v - md.corner_count;
        if (q >= 0) add_row_force(md.first_block_rows + q, f + 3 * j, 1.0);
    }
}

void reactions_add_structural(const double* f, const std::uint32_t* record, int corners) {
    const std::int32_t* nodes = frame::elem_nodes(record);
    const std::int32_t shift = asm_rotation_shift();
    for (int j = 0; j < corners; ++j) {
        const std::int32_t v = nodes[j];
        if (row_mask(v)) add_reaction(v, f + 6 * j, 1.0);
        if (row_mask(v + shift)) add_reaction(v + shift, f + 6 * j + 3, 1.0);
    }
}

void reactions_add_continuity() {
    // Each row i ties the rotation of its node to the solid's: theta_i + C_i u
    // = g_i, held by a multiplier lambda_i (from the solution's balance) that
    // acts as the moment lambda_i on the node's rotation unknowns and as the
    // forces C_i^T lambda_i on the solid's nodes; those at supported rows
    // (a held rotation of the node itself included) are part of their
    // reactions.
    const std::vector<AssemblyState::ContinuityEntry>& rows = assembly.continuity_rows;
    const std::vector<double>& multipliers = assembly.continuity_multipliers;
    if (rows.empty() || multipliers.empty()) return;
    const std::int32_t C = asm_corner_count();
    const std::size_t count = multipliers.size() / 3;
    for (std::size_t r = 0; r < count; ++r) add_row_force(C + static_cast<std::int32_t>(r), &multipliers[3 * r], 1.0);
    for (const AssemblyState::ContinuityEntry& e : rows) {
        if (static_cast<std::size_t>(e.row) >= count) continue;
        const double* lambda = &multipliers[3 * static_cast<std::size_t>(e.row)];
        double F[3];
        for (int k = 0; k < 3; ++k)
            F[k] = e.block[k] * lambda[0] + e.block[3 + k] * lambda[1] + e.block[6 + k] * lambda[2];
        add_row_force(e.column, F, 1.0);
    }
}

void reactions_subtract_external() {
    // The element forces are K u minus the element's own load terms (body and
    // thermal); a supported row's reaction also takes off every load that acts
    // there from outside the elements (nodal and surface loads).
    // A midside amplitude load is turned into nodal loads as the forces are.
    const std::vector<double>& ext = assembly.external;
    const std::int32_t rows = static_cast<std::int32_t>(ext.size() / 3);
    for (std::int32_t r = 0; r < rows; ++r) {
        const double* e = &ext[3 * static_cast<std::size_t>(r)];
        if (e[0] == 0.0 && e[1] == 0.0 && e[2] == 0.0) continue;
        add_row_force(r, e, -1.0);
    }
}

void reactions_to_constrained() {
    const frame::ModelState& md = frame::model;
    auto& R = frame::results.reactions;
    const std::int32_t rows = static_cast<std::int32_t>(std::min(R.size() / 3, md.dof_flags.size()));
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint32_t mask = row_mask(r);
        if (mask == 0 || mask == 7) continue;
        double* v = &R[3 * static_cast<std::size_t>(r)];
        const int csys = static_cast<int>(md.dof_flags[static_cast<std::size_t>(r)] & frame::kDofCsysMask);
        if (csys != 0) {
            const std::int32_t node = asm_row_node(r);
            const frame::Mat3 Rm = frame::csys_rotation_at_f(csys, &md.coords[3 * static_cast<std::size_t>(node)]);
            frame::Vec3 l = frame::mat3_mul_vec3(Rm, v);
            for (int k = 0; k < 3; ++k)
                if (!((mask >> k) & 1u)) l.v[k] = 0.0;
            const frame::Vec3 g = frame::mat3_tmul_vec3(Rm, l);
            for (int k = 0; k < 3; ++k) v[k] = g.v[k];
        } else {
            for (int k = 0; k < 3; ++k)
                if (!((mask >> k) & 1u)) v[k] = 0.0;
        }
    }
}

namespace {

// ---- first pass: one routine per element kind

// One element of the first pass: its displacements u (two rows per corner
// of a structural element: translations, rotations) and the nodal forces
// the stress routine gives back.
struct ElementSolution {
    int index;
    const std::uint32_t* rec;
    int corners;
    const std::int32_t* nodes;
    int n;  // nodes with coordinates
    double (*u)[3];
    double (*forces)[3];
};

// A mass's weight is a load of its element: at a supported node it goes
// into the reaction.
void recover_mass(const std::uint32_t* rec, const std::int32_t* nodes) {
    if (!row_mask(nodes[0])) return;
    ElementLoadVector body;
    std::memset(body.load[0], 0, sizeof body.load[0]);
    elem_mass_body_loads(&body);
    const double f[3] = {-body.load[0][0], -body.load[0][1], -body.load[0][2]};
    reactions_add_element(f, rec, 1, 1);
}

void recover_continuum(const ElementSolution& e, int kind) {
    StressRecoveryState& S = stress_recovery;
    CaseResultStore& store = S.store;
    ElementState& st = elem_state();
    const int n = e.n;
    double strain[6] = {}, stress[kMaxBlockNodes + 1][6] = {};
    solid_routine(kind)(strain, stress, e.u, e.forces);
    for (int k = 0; k < n; ++k) nodal_add(e.nodes[k], stress[k + 1], nullptr);
    for (int k = 0; k <= n; ++k)
        for (int t = 0; t < 6; ++t) store.points[6 * (store.point + k) + t] = static_cast<float>(stress[k][t]);
    for (int t = 0; t < 6; ++t) store.strains[6 * store.element + t] = static_cast<float>(strain[t]);
    store.energy_density[store.element] = static_cast<float>(st.strain_energy * 0.5);
    store.energy[store.element] =
        static_cast<float>(S.volumes[static_cast<std::size_t>(e.index)] * st.strain_energy * 0.5);
    store.point += n + 1;
    ++store.element;
    if (st.nodal_force_count) reactions_add_element(&e.forces[0][0], e.rec, e.corners, st.nodal_force_count);
}

void recover_shell(const ElementSolution& e, int kind) {
    StressRecoveryState& S = stress_recovery;
    CaseResultStore& store = S.store;
    ElementState& st = elem_state();
    const int n = e.n;
    double st_top[6] = {}, st_bot[6] = {}, top[kMaxBlockNodes + 1][6] = {}, bot[kMaxBlockNodes + 1][6] = {};
    if (kind == frame::kKindShellTri)
        elem_shelltri_stress(st_top, st_bot, top, bot, &e.u[0][0], &e.forces[0][0]);
    else
        elem_shellquad_stress(st_top, st_bot, top, bot, &e.u[0][0], &e.forces[0][0]);
    for (int k = 0; k < n; ++k) nodal_add(e.nodes[k], top[k + 1], bot[k + 1]);
    for (int k = 0; k <= n; ++k)
        for (int t = 0; t < 6; ++t) {
            store.points[6 * (store.point + k) + t] = static_cast<float>(top[k][t]);
            store.bottom_points[6 * (store.bottom_point + k) + t] = static_cast<float>(bot[k][t]);
        }
    for (int t = 0; t < 6; ++t) {
        store.strains[6 * store.element + t] = static_cast<float>(st_top[t]);
        store.bottom_strains[6 * store.shell + t] = static_cast<float>(st_bot[t]);
    }
    store.energy_density[store.element] = static_cast<float>(st.strain_energy * 0.5);
    store.energy[store.element] =
        static_cast<float>(S.volumes[static_cast<std::size_t>(e.index)] * st.strain_energy * 0.5);
    store.point += n + 1;
    store.bottom_point += n + 1;
    ++store.element;
    ++store.shell;
    if (st.nodal_force_count) reactions_add_structural(&e.forces[0][0], e.rec, e.corners);
}

void recover_beam(const ElementSolution& e, frame::TableDescriptor& psr, bool psr_open,
                  std::vector<std::uint8_t>& psr_buffer) {
    CaseResultStore& store = stress_recovery.store;
    ElementState& st = elem_state();
    ElementLoadVector member;
    beam_pressures_reload(e.rec, psr, psr_open, psr_buffer, member);
    float out[24] = {};
    elem_beam_stress(out, &e.u[0][0], &e.forces[0][0]);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 12; ++k) store.beam_words[12 * (store.beam_node + j) + k] = out[12 * j + k];
    store.beam_node += 2;
    // The end forces have the member load's fixed-end terms taken off; that
    // load is among the loads from outside the elements, which the reactions
    // subtract once for all: restore K u here. The lumped body load acts at
    // the nodes and is the element's own: the reactions take it off here.
    if (st.nodal_force_count) {
        ElementLoadVector body;
        std::memset(body.load, 0, sizeof(double) * 3 * 4);
        elem_beam_body_loads(&body);
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 3; ++k) e.forces[j][k] += member.load[j][k] - body.load[j][k];
        reactions_add_structural(&e.forces[0][0], e.rec, e.corners);
    }
}

void recover_truss(const ElementSolution& e) {
    CaseResultStore& store = stress_recovery.store;
    ElementState& st = elem_state();
    float out[11] = {};
    double uu[2][3];
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 3; ++k) uu[j][k] = e.u[j][k];
    elem_truss_stress(out, &uu[0][0], &e.forces[0][0]);
    for (int k = 0; k < 11; ++k) store.truss_words[11 * store.truss + k] = out[k];
    ++store.truss;
    if (st.nodal_force_count) {
        // As for the beam: the lumped body load comes off at the nodes.
        ElementLoadVector body;
        std::memset(body.load, 0, sizeof(double) * 3 * 2);
        elem_truss_body_loads(&body);
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 3; ++k) e.forces[j][k] -= body.load[j][k];
        reactions_add_element(&e.forces[0][0], e.rec, e.corners, e.corners);
    }
}

// ---- second pass: one .STE record builder per element kind

struct SteElement {
    int kind;
    std::int32_t number;
    std::int32_t type;
    const std::uint32_t* rec;
    const std::int32_t* nodes;
    int n;  // nodes with coordinates
};

// Work arrays of the second pass, sized once for the largest element.
struct SteWorkspace {
    std::vector<float> words;
    std::vector<std::uint32_t> numbers;
    std::vector<double> top, bottom;
};

void guarded_words(SteWorkspace& ws) {
    constexpr std::size_t kPositions = 2 * kMaxBlockNodes;
    frame::guarded_resize(ws.words, static_cast<std::size_t>(formats::ste_shell_words(kMaxBlockNodes)));
    frame::guarded_resize(ws.numbers, kPositions);
    frame::guarded_resize(ws.top, 6 * kPositions);
    frame::guarded_resize(ws.bottom, 6 * kPositions);
}

// The element's error measure from the differences between its own nodal
// stresses and the nodal averages.
double element_error(const SteElement& e, const float* pts, const float* bpts) {
    const StressRecoveryState& S = stress_recovery;
    const frame::ModelState& md = frame::model;
    const int n = e.n;
    const bool shell = bpts != nullptr;
    material_fetch(elem_state().mean_temperature);
    const double E = elements_state().material.E, nu = elements_state().material.nu;
    double D[6] = {0, 0, 0, 0, 0, 0};
    if (!shell) {
        for (int k = 0; k < n; ++k)
            mean_abs_difference(pts + 6 * (k + 1), &S.sums.top[6 * static_cast<std::size_t>(e.nodes[k])], D, n, true);
    } else {
        double A[6] = {}, B[6] = {};
        for (int k = 0; k < n; ++k)
            for (int t = 0; t < 6; ++t) {
                A[t] += S.sums.top[6 * static_cast<std::size_t>(e.nodes[k]) + t] / static_cast<double>(n);
                B[t] += S.sums.bottom[6 * static_cast<std::size_t>(e.nodes[k]) + t] / static_cast<double>(n);
            }
        for (int t = 0; t < 6; ++t) D[t] = (std::fabs(pts[t] - A[t]) + std::fabs(bpts[t] - B[t])) / 2.0;
    }
    if (shell) return error_measure_shell_value(D, E, nu, S.largest_energy);
    if (e.kind == frame::kKindPlaneTri || e.kind == frame::kKindPlaneQuad)
        return error_measure_plane_value(D, E, nu, S.largest_energy, md.model_kind == frame::kModelPlaneStress);
    return error_measure_solid_value(D, E, nu, S.largest_energy);
}

// The element's nodes in database order: their numbers and stresses (top
// and, for shells, bottom). Returns the number of positions.
int gather_node_stresses(const SteElement& e, const float* pts, const float* bpts, SteWorkspace& ws) {
    int positions = e.n;
    const std::int32_t* order = frame::elem_node_order(e.rec, &positions);
    if (static_cast<std::size_t>(positions) > ws.numbers.size()) {
        frame::guarded_resize(ws.numbers, static_cast<std::size_t>(positions));
        frame::guarded_resize(ws.top, 6 * static_cast<std::size_t>(positions));
        frame::guarded_resize(ws.bottom, 6 * static_cast<std::size_t>(positions));
    }
    for (int j = 0; j < positions; ++j) {
        const int slot = order[j];
        ws.numbers[static_cast<std::size_t>(j)] = stress_recovery.node_numbers[static_cast<std::size_t>(e.nodes[slot])];
        for (int t = 0; t < 6; ++t) {
            ws.top[6 * static_cast<std::size_t>(j) + t] = pts[6 * (slot + 1) + t];
            if (bpts) ws.bottom[6 * static_cast<std::size_t>(j) + t] = bpts[6 * (slot + 1) + t];
        }
    }
    return positions;
}

int ste_solid_record(const SteElement& e, SteWorkspace& ws) {
    CaseResultStore& store = stress_recovery.store;
    const float* pts = &store.points[6 * store.point];
    formats::SteSolidValues v;
    v.error = element_error(e, pts, nullptr);
    v.n = gather_node_stresses(e, pts, nullptr, ws);
    v.element = e.number;
    v.type = e.type;
    v.energy_density = store.energy_density[store.element];
    v.energy = store.energy[store.element];
    for (int t = 0; t < 6; ++t) {
        v.strain[t] = store.strains[6 * store.element + t];
        v.centre[t] = pts[t];
    }
    const frame::Vec3 p = frame::sym3_principal(v.centre);
    std::memcpy(v.principal, p.v, sizeof v.principal);
    v.node_numbers = ws.numbers.data();
    v.node_stress = reinterpret_cast<const double(*)[6]>(ws.top.data());
    const int count = formats::ste_build_solid(ws.words.data(), v);
    store.point += e.n + 1;
    ++store.element;
    return count;
}

int ste_shell_record(const SteElement& e, SteWorkspace& ws) {
    CaseResultStore& store = stress_recovery.store;
    const float* pts = &store.points[6 * store.point];
    const float* bpts = &store.bottom_points[6 * store.bottom_point];
    formats::SteShellValues v;
    v.error = element_error(e, pts, bpts);
    v.n = gather_node_stresses(e, pts, bpts, ws);
    v.element = e.number;
    v.type = e.type;
    v.energy_density = store.energy_density[store.element];
    v.energy = store.energy[store.element];
    for (int t = 0; t < 6; ++t) {
        v.strain_top[t] = store.strains[6 * store.element + t];
        v.strain_bottom[t] = store.bottom_strains[6 * store.shell + t];
        v.centre_top[t] = pts[t];
        v.centre_bottom[t] = bpts[t];
    }
    const frame::Vec3 pt = frame::sym3_principal(v.centre_top);
    const frame::Vec3 pb = frame::sym3_principal(v.centre_bottom);
    std::memcpy(v.principal_top, pt.v, sizeof v.principal_top);
    std::memcpy(v.principal_bottom, pb.v, sizeof v.principal_bottom);
    v.node_numbers = ws.numbers.data();
    v.node_top = reinterpret_cast<const double(*)[6]>(ws.top.data());
    v.node_bottom = reinterpret_cast<const double(*)[6]>(ws.bottom.data());
    const int count = formats::ste_build_shell(ws.words.data(), v);
    store.point += e.n + 1;
    store.bottom_point += e.n + 1;
    ++store.element;
    ++store.shell;
    return count;
}

int ste_beam_record(const SteElement& e, SteWorkspace& ws) {
    const StressRecoveryState& S = stress_recovery;
    CaseResultStore& store = stress_recovery.store;
    const std::uint32_t numbers[2] = {S.node_numbers[static_cast<std::size_t>(e.nodes[0])],
                                      S.node_numbers[static_cast<std::size_t>(e.nodes[1])]};
    float ends[2][10];
    for (int j = 0; j < 2; ++j) {
        const float* w = &store.beam_words[12 * (store.beam_node + j)];
        for (int k = 0; k < 6; ++k) ends[j][k] = w[1 + k];
        for (int k = 0; k < 4; ++k) ends[j][6 + k] = w[8 + k];
    }
    const int count = formats::ste_build_beam(ws.words.data(), e.number, e.type, 2, numbers, ends);
    store.beam_node += 2;
    return count;
}

int ste_truss_record(const SteElement& e, SteWorkspace& ws) {
    CaseResultStore& store = stress_recovery.store;
    const float* w = &store.truss_words[11 * store.truss];
    const int count = formats::ste_build_truss(ws.words.data(), e.number, e.type, w[7], w[9]);
    ++store.truss;
    return count;
}

// ---- the steps of one load case

// 1. The case store sized by a counting pass, the .STE element table, the
// node-number map and the element volumes of the first case's assembly.
void allocate_case_arrays() {
    const frame::ModelState& md = frame::model;
    StressRecoveryState& S = stress_recovery;
    CaseResultStore& store = S.store;
    std::size_t n_points = 0, n_bottom = 0, n_elems = 0, n_shells = 0, n_beam_nodes = 0, n_truss = 0;
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        const int kind = frame::elem_kind(rec);
        int n = frame::elem_corner_count(rec);
        if (frame::elem_is_second_order(rec) && !frame::elem_is_rotational(rec))
            n += frame::elem_midside_count(rec) + (frame::elem_has_extra_node(rec) ? 1 : 0);
        if (kind <= int(frame::kKindShellQuad)) {
            n_points += n + 1;
            ++n_elems;
            if (is_shell_kind(kind)) {
                n_bottom += n + 1;
                ++n_shells;
            }
        } else if (kind == frame::kKindBeam) {
            n_beam_nodes += 2;
        } else if (kind == frame::kKindTruss) {
            ++n_truss;
        }
    }
    sized(store.points, 6 * n_points);
    sized(store.bottom_points, 6 * n_bottom);
    sized(store.strains, 6 * n_elems);
    sized(store.bottom_strains, 6 * n_shells);
    sized(store.energy_density, n_elems);
    sized(store.energy, n_elems);
    sized(store.beam_words, 12 * n_beam_nodes);
    sized(store.truss_words, 11 * n_truss);
    sized(S.node_numbers, static_cast<std::size_t>(md.node_count) + md.midside_count);
    for (std::int32_t id = 0; id < md.highest_node; ++id) {
        const std::int32_t e = md.node_map[static_cast<std::size_t>(id)];
        if (e >= 0 && static_cast<std::size_t>(e) < S.node_numbers.size())
            S.node_numbers[static_cast<std::size_t>(e)] = static_cast<std::uint32_t>(id + 1);
    }
    sized(S.volumes, static_cast<std::size_t>(md.element_count));
    if (md.swap.element_words >= 0 && frame::g_swap.stream) {
        std::vector<std::uint32_t> w(static_cast<std::size_t>(md.element_count));
        frame::swap_load_element_words(w.data());
        std::memcpy(S.volumes.data(), w.data(), w.size() * sizeof(float));
    } else if (assembly.volumes.size() == S.volumes.size()) {
        S.volumes = assembly.volumes;
    }
}

// 2. The nodal sums: every node, a bottom surface only in a model with shells.
void allocate_nodal_sums() {
    const frame::ModelState& md = frame::model;
    NodalStressSums& sums = stress_recovery.sums;
    const std::size_t nodes_total =
        static_cast<std::size_t>(std::max(md.node_count, md.corner_count + md.midside_count));
    sized(sums.count, nodes_total);
    sized(sums.top, 6 * nodes_total);
    if (md.shells != 0)
        sized(sums.bottom, 6 * nodes_total);
    else
        sums.bottom.clear();
}

void reset_cursors() {
    CaseResultStore& store = stress_recovery.store;
    store.point = store.bottom_point = store.element = store.shell = store.beam_node = store.truss = 0;
}

// 3. One element of the first pass: its displacements from the solution, the
// nodal-force mode when a corner is supported, its kind's stress routine.
void recover_element(const double* x, int i, const std::uint32_t* rec, frame::TableDescriptor& psr, bool psr_open,
                     std::vector<std::uint8_t>& psr_buffer) {
    ElementState& st = elem_state();
    const bool second_run = asm_second_order();
    const int kind = frame::elem_kind(rec);
    const int corners = frame::elem_corner_count(rec);
    const bool structural = frame::elem_is_rotational(rec);
    const std::int32_t* nodes = frame::elem_nodes(rec);
    // d. Element displacements.
    double u[2 * kMaxBlockNodes][3] = {};
    if (structural) {
        for (int j = 0; j < corners; ++j)
            for (int k = 0; k < 3; ++k) {
                u[2 * j][k] = x[3 * static_cast<std::size_t>(nodes[j]) + k];
                u[2 * j + 1][k] = x[3 * static_cast<std::size_t>(nodes[j] + asm_rotation_shift()) + k];
            }
    } else {
        for (int j = 0; j < st.element_nodes; ++j) {
            const std::int32_t r = assemble_unknown(rec, j);
            for (int k = 0; k < 3; ++k) u[j][k] = x[3 * static_cast<std::size_t>(r) + k];
        }
    }
    // e. Nodal-force mode when a node of the element is supported: a corner,
    // or a midside node of a second-order record, whose hold takes its share
    // of the reaction from every element on its edge, also from those with
    // no supported corner.
    const int edges =
        (second_run && !structural && frame::elem_is_second_order(rec)) ? frame::elem_midside_count(rec) : 0;
    bool supported = false;
    for (int j = 0; j < corners; ++j)
        if (row_mask(nodes[j]) || (structural && row_mask(nodes[j] + asm_rotation_shift()))) supported = true;
    for (int j = corners; j < corners + edges && !supported; ++j)
        if (nodes[j] >= frame::model.corner_count && row_mask(assemble_unknown(rec, j))) supported = true;
    st.nodal_force_count = supported ? corners + edges : 0;
    double forces[2 * kMaxBlockNodes][3] = {};
    // f. The kind's stress routine.
    ElementSolution e{i, rec, corners, nodes, st.nodes_with_coords, u, forces};
    if (is_continuum_kind(kind))
        recover_continuum(e, kind);
    else if (is_shell_kind(kind))
        recover_shell(e, kind);
    else if (kind == frame::kKindBeam)
        recover_beam(e, psr, psr_open, psr_buffer);
    else if (kind == frame::kKindTruss)
        recover_truss(e);
}

// 3-4. The first pass over the elements in list order: element results into
// the case store and the nodal sums, element forces into the reactions, the
// largest energy value. The pressure table stays open for the beams' loads.
void first_pass(const double* x) {
    const frame::ModelState& md = frame::model;
    StressRecoveryState& S = stress_recovery;
    reset_cursors();
    S.largest_energy = 0.0;
    frame::TableDescriptor& psr = frame::db_state.tables[frame::kTabPsr];
    const bool psr_open = frame::db_open_table(psr) == 0 && psr.stream != nullptr;
    std::vector<std::uint8_t> psr_buffer;
    if (psr_open) frame::guarded_resize(psr_buffer, static_cast<std::size_t>(std::max(psr.record_size, 1792)));
    std::vector<ElementMatrix> km(1);
    std::vector<ElementLoadVector> kl(1);
    ElementState& st = elem_state();
    st.matrix = &km[0];
    st.loads = &kl[0];
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        assemble_prepare_element(rec, i);
        const int kind = frame::elem_kind(rec);
        if (kind == frame::kKindSpring || kind == frame::kKindMass) {
            if (kind == frame::kKindMass) recover_mass(rec, frame::elem_nodes(rec));
        } else {
            recover_element(x, i, rec, psr, psr_open, psr_buffer);
            // g. Largest energy value.
            if (st.strain_energy > S.largest_energy) S.largest_energy = st.strain_energy;
        }
        frame::progress_set_fraction(static_cast<double>(i + 1) / md.element_count);
    }
    if (psr_open) frame::db_close_table(psr);
    st.matrix = nullptr;
    st.loads = nullptr;
    reactions_add_continuity();
    reactions_subtract_external();
}

// 5. The nodal sums become averages; the largest von Mises stress of the
// averages (top surface before bottom, the first node on a tie) and its node
// index, -1 when no node has a stress.
struct LargestNodalStress {
    double value = 0.0;
    std::int32_t node = -1;
};

LargestNodalStress average_nodal_stresses() {
    NodalStressSums& ns = stress_recovery.sums;
    LargestNodalStress best;
    for (std::size_t v = 0; v < ns.count.size(); ++v) {
        if (ns.count[v] == 0) continue;
        double t[6], b[6];
        for (int k = 0; k < 6; ++k) {
            ns.top[6 * v + k] = static_cast<float>(ns.top[6 * v + k] / ns.count[v]);
            t[k] = ns.top[6 * v + k];
        }
        const double vt = von_mises(t);
        if (vt > best.value) best = {vt, static_cast<std::int32_t>(v)};
        if (!ns.bottom.empty()) {
            for (int k = 0; k < 6; ++k) {
                ns.bottom[6 * v + k] = static_cast<float>(ns.bottom[6 * v + k] / ns.count[v]);
                b[k] = ns.bottom[6 * v + k];
            }
            const double vb = von_mises(b);
            if (vb > best.value) best = {vb, static_cast<std::int32_t>(v)};
        }
    }
    return best;
}

void report_max_von_mises(const LargestNodalStress& best) {
    if (!(best.value > 0.0) || best.node < 0) return;
    frame::report_printf("        Maximum Nodal Von Mises Stress\n\n");
    frame::report_printf(" Node:    %d\n",
                         static_cast<int>(stress_recovery.node_numbers[static_cast<std::size_t>(best.node)]));
    frame::report_printf(" Max.: %# -12.5g\n", best.value);
    frame::report_printf("\n");
}

// 7. The second pass over the elements in list order: each element's .STE
// record (error measure, principal stresses) built from the case store and
// handed to `take` with its word count. Spring and mass elements have no
// record. Every record is of the length that the file's element table and
// block length give it (ste_record_bytes): one that is not would leave a
// block that its table misreads.
template <class Take>
std::int64_t for_each_ste_record(Take take) {
    const frame::ModelState& md = frame::model;
    ElementState& st = elem_state();
    reset_cursors();
    std::int64_t b = 0;
    SteWorkspace ws;
    guarded_words(ws);
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        const int kind = frame::elem_kind(rec);
        const std::int32_t number = md.element_map[static_cast<std::size_t>(i)] + 1;
        if (kind == frame::kKindSpring || kind == frame::kKindMass) continue;
        assemble_prepare_element(rec, i);
        const std::int32_t* nodes = frame::elem_nodes(rec);
        const std::int32_t type = md.groups.empty() ? 0 : md.groups[static_cast<std::size_t>(st.group)].type;
        const SteElement e{kind, number, type, rec, nodes, st.nodes_with_coords};
        int count = 0;
        if (is_continuum_kind(kind))
            count = ste_solid_record(e, ws);
        else if (is_shell_kind(kind))
            count = ste_shell_record(e, ws);
        else if (kind == frame::kKindBeam)
            count = ste_beam_record(e, ws);
        else if (kind == frame::kKindTruss)
            count = ste_truss_record(e, ws);
        const std::int64_t bytes = 4 * static_cast<std::int64_t>(count);
        if (bytes != ste_record_bytes(rec))
            frame::internal_error(frame::kInternalSteRecordLength,
                                  {{"element", number}, {"bytes", bytes}, {"table bytes", ste_record_bytes(rec)}});
        take(ws.words.data(), count);
        b += bytes;
    }
    return b;
}

// The case's results as the files will hold them must be finite: every .STE
// record word, and the total strain energy as the master table's float. A
// case that is not ends the run before the .STE file is touched.
void check_case_results_finite(double total_strain_energy) {
    bool finite = std::isfinite(static_cast<float>(total_strain_energy));
    if (finite)
        for_each_ste_record([&finite](const float* words, int count) {
            for (int k = 0; k < count && finite; ++k) finite = std::isfinite(words[k]);
        });
    if (!finite) frame::error_improper_model();
}

// 10. Every array of the call is released.
void release_case_arrays() {
    StressRecoveryState& S = stress_recovery;
    S.store = CaseResultStore();
    S.sums = NodalStressSums();
    std::vector<std::uint32_t>().swap(S.node_numbers);
    std::vector<float>().swap(S.volumes);
}

}  // namespace

void stress_recover_load_case(const double* x) {
    StressRecoveryState& S = stress_recovery;
    if (asm_second_order() && assembly.edges.empty()) assembly.edges = frame::midside_build_edge_table();
    allocate_case_arrays();
    allocate_nodal_sums();
    first_pass(x);
    const LargestNodalStress largest = average_nodal_stresses();
    // 6. Total strain energy: the element energies of solids, plane elements and shells.
    double total = 0.0;
    for (float e : S.store.energy) total += e;
    check_case_results_finite(total);
    report_max_von_mises(largest);
    frame::results.total_strain_energy = total;
    // 7-8. The records into the case's block of the .STE file.
    ste_open_case();
    const std::int64_t block_bytes = for_each_ste_record(ste_write_words);
    ste_close_case(block_bytes);
    // 9-10. Reactions only in the constrained directions; release.
    reactions_to_constrained();
    release_case_arrays();
}

}  // namespace elements
