// Process-wide state of the sparse equation solver: the load-case matrices,
// the three structure variants and the active structure, the factor numbering,
// the rotation-continuity factor and the run facts the solver needs from the
// model (counts, order, options), all in one struct.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/frame/model.h"
#include "solver/sparse/containers.h"

namespace sparse {

// One ordering result: 0 nested dissection, 1 two-block minimum degree, 2
// minimum degree. The symbolic factors of the corner matrix's two diagonal
// blocks in the variant's node order (block 1 empty for the direct method,
// block 2 then holds the complete factor), the coupling graph of block 1 with
// block 2, block 2's upper graph and the temporary-file offset of the inverse
// node order (k11 row -> position). B = 3 for statics and frequency, B = 1 for
// the thermal program.
template <int B>
struct StructureVariant {
    // 1: not built, as the two-block variant of a run with shared nodes under
    // rotation continuity or of a direct-only (frequency) run; the thermal
    // program builds every variant and leaves it 0.
    std::int32_t unusable = 0;
    Factor<B> b1;
    Factor<B> b2;
    Coupling<float, B> b12;
    SymMatrix<float, B> b2g;
    std::int64_t perm_pos = -1;
};

// Option-word bits used here: the model's own definitions.
using frame::kOptionDoubleFactor;
using frame::kOptionInfo;
using frame::kOptionMethodMask;

// Threshold of direct-factor blocks above which a first-order model is solved
// iteratively (a solid model in statics; any thermal model, whose blocks are
// single entries).
constexpr std::int32_t kDirectFactorLimit = 600000;

// Base tolerance of the solution and the first-order iteration cap.
constexpr double kEps = 1e-5;
constexpr int kMaxIterations = 5000;

// A motion's energy summed element by element: the energy, whether it is
// none against the elements' stiffness on the motion and against their
// stiffness on its deformation (the sum of each element's largest stiffness
// entry times its deformation squared), and the stiffness of the elements
// that hold its energy over that of the elements it moves (each element's
// largest stiffness entry, weighted by its share of the energy and by its
// share of the motion's squared length).
struct SummedEnergy {
    double energy = 0.0;
    bool without_energy = false;
    bool deformation_without_energy = false;
    double holding_share = 1.0;
};

struct SparseState {
    // Load-case matrices.
    BlockMatrixD k11;
    CouplingMatrixD k12;
    BlockMatrixD k22;
    CouplingMatrixD rc11;
    CouplingMatrixD rc12;
    BlockMatrixD cct11;

    // Structure variants and the active structure.
    StructureVariant<kNodeBlock> variants[3];
    FactorStructure b1;
    FactorStructure b2;
    CouplingMatrixF b12;
    BlockMatrixF b2g;
    std::int64_t perm_pos = -1;
    // The one-block (direct) structure variant, where the method chosen is
    // the two-block iterative one for the size of the direct factor alone
    // while that factor fits the memory: a first-order loop that cannot
    // reach its test under the two-block preconditioner (a thin plate, whose
    // bending the single-precision blocks barely see) is solved with it
    // instead. -1: none.
    int direct_fallback = -1;
    std::vector<std::int32_t> factor_perm;      // position -> k11 row
    std::vector<std::int32_t> factor_inv_perm;  // k11 row -> position

    // The whole second-order system (k11, k12, k22) in one double-precision
    // factor, in system numbering (k11 rows, then the midside rows): its
    // symbolic structure and the temporary-file offset of its inverse order
    // (system row -> position), built at set-up; `whole_direct` when the
    // second-order solution factors it (it fits the memory); the inverse
    // order and the values while a solution holds them.
    FactorStructure whole;
    std::int64_t whole_perm_pos = -1;
    bool whole_direct = false;
    std::vector<std::int32_t> whole_inv_perm;

    // Rotation-continuity factor I + C C^T, its node order (cct11 row -> position),
    // the constraint right-hand side g and its work array.
    FactorStructure cct_factor;
    std::vector<std::int32_t> cct11_order;
    std::int64_t cct11_order_pos = -1;
    std::vector<float> constraint_rhs;
    std::vector<double> constraint_work;
    // Per rotation-continuity row, its column on the row's own rotation
    // pseudo-node (row-major 3x3): the free projector of the node's rotation
    // supports, which keeps a held rotation held as the projector of a held
    // corner column does. Empty when no such node is held: the identity on
    // every row.
    std::vector<double> continuity_own;

    // Run facts (filled from the model by the set-up, or by a caller directly).
    std::int32_t order = 1;         // 1 or 2
    std::int32_t corner_count = 0;  // corner nodes (k11 rows before the pseudo-nodes)
    std::int32_t first_shared = 0;  // index of the first shared corner node
    std::int32_t shared_count = 0;  // shared corner nodes (rows of rc11 with continuity)
    bool continuity = false;        // rotation-continuity option
    std::int32_t midside_count = 0;
    std::int32_t system_node_count = 0;  // k11.n + k22.n
    std::uint32_t options = 0;           // option word
    bool shells = false;                 // model kind 4 or 5
    std::int32_t active_load_cases = 1;
    double rotation_scale = 1.0;

    // Frequency runs: no two-block (iterative) variant is built, and after
    // each fill of the factor (single, then double precision) `after_fill`
    // may change its values (the diagonal increment of a free model). It
    // and `factor_breakdown` are given `factor_context`, the state of the
    // caller's factorisation that they share.
    bool direct_only = false;
    void (*after_fill)(void* context) = nullptr;
    void* factor_context = nullptr;
    // System-length vectors a run keeps beside the whole second-order
    // system's factor (a frequency run's modes and search vectors), counted
    // in the memory that factor needs.
    std::int32_t kept_vectors = 0;
    // The memory the choice of the second-order path found left: a later
    // recount of the kept vectors is held against the same figure.
    std::uint64_t second_order_room = 0;

    // File slot shared by all load cases' matrix values (-1 until the first save).
    std::int64_t values_slot = -1;
    // Times the factorisation switched to double precision.
    std::int32_t precision_switches = 0;
    // Statics: a motion without energy that the stiffness' factor reveals (a
    // mechanism spanning any number of nodes) ends the run through this,
    // given the system row that moves most in it. Null in a frequency run,
    // whose zero-energy motions are modes.
    void (*mechanism_found)(std::int32_t row) = nullptr;
    // Statics: a motion whose energy the stiffness as assembled misstates
    // beyond the run's precision (`kAssembledEnergyAgreement`), or cannot
    // tell from zero while its elements' energy is resolved above it, ends
    // the run through this, given the system row that moves most in it,
    // once the factor's other small pivots showed no mechanism.
    void (*motion_unresolved)(std::int32_t row) = nullptr;
    // Statics: the energies of motions (3 doubles a system row) summed
    // element by element in one pass over the elements (`SummedEnergy`, one
    // for each), a motion of the corner rows of a second-order system with
    // its midside amplitudes at zero; false for any other length.
    bool (*element_energy)(const std::vector<std::vector<double>>& motions, std::vector<SummedEnergy>& sums) =
        nullptr;
    // A frequency run: called when the corner factor meets a pivot that is
    // not positive, or a small one whose motion has no energy (what rounding
    // left of a zero pivot: a motion without energy that nothing in
    // `after_fill` held); true when it has changed what `after_fill` adds,
    // for the factor to be made again in double precision. False ends the
    // run as an improper model at a pivot that is not positive, and keeps
    // the factor at a small one.
    bool (*factor_breakdown)(void* context) = nullptr;
    // A frequency run: every motion without energy that the corner factor's
    // small pivots revealed (each within the rounding of the stiffness it
    // sums), 3 entries a k11 row of model numbering, from every factor the
    // last `factor_step` made.
    std::vector<std::vector<double>> zero_motions;
    // Iteration bound of the capped conjugate-gradient loops (internal error 10).
    std::int32_t iteration_cap = kMaxIterations;
};

extern SparseState g_sparse;

}  // namespace sparse
