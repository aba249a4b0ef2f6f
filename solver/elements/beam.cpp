// Beam, truss, spring and mass kind routines on the current ElementState, and
// the recovery of beam and truss end forces. The local beam matrix, releases
// and member loads come from beam_core; frames and sections from properties.
#include "solver/elements/beam.h"

#include <cmath>
#include <cstring>

#include "solver/elements/beam_core.h"
#include "solver/elements/face_loads.h"
#include "solver/elements/properties.h"
#include "solver/elements/shell_core.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"

namespace elements {

namespace {

// A non-zero nodal_force_count switches off the thermal and body loads in the stiffness and mass
// routines below.
bool loads_wanted() { return elem_state().nodal_force_count == 0; }
bool body_loads_on() { return frame::model.load_case.gravity_on != 0 || frame::model.load_case.rotation_on != 0; }

// Release mask over both ends (bits 0-5 end 0, 6-11 end 1) of the current section.
int release_mask12() {
    // Each code is read as decimal digits, so code 11 sets bits 4 and 5 (theta_y and theta_z),
    // mask 48; the same code at end 1 is shifted to 3072.
    const BeamSection& b = elements_state().beam;
    return beam_release_mask(b.release[0]) | (beam_release_mask(b.release[1]) << 6);
}
bool has_releases() {
    const BeamSection& b = elements_state().beam;
    return b.release[0] > 0.0 || b.release[1] > 0.0;
}
[[noreturn]] void improper_releases() {
    frame::fatal_error("Improper end releases on beam (element %d)", elem_state().element_number);
}

// Thermal end loads of the beam (local), end 0 then end 1:
// axial P, moments My about y and Mz about z.
void beam_thermal_terms(double& p, double& my, double& mz) {
    // Reads the current material and section, so beam_prepare must have run for this element. End
    // temperatures 10 and 30 enter the axial term as their mean, 20.
    const ElementState& s = elem_state();
    const ElementMaterial& mat = elements_state().material;
    const BeamSection& b = elements_state().beam;
    p = mat.E * b.A * mat.alpha[0] * (s.temperature[0] + s.temperature[1]) / 2.0;
    mz = b.EI2 * mat.alpha[0] * b.t1 / b.d1;
    my = b.EI1 * mat.alpha[0] * b.t2 / b.d2;
}

// Beam: material, frame, section and local matrix of the current element.
double beam_prepare(double r[9], double k[3][36]) {
    // The order matters: the section needs the length found with the axes, and the local matrix
    // reads the section's stiffness products such as EA_L and EI2.
    ElementState& s = elem_state();
    material_fetch(s.mean_temperature);
    const double len = beam_local_axes(s.coords, r);
    beam_section_properties(len);
    beam_local_stiffness(k, len);
    return len;
}

}  // namespace

void rotate_node_vectors(int count, double* v, const double* r) {
    for (int n = 0; n < count; ++n) {
        double* x = v + 3 * n;
        // The copy is needed because x is overwritten component by component while all three old
        // values are still in use.
        const double a[3] = {x[0], x[1], x[2]};
        for (int i = 0; i < 3; ++i) x[i] = r[3 * i] * a[0] + r[3 * i + 1] * a[1] + r[3 * i + 2] * a[2];
    }
}

void rotate_node_vectors_back(int count, double* v, const double* r) {
    // Here count is in nodes of six values, unlike rotate_node_vectors: a beam's twelve values
    // take count 2 here and count 4 there.
    for (int n = 0; n < 2 * count; ++n) {
        double* x = v + 3 * n;
        const double a[3] = {x[0], x[1], x[2]};
        for (int i = 0; i < 3; ++i) x[i] = r[i] * a[0] + r[3 + i] * a[1] + r[6 + i] * a[2];
    }
}

void elem_beam_stiffness(ElementMatrix* m, ElementLoadVector* f) {
    if (elem_group_option(1) != 0) frame::fatal_error("Unsymmetric or tapered beams are not supported");
    double r[9], k[3][36], f6[2][6] = {};
    beam_prepare(r, k);
    if (loads_wanted() && frame::model.thermal_loads != 0) {
        double p, my, mz;
        beam_thermal_terms(p, my, mz);
        // The ends are pushed apart by p and bent by opposite moments. elem_beam_stress takes the
        // same terms off again, so signs must change in both places.
        const double e0[6] = {-p, 0, 0, 0, -my, mz}, e1[6] = {p, 0, 0, 0, my, -mz};
        std::memcpy(f6[0], e0, sizeof e0);
        std::memcpy(f6[1], e1, sizeof e1);
        shell_rotate_loads(f6, 2, r);
    }
    // Releases name local unknowns, so they are condensed out before the blocks are turned by r.
    if (has_releases()) beam_end_releases(k);
    shell_rotate_blocks(k, 3, r);
    split_node_blocks6(k, 2, &m->block[0][0], &f6[0][0], &f->load[0][0]);
    // A non-null mass array selects lumped-mass mode, which returns before body loads are added.
    // With density 2, A 3 and length 4 each end gets 12.
    if (elem_state().mass) {
        // Lumped mass: half of rho A L at each end, no rotary inertia.
        material_fetch_density(0.0);
        double axes[9];
        const double len = beam_local_axes(elem_state().coords, axes);
        const double half = elements_state().material.density * elements_state().beam.A * len / 2.0;
        elem_state().mass[0] = elem_state().mass[1] = half;
        return;
    }
    if (loads_wanted()) elem_beam_body_loads(f);
}

void elem_beam_body_loads(ElementLoadVector* f) {
    if (!body_loads_on()) return;
    double r[9];
    const double len = beam_local_axes(elem_state().coords, r);
    // The value passed is the mass of one end, half the beam's total.
    body_load_lumped_rot(f, elements_state().material.density * elements_state().beam.A * len / 2.0);
}

void elem_truss_body_loads(ElementLoadVector* f) {
    if (!body_loads_on()) return;
    const ElementState& s = elem_state();
    double r[9];
    const double len = truss_local_axis(s.coords, r);
    body_load_lumped(f, elements_state().material.density * real_constant_value(s.real_set, 0) * len / 2.0);
}

void elem_mass_body_loads(ElementLoadVector* f) {
    if (!body_loads_on()) return;
    const ElementState& s = elem_state();
    // The first non-zero of constants 0 to 2 is the mass: 0, 5, 7 gives 5. The element has one
    // node, so the mass is not halved.
    double mass = real_constant_value(s.real_set, 0);
    if (mass == 0.0) mass = real_constant_value(s.real_set, 1);
    if (mass == 0.0) mass = real_constant_value(s.real_set, 2);
    body_load_lumped(f, mass);
}

void elem_truss_stiffness(ElementMatrix* m, ElementLoadVector* f) {
    ElementState& s = elem_state();
    material_fetch(0.0);  // the truss stiffness ignores the mean temperature
    double r[9];
    const double len = truss_local_axis(s.coords, r);
    const double a = real_constant_value(s.real_set, 0);
    // Written as a negated comparison so that a NaN area is rejected too.
    if (!(a > 0.0)) frame::fatal_error("Zero or negative cross-sectional area for element %d", s.element_number);
    const ElementMaterial& mat = elements_state().material;
    const double k = mat.E * a / len;
    double blocks[3][9];
    // For model_kind 0 the third local axis is passed as well, which adds k along it to the two
    // diagonal blocks only. With the bar along x and that axis along z, the diagonal blocks are
    // diag(k, 0, k) and the coupling block is diag(-k, 0, 0), so each node is held on its own in
    // z.
    truss_global_blocks(r, k, frame::model.model_kind == 0 ? r + 6 : nullptr, blocks);
    for (int b = 0; b < 3; ++b) std::memcpy(m->block[b], blocks[b], sizeof blocks[b]);
    // Cleared before the early returns below, so mass and nodal-force modes leave a zero load, and
    // because the thermal part accumulates into it.
    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 3; ++i) f->load[n][i] = 0.0;
    if (s.mass) {
        // Lumped mass: half of rho A L at each end.
        material_fetch_density(0.0);
        s.mass[0] = s.mass[1] = elements_state().material.density * a * len / 2.0;
        return;
    }
    if (!loads_wanted()) return;
    if (frame::model.thermal_loads != 0) {
        // With E 200, area 2, alpha 0.01 and end temperatures 10 and 30, p is 80, pushing node 0
        // back and node 1 forward along the axis.
        const double p = mat.E * a * mat.alpha[0] * (s.temperature[0] + s.temperature[1]) / 2.0;
        for (int i = 0; i < 3; ++i) {
            f->load[0][i] -= p * r[i];
            f->load[1][i] += p * r[i];
        }
    }
    elem_truss_body_loads(f);
}

void elem_spring_stiffness() {
    ElementState& s = elem_state();
    const int option = elem_group_option(3);
    if (option <= 0) return;  // no axis selected: the spring adds nothing
    // Options 1, 2, 3 give axes 0, 1, 2, and 4 starts again at 0. Entry 4 * axis is the diagonal
    // term of a row-major 3x3 block.
    const int axis = (option - 1) % 3;
    const bool rot = s.record != nullptr && frame::elem_is_rotational(s.record);
    const int nblocks = rot ? 3 : 1;
    double* blk[3] = {s.matrix->block[0], s.matrix->block[1], s.matrix->block[2]};
    blk[0][4 * axis] = real_constant_value(s.real_set, 0);
    // Constant 1 is the rotational stiffness and goes to block 2, the second diagonal block; block
    // 1 is the coupling.
    if (rot) blk[2][4 * axis] = real_constant_value(s.real_set, 1);
    // The constants act along the axes of the element's system at its node, so the filled blocks
    // are turned with that system's rotation. Without a system they stay as set.
    if (s.coord_system > 0) {
        const frame::Mat3 rc = frame::csys_rotation_at(s.coord_system, s.coords[0]);
        for (int b = 0; b < nblocks; ++b) {
            const frame::Mat3 g = frame::mat3_rotate(blk[b], rc);
            std::memcpy(blk[b], g.v, sizeof g.v);
        }
    }
}

void elem_mass_load() {
    ElementState& s = elem_state();
    if (s.mass) {
        // Lumped-mass mode: the first non-zero of constants 0 to 2 as the mass,
        // constants 3 to 5 as the rotary inertia about the axes of the
        // element's coordinate system at the node.
        double mass = real_constant_value(s.real_set, 0);
        if (mass == 0.0) mass = real_constant_value(s.real_set, 1);
        if (mass == 0.0) mass = real_constant_value(s.real_set, 2);
        s.mass[0] = mass;
        if (s.inertia) {
            double j[9] = {real_constant_value(s.real_set, 3), 0, 0, 0, real_constant_value(s.real_set, 4), 0, 0, 0,
                           real_constant_value(s.real_set, 5)};
            if (s.coord_system > 0) {
                const frame::Mat3 rc = frame::csys_rotation_at(s.coord_system, s.coords[0]);
                const frame::Mat3 g = frame::mat3_rotate(j, rc);
                std::memcpy(j, g.v, sizeof j);
            }
            // Upper triangle of the symmetric tensor in the order xx, xy, xz, yy, yz, zz, the
            // order carries_inertia reads.
            const double packed[6] = {j[0], j[1], j[2], j[4], j[5], j[8]};
            for (int k = 0; k < 6; ++k) s.inertia[0][k] = packed[k];
        }
        return;
    }
    if (!loads_wanted()) return;
    elem_mass_body_loads(elem_state().loads);
}

void elem_truss_stress(float* out, const double* disp, double* forces) {
    ElementState& s = elem_state();
    material_fetch(s.mean_temperature);
    double r[9];
    const double len = truss_local_axis(s.coords, r);
    double d[6];
    // Works on a copy, so the caller's global displacements stay unchanged.
    std::memcpy(d, disp, sizeof d);
    rotate_node_vectors(2, d, r);
    const double a = real_constant_value(s.real_set, 0);
    const ElementMaterial& mat = elements_state().material;
    double eps = (d[3] - d[0]) / len;
    // Only strain beyond free thermal expansion causes stress: a bar that has lengthened by
    // exactly alpha times the mean temperature gives zero.
    if (frame::model.thermal_loads != 0) eps -= mat.alpha[0] * (s.temperature[0] + s.temperature[1]) / 2.0;
    const double sig = mat.E * eps, n = sig * a;
    out[7] = static_cast<float>(n);
    out[9] = static_cast<float>(sig);
    for (int i = 0; i < 3; ++i) {
        // n is positive in tension, so node 0 gets the force against the axis and node 1 the force
        // along it.
        forces[i] = -n * r[i];
        forces[3 + i] = n * r[i];
    }
}

void elem_beam_stress(float* out, const double* disp, double* forces) {
    double r[9], k[3][36];
    beam_prepare(r, k);
    const BeamSection& b = elements_state().beam;
    double d[12];
    std::memcpy(d, disp, sizeof d);
    rotate_node_vectors(4, d, r);
    // Recovery needs the uncondensed matrix that beam_prepare leaves in k. It fills the released
    // entries of d so that the released rows of K d vanish. Releasing theta_x at both ends (mask
    // 520) fails: the second pivot is GJ/L - GJ/L = 0, as the beam could spin freely.
    if (has_releases() && !beam_release_recover(k, release_mask12(), d)) improper_releases();
    double f0[6], f1[6];
    for (int i = 0; i < 6; ++i) {
        f0[i] = f1[i] = 0.0;
        for (int j = 0; j < 6; ++j) {
            f0[i] += k[0][6 * i + j] * d[j] + k[1][6 * i + j] * d[6 + j];
            // Block 1 is K01, and the end 1 rows need its transpose, hence the swapped index.
            f1[i] += k[1][6 * j + i] * d[j] + k[2][6 * i + j] * d[6 + j];
        }
    }
    if (frame::model.thermal_loads != 0) {
        double p, my, mz;
        beam_thermal_terms(p, my, mz);
        const double t[6] = {p, 0, 0, 0, my, -mz};
        // End forces are K d minus the equivalent thermal loads; those are -t at end 0 and +t at
        // end 1.
        for (int i = 0; i < 6; ++i) f0[i] += t[i], f1[i] -= t[i];
    }
    const BeamMemberLoad& ml = structural_state().beam_member_load;
    if (ml.present) {
        // Equivalent member loads are taken off too. Forces are equal at both ends while moments
        // change sign, as in beam_member_load_local: q_y 6 on length 2 gives force 6 at each end
        // and z moments 2 and -2.
        for (int i = 0; i < 3; ++i) f0[i] -= ml.force0[i], f1[i] -= ml.force0[i];
        f0[4] -= ml.moment_y0, f1[4] += ml.moment_y0;
        f0[5] -= ml.moment_z0, f1[5] += ml.moment_z0;
    }
    for (int i = 0; i < 6; ++i) {
        out[1 + i] = static_cast<float>(f0[i]);
        out[13 + i] = static_cast<float>(f1[i]);
    }
    // End forces point in opposite directions under tension, so end 0 is negated: -10 and 10 on
    // area 2 both give stress 5. The bending stresses follow the same rule.
    out[8] = static_cast<float>(-f0[0] / b.A);
    out[20] = static_cast<float>(f1[0] / b.A);
    out[9] = static_cast<float>(-b.S1 * f0[4]);
    out[21] = static_cast<float>(b.S1 * f1[4]);
    out[10] = static_cast<float>(-b.S2 * f0[5]);
    out[22] = static_cast<float>(b.S2 * f1[5]);
    out[11] = static_cast<float>(b.r_t * f0[3] / b.J);
    out[23] = static_cast<float>(b.r_t * f1[3] / b.J);
    std::memcpy(forces, f0, sizeof f0);
    std::memcpy(forces + 6, f1, sizeof f1);
    // The record holds local values; only the returned nodal forces are turned to global axes, so
    // this comes last.
    rotate_node_vectors_back(2, forces, r);
}

}  // namespace elements
