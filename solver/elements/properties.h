// Element properties and local frames: the material of the current element at
// its temperature, elastic constants of solids, plane elements and plates, beam
// sections and end releases, real constants, local frames of shells, beams and
// trusses, and the body loads of gravity and rotation. Results go to the
// process-wide ElementMaterial and BeamSection or to the caller's arrays.
#pragma once

#include "solver/elements/element_state.h"
#include "solver/frame/kernels.h"

namespace elements {

// Fills ElementMaterial for the element's material set at temperature T:
// E, nu (isotropy checked), thermal expansion when thermal loads are on,
// density when gravity or rotation loads are on.
void material_fetch(double T);
// Frequency-analysis variant: E and nu as above, no thermal expansion, the
// density always; a density <= 0 is fatal except for beams and trusses.
void material_fetch_density(double T);
// The triplet's value, times its temperature curve at T when it has one.
double material_value_at_temperature(const frame::MaterialTriplet& triplet, double T);

// Value k of real-constant set `set` (0-based), 0 when k is not below its count.
double real_constant_value(int set, int k);
// Writes value k and returns 1, or writes 0 and returns 0 when k is beyond the set.
int real_constant_lookup(double* out, int set, int k);

// Isotropic constants from ElementMaterial: G, c1 = lambda + 2G, c2 = lambda.
void elastic_constants_3d(double& G, double& c1, double& c2);
// Plane stress: t = real constant 0, c1 = E/(1-nu^2), c2 = nu c1. Other planar
// kinds: c1, c2 as in three dimensions and t untouched.
void elastic_constants_plane(double& G, double& c1, double& c2, double& t);
// Plate: t = real constant 0; G, c1 = E/(1-nu^2), c2 = nu c1; Db = t^3/12 (G, c1, c2).
void elastic_constants_plate(double& Db1, double& Db2, double& Db3, double& G, double& c1, double& c2, double& t);

// Fills BeamSection from the element's real constants and ElementMaterial.
void beam_section_properties(double L);
// Frame (rows local x, y, z) of a beam; returns its length.
double beam_local_axes(const double (*coords)[3], double* R);
// Frame of a two-node element (only the first row is used); returns its length.
double truss_local_axis(const double (*coords)[3], double* R);
// Frame and local corners of a triangle: (0,0,0), R e1, R e1 + R e2.
void shelltri_local_frame(const double (*coords)[3], double (*local)[3], double* R);
// Frame, local corners about the centre and warp flag (set to 1 when a node
// lies off the mean plane by more than 1e-4 of the shorter mid-line; the
// caller clears it) of a quadrilateral. Corners on one line have no frame:
// "Degenerate element %d".
void shellquad_local_frame(int* warped, const double (*coords)[3], double (*local)[3], double* R);

// Condenses the released end freedoms out of the beam's local stiffness held
// as three 6x6 blocks: k[0] end 0-end 0, k[1] end 0-end 1, k[2] end 1-end 1.
void beam_end_releases(double (*k)[36]);

// Acceleration of the current point in the load case (rotation terms, minus
// gravity). The point is the mean of the element nodes for at most two nodes,
// else sum N_i x_i over the nodes with coordinates (current ShapeValues).
frame::Vec3 body_acceleration();
// Subtract s N_j a (shape) or s a (lumped) from the load of every element node
// j; the _rot forms use the doubled layout (node j at entry 2j).
void body_load_shape(ElementLoadVector* loads, double s);
void body_load_shape_rot(ElementLoadVector* loads, double s);
void body_load_lumped(ElementLoadVector* loads, double s);
void body_load_lumped_rot(ElementLoadVector* loads, double s);
// The shell triangle: a at the mean of its three corners, s a from entry 2j.
void body_load_shelltri(ElementLoadVector* loads, double s);

}  // namespace elements
