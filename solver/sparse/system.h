// The active structure's factor on the process-wide sparse state, shared by
// the static and frequency analyses: fill, the two-block parts, the
// rotation-continuity factor and projection, factorisation (switching to
// double precision after a single-precision breakdown, reusing a saved
// factor) and the product with the whole system matrix. Vectors are arrays of
// double 3-vectors.
#pragma once

#include <cstdint>

#include "solver/sparse/state.h"

namespace sparse {

void factor_fill_f32();
void factor_fill_f64();
void block2_fill_values();
void cct11_assemble_and_factor();
// Fill, factorise (switching to double after a single-precision breakdown),
// save the factor for later load cases or read a saved one back.
void factor_step();
// Reads the node order and the active structure back, forms the two-block
// parts and the rotation-continuity factor, then fills and factorises.
void factor_prepare();
void solver_release();

// y = K u for the whole system (k11, k12, k22) in k11 numbering.
void matvec_system(double* y, const double* u);

// v -= Chat^T (Chat Chat^T)^-1 (Chat v - g) in factor numbering (first order)
// or system numbering (second order).
void constraint_project_first_order(double* v, bool with_g);
void constraint_project_second_order(double* v, bool with_g);

}  // namespace sparse
