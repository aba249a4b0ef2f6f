// The coarse space of heatsolve's Schur-complement loop (the first-order
// two-block method).
//
// One-way dissection leaves block 2 as a chain of separators, each coupled
// to the next only through the block-1 pieces between them. Block 2's factor
// resolves every separator exactly but not the chain: the plain loop's slow
// start is the chain's smooth motions, one separator against the next and
// smoothly across each. The loop's preconditioner therefore also solves
// exactly on the space Z of fields constant on coarse parts of block 2: the
// balancing form Pt M^-1 P + Q, with M block 2's factor, Q = Z E^-1 Zt,
// E = Zt S Z and P = I - S Q. It is symmetric and positive definite for any
// such Z, and exact on Z.
//
// The parts are cut from each separator piece (connected parts of about
// kCoarsePartSize unknowns); where that makes more parts than
// coarse_most_parts(n2), neighbouring parts (across the block-1 pieces
// between them, or side by side in block 2) are joined until there are no
// more, so that E's dense matrix and factor hold at most
// kCoarseDenseShare n2 values: a long slender model, one small separator
// per layer pair, gets parts of several separators each. S Z is formed once
// with one block-1 solve per colour of the parts (parts that touch one
// block-1 piece differ in colour, so that a colour's solve on each block-1
// piece comes from one part) and kept by block-2 row without the entries far
// below the row's largest, which decay fast away from a part.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "solver/sparse/containers.h"

namespace heatsolve {

// The most unknowns of block 2 a part cut from one separator piece takes:
// kCoarsePartSize, or more where that would make more than
// sqrt(kCoarseDenseShare n2) parts.
constexpr std::int32_t kCoarsePartSize = 150;
// E is count x count with count <= coarse_most_parts(n2): at most
// kCoarseDenseShare n2 values (8 bytes each), its factor and solves no more
// than a few passes over block 2.
constexpr double kCoarseDenseShare = 8.0;
// Entries of S Z below this share of their row's largest are not kept.
constexpr double kCoarseEntryShare = 1e-6;
// Fewer separator pieces than this: the plain loop's chain is short, and the
// coarse space is not made.
constexpr std::int32_t kCoarseFewestPieces = 4;

// The most parts of a coarse space over n2 unknowns of block 2:
// floor(sqrt(kCoarseDenseShare n2)).
std::int32_t coarse_most_parts(std::int32_t n2);

// The two-block system as the coarse space reads it, in the node order:
// block-1 positions 0..nb1-1, block-2 positions 0..n2-1.
struct CoarseSystem {
    std::int32_t nb1 = 0, n2 = 0;
    // Block 2's matrix: the graph's entries (one-based, each pair once) with
    // their values, and its diagonal.
    const sparse::AdjacencyGraph* b2g = nullptr;
    const double* block2_diag = nullptr;
    const double* block2_offdiag = nullptr;
    // The coupling: rows of block 1, one-based columns of block 2, values
    // by entry.
    const sparse::AdjacencyGraph* b12 = nullptr;
    const double* coupling = nullptr;
    // The connected piece of block 1 that each block-1 position lies in.
    const std::vector<std::int32_t>* slab = nullptr;
    std::int32_t slabs = 0;
    // v := K11^-1 v over block 1.
    std::function<void(double*)> block1_solve;
    // The bytes the coarse space may take while it is made.
    double room = 0.0;
    // Settings for tests of small systems: the largest part cut from a
    // piece, and the most parts (0: as above).
    std::int32_t part_size = 0;
    std::int32_t most_parts = 0;
};

// Why a coarse space was not made.
enum class CoarseOutcome {
    kMade,
    kFewPieces,     // fewer than kCoarseFewestPieces separator pieces
    kNoRoom,        // the memory for it is not there
    kTooFewParts,   // the parts could not be joined down to the most parts
    kMissingEntry,  // an entry of S Z has no place in its row's list
    kNotDefinite,   // E is not positive definite in double precision
};

struct CoarseSpace {
    std::int32_t count = 0;            // coarse parts
    std::int32_t most = 0;             // the most parts it may have
    std::int32_t colours = 0;
    std::vector<std::int32_t> part;    // block-2 position -> coarse part
    std::vector<std::int32_t> start;   // S Z by block-2 row: entries start[i] .. start[i + 1] - 1
    std::vector<std::int32_t> column;  // the part of each entry
    std::vector<double> value;
    std::vector<double> chol;          // Cholesky factor of E, count x count, column-major lower
    std::vector<double> a, b;          // work of the coarse size
    bool built = false;
};

// Makes the coarse space of `s` into `c` (c.built when made).
CoarseOutcome coarse_space_make(const CoarseSystem& s, CoarseSpace& c);

// z = (Pt M^-1 P + Q) r over block 2, with M^-1 applied in place by
// `block2_solve`.
void coarse_space_precondition(CoarseSpace& c, std::int32_t n2, double* z, const double* r,
                               const std::function<void(double*)>& block2_solve);

// Lists of items by row, each item once in a row, in the order first given.
struct RowLists : sparse::AdjacencyGraph {
    std::int32_t begin(std::int32_t r) const { return row_start[static_cast<std::size_t>(r)]; }
    std::int32_t end(std::int32_t r) const { return row_start[static_cast<std::size_t>(r) + 1]; }
    std::int32_t at(std::int32_t q) const { return col_index[static_cast<std::size_t>(q)]; }
    std::size_t size() const { return static_cast<std::size_t>(n_adj); }
    // The position of `item` in row r's list; -1 when it is not there.
    std::int32_t find(std::int32_t r, std::int32_t item) const;
};

}  // namespace heatsolve
