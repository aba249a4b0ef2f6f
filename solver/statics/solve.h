// Solution of one load case: the preconditioned conjugate-gradient loops and
// their operators and the drivers for first- and second-order runs, over the
// active structure's factor of solver/sparse/system.h.
// Vectors are arrays of double 3-vectors.
#pragma once

#include <cstdint>

#include "solver/sparse/system.h"

namespace statics {

// ---- operators and preconditioners
void matvec_k11(double* y, const double* u);
void matvec_block2_schur(double* y, const double* u, double* work);
void matvec_midside_schur(double* y, const double* u, double* work);
void precond_block2(double* z, const double* r);

// ---- loops (return the iteration count)
// With `stopped_short` given, loop 1a hands back its iterate where it stops
// short of its test (at the iteration bound, or with `judge_cost` where the
// direct factor would fit (`direct_fallback`) and the steps the loop's
// forecast still needs cost more than that factorisation:
// `PcgLoop::alternative_cost`) and says so there, instead of ending the run
// at the bound.
int pcg_1a(double* x, const float* b, double tol, bool* stopped_short = nullptr, bool judge_cost = true);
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
// The whole second-order system through its double-precision factor.
void solve_second_order_direct(double* x);
void solve_corner_block(double* x1);
void scale_rotations(double* x);
double solver_residual_check(const double* x, bool log);

}  // namespace statics
