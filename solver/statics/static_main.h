// The static analysis on the solvers' shared main routine: its program
// description and its middle, the loop over the active load cases.
#pragma once

#include "solver/frame/solver_main.h"

namespace statics {

// The refusal of a model with a motion whose energy the assembled
// stiffness holds too coarsely for the solution along it to be right to the
// run's precision (a sound model, no mechanism).
constexpr const char* kBeyondPrecision =
    "Improper mesh, properties, or boundary conditions: the model lies beyond the precision the run can resolve";

// Loads the model with the element library's real constants and the sparse
// library's set-up.
void static_load_model();

// Solves the active load cases in increasing order, each as assembly,
// solution and stresses with the model parked on the temporary file in
// between; adds each phase's time to `times`.
void static_analysis(frame::PhaseTimes& times);

// The report's time log of a static run.
void static_time_log(const frame::PhaseTimes& times);

// statsolve's seams.
const frame::SolverProgram& static_program();

}  // namespace statics
