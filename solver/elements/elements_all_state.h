// Every piece of process-wide state of the element library, in one place.
// Each component keeps its state in one struct declared in its own header;
// this header lists them all.
#pragma once

#include "solver/elements/assembly.h"         // assembly: bound matrices, external loads
#include "solver/elements/element_state.h"    // elements_state(): ElementState, modes, tables
#include "solver/elements/face_loads.h"       // structural_state(): beam member loads
#include "solver/elements/rigid_modes.h"      // rigid_modes: rigid-body tracker
#include "solver/elements/ste_file.h"         // ste_file: the element stress file
#include "solver/elements/stress_recovery.h"  // stress_recovery: nodal sums, cursors
