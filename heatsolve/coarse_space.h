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
// kCoarsePartSize unknowns) and numbered breadth-first over the parts that
// meet, so that E, whose entries join parts that meet, is held and
// factorised in its envelope (row i from its first entry to the diagonal):
// a chain of separators, one part each, makes a band. Where the envelope
// would hold more than coarse_factor_limit(n2) = kCoarseDenseShare n2
// values, neighbouring parts (across the block-1 pieces between them, or
// side by side in block 2) are joined in pairs until it holds no more; at
// the latest that is where E in full would fit, coarse_most_parts(n2)
// parts. The coarse space's memory and its solves thus grow with block 2,
// never with the square of its pieces. S Z is formed once with one block-1
// solve per colour of the parts (parts that touch one block-1 piece differ
// in colour, so that a colour's solve on each block-1 piece comes from one
// part) and kept by block-2 row without the entries far below the row's
// largest, which decay fast away from a part.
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
// E's factor holds at most kCoarseDenseShare n2 values (8 bytes each), so
// that it and its solves cost no more than a few passes over block 2.
constexpr double kCoarseDenseShare = 8.0;
// Entries of S Z below this share of their row's largest are not kept.
constexpr double kCoarseEntryShare = 1e-6;
// Fewer separator pieces than this: the plain loop's chain is short, and the
// coarse space is not made.
constexpr std::int32_t kCoarseFewestPieces = 4;

// The most values of E's factor over n2 unknowns of block 2:
// kCoarseDenseShare n2.
double coarse_factor_limit(std::int32_t n2);
// The most parts whose E in full keeps within that limit:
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
    // The bytes the coarse space may take while it is made: every array it
    // makes is counted against them before it is allocated (a row list by
    // its pairs, counted first), and it is not made where they would pass.
    double room = 0.0;
    // Settings for tests of small systems: the largest part cut from a
    // piece, and the most values of E's factor (0: as above).
    std::int32_t part_size = 0;
    double factor_limit = 0.0;
};

// Why a coarse space was not made.
enum class CoarseOutcome {
    kMade,
    kFewPieces,     // fewer than kCoarseFewestPieces separator pieces
    kNoRoom,        // the memory for it is not there
    kTooFewParts,   // the parts could not be joined until E's envelope fits
    kMissingEntry,  // an entry of S Z has no place in its row's list
    kNotDefinite,   // E is not positive definite in double precision
};

struct CoarseSpace {
    std::int32_t count = 0;            // coarse parts
    std::int32_t colours = 0;
    double limit = 0.0;                // the most values E's factor may hold
    std::int64_t values = 0;           // the values it holds: its envelope
    std::vector<std::int32_t> part;    // block-2 position -> coarse part
    std::vector<std::int32_t> start;   // S Z by block-2 row: entries start[i] .. start[i + 1] - 1
    std::vector<std::int32_t> column;  // the part of each entry
    std::vector<double> value;
    // E, then its Cholesky factor L (E = L Lt), by row in its envelope: row
    // i holds columns first[i]..i from chol[row_at[i]] on.
    std::vector<std::int32_t> first;
    std::vector<std::int64_t> row_at;
    std::vector<double> chol;
    std::vector<double> a, b;          // work of the coarse size
    bool built = false;

    // Position in chol of row i, column j (first[i] <= j <= i).
    std::int64_t at(std::int32_t i, std::int32_t j) const {
        return row_at[static_cast<std::size_t>(i)] + (j - first[static_cast<std::size_t>(i)]);
    }
};

// Factorises E in its envelope in place (chol); false where it is not
// positive definite in double precision.
bool coarse_factor(CoarseSpace& c);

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
