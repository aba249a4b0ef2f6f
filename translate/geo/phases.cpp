// The analysis and writing phases of a run: the geo state over the shell's
// store and command file, and the shell's services for progress and boxes.
// "Translation completed" is the run driver's: it is shown once the written
// file has replaced an older one.
#include <cstring>

#include "translate/geo/analysis.h"
#include "translate/geo/writer.h"
#include "translate/shell/run.h"
#include "translate/shell/services.h"
#include "translate/shell/shell_state.h"

namespace geo {

GeoState& geo_state() {
    static GeoState state;
    return state;
}

namespace {

void use_shell_services(GeoState& g) {
    shell::RunFiles& run = shell::run_files();
    g.store = &shell::run_store();
    g.node_limit = run.record_capacity;
    g.ui.progress = [&run](int p) {
        if (p == 0)
            shell::shell_status("Writing KELDRAN Input File  ", 5, 5, run.status_colours[1], run.status_colours[8]);
        if (p <= 100) shell::shell_progress_bar(5, 45, 20, 100, p);
    };
    g.ui.message = [](const std::string& text) { shell::shell_message(text, shell::BoxKind::Ok); };
}

}  // namespace

bool analyze_phase() {
    GeoState& g = geo_state();
    use_shell_services(g);
    geo_reset(g);
    model_analyze(g);
    return true;
}

bool write_phase() {
    GeoState& g = geo_state();
    use_shell_services(g);
    shell::RunFiles& run = shell::run_files();
    g.out = run.command_file;
    if (!geo_write_file(g)) shell::run_write_failed(run.command_name, g.write_errno);
    g.out = nullptr;
    if (!shell::run_close_command_file()) return false;
    if (g.ui.progress) g.ui.progress(100);
    return true;
}

}  // namespace geo
