// The static solver's main routine: resolves the problem, loads the model and
// solves the active load cases in increasing order, each as assembly, solution
// and stresses with the model parked on the temporary file in between.
#include "solver/frame/solver_main.h"

#include <cstring>
#include <vector>

#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/swapfile.h"

namespace frame {

SolverMainState solver_main_state;

const char* solver_parse_command_line(int argc, char** argv) {
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] == '-') {
            if (std::strcmp(w, "-info") == 0) model.options |= kOptionInfo | kOptionDisplTable;
        } else if (!name) {
            name = w;
        }
    }
    return name;
}

namespace {

// A phase that the program did not provide cannot be run: the load-case
// assembly is incomplete.
template <class F>
F phase(F f) {
    if (!f) internal_error(12);
    return f;
}

}  // namespace

int solver_main(int argc, char** argv) {
    SolverMainState& s = solver_main_state;
    StaticPhases& ph = s.phases;

    // 1. Progress, integration tables, options.
    progress_init();
    if (ph.elem_init_tables) ph.elem_init_tables();
    model.options = 0;
    const char* name = solver_parse_command_line(argc, argv);

    // 2. Problem database.
    db_open_problem(name);
    db_peek_table(db_state.tables[kTabNod]);
    db_peek_table(db_state.tables[kTabEle]);
    progress_set_title();

    // 3. Clock, running status, temporary file.
    const double t0 = elapsed_seconds();
    mas_write_status(2);
    tmp_create(db_state.problem_path.c_str());

    // 4. Model.
    model_load();
    AnalysisHeader h;
    h.model_kind = model.model_kind;
    h.element_order = model.element_order;
    h.shared_corner_nodes = model.shared_corner_count > 0;
    h.rotation_continuity = model.continuity != 0;
    h.elements = model.element_count;
    h.corner_nodes = model.corner_count;
    h.dof = (model.model_kind <= kModelPlaneStrain ? 2 : 3) * model.system_node_count;
    report_analysis_header(h);
    s.loading = elapsed_seconds() - t0;

    // 5. Active load cases in increasing order.
    std::vector<double> x;
    for (int c = 0; c < kMaxLoadCases; ++c) {
        if (!model.active[c]) continue;
        model.current_case = c;
        progress_show_load_case(c + 1);
        const double ta = elapsed_seconds();
        phase(ph.case_alloc_matrices)();
        phase(ph.swap_load_graphs)();
        progress_set_caption("Building the matrix");
        progress_set_fraction(0.0);
        phase(ph.assemble_load_case)();
        swap_free_model();
        phase(ph.case_compact_matrices)();
        s.assembly += elapsed_seconds() - ta;

        const double tb = elapsed_seconds();
        progress_set_caption("Solution of equations");
        progress_set_fraction(0.0);
        guarded_assign(x, 3 * static_cast<std::size_t>(model.system_node_count), 0.0);
        phase(ph.solve_equations)(x.data());
        debug_checkpoint(0);
        s.solution += elapsed_seconds() - tb;

        const double tc = elapsed_seconds();
        progress_set_caption("Calculation of stresses");
        progress_set_fraction(0.0);
        swap_alloc_model();
        swap_load_model();
        phase(ph.report_load_case)(x.data());
        std::vector<double>().swap(x);
        s.stresses += elapsed_seconds() - tc;
    }

    // 6. Time log.
    s.total = elapsed_seconds() - t0;
    report_time_log(s.total, s.loading, s.assembly, s.solution, s.stresses);
    report_close();

    // 7. Status words.
    mas_write_results(static_cast<int>(s.total + 0.5));
    mas_write_status(0);
    db_close_table(db_state.tables[kTabMas]);

    // 8. Done.
    progress_done("Problem solved");
    return 0;
}

}  // namespace frame
