// freqsolve: natural frequencies and mode shapes. The frequency analysis runs
// on the solvers' shared main routine in the two-thread solver frame.
#include "freqsolve/freqsolve.h"
#include "solver/frame/solver_main.h"

int main(int argc, char** argv) { return frame::solver_run_program(argc, argv, freqsolve::freq_program()); }
