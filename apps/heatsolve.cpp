// heatsolve: the thermal solver. The thermal analysis runs on the solvers'
// shared main routine in the two-thread solver frame, with its own texts.
#include "heatsolve/heat.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

int main(int argc, char** argv) {
    frame::progress_window.version_text = "Verdan/Ostrel Thermal Solver,  Version 2.9 (2004/180)";
    frame::report_state.program_title = "Verdan/Ostrel Thermal Solver 2.9 (2004/180)";
    frame::report_state.date_format = "%d-%b-%y";
    return frame::solver_run_program(argc, argv, heatsolve::heat_program());
}
