// Integration tables of the element library: Gauss-Legendre rows, the
// tetrahedron rule weights, reference node coordinates and the Gauss-to-node
// extrapolation positions, filled once by elem_init_tables at start-up.
#pragma once

#include "solver/elements/element_state.h"

namespace elements {

// Fills ElementConstants (elem_init_constants) and every integration table.
void elem_init_tables();

}  // namespace elements
