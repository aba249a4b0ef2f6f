// heatsolve: the thermal solver. A thin main that starts the two-thread solver
// frame with the program's title and texts and the thermal main routine.
#include "heatsolve/heat.h"
#include "solver/frame/gui.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

int main(int argc, char** argv) {
    frame::progress_window.version_text = "Verdan/Ostrel Thermal Solver,  Version 2.9 (2004/180)";
    frame::report_state.program_title = "Verdan/Ostrel Thermal Solver 2.9 (2004/180)";
    frame::report_state.date_format = "%d-%b-%y";
    return frame::solver_start(argc, argv, "Verdan/Ostrel Thermal Solver", heatsolve::heat_main);
}
