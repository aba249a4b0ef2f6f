// Kind routines of the line and point elements on the current ElementState:
// three-dimensional beam, truss, one-node spring and one-node mass (stiffness
// and loads), and the recovery of beam and truss end forces and stresses.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

void elem_beam_stiffness(ElementMatrix* m, ElementLoadVector* f);
void elem_truss_stiffness(ElementMatrix* m, ElementLoadVector* f);
// Write the assembly's current ElementMatrix / ElementLoadVector directly.
void elem_spring_stiffness();
void elem_mass_load();
// Lumped body loads (gravity, rotation) of the current beam, truss or mass as
// the assembly adds them, whether or not the element is in nodal-force mode;
// the beam and truss need their material and section fetched. Nothing when
// the case has no body load.
void elem_beam_body_loads(ElementLoadVector* f);
void elem_truss_body_loads(ElementLoadVector* f);
void elem_mass_body_loads(ElementLoadVector* f);

// Recovery. `out` is the element's stress record (single precision words as
// the stress file lays them out; words the writer owns are left alone).
// Beam: disp holds six doubles per node (global); forces receives the
// element's nodal forces, six per node, global. Truss: three per node.
void elem_beam_stress(float* out, const double* disp, double* forces);
void elem_truss_stress(float* out, const double* disp, double* forces);

// v = R v (global to local) for count 3-vectors in place.
void rotate_node_vectors(int count, double* v, const double* r);
// v = R^T v (local to global) for 2 x count 3-vectors in place.
void rotate_node_vectors_back(int count, double* v, const double* r);

}  // namespace elements
