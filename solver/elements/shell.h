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
// Lumped-mass mode: a triangle (a, b, c) of density rho and thickness t puts
// factor x rho A t / 3 on each of the element corners ia, ib, ic (unless
// `translational` is false) and factor x that mass x t^2 / 12 as rotary
// inertia about the triangle's two in-plane axes (global axes).
void shell_lump_triangle(const double* a, const double* b, const double* c, double rho, double t, double factor, int ia,
                         int ib, int ic, bool translational = true);

void elem_shelltri_stress(double* strain_top, double* strain_bottom, double (*stress_top)[6],
                          double (*stress_bottom)[6], const double* disp, double* forces);
void elem_shellquad_stress(double* strain_top, double* strain_bottom, double (*stress_top)[6],
                           double (*stress_bottom)[6], const double* disp, double* forces);

}  // namespace elements
