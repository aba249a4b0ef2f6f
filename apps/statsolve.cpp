// statsolve: the linear static solver. The static analysis runs on the
// solvers' shared main routine in the two-thread solver frame.
#include "solver/frame/solver_main.h"
#include "solver/statics/static_main.h"

int main(int argc, char** argv) { return frame::solver_run_program(argc, argv, statics::static_program()); }
