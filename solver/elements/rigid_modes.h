// Rigid-body modes of the model and the support check: the six rigid motions
// are tracked as an orthonormal basis of the constraints that supports put on
// them; a motion left free and no spring in the model refuses the load case.
// A rigid motion is u(p) = t + w x (p - c) / s with c the centre and s the
// size (the diagonal) of the box around the model's nodes: t and w are both
// displacements, so that the constraints of a model are the same numbers in
// any unit of length and at any size.
#pragma once

#include <cstdint>
#include <vector>

namespace elements {

// Process-wide tracker: up to six orthonormal constraint rows (t part, w part)
// and the number of rigid-body modes still free (6 minus the rows); the
// centre c and size s that the rows measure rotations with.
struct RigidModeBasis {
    double row[6][6] = {};
    int rows = 0;
    int rigid_mode_count = 6;
    double centre[3] = {0, 0, 0};
    double size = 1.0;
};
extern RigidModeBasis rigid_modes;

// One support as the tracker was given it, with the unknown row it holds (a
// grounded spring: its node's row), so that a caller can track the bodies of
// a model that do not touch one by one.
struct TrackedSupport {
    std::int32_t row = 0;
    unsigned mask = 0;
    bool turned = false;
    double R[9] = {};
    float point[3] = {};
    bool has_point = false;
};
// The supports of the last assembly, kept only while `keep_tracked_supports`
// is set (freqsolve sets it; statics keeps none).
extern bool keep_tracked_supports;
extern std::vector<TrackedSupport> tracked_supports;

// The tracker's steps on a tracker of the caller's (one body of a model).
void rigid_modes_init_kind(RigidModeBasis& b, int model_kind, int node_count, const float* coords);
void rigid_modes_constrain(RigidModeBasis& b, unsigned mask, const double* R, const float* point);

// Resets the tracker for the model kind of the loaded model (plane kinds fix
// the out-of-plane motions, solid models a rotation about a line of nodes).
void rigid_modes_init();
// Same with the model kind, node count and coordinates given (for callers and
// tests that have no loaded model); the nodes give the centre and size (a
// model without extent has size 1).
void rigid_modes_init_kind(int model_kind, int node_count, const float* coords);
// Constraints of one support: mask bits 0-2 translations along the rows of R,
// bits 3-5 rotations about them; R (row-major 3x3) null = global axes, point
// null = the centre.
void rigid_modes_constrain(unsigned mask, const double* R, const float* point);
// The same for the support of unknown row `row`, which is also kept in
// `tracked_supports` when asked.
void rigid_modes_constrain_row(std::int32_t row, unsigned mask, const double* R, const float* point);
// A grounded spring (the current element) holds its node along its axis (and
// about it, with a rotational stiffness) like a support in that direction;
// `node` is its node's index.
void rigid_modes_spring(std::int32_t node);
// Solid models whose nodes all lie on one line: the rotation about it is fixed.
void rigid_modes_collinear(int node_count, const float* coords);
// Fatal "Not enough boundary conditions" when a mode is left and the model has
// no spring element.
void check_enough_supports();

// The rigid motion (t, w) at a node: the point p moves by u = t + w x (p - c)
// / s, and a rotation unknown turns by r = w / (s * scale), `scale` the
// rotation rows' scale of the caller's unknowns (1: physical rotations). With
// c and s a tracker's centre and size, t and w are its directions. A caller
// that measures the turn per unit length (w already divided by its size)
// passes s = 1.
void rigid_motion_at_point(const double* t, const double* w, const double* centre, double size, const double* p,
                           double* u);
void rigid_motion_at_rotation(const double* w, double size, double scale, double* r);

}  // namespace elements
