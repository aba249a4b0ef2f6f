// The shell triangle and quadrilateral element routines: stiffness with
// thermal and body loads into the assembly's doubled 3x3 layout, and stress
// recovery on the top and bottom surfaces. They work on the current ElementState.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

void elem_shelltri_stiffness(ElementMatrix* m, ElementLoadVector* f);
void elem_shellquad_stiffness(ElementMatrix* m, ElementLoadVector* f);

// Stresses of the top and bottom surfaces at the centroid and the corners
// (g + 1 packed tensors each, global axes), surface strains at the centroid
// (element frame) and the energy measure (into ElementState). disp: six
// doubles per node, global. When ElementState asks for nodal forces,
// `forces` (six per node, global) receives K u minus the element's loads.
void elem_shelltri_stress(double* strain_top, double* strain_bottom, double (*stress_top)[6],
                          double (*stress_bottom)[6], const double* disp, double* forces);
void elem_shellquad_stress(double* strain_top, double* strain_bottom, double (*stress_top)[6],
                           double (*stress_bottom)[6], const double* disp, double* forces);

}  // namespace elements
