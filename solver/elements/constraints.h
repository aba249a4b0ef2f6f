// Supports and prescribed displacements built into the assembled system
// without removing unknowns: constrained directions are projected out of every
// block of their rows and columns, and a diagonal stiffness with a matching load
// fixes them; also the rotation scaling and the midside supports.
#pragma once

#include <cstdint>
#include <vector>

namespace elements {

void apply_constraints();
void rotation_rescale(double s);
void midside_inherit_constraints();
// The axes k of a midside node (columns of T = R_end R_mid^T) that the end's
// constrained axes `mask` hold exactly: every free axis of the end is
// orthogonal to them, up to the rounding of turned systems.
unsigned constraint_aligned_axes(unsigned mask, const double* T);
// The displacements of a solution in system numbering from the unknowns the
// system was solved for: a_m = y_m + N (y_a + y_b) for every midside tie.
void midside_ties_expand(double* x);

// A rotation direction of an unknown row that no element stiffens (a beam
// end released there, with no other element to hold the node's rotation
// that way), held at zero with a unit stiffness along it.
struct FreeRotationHold {
    std::int32_t row = 0;
    double along[3] = {0, 0, 0};
};
// Finds, in every rotation row of k11 that no rotation-continuity row ties,
// the directions without stiffness of its diagonal block (in any
// orientation: exact zeros as built, residues of rounding when turned) and
// holds each at zero: projected out of the row's blocks and load, with 1 on
// the diagonal along it. Such a rotation moves nothing else, so holding it
// changes no other unknown. With `check_loads`, a load along such a
// direction ends the run with the end-release message. With `inertia` (the
// rotary inertia blocks xx, xy, xz, yy, yz, zz of the rotation rows, from
// the first rotation row on), a direction along which the row's inertia
// carries mass (`carries_inertia`) is a freedom and is left as it is. The
// holds, in row order.
std::vector<FreeRotationHold> hold_free_rotations(bool check_loads, const std::vector<double>* inertia = nullptr);
// Whether the packed inertia block j (xx, xy, xz, yy, yz, zz) turns with
// the unit direction v: v^T J v above 1e-5 of its largest entry, the share
// below which a principal inertia is the rounding of turned blocks, no mass.
bool carries_inertia(const double* j, const double* v);

}  // namespace elements
