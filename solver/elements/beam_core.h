// Numeric core of the line elements: the local Euler-Bernoulli beam matrix, the
// release digits and the recovery of released end unknowns (their condensation
// is beam_end_releases of the property library), consistent member loads and
// the truss blocks. Local unknowns per end: u, v, w, theta_x,
// theta_y, theta_z; blocks K00, K01, K11 are 6x6 row-major.
#pragma once

namespace elements {

// Local stiffness from the current BeamSection (elements_state().beam) and L.
void beam_local_stiffness(double k[3][36], double length);

// Six release bits of one end from a release code read as six decimal digits:
// the hundred-thousands digit is u (bit 0), the units digit theta_z (bit 5).
// A code not greater than 0 releases nothing.
int beam_release_mask(double code);

// Condenses the released unknowns (mask12: bits 0-5 end 0, 6-11 end 1) out of
// the three local blocks: K_kk -= K_kr K_rr^-1 K_rk, released rows and columns
// become 0. False when K_rr is not positive definite (nothing is changed).
bool beam_release_condense(double k[3][36], int mask12);

// Released end displacements from the kept ones of the full local matrix:
// d_r = -K_rr^-1 K_rk d_k. False when none or all twelve are released or
// K_rr is not positive definite.
bool beam_release_recover(const double k[3][36], int mask12, double d[12]);

// Consistent end loads of a uniform local load q (per unit length) on a beam
// of length L: forces q L / 2 at each end, fixed-end moments
// end 0 (0, -q_z L^2/12, q_y L^2/12), end 1 the negatives. f[0] force end 0,
// f[1] moment end 0, f[2] force end 1, f[3] moment end 1, local axes.
void beam_member_load_local(double length, const double q[3], double f[4][3]);

// Global 3x3 blocks (0,0), (0,1), (1,1) of a truss of axial stiffness k along
// unit axis e. When `z` is given, k also acts on the local z direction z of
// each node alone (diagonal blocks only).
void truss_global_blocks(const double e[3], double k, const double* z, double blocks[3][9]);

}  // namespace elements
