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
unsigned constraint_aligned_axes(unsigned mask, const double* T);

}  // namespace elements
