// Supports and prescribed displacements built into the assembled system
// without removing unknowns: constrained directions are projected out of every
// block of their rows and columns, and a diagonal stiffness with a matching load
// fixes them; also the rotation scaling and the midside supports.
#pragma once

#include <cstdint>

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

}  // namespace elements
