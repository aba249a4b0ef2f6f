// Solution of one load case: filling and factorising the active structure
// (with the switch to double precision and reuse of a saved factor), the
// preconditioned conjugate-gradient loops and their operators, the drivers for
// first- and second-order runs, the rotation-continuity projection and release.
// Vectors are arrays of double 3-vectors.
#pragma once

#include <cstdint>

#include "solver/sparse/state.h"

namespace statics {

// ---- factor fill and factorisation (active structure b1, b2)
void factor_fill_f32();
void factor_fill_f64();
void factor_store_block(std::int32_t i, std::int32_t j, const double* block, bool add);
void block2_fill_values();
void cct11_assemble_and_factor();
// Fill, factorise (switching to double after a single-precision breakdown),
// save the factor for later load cases or read a saved one back.
void factor_step();
// Reads the node order and the active structure back, forms the two-block
// parts and the rotation-continuity factor, then fills and factorises.
void factor_prepare();
void solver_release();

// ---- operators and preconditioners
void matvec_k11(double* y, const double* u);
void matvec_block2_schur(double* y, const double* u, double* work);
void matvec_system(double* y, const double* u);
void matvec_midside_schur(double* y, const double* u, double* work);
void precond_two_block(double* z, const double* r);
void precond_block2(double* z, const double* r);

// ---- loops (return the iteration count)
int pcg_1a(double* x, const float* b, double tol);
int pcg_1b(double* x2, const float* c, double tol);
int pcg_2a(double* x, double tol, double delta);
int pcg_2b(double* x, double tol);

// ---- drivers
void solve_equations(double* x);
void solve_first_order(double* x, double tol);
void solve_pcg_1a(double* x, double tol);
void solve_block_elimination(double* x, double tol);
void solve_second_order(double* x, double tol);
void solve_second_order_whole(double* x, double tol);
void solve_second_order_split(double* x, double tol);
void solve_corner_block(double* x1);
void constraint_project_first_order(double* v, bool with_g);
void constraint_project_second_order(double* v, bool with_g);
void scale_rotations(double* x);
void solver_residual_check(const double* x);

}  // namespace statics
