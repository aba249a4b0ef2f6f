// Solid elements (tetrahedron, hexahedron, wedge) with hierarchical edge
// unknowns in second-order runs: the 3-D Jacobian shared by the continuum
// routines, the point contributions B^T D B and thermal loads, and the kind
// routines that fill ElementMatrix and ElementLoadVector for the current element.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

// Jacobian of the current point from the geometry nodes (midside entries as
// amplitudes); writes the global derivatives of the unknown nodes into the
// StrainMatrix and, in gradient capture, into the capture target. Returns
// |det J|; a zero determinant is "Degenerate element %d".
double jacobian_3d();
// Frequency variant: keeps the full-geometry |det J| in `mass_det` and forms
// the derivatives from the corner geometry, whose |det J| it returns.
double jacobian_3d_freq(double* mass_det);

// Adds the point's B^T D B (constants already times the point weight) to every
// block (i, j >= i) of the n unknown nodes.
void solid_add_btdb(ElementMatrix* k, double wG, double wc1, double wc2);
// Adds the point's thermal load B^T D e_th (constants times the weight).
void solid_thermal_load(ElementLoadVector* f, double wc1, double wc2);

// Kind routines: stiffness of the current element into k, body and thermal
// load terms into f (none in nodal-force or lumped-mass mode), element volume.
void elem_tetra_stiffness(ElementMatrix* k, ElementLoadVector* f);
void elem_hexa_stiffness(ElementMatrix* k, ElementLoadVector* f);
void elem_wedge_stiffness(ElementMatrix* k, ElementLoadVector* f);

// Lumped mass helpers (lumped-mass mode): corner i gets N_i^2 m_p at the
// current point; the corner values are scaled to add up to the element mass.
void mass_lump_accumulate(double m_p);
void mass_lump_scale(double M);

// Temperature at the current point: sum over the unknown nodes of N_k T_k.
double point_temperature();

}  // namespace elements
