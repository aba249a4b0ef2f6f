// The strain energy of a motion summed element by element, each element's
// rigid motion taken out first, and the rule that tells such an energy from
// zero. The assembled stiffness holds each entry as a rounded sum, and its
// product with a motion is a rounded sum of large terms that cancel on a
// rigid motion: x^T K x is right only to some u |K| |x|^2. Element by
// element, K_e annihilates the element's rigid motions R_e, so that
// x_e^T K_e x_e = d_e^T K_e d_e with d_e = x_e - R_e c_e for the best fit
// c_e: the energy is then rounded relative to the element's strain d_e, not
// to its motion. Shared by the frequency run's check of its modes and the
// static run's judging of the motions its factor's small pivots reveal.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/elements/element_state.h"

namespace elements {

inline constexpr int kElementDofs = 3 * kMaxBlockNodes;

// K_e and |K_e| as full n x n matrices (n = 3 m, column-major) from the
// upper triangle of m x m blocks that the element routines leave.
void element_full_matrix(const double* blocks, int m, double* k, double* k_abs);

// The current element's rigid motions in its unknowns (physical rotations),
// made orthonormal, those its stiffness holds left out; returns their count.
int element_rigid_directions(const double* blocks, const double* k, int m, double (*q)[kElementDofs]);

// An energy summed element by element is zero where it lies within u times
// `bound`, the stiffness' scale on the motion's deformation (sum over the
// elements of the largest magnitude of K_e times |d_e|^2) times the caller's
// count of roundings: however well a smaller energy is resolved relative to
// itself, it is what rounding leaves of the elements' own terms.
bool energy_within_rounding(long double energy, long double bound);

// A motion's energy summed element by element, the stiffness' scale on its
// deformation (sum over the elements of max |K_e| |d_e|^2) and on the motion
// itself (sum of max |K_e| |x_e|^2), and the two stiffnesses that tell which
// elements hold it: each element's largest stiffness entry weighted by its
// share of the energy (sum of max |K_e| e_e, over the energy) and by its
// share of the motion (the motion's scale over sum |x_e|^2).
struct MotionEnergy {
    long double energy = 0.0L;
    long double stiffness_scale = 0.0L;
    long double motion_scale = 0.0L;
    long double energy_stiffness = 0.0L;  // sum of max |K_e| |e_e|
    long double energy_magnitude = 0.0L;  // sum of |e_e|
    long double motion_length = 0.0L;     // sum of |x_e|^2
};
// The energies of `motions` (3 doubles a system row, rows of the
// assembly's numbering, midside ties expanded), summed over the elements of
// the loaded model with their stiffness as the assembly forms it; rotation
// rows [rotation_first, rotation_end) hold rotations over `rotation_scale`.
std::vector<MotionEnergy> motion_energies(const std::vector<const double*>& motions, double rotation_scale,
                                          std::int32_t rotation_first, std::int32_t rotation_end);

}  // namespace elements
