// Consistent nodal loads of one loaded face: pressure on solid faces, edge
// pressure on plane elements, surface and edge loads on shells and member
// loads on beams, plus the inward direction of a "normal to the face" load.
// Inputs come from the face work area of the current ElementState.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

// Member load of the current beam, kept for its stress recovery: the sum over
// all loaded faces of the element (the stress side clears it before it
// applies the element's surface-load record). Local axes.
struct BeamMemberLoad {
    int present = 0;
    double moment_z0 = 0.0;              // end-0 fixed-end moment about local z
    double moment_y0 = 0.0;              // end-0 fixed-end moment about local y
    double force0[3] = {0.0, 0.0, 0.0};  // end-0 force
};

// Process-wide state of the structural element routines (worker thread only).
struct StructuralState {
    BeamMemberLoad beam_member_load;
    // Work areas of the shells' nodal-force recovery (stiffness and loads of
    // the element being recovered).
    ElementMatrix force_matrix;
    ElementLoadVector force_loads;
};
inline StructuralState& structural_state() {
    static StructuralState state;
    return state;
}

// Area factor |t1 x t2| at the current point from the face coordinates and
// the natural derivatives in ShapeValues; zero is "Degenerate element %d".
double face_jacobian();
// Length factor |sum x_k dN_k/ds| of an edge; zero is "Degenerate element %d".
double edge_jacobian();
// Half the length of (x1 - x0) x (x2 - x1).
double tri_face_area(const double (*x)[3]);
// Normalises the edge vector e in place; R gets rows e, n x e, n with n the
// unit normal ((x2 - x0) x (x3 - x1)) of the current element's four corners.
void shellquad_edge_frame(double* e, double* r);

// Unit direction of a positive "normal to the face" load on face `face`
// (counted from 0) of the current element: it always pushes INTO the element.
// Solids: against the outward face normal (oriented by the element centroid);
// plane elements and shell rims: in the element's plane, normal to the edge,
// towards the element; shell surfaces: against the face's own winding normal
// (face 5 of the database, corners in element order, is pushed along -n).
// Two-node elements get (1, 0, 0); their face number sets the direction.
void face_pressure_normal(int face, double* d);

// Face loads; d is the load direction already multiplied by the face value.
// Continuum kinds add one 3-vector per face node; shells and beams add two
// per face node (force at 2i, moment at 2i + 1).
void elem_tetra_pressure_load(ElementLoadVector* f, const double* d);
void elem_hexa_pressure_load(ElementLoadVector* f, const double* d);
void elem_wedge_pressure_load(int face, ElementLoadVector* f, const double* d);
void elem_plane_edge_load(ElementLoadVector* f, const double* d);
void elem_shelltri_pressure_load(int face, ElementLoadVector* f, const double* d);
void elem_shellquad_pressure_load(int face, ElementLoadVector* f, const double* d);
// normal != 0: the face digit was 4 and d = (p, 0, 0); faces 0-3 load local
// -y, +z, +y, -z. Adds the fixed-end terms to BeamMemberLoad as well.
void elem_beam_distributed_load(int face, ElementLoadVector* f, const double* d, int normal);

}  // namespace elements
