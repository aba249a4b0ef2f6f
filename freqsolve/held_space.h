// The space a frequency run keeps out of its searches and its modes, owned
// by one object of the run (`FreqState::held_space`): the bodies that do
// not touch with their free rigid motions, the rigid-body modes stored
// first among the run's modes (`rigid_mode_count`), the supports' held
// k11 rows (`held`), the rotation rows' directions without stiffness or mass
// that the assembly holds (`set_free_rotations`), the held midside rows,
// the motions of several rotation rows that carry neither mass nor energy
// and the rigid turns that move no mass (`massless`), the rows without
// stiffness that spin a rotary inertia as a mechanism (`stiffless_rows`),
// and the zero modes with mass of a factor that met a mechanism, until the
// mode loop stores them (`zero_modes`). It projects every vector of the
// search and every stored mode, and it says whether a direction is spanned
// by what it holds, with one tolerance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "solver/elements/rigid_modes.h"

namespace freqsolve {

// A k11 row with held directions: the held axes of the node's own system, as
// unit vectors in global axes. Every vector of the search is kept free of
// them.
struct HeldRow {
    std::int32_t row = 0;
    int count = 0;
    double axis[3][3] = {};
};

class HeldSpace {
public:
    // A direction that orthonormal directions span but for this share of
    // its square length (in the measure they are orthonormal in: unit
    // length, or mass) is spanned by them: what is left of it is rounding,
    // no direction of the model's (a straight chain's twist, found by the
    // rotation rows' pieces and again as a dropped rigid turn of nodes on
    // the line to 2^-24; a stored zero mode of a rotary inertia's spin, of
    // 2.8e-18 of its mass beyond the spins measured on a frame on springs).
    static constexpr double kSpannedShare = 1e-10;

    // Adds z to the orthonormal directions `set`, made orthogonal to them
    // and of unit length, unless they span it (`kSpannedShare`).
    static void add_unless_spanned(std::vector<std::vector<double>>& set, std::vector<double> z);

    // The bodies that do not touch (`freq_track_bodies`): the body of every
    // system row (-1: a row of no body that carries mass) and each body's
    // tracker of free rigid motions, after the supports and the springs to
    // ground on its rows.
    void set_bodies(std::vector<std::int32_t> row_body, std::vector<elements::RigidModeBasis> bodies) {
        row_body_ = std::move(row_body);
        bodies_ = std::move(bodies);
    }
    const std::vector<elements::RigidModeBasis>& bodies() const { return bodies_; }
    const std::vector<std::int32_t>& row_body() const { return row_body_; }
    // The free rigid motions of all bodies: the room the run keeps for its
    // rigid-body modes before they are built (they are fewer where some of
    // those motions move no mass).
    std::int32_t free_rigid_motions() const;
    // The rigid-body modes (`eigen_rigid_body_modes`): the first modes the
    // run stores, each of one body (`rigid_mode_body`), made free of the
    // held directions; a rigid motion that moves no mass is none, and its
    // turn of the rotation rows is held as a massless direction.
    void clear_rigid_modes() {
        rigid_mode_body_.clear();
        rigid_modes_left_out_ = false;
    }
    void add_rigid_mode(std::int32_t body) { rigid_mode_body_.push_back(body); }
    // A rigid-body mode with mass was left out: all kMaxModes places held
    // rigid-body modes before it.
    void leave_rigid_modes_out() { rigid_modes_left_out_ = true; }
    bool rigid_modes_left_out() const { return rigid_modes_left_out_; }
    std::int32_t rigid_mode_count() const { return static_cast<std::int32_t>(rigid_mode_body_.size()); }
    const std::vector<std::int32_t>& rigid_mode_body() const { return rigid_mode_body_; }

    // The k11 rows with held directions, from the supports' constraint
    // words (`eigen_held_directions`), each with its held axes in global
    // axes.
    void set_held(std::vector<HeldRow> rows) { held_ = std::move(rows); }
    const std::vector<HeldRow>& held() const { return held_; }
    // The rotation rows' directions without stiffness or mass that the
    // assembly holds at zero (`hold_free_rotations`): kept out of every
    // vector of the search like the supports' directions, but no support:
    // they stop no rigid motion (nothing else moves with them).
    void set_free_rotations(std::vector<HeldRow> rows) { free_rotations_ = std::move(rows); }

    // The held midside rows (their amplitudes held, or tied to the edge's
    // ends where the ends do not hold those directions the same way), each
    // with its held axes in global axes.
    void set_midside(std::vector<HeldRow> rows) { midside_ = std::move(rows); }
    const std::vector<HeldRow>& midside() const { return midside_; }

    // The directions without mass that no mode has a share of, kept out of
    // every vector of the search (orthonormal over the k11 rows), and
    // whether the rotation rows' pieces found motions of several rows among
    // them (`pieces`): a mechanism that the factor meets, so that it takes
    // the diagonal increment of a free model.
    void hold_massless(std::vector<std::vector<double>> motions, bool pieces) {
        massless_ = std::move(motions);
        massless_mechanism_ = pieces;
    }
    // The massless directions, given back to be added to (the rigid-body
    // modes are built free of the held directions alone): none are held
    // until `hold_massless` again.
    std::vector<std::vector<double>> take_massless();
    bool massless_mechanism() const { return massless_mechanism_; }

    // The rows without any stiffness in a body with stiffness whose
    // directions the springs on the body's rigid motions do not all hold:
    // their spin turns a rotary inertia as a zero mode of its own.
    void set_stiffless_rows(std::vector<std::int32_t> rows) { stiffless_rows_ = std::move(rows); }
    const std::vector<std::int32_t>& stiffless_rows() const { return stiffless_rows_; }
    bool stiffless_block() const { return !stiffless_rows_.empty(); }
    // Whether the mode x is spanned, in mass, by the spins of the
    // `stiffless_rows` and the rigid-body modes: one of those spins' zero
    // modes (false where there are no such rows).
    bool spanned_by_spins(const double* x) const;

    // The zero modes with mass that the factor's motions without energy
    // span (`find_zero_modes_of_factor`), handed to the mode loop one at a
    // time before any search, so that every search runs mass-orthogonal to
    // them: `next_zero_mode` copies the next into x, false once none is left.
    void set_zero_modes(std::deque<std::vector<double>> modes) { zero_modes_ = std::move(modes); }
    bool next_zero_mode(double* x);

    // x less its massless directions and its components along the held axes
    // of the k11 rows (the supports' and the free rotations').
    void project(double* x) const;
    // `project`, and the held midside rows' axes, which the search holds
    // through their stiffness alone: a stored shape is zero along every held
    // direction.
    void project_mode(double* x) const;

private:
    std::vector<std::int32_t> row_body_;
    std::vector<elements::RigidModeBasis> bodies_;
    std::vector<std::int32_t> rigid_mode_body_;
    bool rigid_modes_left_out_ = false;
    std::vector<HeldRow> held_;
    std::vector<HeldRow> free_rotations_;
    std::vector<HeldRow> midside_;
    std::vector<std::vector<double>> massless_;
    bool massless_mechanism_ = false;
    std::vector<std::int32_t> stiffless_rows_;
    std::deque<std::vector<double>> zero_modes_;
};

}  // namespace freqsolve
