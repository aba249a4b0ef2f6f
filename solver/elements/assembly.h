// Load-case assembly of the static solver: element matrices and loads scattered
// into the load-case block matrices (k11, k12, k22), the rotation-continuity
// rows (rc11, rc12), the element-level working areas and the load checks. The
// matrices belong to the sparse solver; the program binds them here once.
#pragma once

#include <cstdint>
#include <vector>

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
    sparse::CouplingMatrixF* k12 = nullptr;
    sparse::BlockMatrixF* k22 = nullptr;
    sparse::CouplingMatrixD* rc11 = nullptr;
    sparse::CouplingMatrixD* rc12 = nullptr;
    sparse::BlockMatrixD* cct11 = nullptr;
    // The solver's copy of the rotation scale, applied to the solution.
    double* rotation_scale = nullptr;
};

// Process-wide state of assembly, constraints and nodal loads.
struct AssemblyState {
    AssemblyMatrices m;
    frame::MidsideEdgeTable edges;          // second-order runs, for one case
    std::vector<ElementMatrix> matrix;      // one, allocated per case
    std::vector<ElementLoadVector> loads;   // one, allocated per case
    std::vector<std::uint16_t> rc_counter;  // per rc11 row
    std::vector<float> volumes;             // per element, first assembled case only
    bool volumes_saved = false;
    std::vector<double> gradient;  // gradient buffer of the current element
    // Moment stores of nodes without rotations (empty when none).
    std::vector<float> corner_moments;   // 3 per node below S0
    std::vector<float> midside_moments;  // 3 per midside node of non-rotational elements
    // Loads that act at the nodes from outside the elements (nodal loads,
    // moments on nodes without rotations, surface loads), per system row as
    // they were added; the reactions subtract them at supported rows.
    std::vector<double> external;
    bool track_external = false;
    double rotation_scale = 1.0;
};
extern AssemblyState assembly;

void assemble_bind_matrices(const AssemblyMatrices& m);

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
void check_release_loads();
int release_diag_fix(double* diagonal, const float* load);

// Unknown layout of the model (node counts of the numbering).
inline std::int32_t asm_corner_count() { return frame::model.corner_count; }
inline std::int32_t asm_first_rotation() { return frame::model.nodes_without_rotations; }
inline std::int32_t asm_rotation_shift() {
    return frame::model.shared_corner_count + frame::model.structural_corner_count;
}
// Node index whose coordinates belong to unknown row r.
std::int32_t asm_row_node(std::int32_t r);
bool asm_second_order();
// True when the model's midside nodes are nodes of the database (not generated).
bool asm_midside_physical();

}  // namespace elements
