// Shell kind routines on the current ElementState: material and plate
// constants, thermal and body loads, the triangle and quadrilateral blocks of
// shell_core split into the assembly's translation/rotation nodes, and stress
// recovery with nodal forces through shell_stress.
#include "solver/elements/shell.h"

#include <cmath>
#include <cstring>

#include "solver/elements/face_loads.h"
#include "solver/elements/properties.h"
#include "solver/elements/shape.h"
#include "solver/elements/shell_core.h"
#include "solver/elements/shell_stress.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"

namespace elements {

namespace {

struct ShellSetup {
    ShellConstants c;
    ShellThermal th;
    bool thermal = false;
    bool body = false;
};

// Twice the area of the shell's corners (for a quadrilateral, the cross
// product of its diagonals), which must not be negligible against its size.
void shell_check_area(int corners) {
    const auto& x = elem_state().coords;
    const int a = corners == 3 ? 0 : 1;  // quadrilateral: diagonals 0-2 and 1-3
    const int b = corners == 3 ? 1 : 3;
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = x[2][k] - x[0][k];
        v[k] = x[b][k] - x[a][k];
    }
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    elem_check_measure(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 2);
}

ShellSetup shell_setup(int corners) {
    ElementState& s = elem_state();
    if (elem_group_option(2) != 0) frame::fatal_error("Pure membrane or shear panel analysis is not supported");
    if (elem_group_option(4) != 0) frame::fatal_error("Stress output in the local coordinate systems is not supported");
    shell_check_area(corners);
    material_fetch(s.mean_temperature);
    double db1, db2, db3, g, c1, c2, t;
    elastic_constants_plate(db1, db2, db3, g, c1, c2, t);
    const ElementMaterial& mat = elements_state().material;
    ShellSetup su;
    su.c = shell_constants(mat.E, mat.nu, t);
    const bool loads = s.nodal_force_count == 0;
    su.thermal = loads && frame::model.thermal_loads != 0;
    su.body = loads && (frame::model.load_case.gravity_on != 0 || frame::model.load_case.rotation_on != 0);
    if (su.thermal) {
        for (int k = 0; k < corners; ++k) su.th.temp[k] = s.temperature[k];
        su.th.alpha[0] = mat.alpha[0];
        su.th.alpha[1] = mat.alpha[1];
        su.th.gradient = real_constant_value(s.real_set, 1);
    }
    return su;
}

// Nodal forces K u - F of a shell of `nodes` corners in the doubled layout.
void shell_nodal_forces(int nodes, const double* disp, double* forces,
                        void (*stiffness)(ElementMatrix*, ElementLoadVector*)) {
    ElementState& s = elem_state();
    StructuralState& st = structural_state();
    const int saved = s.nodal_force_count;
    s.nodal_force_count = 0;
    stiffness(&st.force_matrix, &st.force_loads);
    s.nodal_force_count = saved;
    const int bn = 2 * nodes;
    for (int a = 0; a < bn; ++a)
        for (int i = 0; i < 3; ++i) forces[3 * a + i] = -st.force_loads.load[a][i];
    for (int a = 0; a < bn; ++a)
        for (int b = 0; b < bn; ++b) {
            const bool upper = a <= b;
            const double* blk = st.force_matrix.block[upper ? elem_block_index(a, b, bn) : elem_block_index(b, a, bn)];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    forces[3 * a + i] += (upper ? blk[3 * i + j] : blk[3 * j + i]) * disp[3 * b + j];
        }
}

void shell_stress(int nodes, double* strain_top, double* strain_bottom, double (*stress_top)[6],
                  double (*stress_bottom)[6], const double* disp, double* forces,
                  void (*stiffness)(ElementMatrix*, ElementLoadVector*)) {
    ElementState& s = elem_state();
    if (s.nodal_force_count > 0 && forces) shell_nodal_forces(nodes, disp, forces, stiffness);
    const ShellSetup su = shell_setup(nodes);
    ShellThermal th;
    const bool thermal = frame::model.thermal_loads != 0;
    if (thermal) {
        const ElementMaterial& mat = elements_state().material;
        for (int k = 0; k < nodes; ++k) th.temp[k] = s.temperature[k];
        th.alpha[0] = mat.alpha[0];
        th.alpha[1] = mat.alpha[1];
        th.gradient = real_constant_value(s.real_set, 1);
    }
    ShellStressResult r;
    const bool ok = nodes == 3 ? shelltri_stress_core(s.coords, su.c, thermal ? &th : nullptr, disp, r)
                               : shellquad_stress_core(s.coords, su.c, thermal ? &th : nullptr, disp, r);
    if (!ok) elem_error_degenerate();
    for (int p = 0; p <= nodes; ++p)
        for (int i = 0; i < 6; ++i) stress_top[p][i] = r.top[p][i], stress_bottom[p][i] = r.bottom[p][i];
    for (int i = 0; i < 6; ++i) strain_top[i] = r.strain_top[i], strain_bottom[i] = r.strain_bottom[i];
    s.strain_energy = r.energy;
}

// Surface measure |dx/dxi x dx/deta| of the quadrilateral at (xi, eta): the
// element's own (possibly warped) surface, whatever its membrane type.
double quad_surface_measure(const double (*coords)[3], double xi, double eta) {
    shape_quad(1, xi, eta);
    const ShapeValues& sv = elements_state().shape;
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
    for (int n = 0; n < 4; ++n)
        for (int c = 0; c < 3; ++c) {
            t1[c] += sv.dN[n][0] * coords[n][c];
            t2[c] += sv.dN[n][1] * coords[n][c];
        }
    const double nx = t1[1] * t2[2] - t1[2] * t2[1], ny = t1[2] * t2[0] - t1[0] * t2[2],
                 nz = t1[0] * t2[1] - t1[1] * t2[0];
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

}  // namespace

void shell_lump_triangle(const double* a, const double* b, const double* c, double rho, double t, double factor, int ia,
                         int ib, int ic, bool translational) {
    ElementState& s = elem_state();
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = b[k] - a[k];
        v[k] = c[k] - a[k];
    }
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double two_area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(two_area > 0.0)) elem_error_degenerate();
    for (double& x : n) x /= two_area;
    const double m = rho * two_area * t / 6.0;
    // diag(j, j, 0) in the triangle's local frame is j (I - n n^T) in global axes.
    const double j = factor * m * t * t / 12.0;
    const double blk[6] = {j * (1 - n[0] * n[0]), -j * n[0] * n[1], -j * n[0] * n[2],
                           j * (1 - n[1] * n[1]), -j * n[1] * n[2], j * (1 - n[2] * n[2])};
    for (int corner : {ia, ib, ic}) {
        if (translational) s.mass[corner] += factor * m;
        if (s.inertia)
            for (int k = 0; k < 6; ++k) s.inertia[corner][k] += blk[k];
    }
}

void elem_shelltri_stiffness(ElementMatrix* m, ElementLoadVector* f) {
    ElementState& s = elem_state();
    const ShellSetup su = shell_setup(3);
    double k[6][36], f6[3][6] = {}, volume = 0.0;
    if (!shelltri_global_blocks(s.coords, su.c, k, volume, su.thermal ? &su.th : nullptr, f6)) elem_error_degenerate();
    s.volume = volume;
    split_node_blocks6(k, 3, &m->block[0][0], &f6[0][0], &f->load[0][0]);
    if (s.mass) {
        // Lumped mass: a third of rho t A per corner, with the rotary inertia
        // m t^2 / 12 about the two in-plane axes.
        material_fetch_density(0.0);
        const double rho = elements_state().material.density;
        shell_lump_triangle(s.coords[0], s.coords[1], s.coords[2], rho, su.c.t, 1.0, 0, 1, 2);
        return;
    }
    if (su.body) {
        // Each corner carries a third of the element's mass rho t A.
        const double area = volume / su.c.t;
        body_load_shelltri(f, elements_state().material.density * su.c.t * area / 3.0);
    }
}

void elem_shellquad_stiffness(ElementMatrix* m, ElementLoadVector* f) {
    ElementState& s = elem_state();
    const ShellSetup su = shell_setup(4);
    double q[10][36], f6[4][6] = {}, volume = 0.0;
    if (!shellquad_global_blocks(s.coords, su.c, q, volume, su.thermal ? &su.th : nullptr, f6)) elem_error_degenerate();
    s.volume = volume;
    split_node_blocks6(q, 4, &m->block[0][0], &f6[0][0], &f->load[0][0]);
    if (s.mass) {
        // Lumped mass: a quarter of the membrane mass (2 x 2 Gauss points over
        // the element's own surface) per corner; the rotary inertia of the four
        // overlapping bending sub-triangles, each taken with the factor 1/2.
        material_fetch_density(0.0);
        const double rho = elements_state().material.density;
        const GaussTable& g = elements_state().gauss;
        double total = 0.0;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const double da = quad_surface_measure(s.coords, g.gauss_points[1][i], g.gauss_points[1][j]);
                total += rho * su.c.t * da * g.gauss_weights[1][i] * g.gauss_weights[1][j];
            }
        for (int n = 0; n < 4; ++n) s.mass[n] = total / 4.0;
        for (int k = 0; k < 4; ++k)
            shell_lump_triangle(s.coords[k], s.coords[(k + 1) % 4], s.coords[(k + 2) % 4], rho, su.c.t, 0.5, k,
                                (k + 1) % 4, (k + 2) % 4, false);
        return;
    }
    if (su.body) {
        // Body loads over the element's own surface by 2 x 2 Gauss points, for
        // the Gauss membrane and the two-triangle membrane alike.
        const GaussTable& g = elements_state().gauss;
        const double rho_t = elements_state().material.density * su.c.t;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const double da = quad_surface_measure(s.coords, g.gauss_points[1][i], g.gauss_points[1][j]);
                const double w = da * g.gauss_weights[1][i] * g.gauss_weights[1][j];
                body_load_shape_rot(f, rho_t * w);
            }
    }
}

}  // namespace elements

namespace elements {

void elem_shelltri_stress(double* strain_top, double* strain_bottom, double (*stress_top)[6],
                          double (*stress_bottom)[6], const double* disp, double* forces) {
    shell_stress(3, strain_top, strain_bottom, stress_top, stress_bottom, disp, forces, elem_shelltri_stiffness);
}

void elem_shellquad_stress(double* strain_top, double* strain_bottom, double (*stress_top)[6],
                           double (*stress_bottom)[6], const double* disp, double* forces) {
    shell_stress(4, strain_top, strain_bottom, stress_top, stress_bottom, disp, forces, elem_shellquad_stiffness);
}

}  // namespace elements
