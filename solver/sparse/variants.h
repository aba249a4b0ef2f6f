// Structure variants and the choice of method: the three candidate orderings
// of the corner matrix (nested dissection, two-block minimum degree after a
// one-way dissection, minimum degree), their symbolic factors parked on the
// temporary file, the memory estimates and the direct / iterative decision.
#pragma once

#include <cstdint>

#include "solver/sparse/state.h"

namespace sparse {

// Bytes that the memory estimates of the direct and the iterative method
// count beside the matrices and factors, per row of k11 and per unknown (a
// node's block of B unknowns counts B times). Statics and the thermal
// analysis share the rule.
// The factor order of k11 and its inverse: two int32 per row.
inline constexpr std::uint64_t kOrderBytesPerRow = 8;
// The solution's work vectors: five doubles per unknown.
inline constexpr std::uint64_t kVectorBytesPerUnknown = 40;
// The two-block loops: one double per unknown of block 1, and the five work
// vectors (kVectorBytesPerUnknown) per unknown of block 2.
inline constexpr std::uint64_t kBlock1VectorBytesPerUnknown = 8;

// Slots of the structure variants, the same in statics and the thermal
// analysis.
inline constexpr int kVariantNestedDissection = 0;
inline constexpr int kVariantTwoBlocks = 1;
inline constexpr int kVariantMinimumDegree = 2;

// True when a first-order problem's direct factor holds more than
// kDirectFactorLimit entries: past that the direct method is rejected as
// slower than the iterative one.
inline bool direct_factor_past_limit(int order, std::int32_t entries) {
    return order == 1 && entries > kDirectFactorLimit;
}

// The one-block ordering of the direct method: the one whose factor holds
// fewer entries, minimum degree on a tie; with its entries and whether they
// pass the limit of the direct method.
struct DirectOrdering {
    int variant;
    std::int32_t entries;
    bool past_limit;
};
inline DirectOrdering choose_direct_ordering(int order, std::int32_t nd_entries, std::int32_t md_entries) {
    const bool nd = nd_entries < md_entries;
    const std::int32_t entries = nd ? nd_entries : md_entries;
    return {nd ? kVariantNestedDissection : kVariantMinimumDegree, entries, direct_factor_past_limit(order, entries)};
}

// Builds variants 0, 1, 2 from k11's full symmetric graph into their slots.
void sparse_build_variants();
// Builds variant v into the active structure and writes its parts out.
void sparse_build_variant(int v);
// Orders one diagonal block (nested dissection for v = 0, minimum degree
// otherwise), factorises it symbolically into `factor` and gives the block's
// inverse order (old block position -> new block position).
void sparse_order_block(FactorStructure& factor, AdjacencyGraph& block, std::int32_t* inverse_out, int v);
// One structure variant of a corner graph (full symmetric, index base Base):
// v = 0 nested dissection, v = 2 minimum degree (one block each), v = 1 one-way
// dissection into two blocks with minimum degree inside each. Each part's
// structure goes to the temporary file (arrays freed, counts and offsets kept);
// perm_pos is the offset of the inverse node order (k11 row -> position).
template <int Base, int B>
void build_structure_variant(AdjacencyGraph& k11, int v, Factor<B>& b1, Factor<B>& b2, Coupling<float, B>& b12,
                             SymMatrix<float, B>& b2g, std::int64_t& perm_pos);
// Orders one diagonal block as sparse_order_block does, for either base.
template <int Base, int B>
void order_block(Factor<B>& factor, AdjacencyGraph& block, std::int32_t* inverse_out, int v);
// Estimates memory, installs the chosen structure and logs the decision.
void sparse_choose_method();
// What a first-order direct solution holds beside k11: the whole factor
// `b2` with its values in single or double precision, the factorisation's
// work arrays, the factor order and the loop's vectors. A single-precision
// factor whose pivots the factorisation cannot trust is made again in
// double precision (the single one released first): a solution that must
// not fail for memory counts the double one.
std::uint64_t direct_solution_bytes(const FactorStructure& b2, bool is_double);
// Bytes of the second-order matrices k11, k12 and k22 in double precision
// and of the solution's vectors over their rows, which every second-order
// path holds.
std::uint64_t second_order_matrix_bytes();
// A second-order run without rotation-continuity rows solves through the
// whole system's double-precision factor when its memory fits; logs the
// decision.
void sparse_choose_second_order();
// A frequency run knows how many vectors it keeps only once its bodies are
// known: with `kept` vectors the whole factor is kept only while all of it
// still fits the memory found at the choice; logs a changed figure.
void sparse_recount_kept_vectors(std::int32_t kept);
// Copies slot v into the active structure.
void sparse_install_variant(int v);
// True when the active structure is the two-block (iterative) one.
inline bool sparse_is_iterative() { return g_sparse.b1.n > 0; }

}  // namespace sparse
