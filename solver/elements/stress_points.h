// Stress recovery of the solid and planar kinds at their stress points (the
// centroid, then every node), the energy measure s . C^-1 s, Gauss-to-node
// extrapolation, nodal forces K u - F, and gradient capture for the assembly.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

// Kind stress routines. strain: one packed tensor at the centroid; stress:
// one packed tensor per stress point 0..g; u: displacements per unknown node
// (edge entries as amplitudes); forces: per unknown node, written only in
// nodal-force mode. In gradient capture all four are null.
void elem_tetra_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]);
void elem_hexa_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]);
void elem_wedge_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]);
void elem_planetri_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]);
void elem_planequad_stress(double* strain, double (*stress)[6], const double (*u)[3], double (*forces)[3]);

// One point from the current ShapeValues and StrainMatrix. The strain is
// written when `strain` is non-null.
void solid_stress_at_point(double* strain, double* stress, const double (*u)[3], double G, double c1, double c2);
void plane_stress_at_point(double* strain, double* stress, const double (*u)[3], double G, double c2, double c3);
void axisym_stress_at_point(double* strain, double* stress, const double (*u)[3], double G, double c2, double c3);

// Gradient capture for the assembly: runs the stress routine with no outputs
// so that the Jacobian routines store the global gradients of all functions
// at every node into the element's gradient buffer; with gauss_slots > 0 (a
// second-order run) they go to a temporary of gauss_slots x n entries first,
// which the stress routine extrapolates to the nodes.
void capture_node_gradients(void (*stress)(double*, double (*)[6], const double (*)[3], double (*)[3]),
                            int gauss_slots);

// s . C^-1 s (twice the strain-energy density) with the element's material.
// The planar measure uses the 3-D form with the hoop stress for axisymmetric
// models, the plane-strain form for plane strain and the plane-stress form else.
double solid_energy_density(const double* s);
double plane_energy_density(const double* s);

// Gauss-point values (slot k at in[k * width]) to table entries first..last.
void extrapolate_tetra(double* out, const double* in, int last, int width, int first);
void extrapolate_hexa(double* out, const double* in, int last, int width, int first);
void extrapolate_tri(double* out, const double* in, int last, int width, int first);
void extrapolate_quad(double* out, const double* in, int last, int width, int first);

// forces[i] += sum over j < n of K_ij u_j for the rows i < nodal_force_count.
void element_nodal_forces(const ElementMatrix* k, const double (*u)[3], double (*forces)[3]);

}  // namespace elements
