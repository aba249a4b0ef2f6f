// resconv: translates ANSYS binary result files (.rst, .mode, .rth) into the
// suite's result files .LCD, .STE, .LCM and .HTO. A thin main over the
// result translator's shell.
#include "resconv/shell.h"

int main(int argc, char** argv) { return resconv::rshell_main(argc, argv); }
