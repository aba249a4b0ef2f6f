// Plane and axisymmetric triangle and quadrilateral routines: the 2-D Jacobian,
// B^T D B with the hoop row for axisymmetric models, thermal loads, and the
// kind routines. The out-of-plane unknown of every node is kept regular by a
// diagonal term equal to the mean of the in-plane diagonal terms.
#include "solver/elements/plane.h"

#include <cmath>

#include "solver/elements/properties.h"
#include "solver/elements/shape.h"
#include "solver/elements/solid.h"
#include "solver/elements/stress_points.h"
#include "solver/frame/fatal.h"

namespace elements {

namespace {

using frame::model;

// Clamps the model's order to 1 or 2; the result also selects the Gauss row.
int run_order() { return model.element_order >= 2 ? 2 : 1; }
bool axisymmetric() { return model.model_kind == frame::kModelAxisymmetric; }

// After a point's terms: K_zz of each diagonal block = (K_xx + K_yy) / 2.
void set_out_of_plane_diagonal(ElementMatrix* k, int n) {
    // The term is assigned from the running sums rather than added, so repeating this at every
    // point ends with the same value as one pass after the last.
    for (int i = 0; i < n; ++i) {
        double* K = k->block[elem_block_index(i, i, n)];
        K[8] = (K[0] + K[4]) / 2.0;
    }
}

enum PlaneKind { kTri, kQuad };

// Shared path of both kinds, which differ only in their integration points and checks. Each point
// sets the shape functions, then at_point adds its stiffness, mass and loads; node gradients and
// mass scaling follow once all points are summed.
void plane_stiffness(PlaneKind kind, ElementMatrix* k, ElementLoadVector* f) {
    ElementsState& st = elements_state();
    ElementState& e = st.elem;
    e.volume = 0.0;
    // Capture stays off while integrating, so that jacobian_2d does not write gradients of
    // integration points into the node table.
    st.gradient_capture = false;
    if (kind == kQuad && elem_group_option(1) != 0)
        frame::fatal_error("Fluid option is not supported (element %d)", e.element_number);
    const bool lumped = e.mass != nullptr;
    if (lumped)
        material_fetch_density(0.0);
    else
        material_fetch(e.mean_temperature);
    double c1, c2, c3, t;
    plane_constants(c1, c2, c3, t);
    const double rho = st.material.density;
    // Element loads are left out in a mass run, when nodal forces are being recovered, or when no
    // load vector is given.
    const bool loads = !lumped && e.nodal_force_count == 0 && f != nullptr;
    const bool body = loads && (model.load_case.gravity_on || model.load_case.rotation_on);
    const bool thermal = loads && model.thermal_loads;
    const bool axi = axisymmetric();
    const int n = e.element_nodes;
    double mass_total = 0.0;

    auto at_point = [&](double base) {
        // This call must come first: it also fills the strain rows that the stiffness and thermal
        // terms of this point read.
        const double det = jacobian_2d();
        double r = 1.0;
        if (axi) {
            r = point_radius();
            // The triangle refuses a rule point on or beyond the axis; the
            // quadrilateral only a point exactly on it.
            if (kind == kTri ? !(r > 0.0) : r == 0.0) frame::fatal_error("Improper axisymmetric model");
        }
        // For axisymmetric models the radius joins the weight, and no factor 2 pi is applied in
        // this function; plane models keep r = 1.
        const double W = base * det * r;
        e.volume += W;
        if (axi)
            axisym_add_btdb(k, W * c1, W * c2, W * c3, r);
        else
            plane_add_btdb(k, W * c1, W * c2, W * c3);
        set_out_of_plane_diagonal(k, n);
        if (lumped) {
            const double mp = rho * W;
            mass_total += mp;
            mass_lump_accumulate(mp);
        }
        if (body) body_load_shape(f, rho * W);
        if (thermal) {
            if (axi)
                axisym_thermal_load(f, W * c2, W * c3, r);
            else
                plane_thermal_load(f, W * c2, W * c3);
        }
    };

    if (kind == kTri) {
        for (int p = 0; p < 3; ++p) {
            shape_tri_gauss(1, p);
            // Three equal weights of 1 / sqrt 3 add up to sqrt 3, the area of an equilateral
            // triangle with side 2.
            at_point(t * st.constants.inv_sqrt3);
        }
    } else {
        // Order 1 integrates with 2 x 2 points and order 2 with 3 x 3.
        const int order = run_order(), np = order + 1;
        const GaussTable& gt = st.gauss;
        for (int i = 0; i < np; ++i)
            for (int j = 0; j < np; ++j) {
                shape_quad(1, gt.gauss_points[order][i], gt.gauss_points[order][j]);
                at_point(t * gt.gauss_weights[order][i] * gt.gauss_weights[order][j]);
            }
    }
    // Gradients at the nodes serve the moments applied by assemble_solid_moments. Midside slots,
    // three or four, are requested only in a second-order run.
    if (e.gradient) {
        const int slots = run_order() == 2 ? (kind == kTri ? 3 : 4) : 0;
        capture_node_gradients(kind == kTri ? elem_planetri_stress : elem_planequad_stress, slots);
    }
    if (lumped) mass_lump_scale(mass_total);
}

}  // namespace

// Builds the Jacobian from the nodes with coordinates, then gradients for all element nodes, so
// edge unknowns of a straight-sided element are covered too. The signed determinant divides the
// gradients while its absolute value is returned: with J = diag(-1, 2) the determinant is -2, grad
// x is -dN/ds as it should be, and the weight is 2.
double jacobian_2d() {
    ElementsState& st = elements_state();
    const ElementState& e = st.elem;
    double J[2][2] = {{0, 0}, {0, 0}};
    for (int k = 0; k < e.nodes_with_coords; ++k)
        for (int c = 0; c < 2; ++c)
            for (int d = 0; d < 2; ++d) J[c][d] += st.shape.dN[k][d] * e.coords[k][c];
    const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
    elem_check_measure(det, 2);
    const bool store = st.gradient_capture && st.capture_offset >= 0 && st.capture_target;
    for (int k = 0; k < e.element_nodes; ++k) {
        const double* dn = st.shape.dN[k];
        const double gx = (J[1][1] * dn[0] - J[1][0] * dn[1]) / det;
        const double gy = (-J[0][1] * dn[0] + J[0][0] * dn[1]) / det;
        double(*b)[3] = st.strain.b[k];
        // Rows 0 to 2 hold the x, y and shear strains. The hoop row stays zero, because it needs N
        // / r and the axisymmetric routines form it themselves.
        for (int r = 0; r < 6; ++r) b[r][0] = b[r][1] = b[r][2] = 0.0;
        b[0][0] = gx;
        b[1][1] = gy;
        b[2][0] = gy, b[2][1] = gx;
        if (store) {
            double* g = st.capture_target[st.capture_offset + k];
            g[0] = gx, g[1] = gy, g[2] = 0.0;
        }
    }
    return std::fabs(det);
}

// The first coordinate is the radius, so the axis of revolution is the line x = 0.
double point_radius() {
    const ElementsState& st = elements_state();
    double r = 0.0;
    for (int k = 0; k < st.elem.nodes_with_coords; ++k) r += st.shape.N[k] * st.elem.coords[k][0];
    return r;
}

// Adds the upper triangle of node blocks row by row; for three nodes idx runs through 00, 01, 02,
// 11, 12, 22. c2 is the direct, c3 the coupling and c1 the shear constant. Entries 1 (xy) and 3
// (yx) differ off the diagonal, so both are needed.
void plane_add_btdb(ElementMatrix* k, double c1, double c2, double c3) {
    const ElementsState& st = elements_state();
    const int n = st.elem.element_nodes;
    int idx = 0;
    for (int i = 0; i < n; ++i) {
        const double gx = st.strain.b[i][0][0], gy = st.strain.b[i][1][1];
        for (int j = i; j < n; ++j, ++idx) {
            const double px = st.strain.b[j][0][0], py = st.strain.b[j][1][1];
            double* K = k->block[idx];
            K[0] += c2 * gx * px + c1 * gy * py;
            K[4] += c2 * gy * py + c1 * gx * px;
            K[1] += c3 * gx * py + c1 * gy * px;
            K[3] += c3 * gy * px + c1 * gx * py;
        }
    }
}

void axisym_add_btdb(ElementMatrix* k, double c1, double c2, double c3, double r) {
    const ElementsState& st = elements_state();
    const int n = st.elem.element_nodes;
    int idx = 0;
    for (int i = 0; i < n; ++i) {
        // The hoop strain is u / r, which adds N / r for the x displacement only. That is why
        // entry 4 equals the plane one. The radius must not be zero.
        const double gx = st.strain.b[i][0][0], gy = st.strain.b[i][1][1], hi = st.shape.N[i] / r;
        for (int j = i; j < n; ++j, ++idx) {
            const double px = st.strain.b[j][0][0], py = st.strain.b[j][1][1], hj = st.shape.N[j] / r;
            double* K = k->block[idx];
            K[0] += c1 * gy * py + (c2 * px + c3 * hj) * gx + (c3 * px + c2 * hj) * hi;
            K[1] += c1 * gy * px + c3 * (gx + hi) * py;
            K[3] += c1 * gx * py + c3 * (px + hj) * gy;
            K[4] += c2 * gy * py + c1 * gx * px;
        }
    }
}

void plane_thermal_load(ElementLoadVector* f, double c2, double c3) {
    const ElementsState& st = elements_state();
    const double T = point_temperature();
    // In plane strain the blocked expansion along z presses into the plane and raises the
    // effective strain by 1 + nu. With alpha = 1e-5, T = 100 and nu = 0.3, 0.001 becomes 0.0013.
    const double m = model.model_kind == frame::kModelPlaneStress ? 1.0 : 1.0 + st.material.nu;
    const double ex = m * st.material.alpha[0] * T, ey = m * st.material.alpha[1] * T;
    for (int k = 0; k < st.elem.element_nodes; ++k) {
        f->load[k][0] += (c2 * ex + c3 * ey) * st.strain.b[k][0][0];
        f->load[k][1] += (c3 * ex + c2 * ey) * st.strain.b[k][1][1];
    }
}

void axisym_thermal_load(ElementLoadVector* f, double c2, double c3, double r) {
    const ElementsState& st = elements_state();
    const double T = point_temperature();
    const double* al = st.material.alpha;
    // All three normal strains enter directly, so no 1 + nu factor is needed; the hoop stress acts
    // through N / r on the radial load alone.
    const double ex = al[0] * T, ey = al[1] * T, ez = al[2] * T;
    for (int k = 0; k < st.elem.element_nodes; ++k) {
        const double gx = st.strain.b[k][0][0], gy = st.strain.b[k][1][1];
        f->load[k][0] += gx * (c2 * ex + c3 * (ey + ez)) + (st.shape.N[k] / r) * (c2 * ez + c3 * (ex + ey));
        f->load[k][1] += gy * (c2 * ey + c3 * (ex + ez));
    }
}

void plane_constants(double& c1, double& c2, double& c3, double& t) {
    // The thickness has a defined value of 1 before the call receives it.
    t = 1.0;
    elastic_constants_plane(c1, c2, c3, t);
}

void elem_planetri_stiffness(ElementMatrix* k, ElementLoadVector* f) { plane_stiffness(kTri, k, f); }
void elem_planequad_stiffness(ElementMatrix* k, ElementLoadVector* f) { plane_stiffness(kQuad, k, f); }

}  // namespace elements
