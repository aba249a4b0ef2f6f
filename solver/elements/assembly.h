// Assembly of the structural analyses (3x3 node blocks): the element terms
// shared by the static and frequency programs (stiffness through the element
// routines, rotation-continuity rows rc11 and rc12, moments of nodes without
// rotations), the static load case built on them (element loads, surface
// loads, volumes, supports and the load checks), and the scatter into the
// load-case block matrices (k11, k12, k22). The matrices belong to the sparse
// solver; the program binds them here once.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "solver/elements/assembly_loop.h"
#include "solver/elements/element_state.h"
#include "solver/frame/model.h"
#include "solver/sparse/containers.h"

namespace elements {

// Value of every hierarchical edge function at its own edge's midpoint
// (-sqrt 6 / 4): a midside amplitude is (x_m - (x_a + x_b) / 2) / this.
inline constexpr double kEdgeModeScale = -0.6123724356957945;

// The load-case matrices that assembly fills (owned by the sparse solver).
struct AssemblyMatrices {
    sparse::BlockMatrixD* k11 = nullptr;
    sparse::CouplingMatrixD* k12 = nullptr;
    sparse::BlockMatrixD* k22 = nullptr;
    sparse::CouplingMatrixD* rc11 = nullptr;
    sparse::CouplingMatrixD* rc12 = nullptr;
    sparse::BlockMatrixD* cct11 = nullptr;
    // The solver's copy of the rotation scale, applied to the solution.
    double* rotation_scale = nullptr;
    // Each continuity row's column on its own rotation pseudo-node (see
    // sparse::SparseState::continuity_own); unset, the identity.
    std::vector<double>* continuity_own = nullptr;
};

// A midside node held along directions that its edge's ends do not hold
// the same way. With the hierarchical unknowns u_m = (u_a + u_b) / 2 +
// kEdgeModeScale * a_m, a hold d . u_m = v couples the amplitude with both
// ends; the system is solved for y with a_m = y_m + N (y_a + y_b), N = -(1 /
// (2 kEdgeModeScale)) times the sum of d d^T over those directions, and y_m
// held along each d at v / kEdgeModeScale: the hold then holds exactly.
struct MidsideTie {
    std::int32_t row = 0;  // system row of the midside node
    std::int32_t a = 0, b = 0;
    double N[9] = {};
};

// Process-wide state of assembly, constraints and nodal loads.
// Rounding of a node's assembled 3x3 stiffness block, relative to its
// trace: each entry sums element terms turned between systems, each rounded
// to a few units of the last place of its own term, so that a direction
// that no term stiffens keeps a residue of that size.
inline constexpr double kBlockRounding = 64 * std::numeric_limits<double>::epsilon();
// The frequency solver's bound for the same: a node's translation along a
// direction whose diagonal entry is at most this share of its block's trace
// has no stiffness to the factor of a free or grounded body, which gives it
// a grounding spring of its own and leaves it out of the diagonal
// increment's smallest entry. A direction taken so in error only has a
// spring more in the preconditioner; one missed leaves the mechanisms beyond
// it without one and the factor singular: the margin is wide.
inline constexpr double kStifflessShare = 1024 * std::numeric_limits<double>::epsilon();

struct AssemblyState {
    AssemblyMatrices m;
    frame::MidsideEdgeTable edges;          // second-order runs, for one case
    std::vector<std::uint16_t> rc_counter;  // per rc11 row
    std::vector<float> volumes;             // per element, first assembled case only
    bool volumes_saved = false;
    // Moment stores of nodes without rotations (empty when none).
    std::vector<float> corner_moments;   // 3 per node below S0
    std::vector<float> midside_moments;  // 3 per midside node of non-rotational elements
    // Loads that act at the nodes from outside the elements (nodal loads,
    // moments on nodes without rotations, surface loads), per system row as
    // they were added; the reactions subtract them at supported rows.
    std::vector<double> external;
    bool track_external = false;
    // The rotation-continuity rows of the current case as assembled, before
    // the supports take the held directions out of them, in the model's
    // units (the rotation scale undone): per entry its row, the system row
    // of its column (k11 row, or k11.n + midside index) and its block. The
    // reactions add the rows' forces C^T lambda at the supported nodes.
    struct ContinuityEntry {
        std::int32_t row = 0, column = 0;
        double block[9] = {};
    };
    std::vector<ContinuityEntry> continuity_rows;
    // The rows' multipliers lambda of the solved case (3 per row, in the
    // units of the unscaled rows), set by the solution for the reactions.
    std::vector<double> continuity_multipliers;
    // The midside ties of the current system (see MidsideTie).
    std::vector<MidsideTie> midside_ties;
    double rotation_scale = 1.0;

    void reset() { *this = AssemblyState{}; }  // as at start-up (for test fixtures)
};
extern AssemblyState assembly;

void assemble_bind_matrices(const AssemblyMatrices& m);

// The bound load-case matrices as the element scatter sees them.
using StructuralSystem = SystemScatter<sparse::kNodeBlock, 0, LoadRounding::kRoundSum, double>;
StructuralSystem structural_system();

// Element terms of the structural analyses for the assembly loop: each
// element's state and unknowns, its stiffness (and whatever else the element
// routines form in the current mode) and, for elements without rotations, the
// gradient rows of rotation continuity and the forces of the moments stored on
// their nodes. The frequency program adds its lumped masses on top, the static
// load case its loads and volumes.
class StructuralTerms {
public:
    static constexpr int kBlock = sparse::kNodeBlock;
    using System = StructuralSystem;
    using Workspace = ElementWorkspace<kBlock>;

    const System& system() const { return system_; }
    int element_count() const { return frame::model.element_count; }
    const std::uint32_t* first_record() const { return frame::model.elements.data(); }
    const std::uint32_t* next_record(const std::uint32_t* record) const {
        frame::elem_next(&record);
        return record;
    }
    void bind(Workspace& w);
    int prepare(const std::uint32_t* record, int i, Workspace& w);
    void compute(const std::uint32_t* record, int i, Workspace& w);
    void finish(const std::uint32_t* record, int i, Workspace& w);
    // Averages the continuity rows and lets the element state go.
    void unbind();

private:
    System system_;
    bool rc_rows_ = false;
    bool need_rc_ = false;
    bool need_moments_ = false;
    std::vector<double> gradient_;  // room for the largest element's gradients
};

// Edge table, continuity-row counters, rigid-body modes and zero values: the
// start of every structural assembly pass.
void assemble_structural_begin();
// Releases the edge table at the end of the pass.
void assemble_structural_end();
// Runs the element routine of `kind` on the current element state.
void run_element_routine(int kind);

// The "Building the matrix" phase of the current load case.
void assemble_load_case();
// Adds a 3x3 block (row-major) for global unknowns i, j (i > j: transpose at (j, i)).
void assemble_add_block(const double* block, std::int32_t i, std::int32_t j);
// Adds a 3-vector (rounded to float) to the load of unknown i.
void assemble_add_load(const double* v, std::int32_t i);
// Global unknown of block-node p of the current element.
std::int32_t assemble_unknown(const std::uint32_t* record, int p);
// Scatters the current ElementMatrix and ElementLoadVector of `record`.
void assemble_scatter_element(const std::uint32_t* record);
// Fills ElementState from a record: counts, indexes and coordinates.
void assemble_prepare_element(const std::uint32_t* record, int element_index);
void rc_add_element_rows(const std::uint32_t* record);
void rc_average_rows();
int loads_all_zero();
// The release check: the rotation rows that rotation-continuity rows tie
// take 1.0 on an empty diagonal entry (`release_diag_fix`), every other
// rotation row has its directions without stiffness held at zero
// (`hold_free_rotations`); a load on such a direction ends the run with the
// end-release message. Returns the rows held that way.
std::vector<std::int32_t> check_release_loads();
int release_diag_fix(double* diagonal, const float* load);

// Unknown layout of the model (node counts of the numbering).
inline std::int32_t asm_corner_count() { return frame::model.corner_count; }
inline std::int32_t asm_rotation_shift() {
    return frame::model.shared_corner_count + frame::model.structural_corner_count;
}
// Node index whose coordinates belong to unknown row r.
std::int32_t asm_row_node(std::int32_t r);
bool asm_second_order();
// True when the model's midside nodes are nodes of the database (not generated).
bool asm_midside_physical();
// Per midside row of k22: 1 where a second-order continuum element scatters
// into it (empty at first order).
std::vector<std::uint8_t> asm_used_midside_rows();

}  // namespace elements
