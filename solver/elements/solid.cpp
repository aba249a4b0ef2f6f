// Solid element routines: the 3-D Jacobian (global derivatives into the
// StrainMatrix, gradient capture), B^T D B and thermal loads per point, the
// tetrahedron, hexahedron and wedge stiffness with body and thermal loads, and
// the lumped masses of the frequency analysis (lumped-mass mode of ElementState).
#include "solver/elements/solid.h"

#include <cmath>

#include "solver/elements/properties.h"
#include "solver/elements/shape.h"
#include "solver/elements/stress_points.h"
#include "solver/frame/fatal.h"

namespace elements {

namespace {

using frame::model;

// The result also picks the Gauss table row: row 1 is used with two points per direction, row 2
// with three.
int run_order() { return model.element_order >= 2 ? 2 : 1; }

// J[c][d] = sum over nodes [0, count) of dN_k/dxi_d x_k,c; returns det J.
double form_jacobian(int count, double J[3][3]) {
    const ElementsState& st = elements_state();
    for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d) J[c][d] = 0.0;
    // The derivatives dN must already be set for the current point. The count lets a caller form
    // the same matrix from the corners alone.
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d) J[c][d] += st.shape.dN[k][d] * st.elem.coords[k][c];
    return det3(J);
}

// Global derivatives g = J^-T dN of every unknown node from the signed det.
void store_derivatives(const double J[3][3], double det) {
    ElementsState& st = elements_state();
    // Inverse by cofactors: inv[d][c] = cofactor(c, d) / det.
    double inv[3][3];
    // The determinant keeps its sign here. With J = diag(-2, 1, 1) it is -2 and inv[0][0] is -0.5;
    // the absolute value would give +0.5 and turn the gradients round.
    invert3(J, det, inv);
    const int n = st.elem.element_nodes;
    // An offset of -1 marks a point, such as the centroid, whose gradients are not kept.
    const bool store = st.gradient_capture && st.capture_offset >= 0 && st.capture_target;
    for (int k = 0; k < n; ++k) {
        const double* dn = st.shape.dN[k];
        double g[3];
        for (int c = 0; c < 3; ++c) g[c] = inv[0][c] * dn[0] + inv[1][c] * dn[1] + inv[2][c] * dn[2];
        // The rows run xx, yy, zz, xy, yz, zx, unlike the packed stresses (xx, xy, xz, yy, yz,
        // zz). The diagonal entries b[c][c] are the plain derivatives, which is where the
        // stiffness, load and stress sums read them.
        double(*b)[3] = st.strain.b[k];
        for (int r = 0; r < 6; ++r) b[r][0] = b[r][1] = b[r][2] = 0.0;
        b[0][0] = g[0];
        b[1][1] = g[1];
        b[2][2] = g[2];
        b[3][0] = g[1], b[3][1] = g[0];
        b[4][1] = g[2], b[4][2] = g[1];
        b[5][0] = g[2], b[5][2] = g[0];
        if (store)
            for (int c = 0; c < 3; ++c) st.capture_target[st.capture_offset + k][c] = g[c];
    }
}

enum SolidKind { kTetra, kHexa, kWedge };

void check_fluid_option() {
    if (elem_group_option(1) != 0)
        frame::fatal_error("Fluid option is not supported (element %d)", elem_state().element_number);
}

// Contributions are added to k, f and the mass array without clearing them, so they must be zero
// on entry for the result to be this element's alone.
void solid_stiffness(SolidKind kind, ElementMatrix* k, ElementLoadVector* f) {
    ElementsState& st = elements_state();
    ElementState& e = st.elem;
    e.volume = 0.0;
    // Must be off during the integration loop, or store_derivatives could write its points into a
    // capture buffer.
    st.gradient_capture = false;
    if (kind != kTetra) check_fluid_option();
    const bool lumped = e.mass != nullptr;
    if (lumped)
        material_fetch_density(0.0);
    else
        material_fetch(e.mean_temperature);
    double G, c1, c2;
    elastic_constants_3d(G, c1, c2);
    StrainPoints* points = e.strain_points;
    if (points) {
        points->values.clear();
        points->nodes = e.element_nodes;
        points->G = G;
        points->c1 = c1;
        points->c2 = c2;
    }
    const double rho = st.material.density;
    // The nodal-force recovery sets nodal_force_count to 0 around its own call, so that it still
    // receives the load terms F it subtracts.
    const bool loads = !lumped && e.nodal_force_count == 0 && f != nullptr;
    const bool body = loads && (model.load_case.gravity_on || model.load_case.rotation_on);
    const bool thermal = loads && model.thermal_loads;
    const int order = run_order();
    const GaussTable& gt = st.gauss;
    double mass_total = 0.0;

    // The caller sets the shape values of the point first; w0 is the rule weight without the
    // determinant.
    auto at_point = [&](double w0) {
        double mdet = 0.0;
        // Has to come before the sums below, which read the derivatives it stores.
        const double det = lumped ? jacobian_3d_freq(&mdet) : jacobian_3d();
        const double w = w0 * det;
        e.volume += w;
        solid_add_btdb(k, w * G, w * c1, w * c2);
        if (points) {
            // One point takes 1 + 3n values: its weight, then x, y, z derivatives per node. Eight
            // nodes give 25 values, so the 8 points of a first-order hexahedron give 200.
            points->values.push_back(w);
            for (int n = 0; n < e.element_nodes; ++n)
                for (int c = 0; c < 3; ++c) points->values.push_back(st.strain.b[n][c][c]);
        }
        if (lumped) {
            // The mass uses the full-geometry determinant, while volume and stiffness use the
            // corner one in w.
            const double mp = rho * mdet * w0;
            mass_total += mp;
            mass_lump_accumulate(mp);
        }
        if (body) body_load_shape(f, rho * w);
        if (thermal) solid_thermal_load(f, w * c1, w * c2);
    };

    if (kind == kTetra) {
        for (int p = 0; p < 4; ++p) {
            shape_tetra_gauss(p);
            at_point(gt.tetra_rule_weights[p] * st.constants.sqrt2 * (2.0 / 3.0));
        }
    } else if (kind == kHexa) {
        // Two points per direction in first order (8 in all), three in second order (27).
        const int np = order + 1;
        for (int i = 0; i < np; ++i)
            for (int j = 0; j < np; ++j)
                for (int l = 0; l < np; ++l) {
                    shape_hexa(gt.gauss_points[order][i], gt.gauss_points[order][j], gt.gauss_points[order][l]);
                    at_point(gt.gauss_weights[order][i] * gt.gauss_weights[order][j] * gt.gauss_weights[order][l]);
                }
    } else {
        const int np = order + 1;
        for (int i = 0; i < np; ++i)
            for (int p = 0; p < 3; ++p) {
                shape_wedge_gauss(gt.gauss_points[order][i], p);
                at_point(gt.gauss_weights[order][i] * st.constants.inv_sqrt3);
            }
    }
    // Runs after the loop because it overwrites the current shape values and derivatives. The
    // stress routines normally call back into this stiffness code or fetch the material; the
    // capture flag makes them skip both, and the evaluation that would use their null arguments.
    if (e.gradient) {
        // Second-order tetrahedra and hexahedra capture at their Gauss points
        // first; the wedge evaluates its nodes directly in both orders.
        if (kind == kTetra)
            capture_node_gradients(elem_tetra_stress, order == 2 ? 4 : 0);
        else if (kind == kHexa)
            capture_node_gradients(elem_hexa_stress, order == 2 ? 8 : 0);
        else
            capture_node_gradients(elem_wedge_stress, 0);
    }
    if (lumped) mass_lump_scale(mass_total);
}

}  // namespace

double point_temperature() {
    const ElementsState& st = elements_state();
    double T = 0.0;
    for (int k = 0; k < st.elem.element_nodes; ++k) T += st.shape.N[k] * st.elem.temperature[k];
    return T;
}

double jacobian_3d() {
    double J[3][3];
    // The geometry nodes summed here and the unknown nodes that receive derivatives are separate
    // counts.
    const double det = form_jacobian(elem_state().nodes_with_coords, J);
    elem_check_measure(det, 3);
    store_derivatives(J, det);
    return std::fabs(det);
}

double jacobian_3d_freq(double* mass_det) {
    double J[3][3];
    const double full = form_jacobian(elem_state().nodes_with_coords, J);
    elem_check_measure(full, 3);
    *mass_det = std::fabs(full);
    // Overwrites J, so the derivatives below follow from the corner geometry; its determinant
    // needs its own check before the division.
    const double det = form_jacobian(frame::element_kind_table[elem_state().kind].corners, J);
    elem_check_measure(det, 3);
    store_derivatives(J, det);
    return std::fabs(det);
}

void solid_add_btdb(ElementMatrix* k, double wG, double wc1, double wc2) {
    const ElementsState& st = elements_state();
    const int n = st.elem.element_nodes;
    int idx = 0;
    for (int i = 0; i < n; ++i) {
        const double a = st.strain.b[i][0][0], b = st.strain.b[i][1][1], c = st.strain.b[i][2][2];
        // Blocks are stored row by row for j >= i, 36 of them for n = 8, and idx must advance in
        // exactly this order. Readers wanting j < i transpose block (j, i).
        for (int j = i; j < n; ++j, ++idx) {
            const double p = st.strain.b[j][0][0], q = st.strain.b[j][1][1], r = st.strain.b[j][2][2];
            double* K = k->block[idx];
            K[0] += wc1 * a * p + wG * (b * q + c * r);
            K[4] += wc1 * b * q + wG * (a * p + c * r);
            K[8] += wc1 * c * r + wG * (a * p + b * q);
            // Entry 3r + c couples direction r of node i with direction c of node j, so K[1] and
            // K[3] differ unless i equals j.
            K[1] += wc2 * a * q + wG * b * p;
            K[3] += wc2 * b * p + wG * a * q;
            K[2] += wc2 * a * r + wG * c * p;
            K[6] += wc2 * c * p + wG * a * r;
            K[5] += wc2 * b * r + wG * c * q;
            K[7] += wc2 * c * q + wG * b * r;
        }
    }
}

void solid_thermal_load(ElementLoadVector* f, double wc1, double wc2) {
    const ElementsState& st = elements_state();
    const double T = point_temperature();
    const double* al = st.material.alpha;
    // The temperature is used as the strain-producing change itself; no reference value is
    // subtracted.
    const double ex = al[0] * T, ey = al[1] * T, ez = al[2] * T;
    // Stress of the fully restrained expansion. With wc1 = 3, wc2 = 1 and 0.001 strain on each
    // axis, sx = 0.003 + 0.002 = 0.005. Expansion gives no shear, so the loads need just the
    // diagonal derivatives.
    const double sx = wc1 * ex + wc2 * (ey + ez);
    const double sy = wc1 * ey + wc2 * (ex + ez);
    const double sz = wc1 * ez + wc2 * (ex + ey);
    for (int k = 0; k < st.elem.element_nodes; ++k) {
        f->load[k][0] += sx * st.strain.b[k][0][0];
        f->load[k][1] += sy * st.strain.b[k][1][1];
        f->load[k][2] += sz * st.strain.b[k][2][2];
    }
}

void elem_tetra_stiffness(ElementMatrix* k, ElementLoadVector* f) { solid_stiffness(kTetra, k, f); }
void elem_hexa_stiffness(ElementMatrix* k, ElementLoadVector* f) { solid_stiffness(kHexa, k, f); }
void elem_wedge_stiffness(ElementMatrix* k, ElementLoadVector* f) { solid_stiffness(kWedge, k, f); }

void mass_lump_accumulate(double m_p) {
    ElementsState& st = elements_state();
    const int corners = frame::element_kind_table[st.elem.kind].corners;
    // The square keeps each share from turning negative where a shape value does, given a positive
    // m_p. Entries beyond the corners get no mass.
    for (int i = 0; i < corners; ++i) st.elem.mass[i] += st.shape.N[i] * st.shape.N[i] * m_p;
}

void mass_lump_scale(double M) {
    ElementState& e = elem_state();
    const int corners = frame::element_kind_table[e.kind].corners;
    double s = 0.0;
    for (int i = 0; i < corners; ++i) s += e.mass[i];
    // Written as a negated test so that a NaN sum is caught as well as zero, which a zero density
    // gives.
    if (!(s > 0.0)) frame::fatal_error("Wrong mass matrix cal. (element %d)", e.element_number);
    // Keeps the proportions and fixes the total: shares 1, 1, 2 with M = 8 are doubled to 2, 2, 4.
    // It must follow the last integration point.
    for (int i = 0; i < corners; ++i) e.mass[i] *= M / s;
}

}  // namespace elements
