// The main routine that every solver program runs: command line, problem
// database, model load, report header, the analysis itself, the time log and
// the status words. A program describes what differs in one SolverProgram
// (its seams) and hands it to solver_run_program; the skeleton checks that
// every seam is set before anything else happens.
#pragma once

#include "solver/frame/report.h"

#include "solver/frame/model.h"

#include <vector>

namespace frame {

// Phase times of one run in seconds. The time log prints them in the rows
// "Loading data base", "Assemblage of matrices", "Solution of equations" and
// "Calculation of stresses" (a program's own results phase: stresses, mode
// reports, saved steps).
struct PhaseTimes {
    double loading = 0.0;
    double assembly = 0.0;
    double solution = 0.0;
    double results = 0.0;
    double total = 0.0;
};

// The seams of one solver program. Every pointer must be set (a program
// that has nothing to do in a seam gives a routine that does nothing);
// solver_main refuses a program with a missing seam at start-up.
struct SolverProgram {
    const char* title = nullptr;  // window title, e.g. "Verdan/Ostrel Static Solver"
    OptionWord info_bits = 0;     // bits that "-info" ORs into the option word
    // Start-up, before the command line: the analysis' element tables.
    void (*init_tables)() = nullptr;
    // The temporary file beside the problem (create messages differ).
    void (*create_temporary)(const char* problem_path) = nullptr;
    // Loads the model from the open database.
    void (*load_model)() = nullptr;
    // Writes the analysis header of the report after loading.
    void (*report_header)() = nullptr;
    // The analysis proper: assembly, solution and results. Adds its time to
    // times.assembly, times.solution and times.results.
    void (*analysis)(PhaseTimes& times) = nullptr;
    // The report's time log from the run's times (total included).
    void (*time_log)(const PhaseTimes& times) = nullptr;
    // Status words of .MAS: the run status (2 running, 0 finished), and the
    // results of a finished run with its whole seconds.
    void (*write_status)(int status) = nullptr;
    void (*write_results)(int seconds) = nullptr;
    // The extensions of the result files the program writes (".LCD", ...):
    // their names are checked with the run's own before anything is written.
    std::vector<const char*> result_files;
};

// Process-wide state of the main routine.
struct SolverMainState {
    const SolverProgram* program = nullptr;
    bool info = false;  // "-info" was given
    PhaseTimes times;
    void reset() { *this = SolverMainState{}; }
};
extern SolverMainState solver_main_state;

// The name of the first seam of `program` that is not set, or null when all
// are (the title included).
const char* solver_missing_seam(const SolverProgram& program);

// Exactly "-info" sets solver_main_state.info and ORs `info_bits` into the
// option word; other words that begin with '-' are ignored. Returns the first
// other word (the problem name) or null.
const char* solver_parse_command_line(int argc, char** argv, OptionWord info_bits);

// Takes the named problem for this run until it ends (every solver and
// resconv take the same locks: `<problem>.lock` and `.MAS`). When another run
// holds it, the run ends with "Problem <name> is in use by another run",
// exit code 1, having touched no file of the problem (no report entry
// either); a lock file that cannot be opened or is not a regular file ends
// it the same way, with the reason, and so does a lock refused for another
// reason than the file system's keeping none ("Unable to lock file %s%s").
// In a folder that can take no lock file the lock on `.MAS` alone holds the
// problem. A problem whose `.MAS` cannot be opened is not taken (no lock
// file is made, and none is locked to see whether another run holds it):
// opening `.MAS` then ends the run. On a file system that keeps no locks
// the run goes on without.
void solver_take_problem();

// Every name the run writes must hold a regular file or nothing (a result
// file's name may also hold a symbolic link to a regular file or to
// nothing, which the run replaces): the temporary file, the report, the
// diagnostic log under "-info" and the program's result files. A name that
// holds anything else (a link to another name of the run, a FIFO, a folder,
// a device, a socket) ends the run before it writes anything, touching
// nothing (no report entry): "Unable to create a temporary file: %s - Not a
// regular file" or "Unable to create file %s - Not a regular file".
void solver_check_output_names();

// Runs solver_main_state.program on the worker thread; returns 0 (every
// failure is fatal). A program with a missing seam ends at once with an
// internal error.
int solver_main(int argc, char** argv);

// One call for a program's main: keeps `program` and starts the solver
// frame with its title and solver_main. Does not return.
int solver_run_program(int argc, char** argv, const SolverProgram& program);

// The analysis header's figures of the loaded model (kind, order,
// continuity, counts, degrees of freedom); the analysis name is statics'.
AnalysisHeader model_analysis_header();
// The static analysis' header lines from the loaded model (model kind,
// order, continuity, counts): the frame's report_analysis_header.
void report_model_header();

}  // namespace frame
