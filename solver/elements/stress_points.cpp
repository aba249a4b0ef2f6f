// Stress points of the solid and planar kinds: stresses at the centroid and the
// nodes (directly in first-order runs, extrapolated from Gauss points in
// second-order runs), the energy measure, nodal forces K u - F of elements with
// a supported node, and the gradient capture that the stiffness routines ask for.
#include "solver/elements/stress_points.h"

#include <memory>
#include <vector>

#include "solver/elements/plane.h"
#include "solver/elements/properties.h"
#include "solver/elements/shape.h"
#include "solver/elements/solid.h"

namespace elements {

namespace {

using frame::model;

int run_order() { return model.element_order >= 2 ? 2 : 1; }

using StiffnessRoutine = void (*)(ElementMatrix*, ElementLoadVector*);

// Nodal-force mode: forces = K u - F for the first c nodes, with F the load
// terms of the current case. Fetches the material through the stiffness
// routine; returns false when the mode is off.
bool nodal_forces(StiffnessRoutine stiffness, const double (*u)[3], double (*forces)[3]) {
    ElementState& e = elem_state();
    const int c = e.nodal_force_count;
    if (c == 0 || forces == nullptr || u == nullptr) return false;
    auto k = std::make_unique<ElementMatrix>();
    auto f = std::make_unique<ElementLoadVector>();
    e.nodal_force_count = 0;
    stiffness(k.get(), f.get());
    e.nodal_force_count = c;
    for (int i = 0; i < e.element_nodes; ++i)
        for (int d = 0; d < 3; ++d) forces[i][d] = -f->load[i][d];
    element_nodal_forces(k.get(), u, forces);
    return true;
}

// The common start of every stress routine outside gradient capture.
void prepare(StiffnessRoutine stiffness, const double (*u)[3], double (*forces)[3]) {
    if (elements_state().gradient_capture) return;
    if (!nodal_forces(stiffness, u, forces)) material_fetch(elem_state().mean_temperature);
}

void set_offset(int value) { elements_state().capture_offset = value; }

// Extrapolates the captured Gauss-point gradients (slot s at entry s n) to the
// nodes 1..g of the assembly's buffer.
template <typename Extrapolate>
void extrapolate_gradients(Extrapolate fn) {
    ElementsState& st = elements_state();
    const int n = st.elem.element_nodes, g = st.elem.nodes_with_coords;
    fn(&st.elem.gradient[0][0], &st.capture_target[0][0], g, 3 * n, 1);
}

// Solid kinds: constants and the per-point stress.
struct SolidConstants {
    double G = 0, c1 = 0, c2 = 0;
};
SolidConstants solid_constants() {
    SolidConstants s;
    if (!elements_state().gradient_capture) elastic_constants_3d(s.G, s.c1, s.c2);
    return s;
}

// Planar kinds.
struct PlaneConstants {
    double G = 0, c2 = 0, c3 = 0;
};
PlaneConstants planar_constants() {
    PlaneConstants p;
    if (!elements_state().gradient_capture) {
        double t;
        plane_constants(p.G, p.c2, p.c3, t);
    }
    return p;
}
void planar_at_point(double* strain, double* stress, const double (*u)[3], const PlaneConstants& p) {
    if (model.model_kind == frame::kModelAxisymmetric)
        axisym_stress_at_point(strain, stress, u, p.G, p.c2, p.c3);
    else
        plane_stress_at_point(strain, stress, u, p.G, p.c2, p.c3);
}

// Where a routine that evaluates its stress points directly takes its energy
// measure from: the centroid (constant-stress kinds), the mean over the nodes,
// or the integration points (the caller evaluates them afterwards).
enum class EnergyAt { kCentroid, kNodes, kIntegrationPoints };

// Evaluates the stress points 0..g directly (shape values at each point).
template <typename Shape, typename Jacobian, typename AtPoint, typename Energy>
void direct_points(double* strain, double (*stress)[6], Shape shape, Jacobian jacobian, AtPoint at_point, Energy energy,
                   EnergyAt energy_at) {
    ElementsState& st = elements_state();
    const bool capture = st.gradient_capture;
    const int g = st.elem.nodes_with_coords, n = st.elem.element_nodes;
    double sum = 0.0;
    for (int p = 0; p <= g; ++p) {
        shape(p);
        set_offset(p == 0 ? -1 : (p - 1) * n);
        jacobian();
        if (capture) continue;
        at_point(p == 0 ? strain : nullptr, stress[p]);
        if (p > 0 && energy_at == EnergyAt::kNodes) sum += energy(stress[p]);
    }
    if (!capture && energy_at == EnergyAt::kCentroid) st.elem.strain_energy = energy(stress[0]);
    if (!capture && energy_at == EnergyAt::kNodes) st.elem.strain_energy = sum / g;
    set_offset(-1);
}

// Energy measure of a first-order hexahedron, wedge or quadrilateral: the mean
// of s . C^-1 s over the integration points of its stiffness, weighted by the
// rule weight times |det J| (times the radius in axisymmetric models). Under
// bending the stress varies linearly across the element and the mean of the
// squared nodal values overstates the energy threefold; the weighted mean
// times the element volume is exactly u^T K u of the element's own field.
// point(i) sets the shape values of point i and returns its rule weight;
// jacobian() returns the volume factor of the current point.
template <typename Point, typename Jacobian, typename AtPoint, typename Energy>
void integration_point_energy(int count, Point point, Jacobian jacobian, AtPoint at_point, Energy energy) {
    ElementsState& st = elements_state();
    if (st.gradient_capture) return;
    set_offset(-1);
    double sum = 0.0, weight = 0.0, s[6];
    for (int i = 0; i < count; ++i) {
        const double w0 = point(i);
        const double w = w0 * jacobian();
        at_point(nullptr, s);
        sum += w * energy(s);
        weight += w;
    }
    // A zero total weight (an axisymmetric element whose radius changes sign
    // across it) has no mean; the measure is then 0 rather than a NaN.
    st.elem.strain_energy = weight != 0.0 ? sum / weight : 0.0;
}

// Evaluates `slots` Gauss points (shape(position) returns the slot of the
// corner the point lies nearest to) and extrapolates stresses, the centroid
// strain or, in gradient capture, the gradients to the stress points. The
// energy measure is the mean over the Gauss points.
template <typename Shape, typename Jacobian, typename AtPoint, typename Energy, typename Extrapolate>
void gauss_points(double* strain, double (*stress)[6], int slots, Shape shape, Jacobian jacobian, AtPoint at_point,
                  Energy energy, Extrapolate extrapolate_fn) {
    ElementsState& st = elements_state();
    const bool capture = st.gradient_capture;
    const int g = st.elem.nodes_with_coords, n = st.elem.element_nodes;
    double gs[8][6], ge[8][6];
    double sum = 0.0;
    for (int pos = 0; pos < slots; ++pos) {
        const int s = shape(pos);
        set_offset(s * n);
        jacobian();
        if (capture) continue;
        at_point(ge[s], gs[s]);
        sum += energy(gs[s]);
    }
    if (capture) {
        extrapolate_gradients(extrapolate_fn);
    } else {
        extrapolate_fn(stress[0], gs[0], g, 6, 0);
        if (strain) extrapolate_fn(strain, ge[0], 0, 6, 0);
        st.elem.strain_energy = sum * (1.0 / slots);
    }
    set_offset(-1);
}

}  // namespace

void elem_tetra_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]) {
    prepare(elem_tetra_stiffness, u, forces);
    const SolidConstants c = solid_constants();
    auto at = [&](double* e, double* s) { solid_stress_at_point(e, s, u, c.G, c.c1, c.c2); };
    if (run_order() == 1) {
        direct_points(strain, stress, shape_tetra_stress_point, jacobian_3d, at, solid_energy_density,
                      EnergyAt::kCentroid);
    } else {
        auto shape = [](int k) {
            shape_tetra_gauss(k);
            return k;
        };
        gauss_points(strain, stress, 4, shape, jacobian_3d, at, solid_energy_density, extrapolate_tetra);
    }
}

void elem_hexa_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]) {
    prepare(elem_hexa_stiffness, u, forces);
    const SolidConstants c = solid_constants();
    auto at = [&](double* e, double* s) { solid_stress_at_point(e, s, u, c.G, c.c1, c.c2); };
    if (run_order() == 1) {
        auto shape = [](int p) {
            const double* x = elements_state().ref.hexa_ref_nodes[p];
            shape_hexa(x[0], x[1], x[2]);
        };
        direct_points(strain, stress, shape, jacobian_3d, at, solid_energy_density, EnergyAt::kIntegrationPoints);
        // The 2 x 2 x 2 points of the first-order stiffness.
        auto point = [](int pos) {
            const GaussTable& gt = elements_state().gauss;
            const int i = pos >> 2, j = (pos >> 1) & 1, l = pos & 1;
            shape_hexa(gt.gauss_points[1][i], gt.gauss_points[1][j], gt.gauss_points[1][l]);
            return gt.gauss_weights[1][i] * gt.gauss_weights[1][j] * gt.gauss_weights[1][l];
        };
        integration_point_energy(8, point, jacobian_3d, at, solid_energy_density);
    } else {
        // 2 x 2 x 2 points of the 2-point row, xi outer and zeta inner, each
        // stored in the slot of the corner with the same signs.
        auto shape = [](int pos) {
            static constexpr int slot_of[8] = {0, 4, 3, 7, 1, 5, 2, 6};
            const double* gp = elements_state().gauss.gauss_points[1];
            shape_hexa(gp[pos >> 2], gp[(pos >> 1) & 1], gp[pos & 1]);
            return slot_of[pos];
        };
        gauss_points(strain, stress, 8, shape, jacobian_3d, at, solid_energy_density, extrapolate_hexa);
    }
}

void elem_wedge_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]) {
    prepare(elem_wedge_stiffness, u, forces);
    const SolidConstants c = solid_constants();
    auto at = [&](double* e, double* s) { solid_stress_at_point(e, s, u, c.G, c.c1, c.c2); };
    // Both orders evaluate the stress points directly; a first-order run takes
    // the energy at the 2 x 3 points of its stiffness, a second-order run the
    // mean over the nodes.
    auto shape = [](int p) {
        const WedgeStressPoint& w = elements_state().ref.wedge_stress_points[p];
        shape_wedge_stress_point(w.zeta, w.tri_point);
    };
    if (run_order() == 2) {
        direct_points(strain, stress, shape, jacobian_3d, at, solid_energy_density, EnergyAt::kNodes);
        return;
    }
    direct_points(strain, stress, shape, jacobian_3d, at, solid_energy_density, EnergyAt::kIntegrationPoints);
    auto point = [](int pos) {
        const ElementsState& st = elements_state();
        shape_wedge_gauss(st.gauss.gauss_points[1][pos / 3], pos % 3);
        return st.gauss.gauss_weights[1][pos / 3] * st.constants.inv_sqrt3;
    };
    integration_point_energy(6, point, jacobian_3d, at, solid_energy_density);
}

void elem_planetri_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]) {
    prepare(elem_planetri_stiffness, u, forces);
    const PlaneConstants c = planar_constants();
    auto at = [&](double* e, double* s) { planar_at_point(e, s, u, c); };
    if (run_order() == 1) {
        direct_points(strain, stress, shape_tri_stress_point, jacobian_2d, at, plane_energy_density,
                      EnergyAt::kCentroid);
    } else {
        auto shape = [](int k) {
            shape_tri_gauss(1, k);
            return k;
        };
        gauss_points(strain, stress, 3, shape, jacobian_2d, at, plane_energy_density, extrapolate_tri);
    }
}

void elem_planequad_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]) {
    prepare(elem_planequad_stiffness, u, forces);
    const PlaneConstants c = planar_constants();
    auto at = [&](double* e, double* s) { planar_at_point(e, s, u, c); };
    if (run_order() == 1) {
        auto shape = [](int p) {
            const double* x = elements_state().ref.quad_ref_nodes[p];
            shape_quad(1, x[0], x[1]);
        };
        direct_points(strain, stress, shape, jacobian_2d, at, plane_energy_density, EnergyAt::kIntegrationPoints);
        // The 2 x 2 points of the first-order stiffness; axisymmetric points
        // weigh with their radius as in the element volume.
        auto point = [](int pos) {
            const GaussTable& gt = elements_state().gauss;
            shape_quad(1, gt.gauss_points[1][pos >> 1], gt.gauss_points[1][pos & 1]);
            return gt.gauss_weights[1][pos >> 1] * gt.gauss_weights[1][pos & 1];
        };
        auto volume_factor = [] {
            const double det = jacobian_2d();
            return model.model_kind == frame::kModelAxisymmetric ? det * point_radius() : det;
        };
        integration_point_energy(4, point, volume_factor, at, plane_energy_density);
    } else {
        // 2 x 2 points of the 2-point row, xi outer, stored by corner.
        auto shape = [](int pos) {
            static constexpr int slot_of[4] = {0, 3, 1, 2};
            const double* gp = elements_state().gauss.gauss_points[1];
            shape_quad(1, gp[pos >> 1], gp[pos & 1]);
            return slot_of[pos];
        };
        gauss_points(strain, stress, 4, shape, jacobian_2d, at, plane_energy_density, extrapolate_quad);
    }
}

void capture_node_gradients(void (*stress)(double*, double (*)[6], const double (*)[3], double (*)[3]),
                            int gauss_slots) {
    ElementsState& st = elements_state();
    std::vector<double> tmp(static_cast<std::size_t>(st.elem.element_nodes) * gauss_slots * 3, 0.0);
    st.gradient_capture = true;
    st.capture_target = tmp.empty() ? st.elem.gradient : reinterpret_cast<double(*)[3]>(tmp.data());
    st.capture_offset = -1;
    stress(nullptr, nullptr, nullptr, nullptr);
    st.gradient_capture = false;
    st.capture_target = nullptr;
    st.capture_offset = -1;
}

void solid_stress_at_point(double* strain, double* stress, const double (*u)[3], double G, double c1, double c2) {
    const ElementsState& st = elements_state();
    double exx = 0, eyy = 0, ezz = 0, gxy = 0, gyz = 0, gzx = 0;
    for (int k = 0; k < st.elem.element_nodes; ++k) {
        const double gx = st.strain.b[k][0][0], gy = st.strain.b[k][1][1], gz = st.strain.b[k][2][2];
        exx += gx * u[k][0];
        eyy += gy * u[k][1];
        ezz += gz * u[k][2];
        gxy += gy * u[k][0] + gx * u[k][1];
        gyz += gz * u[k][1] + gy * u[k][2];
        gzx += gz * u[k][0] + gx * u[k][2];
    }
    if (model.thermal_loads) {
        const double T = point_temperature();
        exx -= st.material.alpha[0] * T;
        eyy -= st.material.alpha[1] * T;
        ezz -= st.material.alpha[2] * T;
    }
    stress[0] = c1 * exx + c2 * (eyy + ezz);
    stress[1] = G * gxy;
    stress[2] = G * gzx;
    stress[3] = c1 * eyy + c2 * (exx + ezz);
    stress[4] = G * gyz;
    stress[5] = c1 * ezz + c2 * (exx + eyy);
    if (strain) {
        strain[0] = exx, strain[1] = gxy, strain[2] = gzx;
        strain[3] = eyy, strain[4] = gyz, strain[5] = ezz;
    }
}

void plane_stress_at_point(double* strain, double* stress, const double (*u)[3], double G, double c2, double c3) {
    const ElementsState& st = elements_state();
    double exx = 0, eyy = 0, gxy = 0;
    for (int k = 0; k < st.elem.element_nodes; ++k) {
        const double gx = st.strain.b[k][0][0], gy = st.strain.b[k][1][1];
        exx += gx * u[k][0];
        eyy += gy * u[k][1];
        gxy += gy * u[k][0] + gx * u[k][1];
    }
    const bool plane_strain = model.model_kind == frame::kModelPlaneStrain;
    const ElementMaterial& m = st.material;
    double tx = 0, ty = 0, T = 0;
    if (model.thermal_loads) {
        T = point_temperature();
        const double f = model.model_kind == frame::kModelPlaneStress ? 1.0 : 1.0 + m.nu;
        tx = f * m.alpha[0] * T;
        ty = f * m.alpha[1] * T;
    }
    stress[0] = c2 * (exx - tx) + c3 * (eyy - ty);
    stress[3] = c3 * (exx - tx) + c2 * (eyy - ty);
    stress[1] = G * gxy;
    stress[2] = stress[4] = 0.0;
    stress[5] = 0.0;
    if (plane_strain) {
        stress[5] = m.nu * (stress[0] + stress[3]);
        if (model.thermal_loads) stress[5] -= m.E * m.alpha[0] * T;
    }
    if (strain) {
        strain[0] = exx, strain[1] = gxy, strain[3] = eyy;
        strain[2] = strain[4] = strain[5] = 0.0;
    }
}

void axisym_stress_at_point(double* strain, double* stress, const double (*u)[3], double G, double c2, double c3) {
    const ElementsState& st = elements_state();
    double exx = 0, eyy = 0, gxy = 0, ur = 0;
    for (int k = 0; k < st.elem.element_nodes; ++k) {
        const double gx = st.strain.b[k][0][0], gy = st.strain.b[k][1][1];
        exx += gx * u[k][0];
        eyy += gy * u[k][1];
        gxy += gy * u[k][0] + gx * u[k][1];
        ur += st.shape.N[k] * u[k][0];
    }
    const double r = point_radius();
    double ezz = r == 0.0 ? exx : ur / r;
    if (model.thermal_loads) {
        const double T = point_temperature();
        exx -= st.material.alpha[0] * T;
        eyy -= st.material.alpha[1] * T;
        ezz -= st.material.alpha[2] * T;
    }
    stress[0] = c2 * exx + c3 * (ezz + eyy);
    stress[3] = c2 * eyy + c3 * (ezz + exx);
    stress[5] = c2 * ezz + c3 * (eyy + exx);
    stress[1] = G * gxy;
    stress[2] = stress[4] = 0.0;
    if (strain) {
        strain[0] = exx, strain[1] = gxy, strain[3] = eyy, strain[5] = ezz;
        strain[2] = strain[4] = 0.0;
    }
}

double solid_energy_density(const double* s) {
    const ElementMaterial& m = elements_state().material;
    const double G = m.E / (2.0 * (1.0 + m.nu));
    const double xx = s[0], xy = s[1], xz = s[2], yy = s[3], yz = s[4], zz = s[5];
    return (xx * xx + yy * yy + zz * zz - 2.0 * m.nu * (xx * yy + (xx + yy) * zz)) / m.E +
           (xy * xy + xz * xz + yz * yz) / G;
}

double plane_energy_density(const double* s) {
    // Axisymmetric stresses carry the hoop stress in zz: their energy is the
    // full three-dimensional form.
    if (model.model_kind == frame::kModelAxisymmetric) return solid_energy_density(s);
    const ElementMaterial& m = elements_state().material;
    const double G = m.E / (2.0 * (1.0 + m.nu));
    const double xx = s[0], xy = s[1], yy = s[3];
    if (model.model_kind == frame::kModelPlaneStress)
        return (xx * xx + yy * yy - 2.0 * m.nu * xx * yy) / m.E + xy * xy / G;
    return ((1.0 - m.nu * m.nu) * (xx * xx + yy * yy) - 2.0 * m.nu * (1.0 + m.nu) * xx * yy) / m.E + xy * xy / G;
}

namespace {

// out[(i - first) width + j] = sum over corners k of N_k in[k width + j].
template <typename Weights>
void extrapolate(double* out, const double* in, int last, int width, int first, int corners, Weights weights) {
    for (int i = first; i <= last; ++i) {
        weights(i);
        const double* N = elements_state().shape.N;
        double* o = out + static_cast<std::size_t>(i - first) * width;
        for (int j = 0; j < width; ++j) {
            double v = 0.0;
            for (int k = 0; k < corners; ++k) v += N[k] * in[static_cast<std::size_t>(k) * width + j];
            o[j] = v;
        }
    }
}

}  // namespace

void extrapolate_tetra(double* out, const double* in, int last, int width, int first) {
    extrapolate(out, in, last, width, first, 4, [](int i) {
        const double* x = elements_state().ref.tetra_ref_nodes[i];
        tetra_barycentric_at(2.2361 * x[0], 2.2361 * (x[1] - 0.3191513), 2.2361 * (x[2] - 0.2256741));
    });
}

void extrapolate_hexa(double* out, const double* in, int last, int width, int first) {
    extrapolate(out, in, last, width, first, 8, [](int i) {
        const double* x = elements_state().ref.hexa_extrap_nodes[i];
        // Only the trilinear corner functions are used.
        ShapeValues& s = elements_state().shape;
        static constexpr double c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        for (int k = 0; k < 8; ++k) s.N[k] = (1 + x[0] * c[k][0]) * (1 + x[1] * c[k][1]) * (1 + x[2] * c[k][2]) / 8.0;
    });
}

void extrapolate_tri(double* out, const double* in, int last, int width, int first) {
    extrapolate(out, in, last, width, first, 3, [](int i) {
        const double* x = elements_state().ref.tri_extrap_nodes[i];
        tri_barycentric_at(x[0], x[1]);
    });
}

void extrapolate_quad(double* out, const double* in, int last, int width, int first) {
    extrapolate(out, in, last, width, first, 4, [](int i) {
        const double* x = elements_state().ref.quad_extrap_nodes[i];
        shape_quad(0, x[0], x[1]);
    });
}

void element_nodal_forces(const ElementMatrix* k, const double (*u)[3], double (*forces)[3]) {
    const ElementState& e = elem_state();
    const int n = e.element_nodes;
    for (int i = 0; i < e.nodal_force_count && i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (j >= i) {
                const double* K = k->block[elem_block_index(i, j, n)];
                for (int r = 0; r < 3; ++r)
                    forces[i][r] += K[3 * r] * u[j][0] + K[3 * r + 1] * u[j][1] + K[3 * r + 2] * u[j][2];
            } else {
                const double* K = k->block[elem_block_index(j, i, n)];
                for (int r = 0; r < 3; ++r) forces[i][r] += K[r] * u[j][0] + K[3 + r] * u[j][1] + K[6 + r] * u[j][2];
            }
        }
}

}  // namespace elements
