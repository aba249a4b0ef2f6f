// Plane-stress, plane-strain and axisymmetric triangles and quadrilaterals
// (x radial, y axial, z hoop for axisymmetric models; per radian): the 2-D
// Jacobian, point contributions and the kind routines for the current element.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

// 2-D Jacobian of the current point; fills the plane StrainMatrix entries and
// the capture target in gradient capture; returns |det J|.
double jacobian_2d();
// Radius at the current point: sum over the geometry nodes of N_k x_k.
double point_radius();

void plane_add_btdb(ElementMatrix* k, double c1, double c2, double c3);
void axisym_add_btdb(ElementMatrix* k, double c1, double c2, double c3, double r);
void plane_thermal_load(ElementLoadVector* f, double c2, double c3);
void axisym_thermal_load(ElementLoadVector* f, double c2, double c3, double r);

// Planar constants of the current model kind: c1 = G, c2, c3, thickness t.
void plane_constants(double& c1, double& c2, double& c3, double& t);

void elem_planetri_stiffness(ElementMatrix* k, ElementLoadVector* f);
void elem_planequad_stiffness(ElementMatrix* k, ElementLoadVector* f);

}  // namespace elements
