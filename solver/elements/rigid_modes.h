// Rigid-body modes of the model and the support check: the six rigid motions
// (translations t, rotations w about the origin) are tracked as an orthonormal
// basis of the constraints that supports put on them; a motion left free and
// no spring in the model refuses the load case.
#pragma once

#include <cstdint>

namespace elements {

// Process-wide tracker: up to six orthonormal constraint rows (t part, w part)
// and the number of rigid-body modes still free (6 minus the rows).
struct RigidModeBasis {
    double row[6][6] = {};
    int rows = 0;
    int rigid_mode_count = 6;
};
extern RigidModeBasis rigid_modes;

// Resets the tracker for the model kind of the loaded model (plane kinds fix
// the out-of-plane motions, solid models a rotation about a line of nodes).
void rigid_modes_init();
// Same with the model kind, node count and coordinates given (for callers and
// tests that have no loaded model).
void rigid_modes_init_kind(int model_kind, int node_count, const float* coords);
// Constraints of one support: mask bits 0-2 translations along the rows of R,
// bits 3-5 rotations about them; R (row-major 3x3) null = global axes, point
// null = origin.
void rigid_modes_constrain(unsigned mask, const double* R, const float* point);
// A grounded spring (the current element) holds its node along its axis (and
// about it, with a rotational stiffness) like a support in that direction.
void rigid_modes_spring();
// Solid models whose nodes all lie on one line: the rotation about it is fixed.
void rigid_modes_collinear(int node_count, const float* coords);
// Fatal "Not enough boundary conditions" when a mode is left and the model has
// no spring element.
void check_enough_supports();

}  // namespace elements
