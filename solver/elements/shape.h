// Shape functions of the element library: corner functions and hierarchical
// edge functions of every reference geometry with their reference derivatives,
// and the local-plane kernels of the flat shells (triangle geometry, discrete
// Kirchhoff bending rows, membrane drilling columns, quadrilateral drilling).
// All routines write the process-wide ShapeValues of elements_state().
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

// Computes ElementConstants (square roots at run time, edge_mode_scale).
void elem_init_constants();

// Midside value <-> hierarchical amplitude of the edge (a, b), with the exact
// edge_mode_scale.
double midside_to_amplitude(double vm, double va, double vb);
double amplitude_to_midside(double amp, double va, double vb);

// Line s in [-1, 1]: N[0..2], dN[0..2][0].
void shape_line(double s);
// Quadrilateral: N[0..7]; with `derivs` non-zero also dN[0..7][0..1].
void shape_quad(int derivs, double xi, double eta);
// Hexahedron: N[0..7], dN[0..7]; N[8..19], dN[8..19] when the model's element
// order is 2 or more.
void shape_hexa(double xi, double eta, double zeta);
// Triangle (equilateral of side 2, corners (-1,0), (1,0), (0,sqrt 3)).
// Rule point k (0..2): L_k = 2/3, the others 1/6.
void shape_tri_gauss(int derivs, int k);
// Stress point k: 0 centroid, 1-3 corners, 4-6 midpoints of (0,1), (0,2), (1,2).
void shape_tri_stress_point(int k);
// Tetrahedron (regular of edge 2). Rule point k (0..3): L_k = 0.5854102, others 0.1381966.
void shape_tetra_gauss(int k);
// Evaluation point k: 0 centroid, 1-4 corners, 5-10 midpoints in edge order.
void shape_tetra_stress_point(int k);
// Wedge: triangle point k of the rule or stress-point set times zeta.
void shape_wedge_gauss(double zeta, int k);
void shape_wedge_stress_point(double zeta, int k);
// Barycentric coordinates of an arbitrary point: N[0..2] or N[0..3].
void tri_barycentric_at(double x, double y);
void tetra_barycentric_at(double x, double y, double z);

// Shell triangle: local geometry from three local corner triples (z ignored);
// returns twice the signed area; zero area is "Degenerate element %d".
double tri_local_geometry(const double (*corners)[3]);
void dkt_edge_coefficients();
// Membrane columns 0..8 (rows eps_x, eps_y, gamma_xy times 2A): the
// constant-strain columns of each corner (u, v), drilling columns cleared.
void shelltri_membrane_terms();
void shelltri_membrane_columns();
// Drilling columns 2, 5, 8 at rule point k (0..2) or stress point k (0..6);
// N[0..2] = the point's barycentric coordinates.
void shape_shelltri_membrane_gauss(int k);
void shape_shelltri_membrane_stress_point(int k);
// Bending columns 0..8 (curvature rows times 2A) of the discrete Kirchhoff
// triangle at rule point k (0..2) or stress point k (0..6).
void shape_dkt_gauss(int k);
void shape_dkt_stress_point(int k);
// Quadrilateral shell: side differences of the four local corners (z ignored).
void shellquad_edge_vectors(const double (*corners)[3]);
// Bilinear N[0..3], dN[0..3]; drilling derivatives in dN[4..7] (u) and dN[8..11] (v).
void shape_shellquad(double xi, double eta);

// Determinant of a 3x3 matrix.
inline double det3(const double J[3][3]) {
    return J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) - J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
           J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
}

// Inverse of a 3x3 matrix by cofactors, given its non-zero determinant.
inline void invert3(const double J[3][3], double det, double inv[3][3]) {
    inv[0][0] = (J[1][1] * J[2][2] - J[1][2] * J[2][1]) / det;
    inv[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
    inv[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
    inv[1][0] = (J[1][2] * J[2][0] - J[1][0] * J[2][2]) / det;
    inv[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
    inv[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
    inv[2][0] = (J[1][0] * J[2][1] - J[1][1] * J[2][0]) / det;
    inv[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
    inv[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
}

}  // namespace elements
