// Every piece of process-wide state of the solver frame, in one place. Each
// component keeps its state in one struct declared in its own header (so that
// it can be built and tested alone); this header lists them all.
#pragma once

#include "solver/frame/database.h"     // db_state: problem path, open tables
#include "solver/frame/diaglog.h"      // the diagnostic log's stream and key
#include "solver/frame/fatal.h"        // fatal_state: once-guard, quiet flag
#include "solver/frame/gui.h"          // gui_state: window, placement
#include "solver/frame/model.h"        // model: the loaded model and its hooks
#include "solver/frame/progress.h"     // progress_window: ranges, bars, lines
#include "solver/frame/report.h"       // report_state: report file and pages
#include "solver/frame/results.h"      // results: reactions, strain energy
#include "solver/frame/solver_main.h"  // solver_main_state: phases, case index
#include "solver/frame/swapfile.h"     // g_swap: the temporary file
