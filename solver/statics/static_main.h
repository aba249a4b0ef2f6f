// The static analysis on the solvers' shared main routine: its program
// description and its middle, the loop over the active load cases.
#pragma once

#include "solver/frame/solver_main.h"

namespace statics {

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
