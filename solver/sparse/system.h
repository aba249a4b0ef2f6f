// The active structure's factor on the process-wide sparse state, shared by
// the static and frequency analyses: fill, the two-block parts, the
// rotation-continuity factor and projection, factorisation (switching to
// double precision after a single-precision breakdown, reusing a saved
// factor) and the product with the whole system matrix. Vectors are arrays of
// double 3-vectors.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "solver/sparse/block.h"
#include "solver/sparse/state.h"

namespace sparse {

// A motion nearly without energy (one a factor's small pivot marks) is
// judged in the stiffness as assembled, K + a Chat^T Chat: a step
// z <- z - F^-1 K z with the factor F of K keeps any part of z along a
// motion without energy of K and shrinks the rest (by about F's rounding
// against the pivot), and the energy of any z is at least the lowest
// eigenvalue of K. The motion is a mechanism when its energy z^T K z is
// within kMotionRoundingUnits roundings of the model's scale on it: of the
// terms it sums (sum |z_i| |K_ij| |z_j|), or of the largest diagonal entry
// of K times |z|^2 where that is the larger: a stiffness of its own along
// the motion, however soft (a spring of 1 N m / rad on a steel frame, the
// bending of a plate a thousand times thinner than wide, each some
// thousands of roundings and more), keeps it above, and a single node's
// held direction has all its energy. Measured: mechanisms of beams and
// solids at most 30 roundings, in single or double precision; sound models
// at least 1900. A motion through directions much softer than the model's
// stiffest (a node held across two nearly collinear bars by the bending of
// a slender beam, 5e-7 of the bars' stiffness) sums terms of their own
// scale only: its energy, 250 roundings of them, was 0.2 of one rounding of
// the model's scale, where the rest of the model cannot tell it from zero.
inline constexpr double kMotionRoundingUnits = 64.0;
// A small pivot's motion whose energy lies below this many roundings of the
// model's scale on it (the unit of kMotionRoundingUnits) is summed element
// by element (statics, `SparseState::element_energy`): the stiffness as
// assembled holds the energy of any motion to some roundings of that scale,
// so that a motion above it is resolved to far better than the run's
// precision. Measured: the assembled and the summed energies lay
// 0.13 to 0.5 roundings over the energy apart (blocks on soft springs,
// plates of bricks 300 to 10,000 times thinner than wide), some 1e-7 at this
// count.
inline constexpr double kSummedRoundingUnits = 1e6;
// The share by which the energy of a motion as the assembled stiffness
// gives it may differ from the energy summed element by element (each
// element on its own deformation, exact to the elements' own rounding) for
// the solution along the motion to be right to the run's precision, 1e-5:
// the solution's share along a motion is off by about the share its energy
// is. Measured on a block held at one corner, its turns held by springs of
// 1e-12 to 1e-9 of its stiffness (8-node, 20-node bricks, 10-node
// tetrahedra): the displacements' error against the turn that the springs'
// balance gives was 0.3 to 1.5 times the larger share of the block's two
// motions (2.1e-4 at 7.6e-4, 1.4e-7 at 2.2e-7).
inline constexpr double kAssembledEnergyAgreement = 1e-5;
// A motion whose energy the elements hold that are at most this share as
// stiff as the elements it moves (each element's largest stiffness entry,
// weighted by its share of the energy and of the motion's squared length)
// moves the model's stiff parts on soft holds: their rounding on that
// motion, not the holds' own, is the error of its energy. Measured: blocks
// whose turns springs of 1e-12 to 3e-11 of their stiffness hold, 2e-11 to
// 1e-9; plates of bricks of one material, 1 (their bending deforms the
// elements that round it, and their solution moves with the rounding of
// their own entries as any solution of them does: a 160 x 80 plate 1000
// times thinner than wide had its energies 9e-7 apart, a 4 x 8 plate of
// 20-node bricks 2.5e-4).
// The same share tells a motion whose summed energy lies within the
// rounding of the elements' stiffness on it (`kMotionRoundingUnits`) from
// a mechanism: one whose energy such soft elements hold is a sound model
// beyond the precision. A mechanism's motion, as the factor's steps leave
// it, keeps a deformation of rounding's size in the elements it moves,
// which hold its energy themselves. Measured: two bricks that share an
// edge or a corner, first and second order, turned, 1; nearly collinear
// bars whose node turns a slender beam, 1; blocks whose turns springs of
// 1e-14 and 1e-13 of their stiffness hold, 2e-13 to 3e-12.
inline constexpr double kSoftHoldShare = 1e-6;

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

// The whole second-order system in one double-precision factor, for the
// systems whose condition a single-precision iteration cannot carry.
// `system_factor_structure` (set-up, with the upper graphs of k11, k12 and
// k22 and the graphs of rc11 and rc12 in memory) orders the full graph of
// the system, with the couplings of each rotation-continuity row, the sparser of nested
// dissection and minimum degree, and parks the symbolic factor and the
// inverse order on the temporary file; `system_factor_bytes` is the memory a
// solution through it takes. Per solution, with the load case's matrices in
// memory: `system_factor_prepare` reads the structure back, fills the factor
// from k11, k12 and k22 (plus the springs given), adds the
// rotation-continuity rows' penalty a Chat^T Chat (midside columns included)
// and factorises it (false, the factor released, when the system is not
// positive definite), and with several load cases saves the factor's values,
// which the later cases read back instead of factorising again (the
// stiffness is the same for all cases); `system_factor_solve` solves K x = b in place in
// system numbering; `system_factor_release` frees the values and the order.
void system_factor_structure();
std::uint64_t system_factor_bytes();
// A spring to ground added to the factored system only: `stiffness` along
// the unit direction `along` (global axes) of system row `row`, that is
// stiffness * along along^T on the row's diagonal block.
struct GroundSpring {
    std::int32_t row = 0;
    std::array<double, 3> along{};
    double stiffness = 0.0;
};
// add(p, v) for each entry p of the packed 3 x 3 diagonal block the spring
// changes, v its share.
template <class Add>
void ground_spring_entries(const GroundSpring& g, Add add) {
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b) {
            const double v = g.stiffness * g.along[static_cast<std::size_t>(a)] * g.along[static_cast<std::size_t>(b)];
            if (v != 0.0) add(blk::packed<3>(a, b), v);
        }
}
[[nodiscard]] bool system_factor_prepare(const std::vector<GroundSpring>& springs = {});
void system_factor_solve(double* x);
void system_factor_release();
// r = b - K x over the whole system (both right-hand sides), summed in
// extended precision: the residual of a solution whose error the double
// factor leaves far above the rounding of double sums.
void system_residual_extended(const double* x, double* r);

// y = K u for the whole system (k11, k12, k22) in k11 numbering.
void matvec_system(double* y, const double* u);

// v -= Chat^T (Chat Chat^T)^-1 (Chat v - g) in factor numbering (first order)
// or system numbering (second order); the second adds the multipliers
// (Chat Chat^T)^-1 (Chat v - g), a 3-vector per row, to `multipliers` when
// given (of a residual K x - b projected without g: minus the rows' forces).
void constraint_project_first_order(double* v, bool with_g);
void constraint_project_second_order(double* v, bool with_g, double* multipliers = nullptr);

}  // namespace sparse
