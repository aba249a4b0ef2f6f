// Thermal element routines: conduction matrices of the ten families with the
// capacity (lumped or consistent, divided by the time increment), internal heat
// generation and the Newton-Raphson residual; the two links; nodal gradients
// and fluxes for flux recovery; and the convection, radiation and heat-flux
// terms of element faces. Shape functions and integration tables are the
// element library's; the matrices are packed upper triangles of n x n doubles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "heatsolve/heat.h"
#include "solver/elements/element_state.h"
#include "solver/elements/shape.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"

namespace heatsolve {

namespace {

using elements::elements_state;
using frame::fatal_error;

// The one element in hand. Callers fill it through thermal_element() with family, coordinates,
// temperatures and set indices, and the routines below read it without taking it as an argument,
// so one element must be finished before the next is loaded.
ThermalElementState g_element;
// Written by the Jacobian routines, and by the bar loop for column 0. Planar elements leave column
// 2 and bars leave columns 1 and 2 as an earlier point left them, so readers must stop at the
// element's number of dimensions.
double g_derivs[20][3];  // global derivatives of the n functions at the current point

// Each shape routine overwrites these values. N and dN belong to the latest point, so a point's
// shape call must come before its Jacobian, temperature and matrix terms.
elements::ShapeValues& sv() { return elements_state().shape; }
const elements::GaussTable& gauss() { return elements_state().gauss; }
// Points per direction: 2 in a first-order run, 3 in a second-order one. An n-point Gauss rule is
// exact to degree 2n - 1, so degree 3 or 5. The tables are indexed by this count less one.
int gauss_count() { return heat.order + 1; }
// The lumped formulation puts capacity and face terms on the corner
// diagonals only, which would leave the hierarchical equations of a
// second-order run without them: second-order runs are always consistent.
bool lumped_formulation() { return heat.lumped && heat.order == 1; }

[[noreturn]] void degenerate() { fatal_error("Degenerate element %d", g_element.element_number); }

// The size of the box around the element's corners, kept with the corners
// it was measured on: every integration point checks its determinant
// against it, and an element's corners stay the same from point to point.
struct CornerBox {
    // No element has -1 corners, so the first call finds a mismatch and measures.
    int corners = -1;
    double coords[21][3] = {};
    double size = 0.0;
};
CornerBox g_corner_box;

double corner_box_size(const double (*coords)[3], int corners) {
    CornerBox& b = g_corner_box;
    const std::size_t bytes = sizeof(double) * 3 * static_cast<std::size_t>(std::max(corners, 0));
    // The count is compared as well as the bytes, since a corner set may begin with the same
    // coordinates as a shorter one kept before. A bytewise mismatch of equal numbers, such as 0.0
    // and -0.0, merely costs a new measurement.
    if (b.corners != corners || std::memcmp(b.coords, coords, bytes) != 0) {
        std::memcpy(b.coords, coords, bytes);
        b.corners = corners;
        b.size = elements::corner_box_size(coords, corners);
    }
    return b.size;
}

// A Jacobian determinant negligible against the element's size (the rule of
// the element library) is a degenerate element.
void check_determinant(double det, int dim) {
    const ThermalElementState& e = g_element;
    // The cap keeps the box to positions the element really has. Midside positions are left out,
    // so the size does not change with the order of the geometry.
    const int corners = std::min(static_cast<int>(heat_family(e.family).corners), e.node_count);
    if (elements::measure_negligible(det, corner_box_size(e.coords, corners), dim)) degenerate();
}

// Interpolates over the unknowns, so in a second-order run the edge amplitudes count as well as
// the corner temperatures. Before temperatures are known it answers 0, and temperature-dependent
// properties are then taken at 0.
double temperature_at_point() {
    const ThermalElementState& e = g_element;
    if (!e.temperatures_known) return 0.0;
    double t = 0.0;
    for (int i = 0; i < e.unknown_count; ++i) t += sv().N[i] * e.temperatures[i];
    return t;
}

// 3-D Jacobian over the geometry positions; fills g_derivs; returns |det J|.
double jacobian_3d() {
    const ThermalElementState& e = g_element;
    const auto& s = sv();
    double J[3][3] = {};
    // The geometry is summed over node_count positions while the derivatives below run over
    // unknown_count functions. The two may differ: a straight-edged element in a second-order run
    // has edge equations but no midside coordinates.
    for (int a = 0; a < e.node_count; ++a)
        for (int i = 0; i < 3; ++i)
            for (int d = 0; d < 3; ++d) J[i][d] += s.dN[a][i] * e.coords[a][d];
    const double det = elements::det3(J);
    // Must come before the inversion, which divides by the determinant.
    check_determinant(det, 3);
    double inv[3][3];
    elements::invert3(J, det, inv);
    for (int i = 0; i < e.unknown_count; ++i)
        for (int d = 0; d < 3; ++d)
            g_derivs[i][d] = inv[d][0] * s.dN[i][0] + inv[d][1] * s.dN[i][1] + inv[d][2] * s.dN[i][2];
    // Corners numbered in the opposite sense give a negative determinant. The inverse has used the
    // signed value, so the derivatives are right either way, and the volume alone needs the
    // absolute value.
    return std::fabs(det);
}

// The planar counterpart of jacobian_3d, using x and y alone. It leaves column 2 of g_derivs
// untouched, so its callers work with two dimensions.
double jacobian_2d() {
    const ThermalElementState& e = g_element;
    const auto& s = sv();
    double J[2][2] = {};
    for (int a = 0; a < e.node_count; ++a)
        for (int i = 0; i < 2; ++i)
            for (int d = 0; d < 2; ++d) J[i][d] += s.dN[a][i] * e.coords[a][d];
    const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
    check_determinant(det, 2);
    // The inverse of a 2 x 2 matrix written out. J = {{2, 0}, {0, 4}} has determinant 8, and the
    // inverse is {{4/8, 0}, {0, 2/8}} = {{0.5, 0}, {0, 0.25}}.
    const double inv[2][2] = {{J[1][1] / det, -J[0][1] / det}, {-J[1][0] / det, J[0][0] / det}};
    for (int i = 0; i < e.unknown_count; ++i)
        for (int d = 0; d < 2; ++d) g_derivs[i][d] = inv[d][0] * s.dN[i][0] + inv[d][1] * s.dN[i][1];
    return std::fabs(det);
}

// Shell: rows 0 and 1 the surface tangents, row 2 the vector v.
double jacobian_shell(const double v[3]) {
    const ThermalElementState& e = g_element;
    const auto& s = sv();
    double J[3][3] = {};
    for (int a = 0; a < e.node_count; ++a)
        for (int i = 0; i < 2; ++i)
            for (int d = 0; d < 3; ++d) J[i][d] += s.dN[a][i] * e.coords[a][d];
    // With v as the third row, the two columns of the inverse used below are perpendicular to v.
    // The derivatives therefore lie in the surface: the shell's temperature does not vary through
    // its thickness.
    for (int d = 0; d < 3; ++d) J[2][d] = v[d];
    const double det = elements::det3(J);
    // The determinant is the surface's area measure times the length of v
    // (half the thickness, or 1): the surface alone is judged against the
    // element's size, whatever the unit of length.
    const double vn = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // With v of length 0.05 the determinant is 0.05 times the area measure, and dividing by 0.05
    // gives that measure back. Without this a thin shell could pass for a degenerate one. A v of
    // length zero is passed on as 0 and not divided by.
    check_determinant(vn > 0.0 ? det / vn : 0.0, 2);
    // Only columns 0 and 1 of the inverse are used: the tangents' derivatives.
    double inv[3][3];
    elements::invert3(J, det, inv);
    for (int i = 0; i < e.unknown_count; ++i)
        for (int d = 0; d < 3; ++d) g_derivs[i][d] = inv[d][0] * s.dN[i][0] + inv[d][1] * s.dN[i][1];
    return std::fabs(det);
}

// The cross product of the edges from corner 0 to 1 and from 1 to 2, one normal for the whole
// element, quadrilaterals included. Corners (0,0,0), (1,0,0), (0,1,0) give u = (1,0,0), w =
// (-1,1,0) and the normal (0,0,1).
void shell_unit_normal(double n[3]) {
    const auto& c = g_element.coords;
    const double u[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    const double w[3] = {c[2][0] - c[1][0], c[2][1] - c[1][1], c[2][2] - c[1][2]};
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Three corners on one line, or two in one point, leave no normal. The test is for exactly
    // zero because it guards the division; nearly flat shapes meet the determinant check at the
    // integration points.
    if (len == 0.0) degenerate();
    for (int d = 0; d < 3; ++d) n[d] /= len;
}

// Adds one integration point's share to the upper triangle and the load. The heat q already
// contains the volume dV, while the conductance does not, so dV multiplies the matrix term alone.
void add_conduction(double* K, double* F, double q, double dV, const double k[3], int dims) {
    const int n = g_element.unknown_count;
    const auto& N = sv().N;
    for (int i = 0; i < n; ++i) F[i] += q * N[i];
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            double s = 0.0;
            // One conductivity per global axis and no cross terms. With k = (2, 5), derivatives
            // (1, 1) for i and (1, -1) for j, the sum is 2 - 5 = -3.
            for (int d = 0; d < dims; ++d) s += k[d] * g_derivs[i][d] * g_derivs[j][d];
            K[packed_index(i, j, n)] += dV * s;
        }
}

// Specific heat times density times volume over the time step, spread by the shape functions. The
// division needs heat.dt above zero, which heat_read_options ensures for transient runs and sets
// to 0 for steady ones, so callers must test heat.transient first.
void capacity_at_point(double* C, double T, double dV, double& total) {
    const ThermalElementState& e = g_element;
    const HeatMaterialSet& m = heat.materials[static_cast<std::size_t>(e.material_index)];
    const double factor = heat_property_at(m.triplet[kTripletSpecificHeat], T) *
                          heat_property_at(m.triplet[kTripletDensity], T) * dV / heat.dt;
    const int n = e.unknown_count;
    const auto& N = sv().N;
    if (lumped_formulation()) {
        // The squares N_i N_i do not add up to the point's capacity. The total is summed beside
        // them, and add_capacity scales the diagonal to it after the last point.
        for (int i = 0; i < n; ++i) C[packed_index(i, i, n)] += factor * N[i] * N[i];
        total += factor;
    } else {
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) C[packed_index(i, j, n)] += factor * N[i] * N[j];
    }
}

// Full symmetric product y += A x over the packed triangle (sign s).
void packed_multiply_add(const double* A, const double* x, double* y, int n, double s) {
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            const double a = A[packed_index(i, j, n)];
            y[i] += s * a * x[j];
            // An off-diagonal entry is stored once but stands for two places in the full matrix,
            // so it serves row j as well. The diagonal must not be counted twice.
            if (j != i) y[j] += s * a * x[i];
        }
}

// The capacity C joins the matrix, and its load C T_old the element's; a
// step solved for the change from the iterate T takes C (T_old - T), the
// difference formed before it is multiplied.
void add_capacity(double* K, double* F, double* C, double total) {
    const ThermalElementState& e = g_element;
    const int n = e.unknown_count;
    // Scales the summed diagonal so that the element keeps its whole capacity. Diagonal sums 3 and
    // 1 with a total of 8 give the scale 8 / 4 = 2 and the entries 6 and 2.
    if (lumped_formulation()) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += C[packed_index(i, i, n)];
        // An element without capacity (zero specific heat or density) keeps none.
        const double scale = s != 0.0 ? total / s : 0.0;
        for (int i = 0; i < n; ++i) C[packed_index(i, i, n)] *= scale;
    }
    const int m = n * (n + 1) / 2;
    for (int k = 0; k < m; ++k) K[k] += C[k];
    double change[20];
    // Before temperatures are known the solution sought is the temperature itself, so the full old
    // temperature enters the load. Afterwards only the difference from the iterate does.
    for (int i = 0; i < n; ++i) change[i] = e.previous_temperatures[i] - (e.temperatures_known ? e.temperatures[i] : 0.0);
    packed_multiply_add(C, change, F, n, 1.0);
}

// The conduction's residual load -K T of the iterate T. The conduction rows
// sum to zero (a uniform field conducts nothing), but their sums as rounded
// do not: multiplied by temperatures of the size of their level, that
// rounding would be a load of eps times the conductances times the level,
// far above what a step changes where the conductances are large. Taken as
// -K (T - T_0), with T_0 the element's first corner temperature (edge
// amplitudes are no level), the load is the same in exact arithmetic and
// its rounding scales with the temperatures' spread over the element.
void add_conduction_residual(const double* K, double* F) {
    const ThermalElementState& e = g_element;
    const int n = e.unknown_count;
    const int corners = std::min(static_cast<int>(heat_family(e.family).corners), n);
    // For a two-node conductance k at temperatures 1000 and 1000.5, the relative values are 0 and
    // 0.5 and the loads 0.5k and -0.5k, with no product of the size of 1000k formed on the way.
    const double level = n > 0 ? e.temperatures[0] : 0.0;
    double relative[20];
    for (int i = 0; i < n; ++i) relative[i] = i < corners ? e.temperatures[i] - level : e.temperatures[i];
    packed_multiply_add(K, relative, F, n, -1.0);
}

// An element without a set, or with an index beyond the table, reads 0 here. The callers refuse
// that through their tests for a positive value, each with a message that says what the constant
// means for its element.
double real_constant() {
    const int k = g_element.real_constant_index;
    if (k < 0 || k == kHeatNoRealSet || static_cast<std::size_t>(k) >= heat.real_constants.size()) return 0.0;
    return heat.real_constants[static_cast<std::size_t>(k)];
}

// Thickness t and the plane model kind's test.
double planar_thickness() {
    // Shells need a thickness in every model kind, planar elements in kind 0. The other planar
    // kinds integrate over a unit thickness and ignore the real constant.
    if (heat.model_kind == 0 || g_element.family == kFamShellTri || g_element.family == kFamShellQuad) {
        const double t = real_constant();
        // Written as a negated comparison so that a value that is not a number is refused too.
        if (!(t > 0.0)) fatal_error("Zero or negative thickness for element %d", g_element.element_number);
        return t;
    }
    return 1.0;
}

// The x coordinate is the radius in an axisymmetric model. It is interpolated with the current N,
// so the shape call for the point must have been made.
double radius_at_point() {
    double r = 0.0;
    for (int a = 0; a < g_element.node_count; ++a) r += sv().N[a] * g_element.coords[a][0];
    return r;
}

// Both links are written in closed form, without integration. Their matrix entries are assigned,
// not added, and nothing is stored in a transient run because links have no capacity.
void links(double* K, double* F) {
    ThermalElementState& e = g_element;
    // These are read whether or not temperatures_known is set, since the conductance and the
    // radiation matrix are evaluated at them. The caller must have filled both ends in either
    // case.
    const double T0 = e.temperatures[0], T1 = e.temperatures[1];
    const int n = e.unknown_count;
    if (e.family == kFamLink) {
        const double A = real_constant();
        if (!(A > 0.0)) fatal_error("Zero or negative cross section area for element %d", e.element_number);
        const HeatMaterialSet& m = heat.materials[static_cast<std::size_t>(e.material_index)];
        // The conductance is taken at the mean of the end temperatures and multiplied by the area.
        // With area 2, conductance 5 and ends at 100 and 90, k is 10 and the loads are -100 and
        // 100: heat leaves the hotter end.
        const double k = A * heat_property_at(m.triplet[kTripletConductance], (T0 + T1) / 2.0);
        K[packed_index(0, 0, n)] = k;
        K[packed_index(0, 1, n)] = -k;
        K[packed_index(1, 1, n)] = k;
        if (e.temperatures_known) {
            F[0] = (T1 - T0) * k;
            F[1] = (T0 - T1) * k;
        }
        return;
    }
    const double f = real_constant();
    if (!(f > 0.0)) fatal_error("Zero or negative real constant for radiation link element %d", e.element_number);
    // Fourth powers need absolute temperatures, so the offset is added to both ends first.
    const double Ta = T0 + heat.absolute_offset, Tb = T1 + heat.absolute_offset;
    // The diagonal entries are the derivatives of f T^4 at each end. The two cross derivatives, -4
    // f Tb^3 and -4 f Ta^3, differ unless the ends are equally hot, and a symmetric matrix has one
    // place for both; the entry is kept at 0.
    K[packed_index(0, 0, n)] = 4.0 * f * Ta * Ta * Ta;
    K[packed_index(0, 1, n)] = 0.0;
    K[packed_index(1, 1, n)] = 4.0 * f * Tb * Tb * Tb;
    if (e.temperatures_known) {
        // Tb^4 - Ta^4 in factors, so that the small difference is formed before the large
        // products. For 300 and 301 it is 1 * 601 * 180601 = 108541201, with no subtraction of two
        // numbers near 8e9.
        F[0] = f * (Tb - Ta) * (Tb + Ta) * (Ta * Ta + Tb * Tb);
        F[1] = -F[0];
    }
}

// Calls `point(dV, dims)` at every integration point of the element with the
// shape values and global derivatives set.
template <class P>
void for_each_point(P&& point) {
    ThermalElementState& e = g_element;
    const auto& g = gauss();
    // The run's order sets the points along the line directions. The tetrahedron keeps its 4
    // points and the triangles their 3 in either order, so a wedge has 3 * 2 = 6 points in a
    // first-order run and 9 in a second-order one.
    const int ng = gauss_count();
    const double* gp = g.gauss_points[ng - 1];
    const double* gw = g.gauss_weights[ng - 1];
    const double s3 = std::sqrt(3.0);
    switch (e.family) {
    case kFamTetra:
        for (int k = 0; k < 4; ++k) {
            // The shape call comes first because jacobian_3d and the caller's function both read
            // the values it leaves. The same order holds in each case below.
            elements::shape_tetra_gauss(k);
            point(jacobian_3d() * g.tetra_rule_weights[k] * std::sqrt(2.0) * 2.0 / 3.0, 3);
        }
        break;
    case kFamHexa:
        for (int i = 0; i < ng; ++i)
            for (int j = 0; j < ng; ++j)
                for (int k = 0; k < ng; ++k) {
                    elements::shape_hexa(gp[i], gp[j], gp[k]);
                    point(jacobian_3d() * gw[i] * gw[j] * gw[k], 3);
                }
        break;
    case kFamWedge:
        for (int i = 0; i < ng; ++i)
            for (int k = 0; k < 3; ++k) {
                elements::shape_wedge_gauss(gp[i], k);
                point(jacobian_3d() * gw[i] / s3, 3);
            }
        break;
    case kFamPlaneTri: {
        const double t = planar_thickness();
        for (int k = 0; k < 3; ++k) {
            elements::shape_tri_gauss(1, k);
            double r = 1.0;
            if (heat.model_kind == 1) {
                // An axisymmetric point is weighted by its radius. No factor 2 pi appears here or
                // in the face terms, so conduction, capacity and face loads all stand for one
                // radian and agree with each other.
                r = radius_at_point();
                if (!(r > 0.0)) fatal_error("Improper axisymmetric model");
            }
            point(jacobian_2d() * (t / s3) * r, 2);
        }
        break;
    }
    case kFamPlaneQuad: {
        const double t = planar_thickness();
        for (int i = 0; i < ng; ++i)
            for (int j = 0; j < ng; ++j) {
                elements::shape_quad(1, gp[i], gp[j]);
                double r = 1.0;
                if (heat.model_kind == 1) {
                    // Gauss points lie strictly inside the reference square, so a straight-sided
                    // element with an edge on the axis still has positive radii and is accepted.
                    r = radius_at_point();
                    // A radius at or below zero would give a zero or negative
                    // volume: the axis must not be crossed.
                    if (!(r > 0.0)) fatal_error("Improper axisymmetric model");
                }
                point(jacobian_2d() * gw[i] * gw[j] * t * r, 2);
            }
        break;
    }
    case kFamShellTri:
    case kFamShellQuad: {
        const double t = planar_thickness();
        double v[3];
        shell_unit_normal(v);
        // Half the thickness goes into v, and the factor 2.0 at the points below restores the
        // whole. For t = 0.2, v has length 0.1 and the volume is the area measure times 2 * 0.1.
        for (double& c : v) c *= t / 2.0;
        if (e.family == kFamShellTri) {
            for (int k = 0; k < 3; ++k) {
                elements::shape_tri_gauss(1, k);
                point(2.0 * jacobian_shell(v) / s3, 3);
            }
        } else {
            for (int i = 0; i < ng; ++i)
                for (int j = 0; j < ng; ++j) {
                    elements::shape_quad(1, gp[i], gp[j]);
                    point(2.0 * jacobian_shell(v) * gw[i] * gw[j], 3);
                }
        }
        break;
    }
    // Bars and links do not come here: heat_element_conduction deals with them before it calls
    // this function.
    default: fatal_error("Unsupported element type");
    }
}

}  // namespace

ThermalElementState& thermal_element() { return g_element; }

// Computes the matrix and load of the element in g_element. Apart from the links, terms are added
// to K and F, so the caller must pass both zeroed, with n(n + 1)/2 and n entries. After the first
// solution the load is a residual and the system gives a temperature change.
void heat_element_conduction(double* K, double* F) {
    ThermalElementState& e = g_element;
    const int n = e.unknown_count;
    if (e.family == kFamLink || e.family == kFamRadiationLink) {
        links(K, F);
        return;
    }
    // Room for the packed triangle of 20 unknowns, 20 * 21 / 2 = 210. It is cleared and used in
    // transient runs alone.
    double C[210];
    double total = 0.0;
    if (heat.transient) std::fill(C, C + n * (n + 1) / 2, 0.0);
    if (e.family == kFamBar) {
        const double A = real_constant();
        if (!(A > 0.0)) fatal_error("Zero or negative cross section area for element %d", e.element_number);
        const double dx = e.coords[1][0] - e.coords[0][0], dy = e.coords[1][1] - e.coords[0][1],
                     dz = e.coords[1][2] - e.coords[0][2];
        // Half the length maps the reference line from -1 to 1 onto the bar. The weights of a rule
        // add up to 2, so a bar of length 4 has half = 2 and a total volume of 2 * 2 * A = 4A.
        const double half = std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0;
        if (half == 0.0) degenerate();
        const int ng = gauss_count();
        for (int k = 0; k < ng; ++k) {
            elements::shape_line(gauss().gauss_points[ng - 1][k]);
            const double w = gauss().gauss_weights[ng - 1][k];
            const double dV = A * w * half;
            const double T = temperature_at_point();
            const double q = e.heat_generation * dV * temperature_curve_factor(e.heat_generation_curve, T);
            double kk[3];
            heat_conductivity(e.material_index, T, kk);
            for (int i = 0; i < n; ++i) g_derivs[i][0] = sv().dN[i][0] / half;
            // Heat flows along the bar, and its conductivity is the first of the three. The other
            // two entries are not read, because one dimension is passed below.
            const double kx[3] = {kk[0], 0.0, 0.0};
            add_conduction(K, F, q, dV, kx, 1);
            if (heat.transient) capacity_at_point(C, T, dV, total);
        }
    } else {
        for_each_point([&](double dV, int dims) {
            const double T = temperature_at_point();
            const double q = e.heat_generation * dV * temperature_curve_factor(e.heat_generation_curve, T);
            double k[3];
            heat_conductivity(e.material_index, T, k);
            add_conduction(K, F, q, dV, k, dims);
            if (heat.transient) capacity_at_point(C, T, dV, total);
        });
    }
    // This must stand before add_capacity. K holds conduction alone at this point; with C already
    // in it the residual would take C T off a second time, since add_capacity forms its own load
    // from the old temperatures less the iterate.
    if (e.temperatures_known) add_conduction_residual(K, F);
    if (heat.transient) add_capacity(K, F, C, total);
}

// Fills one row of gradient and flux per node position, or two rows for a bar. temperatures_known
// must be set: without it the conductivities would be taken at temperature 0, while the gradient
// would still use the stored temperatures.
void heat_element_gradient(double (*gradient)[3], double (*flux)[3]) {
    ThermalElementState& e = g_element;
    const int n = e.unknown_count;
    auto record = [&](int k, int dims) {
        const double T = temperature_at_point();
        double kk[3];
        heat_conductivity(e.material_index, T, kk);
        for (int d = 0; d < 3; ++d) {
            double g = 0.0;
            // Components beyond the element's dimensions are written as 0, because g_derivs may
            // hold another element's values there.
            if (d < dims)
                for (int i = 0; i < n; ++i) g += g_derivs[i][d] * e.temperatures[i];
            gradient[k][d] = g;
            flux[k][d] = -kk[d] * g;
        }
    };
    const auto& ref = elements_state().ref;
    switch (e.family) {
    case kFamTetra:
        for (int k = 0; k < e.node_count; ++k) {
            elements::shape_tetra_stress_point(k + 1);
            // Called for the derivatives it leaves in g_derivs; the determinant it returns has no
            // use here. The point numbers passed to the element library count from 1, hence k + 1.
            jacobian_3d();
            record(k, 3);
        }
        break;
    case kFamHexa:
        for (int k = 0; k < e.node_count; ++k) {
            const double* p = ref.hexa_ref_nodes[k + 1];
            elements::shape_hexa(p[0], p[1], p[2]);
            jacobian_3d();
            record(k, 3);
        }
        break;
    case kFamWedge:
        for (int k = 0; k < e.node_count; ++k) {
            const auto& p = ref.wedge_stress_points[k + 1];
            elements::shape_wedge_stress_point(p.zeta, p.tri_point);
            jacobian_3d();
            record(k, 3);
        }
        break;
    case kFamPlaneTri:
    case kFamPlaneQuad:
        for (int k = 0; k < e.node_count; ++k) {
            if (e.family == kFamPlaneTri)
                elements::shape_tri_stress_point(k + 1);
            else
                elements::shape_quad(1, ref.quad_ref_nodes[k + 1][0], ref.quad_ref_nodes[k + 1][1]);
            jacobian_2d();
            record(k, 2);
        }
        break;
    case kFamShellTri:
    case kFamShellQuad: {
        double v[3];
        // The unit normal is used as it is. The length of v does not affect the tangential
        // derivatives, so no thickness is read or required for recovery.
        shell_unit_normal(v);
        for (int k = 0; k < e.node_count; ++k) {
            if (e.family == kFamShellTri)
                elements::shape_tri_stress_point(k + 1);
            else
                elements::shape_quad(1, ref.quad_ref_nodes[k + 1][0], ref.quad_ref_nodes[k + 1][1]);
            jacobian_shell(v);
            record(k, 3);
        }
        break;
    }
    case kFamBar: {
        const double d[3] = {e.coords[1][0] - e.coords[0][0], e.coords[1][1] - e.coords[0][1],
                             e.coords[1][2] - e.coords[0][2]};
        const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (len2 == 0.0) degenerate();
        const double dT = e.temperatures[1] - e.temperatures[0];
        double kk[3];
        heat_conductivity(e.material_index, (e.temperatures[0] + e.temperatures[1]) / 2.0, kk);
        // The gradient along the bar: dT d / |d|^2.
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 3; ++c) {
                // For d = (3, 4, 0) and a difference of 50 the gradient is (6, 8, 0). Its size is
                // 10, which is 50 over the length 5.
                gradient[k][c] = dT * d[c] / len2;
                flux[k][c] = -kk[c] * gradient[k][c];
            }
        break;
    }
    // Links have no gradient, and their rows are left as the caller passed them.
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Face terms.

namespace {

struct FaceState {
    int corners = 0;       // face corners
    // Kept apart from the number of equations, since an edge can carry an unknown without having a
    // midside node, and the coordinates then cover the corners alone.
    int geometry = 0;      // positions summed for the face geometry
    int equations = 0;     // n_f
    int position[8] = {};  // element positions of the face equations (geometry order)
    double coords[8][3] = {};
    double temperatures[8] = {};
    double coefficient = 0.0;
    // A negative index means no curve, and the coefficient is used unscaled.
    int curve = -1;
    double ambient = 0.0;
};

enum class FaceShape { kTriangle, kQuad, kEdge };

double face_temperature(const FaceState& f) {
    double t = 0.0;
    for (int i = 0; i < f.equations; ++i) t += sv().N[i] * f.temperatures[i];
    return t;
}

// Calls point(W) at each integration point of the face with N set for its equations.
template <class P>
void for_each_face_point(const FaceState& f, FaceShape shape, bool shell_edge, P&& point) {
    const int ng = gauss_count();
    const double* gp = gauss().gauss_points[ng - 1];
    const double* gw = gauss().gauss_weights[ng - 1];
    // Turns the weight of a reference point into an area: the length of the cross product of the
    // two surface tangents. The length has no sign, so the order of the face's corners does not
    // matter.
    auto surface = [&](double w) {
        double t[2][3] = {};
        for (int a = 0; a < f.geometry; ++a)
            for (int i = 0; i < 2; ++i)
                for (int d = 0; d < 3; ++d) t[i][d] += sv().dN[a][i] * f.coords[a][d];
        const double c[3] = {t[0][1] * t[1][2] - t[0][2] * t[1][1], t[0][2] * t[1][0] - t[0][0] * t[1][2],
                             t[0][0] * t[1][1] - t[0][1] * t[1][0]};
        point(w * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    };
    switch (shape) {
    case FaceShape::kTriangle:
        for (int k = 0; k < 3; ++k) {
            elements::shape_tri_gauss(1, k);
            // Three equal weights of 1/sqrt(3), the same rule as for the triangles of the element
            // interiors.
            surface(1.0 / std::sqrt(3.0));
        }
        break;
    case FaceShape::kQuad:
        for (int i = 0; i < ng; ++i)
            for (int j = 0; j < ng; ++j) {
                elements::shape_quad(1, gp[i], gp[j]);
                surface(gw[i] * gw[j]);
            }
        break;
    case FaceShape::kEdge: {
        double thickness = 1.0;
        // An edge face becomes an area through the thickness. Shell edges and planar models of
        // kind 0 take it from the real constant, and other kinds use 1. Axisymmetric edges take
        // the radius in its place.
        if (shell_edge || heat.model_kind == 0) {
            thickness = real_constant();
            if (!(thickness > 0.0)) fatal_error("Zero or negative thickness for element %d", g_element.element_number);
        }
        for (int i = 0; i < ng; ++i) {
            elements::shape_line(gp[i]);
            double t[3] = {};
            for (int a = 0; a < f.geometry; ++a)
                for (int d = 0; d < 3; ++d) t[d] += sv().dN[a][0] * f.coords[a][d];
            double w = gw[i] * std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            if (!shell_edge && heat.model_kind == 1) {
                double r = 0.0;
                for (int a = 0; a < f.geometry; ++a) r += sv().N[a] * f.coords[a][0];
                // An edge on the axis (radius 0) has no area and receives
                // nothing; one across the axis belongs to an improper model.
                if (r < 0.0) fatal_error("Improper axisymmetric model");
                w *= r;
            } else {
                w *= thickness;
            }
            point(w);
        }
        break;
    }
    }
}

// Both a and b already include the point's weight: a is the load and b the matrix coefficient.
void add_consistent(const FaceState& f, double* K, double* F, double a, double b) {
    const int n = f.equations;
    for (int i = 0; i < n; ++i) {
        F[i] += a * sv().N[i];
        for (int j = i; j < n; ++j) K[packed_index(i, j, n)] += b * sv().N[i] * sv().N[j];
    }
}

// Corner terms of one point. The diagonal is unfinished until lump_diagonal has scaled it to the
// total collected here, once, after the last point. The loads need no scaling.
void add_lumped(const FaceState& f, double* K, double* F, double a, double b, double& total) {
    const int n = f.equations;
    total += b;
    for (int i = 0; i < f.corners; ++i) {
        F[i] += a * sv().N[i];
        K[packed_index(i, i, n)] += b * sv().N[i] * sv().N[i];
    }
}

void lump_diagonal(const FaceState& f, double* K, double total) {
    const int n = f.equations;
    double s = 0.0;
    for (int i = 0; i < f.corners; ++i) s += K[packed_index(i, i, n)];
    // Keeps the face's whole coefficient on the diagonal: three corner sums of 0.5 with a total of
    // 3 give a scale of 2 and entries of 1 each. A zero sum leaves zeros and avoids the division.
    const double scale = s != 0.0 ? total / s : 0.0;
    for (int i = 0; i < f.corners; ++i) K[packed_index(i, i, n)] *= scale;
}

// Adds the film terms' row sums over the face's corner unknowns (a uniform
// field has no hierarchical part) to the rows' hold.
void record_film_hold(const FaceState& f, const double* K, const std::int32_t* equations) {
    HeatRunState& h = heat;
    const int n = f.equations;
    for (int i = 0; i < n; ++i) {
        // Rows with a negative equation number or outside film_hold are passed over, so an empty
        // film_hold switches the record off.
        const std::int32_t row = equations[f.position[i]];
        if (row < 0 || row >= static_cast<std::int32_t>(h.film_hold.size())) continue;
        double s = 0.0;
        // Only the upper triangle is stored, so entries left of the diagonal are read from their
        // mirrored place. A row with corner entries 2 and 1 adds 3 to its hold.
        for (int j = 0; j < f.corners; ++j) s += K[i <= j ? packed_index(i, j, n) : packed_index(j, i, n)];
        h.film_hold[static_cast<std::size_t>(row)] += s;
    }
}

// A word beyond the end of the record reads as 0, so a short record means no flags and no load.
// The bytes are copied because the vector gives no promise of alignment as an integer.
std::int32_t word_i32(const std::vector<std::uint8_t>& r, int w) {
    std::int32_t v = 0;
    if (static_cast<std::size_t>(4 * w + 4) <= r.size()) std::memcpy(&v, &r[4 * static_cast<std::size_t>(w)], 4);
    return v;
}
float word_f32(const std::vector<std::uint8_t>& r, int w) {
    float v = 0.0f;
    if (static_cast<std::size_t>(4 * w + 4) <= r.size()) std::memcpy(&v, &r[4 * static_cast<std::size_t>(w)], 4);
    // Infinities and values that are not numbers are refused as damage to the table before they
    // can reach the matrix.
    if (!std::isfinite(v)) frame::db_error_format(frame::db_state.tables[frame::kTabPsr]);
    return v;
}

}  // namespace

// Adds the loaded faces of one element to the global system: kind 0 is heat flux, 1 convection and
// 2 radiation. K and F are work space, cleared, filled and scattered face by face. The element
// must already be in g_element, with equations listing its equation numbers by position.
void heat_face_loads(int kind, const std::uint32_t* record, const std::vector<std::uint8_t>& epr,
                     const std::int32_t* equations, double* K, double* F) {
    ThermalElementState& e = g_element;
    HeatRunState& h = heat;
    static const int kFlagsWord[3] = {62, 36, 31};
    std::int32_t flags = word_i32(epr, kFlagsWord[kind]);
    if (flags == 0) return;
    if (e.family >= kFamBar) fatal_error("Wrong combination of boundary condition and element type");
    const frame::ElementKindEntry& fam = heat_family(e.family);
    const int nc = fam.corners;
    const bool geometry_edges = heat_elem_second(record) && h.order > 1;
    const bool edge_unknowns = heat_elem_edge_unknowns(record) > 0;
    // Each decimal digit of the flags is one face, the lowest digit first. Flags 101 load faces 0
    // and 2, and the loop ends once the remaining digits are zero.
    for (int f = 0; f < fam.faces && flags != 0; ++f, flags /= 10) {
        if (kind == 2) {
            h.iterate = 1;
            h.nonlinear = 1;
        }
        if (flags % 10 == 0) continue;
        // Convection and radiation tie the body to an ambient temperature. A prescribed flux does
        // not, so it leaves this mark alone.
        if (kind != 0) h.boundary_condition = 1;
        const frame::FaceRecord& fr = fam.face[f];
        FaceState fs;
        fs.corners = fr.corner_count;
        fs.geometry = fr.corner_count + (geometry_edges ? fr.midside_count : 0);
        fs.equations = fr.corner_count + (edge_unknowns ? fr.midside_count : 0);
        for (int i = 0; i < fr.corner_count; ++i) fs.position[i] = fr.corner[i];
        // Edge positions follow the element's corners: on a hexahedron with 8 corners, edge 3 is
        // position 11. The whole list is filled, and the two counts above decide how much of it is
        // used.
        for (int i = 0; i < fr.midside_count; ++i) fs.position[fr.corner_count + i] = nc + fr.edge[i];
        for (int i = 0; i < fs.geometry; ++i)
            for (int d = 0; d < 3; ++d) fs.coords[i][d] = e.coords[fs.position[i]][d];
        for (int i = 0; i < fs.equations; ++i) fs.temperatures[i] = e.temperatures[fs.position[i]];
        const double tf = h.transient ? 1.0 : 0.0;
        auto time_factor = [&](int word) {
            // Time curves act in transient runs. A steady run takes the stored values with factor
            // 1.
            return tf ? time_curve_factor(frame::time_curve_index(word_i32(epr, word)), h.time) : 1.0;
        };
        if (kind == 1) {
            frame::check_element_load_value(word_f32(epr, 37 + f), e.element_number);
            fs.coefficient = word_f32(epr, 37 + f) * time_factor(69 + f);
            fs.ambient = word_f32(epr, 43 + f) * time_factor(75 + f);
            fs.curve = frame::temperature_curve_index(word_i32(epr, 89 + f));
        } else if (kind == 2) {
            frame::check_element_load_value(word_f32(epr, 13 + f), e.element_number);
            frame::check_element_load_value(word_f32(epr, 25 + f), e.element_number);
            fs.coefficient = static_cast<double>(word_f32(epr, 13 + f)) * word_f32(epr, 25 + f);
            fs.ambient = word_f32(epr, 1 + f) * time_factor(7 + f);
            fs.curve = frame::temperature_curve_index(word_i32(epr, 19 + f));
        } else {
            frame::check_element_load_value(word_f32(epr, 63 + f), e.element_number);
            fs.coefficient = word_f32(epr, 63 + f) * time_factor(81 + f);
            fs.curve = frame::temperature_curve_index(word_i32(epr, 51 + f));
        }
        const int n = fs.equations;
        std::fill(F, F + n, 0.0);
        std::fill(K, K + n * (n + 1) / 2, 0.0);
        // Also reached when a time curve gives 0 at this moment. The face then adds nothing and
        // its integration is skipped.
        if (fs.coefficient == 0.0) continue;

        FaceShape shape = FaceShape::kEdge;
        bool shell_edge = false;
        switch (e.family) {
        case kFamTetra: shape = FaceShape::kTriangle; break;
        case kFamHexa: shape = FaceShape::kQuad; break;
        case kFamWedge: shape = f < 4 ? FaceShape::kQuad : FaceShape::kTriangle; break;
        case kFamPlaneTri:
        case kFamPlaneQuad: shape = FaceShape::kEdge; break;
        case kFamShellTri:
            shape = f < 4 ? FaceShape::kEdge : FaceShape::kTriangle;
            shell_edge = f < 4;
            break;
        default:
            shape = f < 4 ? FaceShape::kEdge : FaceShape::kQuad;
            // Numbers below 4 are the shell's edges, integrated as lines with the thickness.
            // Higher numbers are its surfaces, integrated as areas without it.
            shell_edge = f < 4;
            break;
        }
        double total = 0.0;
        const bool lumped = lumped_formulation();
        // A flux enters the load alone and has no matrix term, so this branch scatters F itself
        // and goes on to the next face. The curve is read at the surface temperature of each
        // point.
        if (kind == 0) {
            for_each_face_point(fs, shape, shell_edge, [&](double W) {
                const double c = fs.curve >= 0 ? temperature_curve_factor(fs.curve, face_temperature(fs)) : 1.0;
                for (int i = 0; i < n; ++i) F[i] += W * fs.coefficient * c * sv().N[i];
            });
            for (int i = 0; i < n; ++i) frame::check_element_load_value(F[i], e.element_number);
            for (int i = 0; i < n; ++i) heat_scatter_vector(F[i], equations[fs.position[i]]);
            continue;
        }
        if (kind == 1) {
            for_each_face_point(fs, shape, shell_edge, [&](double W) {
                // The film coefficient is taken at the mean of ambient and surface temperature: 20
                // and 80 read the curve at 50.
                const double c =
                    fs.curve >= 0 ? temperature_curve_factor(fs.curve, (fs.ambient + face_temperature(fs)) / 2.0) : 1.0;
                const double k = W * fs.coefficient * c;
                h.film_total += k;
                if (lumped)
                    add_lumped(fs, K, F, k * fs.ambient, k, total);
                else
                    add_consistent(fs, K, F, k * fs.ambient, k);
            });
            if (lumped) lump_diagonal(fs, K, total);
            record_film_hold(fs, K, equations);
            // The load so far is k times the ambient; taking off K T leaves k (ambient - T). It
            // follows the lumping so that the residual is formed with the same matrix that is
            // assembled.
            if (e.temperatures_known) packed_multiply_add(K, fs.temperatures, F, n, -1.0);
        } else {
            const double s = h.stefan_boltzmann * fs.coefficient;
            const double A = h.absolute_offset;
            const double Ta = A + fs.ambient, Ta4 = Ta * Ta * Ta * Ta;
            h.radiation_ambient_top = std::max(h.radiation_ambient_top, static_cast<double>(fs.ambient));
            for_each_face_point(fs, shape, shell_edge, [&](double W) {
                const double T = face_temperature(fs);
                const double c = temperature_curve_factor(fs.curve, T);
                // An iterate can fall below absolute zero on the way to the solution. Cut off at
                // 0, its cube cannot turn the matrix term negative.
                const double Ts = std::max(A + T, 0.0);
                const double k = W * s * c;
                h.radiation_total += k;
                // The first iteration uses the secant: times (Ta - Ts) it gives exactly k (Ta^4 -
                // Ts^4). Later ones use the tangent 4 k Ts^3. From a start at absolute zero the
                // tangent would be 0, while the secant is k Ta^3. At Ts = Ta both are 4 k Ta^3.
                const double coef = h.iteration <= 1 ? k * (Ts + Ta) * (Ts * Ts + Ta * Ta) : 4.0 * k * Ts * Ts * Ts;
                // Already the net heat at the current surface temperature, so no K T is taken off
                // afterwards as it is for convection.
                const double load = k * (Ta4 - Ts * Ts * Ts * Ts);
                if (lumped)
                    add_lumped(fs, K, F, load, coef, total);
                else
                    add_consistent(fs, K, F, load, coef);
            });
            if (lumped) lump_diagonal(fs, K, total);
        }
        // Each pair of equations is handed over once, from the upper triangle. Edge equations are
        // included and stay zero under lumping.
        for (int i = 0; i < n; ++i) {
            heat_scatter_vector(F[i], equations[fs.position[i]]);
            for (int j = i; j < n; ++j)
                heat_scatter_matrix(K[packed_index(i, j, n)], equations[fs.position[i]], equations[fs.position[j]]);
        }
    }
}

}  // namespace heatsolve
