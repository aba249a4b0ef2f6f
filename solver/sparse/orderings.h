// Fill-reducing orderings and the symbolic factorisation: rooted level
// structures, pseudo-peripheral roots, nested dissection, one-way dissection,
// quotient minimum degree and the compressed symbolic factor (the published
// SPARSPAK algorithms). Every routine is written once over the index base of
// the graph arrays: Base 0 for the static solver, Base 1 for the thermal
// program's one-based graphs and factor structures. Node lists, masks, levels
// and orders are always 0-based.
#pragma once

#include <climits>
#include <cstdint>

#include "solver/sparse/containers.h"

namespace sparse {

// Breadth-first level structure of the unmasked component of root (mask: 1 = in play).
template <int Base>
void order_rooted_levels(std::int32_t root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nlvl,
                         std::int32_t* xls, std::int32_t* ls);
// Pseudo-peripheral root (updated) with its level structure.
template <int Base>
void order_find_pseudo_peripheral(std::int32_t& root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nlvl,
                                  std::int32_t* xls, std::int32_t* ls);
// Separator of root's component from its middle level; masks the separator off.
template <int Base>
void order_find_separator(std::int32_t& root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nsep,
                          std::int32_t* sep, std::int32_t* xls, std::int32_t* ls);
// Nested dissection order (position -> node); work arrays of n (+1 for xls) entries.
template <int Base>
void order_nested_dissection(std::int32_t n, AdjacencyGraph& g, std::int32_t* mask, std::int32_t* order,
                             std::int32_t* xls, std::int32_t* ls);
void order_reverse(std::int32_t* array, std::int32_t count);
// One-way dissector of root's component (masked off) and the component's levels.
template <int Base>
void order_find_one_way_dissector(std::int32_t root, AdjacencyGraph& g, std::int32_t* mask, double spacing,
                                  std::int32_t& nsep, std::int32_t* sep, std::int32_t& nlvl, std::int32_t* xls,
                                  std::int32_t* ls);
// One-way dissection partition: order, block count and block starts (xblk holds
// nblks + 1 entries, the last = n; room for n + 1 entries).
template <int Base>
void order_one_way_dissection(std::int32_t n, AdjacencyGraph& g, double spacing, std::int32_t* order,
                              std::int32_t& nblks, std::int32_t* xblk);
// Quotient minimum degree on a graph that it destroys; returns the total
// subscript count (sum of the degrees at elimination).
template <int Base>
std::int64_t order_qmd(std::int32_t n, AdjacencyGraph& g, std::int32_t* order, std::int32_t* inverse);
// The largest count of blocks or subscripts a factor's 32-bit indexes hold.
constexpr std::int64_t kLargestFactorCount = INT32_MAX;
// The subscript space of `room` subscripts for each of n rows, in 64 bits
// (past kLargestFactorCount for a large enough model).
inline std::int64_t subscript_room(std::int32_t room, std::int32_t n) { return std::int64_t(room) * n; }
// The start of the next column of a factor, after `count` blocks from
// `start`; -1 when it passes kLargestFactorCount.
inline std::int64_t next_column_start(std::int64_t start, std::int64_t count) {
    const std::int64_t next = start + count;
    return next > kLargestFactorCount ? -1 : next;
}

// Symbolic factorisation into f's col_start, sub_start and subscripts (f.n_sub
// is the space on entry, allocated by the caller). Returns 1 when the space
// is too small, 2 when the factor's block count passes kLargestFactorCount;
// on success (0) sets n_mat and n_sub (the count to shrink to).
template <int Base, int B>
int symbolic_factor(std::int32_t n, const AdjacencyGraph& g, const std::int32_t* order, const std::int32_t* inverse,
                    Factor<B>& f);

// Convenience for the callers: orders a copy or the graph itself and factorises
// symbolically with `room` subscripts per row, 40 unless a caller gives more
// (internal error 4 when they do not fit).
enum class OrderKind { kNestedDissection, kMinimumDegree };
// A factor whose counts pass kLargestFactorCount ends the run out of memory.
template <int Base, int B>
void order_and_factor(AdjacencyGraph& g, OrderKind kind, std::int32_t* order, std::int32_t* inverse, Factor<B>& f,
                      std::int32_t room = 40);
// The same, but false (f left empty) for a factor whose counts pass
// kLargestFactorCount, for a caller that has another way to solve.
template <int Base, int B>
bool order_and_factor_within(AdjacencyGraph& g, OrderKind kind, std::int32_t* order, std::int32_t* inverse,
                             Factor<B>& f, std::int32_t room);

// The thermal program's names for the one-based instances.
inline void order_rooted_levels_1based(std::int32_t root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nlvl,
                                       std::int32_t* xls, std::int32_t* ls) {
    order_rooted_levels<1>(root, g, mask, nlvl, xls, ls);
}
inline void order_find_pseudo_peripheral_1based(std::int32_t& root, AdjacencyGraph& g, std::int32_t* mask,
                                                std::int32_t& nlvl, std::int32_t* xls, std::int32_t* ls) {
    order_find_pseudo_peripheral<1>(root, g, mask, nlvl, xls, ls);
}
inline void order_find_separator_1based(std::int32_t& root, AdjacencyGraph& g, std::int32_t* mask, std::int32_t& nsep,
                                        std::int32_t* sep, std::int32_t* xls, std::int32_t* ls) {
    order_find_separator<1>(root, g, mask, nsep, sep, xls, ls);
}
inline void order_find_one_way_dissector_1based(std::int32_t root, AdjacencyGraph& g, std::int32_t* mask,
                                                double spacing, std::int32_t& nsep, std::int32_t* sep,
                                                std::int32_t& nlvl, std::int32_t* xls, std::int32_t* ls) {
    order_find_one_way_dissector<1>(root, g, mask, spacing, nsep, sep, nlvl, xls, ls);
}
inline void order_nested_dissection_1based(AdjacencyGraph& g, std::int32_t* mask, std::int32_t* order,
                                           std::int32_t* xls, std::int32_t* ls) {
    order_nested_dissection<1>(g.n, g, mask, order, xls, ls);
}
inline std::int64_t order_qmd_1based(AdjacencyGraph& g, std::int32_t* order, std::int32_t* inverse) {
    return order_qmd<1>(g.n, g, order, inverse);
}
// Sets flag to 1 when the subscript space is exhausted, else 0.
inline void symbolic_factor_1based(const AdjacencyGraph& g, const std::int32_t* order, const std::int32_t* inverse,
                                   ScalarFactor& f, int& flag) {
    flag = symbolic_factor<1>(g.n, g, order, inverse, f) != 0 ? 1 : 0;
}

}  // namespace sparse
