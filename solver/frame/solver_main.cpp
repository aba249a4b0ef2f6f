// The solvers' shared main routine: resolves the problem, loads the model,
// runs the program's analysis, and closes the run with the time log and the
// status words. What differs between the programs comes through SolverProgram.
#include "solver/frame/solver_main.h"

#include <malloc.h>

#include <cstring>
#include <string>

#include "platform/own_file.h"
#include "platform/problem_lock.h"
#include "solver/frame/database.h"
#include "solver/frame/dense_start.h"
#include "solver/frame/fatal.h"
#include "solver/frame/gui.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

namespace frame {

SolverMainState solver_main_state;

const char* solver_missing_seam(const SolverProgram& p) {
    if (!p.title) return "title";
    if (!p.init_tables) return "init_tables";
    if (!p.create_temporary) return "create_temporary";
    if (!p.load_model) return "load_model";
    if (!p.report_header) return "report_header";
    if (!p.analysis) return "analysis";
    if (!p.time_log) return "time_log";
    if (!p.write_status) return "write_status";
    if (!p.write_results) return "write_results";
    return nullptr;
}

const char* solver_parse_command_line(int argc, char** argv, OptionWord info_bits) {
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] == '-') {
            if (std::strcmp(w, "-info") == 0) {
                model.options |= info_bits;
                solver_main_state.info = true;
            }
        } else if (!name) {
            name = w;
        }
    }
    return name;
}

AnalysisHeader model_analysis_header() {
    AnalysisHeader h;
    h.model_kind = model.model_kind;
    h.element_order = model.element_order;
    h.shared_corner_nodes = model.shared_corner_count > 0;
    h.rotation_continuity = model.continuity != 0;
    h.elements = model.element_count;
    h.corner_nodes = model.corner_count;
    h.dof = model_dof_per_node(model.model_kind) * model.system_node_count;
    return h;
}

void report_model_header() { report_analysis_header(model_analysis_header()); }

void solver_take_problem() {
    const platform::ProblemLock lock = platform::take_problem(
        db_state.problem_path, db_table_path(db_state.tables[kTabMas]), platform::MasterFile::Needed);
    if (lock.hold == platform::ProblemHold::InUse)
        fatal_error_untouched("%s", platform::problem_in_use_message(db_state.problem_path).c_str());
    if (lock.hold == platform::ProblemHold::Failed) {
        const char* fixed = db_error_suffix(lock.error, false);
        const std::string reason = *fixed ? std::string(fixed) : " - " + lock.reason;
        fatal_error_untouched(lock.lock_failed ? "Unable to lock file %s%s" : "Unable to open file %s%s",
                              lock.path.c_str(), reason.c_str());
    }
}

void solver_check_output_names() {
    using platform::NameHolds;
    const auto refuse = [](const char* format, const std::string& path) {
        // A quiet run says why it ends on standard error alone, as it would later.
        mas_read_quiet();
        fatal_error_untouched(format, path.c_str(), platform::kNotARegularFile);
    };
    const auto own = [](const std::string& path) {
        const NameHolds h = platform::name_holds(path);
        return h == NameHolds::Nothing || h == NameHolds::RegularFile;
    };
    if (!own(db_problem_file(".tmp"))) refuse("Unable to create a temporary file: %s - %s", db_problem_file(".tmp"));
    std::vector<std::string> names = {db_problem_file(".OUT")};
    if (solver_main_state.info && solver_main_state.program->info_bits != 0) names.push_back(db_problem_file(".bbx"));
    for (const std::string& path : names)
        if (!own(path)) refuse("Unable to create file %s - %s", path);
    for (const char* ext : solver_main_state.program->result_files) {
        const std::string path = db_problem_file(ext);
        result_file_remove_stale_copy(path);
        // One look at the name: a link put there meanwhile is judged as a link.
        const NameHolds h = platform::name_holds(path);
        if (h == NameHolds::Nothing || h == NameHolds::RegularFile ||
            (h == NameHolds::Link && platform::link_leads_to(path) != NameHolds::Other))
            continue;
        refuse("Unable to create file %s - %s", path);
    }
}

int solver_main(int argc, char** argv) {
    SolverMainState& s = solver_main_state;
    PhaseTimes& t = s.times;

    // 1. Progress; a program with a missing seam stops here.
    progress_init();
    if (!s.program || solver_missing_seam(*s.program)) internal_error(kInternalElementSetup);
    const SolverProgram& p = *s.program;
    p.init_tables();
    model.options = 0;
    s.info = false;
    const char* name = solver_parse_command_line(argc, argv, p.info_bits);

    // 2. Problem database, once the run has the problem to itself.
    db_name_problem(name);
    solver_take_problem();
    db_open_table(db_state.tables[kTabMas]);
    db_peek_table(db_state.tables[kTabNod]);
    db_peek_table(db_state.tables[kTabEle]);
    solver_check_output_names();
    progress_set_title();

    // 3. Clock, temporary file, running status: a run that cannot make its
    // temporary file ends before it says "running" in .MAS.
    const double t0 = elapsed_seconds();
    p.create_temporary(db_state.problem_path.c_str());
    p.write_status(2);

    // 4. Model and the report's header.
    p.load_model();
    p.report_header();
    t.loading = elapsed_seconds() - t0;

    // 5. The analysis.
    p.analysis(t);

    // 6. Time log.
    t.total = elapsed_seconds() - t0;
    p.time_log(t);
    report_close();
    // The results are where the run wrote them: every result file is still
    // at its name.
    result_files_check_names();

    // 7. Status words.
    p.write_results(static_cast<int>(t.total + 0.5));
    // From the status word that says the run completed on, the run ends as
    // completed: a request to end it that comes meanwhile is not followed.
    fatal_run_completing_begin();
    p.write_status(0);
    db_close_table(db_state.tables[kTabMas]);
    fatal_run_completing_end();

    // 8. Done.
    progress_done("Problem solved");
    return 0;
}

int solver_run_program(int argc, char** argv, const SolverProgram& program) {
    solver_main_state.program = &program;
    // Both threads allocate from one heap. A heap of the worker's own would
    // take 64 MB of address space at its first allocation, most of it never
    // used; under an address-space limit that reserve is room the run
    // cannot give to its arrays.
    ::mallopt(M_ARENA_MAX, 1);
    // The dense kernels' thread and work buffer, before the worker exists.
    if (!dense_kernels_start()) out_of_memory();
    fatal_reserve_memory();
    return solver_start(argc, argv, program.title, solver_main);
}

}  // namespace frame
