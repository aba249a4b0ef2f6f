// Matrix graphs of the model: the corner matrix k11 (corner nodes and rotation
// pseudo-nodes), the corner-midside coupling k12, the midside matrix k22, the
// rotation-continuity rows rc11 / rc12 and cct11, built once from the element
// records, and the set-up that orders them and chooses the method.
#pragma once

#include "solver/frame/model.h"
#include "solver/sparse/state.h"

namespace sparse {

// Builds every graph, the structure variants and the method choice from the
// loaded model; parks the graphs on the temporary file. Returns the counts
// that the model keeps.
frame::SparseCounts sparse_setup();

void graph_corner_incidence(AdjacencyGraph& g);
void graph_midside_incidence(AdjacencyGraph& g);
void graph_build_k11(BlockMatrixD& k11);
void graph_build_k12(CouplingMatrixF& k12);
void graph_build_k22(BlockMatrixF& k22);
void graph_build_rc11(CouplingMatrixD& rc11);
void graph_build_rc12(CouplingMatrixD& rc12);
void graph_build_cct11(BlockMatrixD& cct11);
// Orders cct11 by minimum degree and factorises it symbolically into `factor`;
// `order_out` gets, per cct11 row, its position in the factor.
void sparse_order_cct11(FactorStructure& factor, std::vector<std::int32_t>& order_out, BlockMatrixD& graph);

}  // namespace sparse
