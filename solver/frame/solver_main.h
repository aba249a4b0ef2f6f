// The main routine of the static solver: command line, problem database, model
// loading, the three timed phases of every active load case, the time log and
// the status words. The phases of the element and sparse libraries are reached
// through the seams below, which the program's main fills.
#pragma once

namespace frame {

// Phases that live in libraries above the frame.
struct StaticPhases {
    void (*elem_init_tables)() = nullptr;           // integration tables
    void (*case_alloc_matrices)() = nullptr;        // matrices of one load case
    void (*swap_load_graphs)() = nullptr;           // their graphs from the temporary file
    void (*assemble_load_case)() = nullptr;         // loads, supports, element matrices
    void (*case_compact_matrices)() = nullptr;
    void (*solve_equations)(double* solution) = nullptr;       // 3 per system node
    void (*report_load_case)(const double* solution) = nullptr;  // stresses, report, .LCD
};

// Process-wide state of the main routine: phase timers in seconds.
struct SolverMainState {
    StaticPhases phases;
    double loading = 0.0;
    double assembly = 0.0;
    double solution = 0.0;
    double stresses = 0.0;
    double total = 0.0;
};
extern SolverMainState solver_main_state;

// Exactly "-info" ORs the diagnostic log and displacement table bits into the
// option word; other words that begin with '-' are ignored. Returns the first
// other word (the problem name) or null.
const char* solver_parse_command_line(int argc, char** argv);

// Runs the whole static analysis; returns 0 (every failure is fatal).
int solver_main(int argc, char** argv);

}  // namespace frame
