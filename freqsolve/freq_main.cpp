// The frequency solver's seams on the shared main routine: the model load with
// the frequency options and policies, and the analysis middle: stiffness and
// lumped masses once, the rigid-body modes, the stiffness factor, the elastic
// modes one by one keeping the lowest requested ones (and those below the
// upper limit), then ".DD3".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/integration.h"
#include "solver/elements/properties.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/solver_main.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/case_matrices.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/state.h"

namespace freqsolve {

namespace {

// Deletes `path` only when it is a regular file (a folder of that name stays).
void remove_regular_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

}  // namespace

void freq_main_report_stop(int found) {
    const char* why =
        freq.stop == kStopNoMass ? "no further mode with mass exists" : "the iteration could not continue";
    const int asked = std::max(freq.requested_mode_count, 0);
    frame::report_printf("\n    Only %d of the %d requested modes were found: %s.\n\n", found, asked, why);
    frame::info_log("Mode search stopped after %d modes: %s\n", found, why);
    frame::progress_set_caption("Only %d of %d modes found", found, asked);
}

void freq_main_report_limit_stop(int found) {
    const char* why =
        freq.stop == kStopNoMass ? "no further mode with mass exists" : "the iteration could not continue";
    frame::report_printf(
        "\n    The mode search ended after %d modes, before the upper frequency limit of %g Hz: %s.\n\n", found,
        freq.upper_limit, why);
    frame::info_log("Mode search stopped after %d modes, before the upper frequency limit of %g Hz: %s\n", found,
                    freq.upper_limit, why);
    frame::progress_set_caption("Only %d modes found below %g Hz: %s", found, freq.upper_limit, why);
}

void freq_main_report_none(const char* why) {
    frame::report_printf("\n    No elastic mode is reported: %s.\n\n", why);
    frame::info_log("No elastic mode is reported: %s\n", why);
    frame::progress_set_caption("No elastic mode: %s", why);
}

void freq_load_model() {
    frame::ModelHooks& h = frame::model.hooks;
    h.real_constant_value = elements::real_constant_value;
    h.sparse_setup = sparse::sparse_setup;
    h.read_options = model_read_options_freq;
    h.mass_inertia_rotational = true;
    h.accept_second_prescribed = true;
    // The frequency solution always uses the factor of the whole corner matrix.
    sparse::g_sparse.direct_only = true;
    frame::ReportState& r = frame::report_state;
    r.program_title = "Verdan/Ostrel Frequency Solver 2.9 (2004/180)";
    r.date_format = "%d-%b-%y";
    frame::model_load();
    // Old result files never survive the run, and go together: a run that
    // fails later leaves neither an old mode file nor old node masses.
    remove_regular_file(frame::db_problem_file(".LCM"));
    remove_regular_file(frame::db_problem_file(".DD3"));
}

void mas_write_status_freq(int status) {
    // The frequency solver's own words, from the first status on (statsolve's
    // are never touched).
    frame::MasStatusWords& w = frame::report_state.status;
    w.analysis_kind = 2;
    w.status_field = formats::db::mas::kFreqRunStatus;
    w.seconds_field = formats::db::mas::kFreqSolveSeconds;
    w.write_energy = false;
    frame::mas_write_status(status);
}

void freq_analysis(frame::PhaseTimes& t) {
    sparse::SparseState& sp = sparse::g_sparse;
    elements::assemble_bind_matrices({&sp.k11, &sp.k12, &sp.k22, &sp.rc11, &sp.rc12, &sp.cct11, &sp.rotation_scale});
    // 6. Stiffness and masses.
    double mark = frame::elapsed_seconds();
    sparse::case_alloc_matrices();
    sparse::swap_load_graphs();
    frame::progress_set_caption("Building the matrix");
    frame::progress_set_fraction(0.0);
    freq_assemble();
    t.assembly += frame::elapsed_seconds() - mark;
    // 7. Rigid-body modes, start vector; the model leaves memory.
    mark = frame::elapsed_seconds();
    eigen_held_directions();
    eigen_rigid_body_modes();
    eigen_start_vector();
    frame::swap_free_model();
    sparse::case_compact_matrices();
    // 8. Mode limit and progress slices (at least one).
    frame::progress_set_caption("Eigenvalue solution");
    frame::progress_set_fraction(0.0);
    const std::int32_t R = freq.rigid_mode_count;
    std::int32_t n_last = freq.requested_mode_count + (freq.requested_mode_count - R + 6) / 8 + 4;
    std::int32_t slices = freq.requested_mode_count < kMaxModes ? n_last - R : 8;
    if (slices < 1) slices = 1;
    // 9. Preconditioner inside the first mode's slice.
    frame::progress_push();
    frame::progress_set_range(0.0, 1.0 / slices);
    frame::progress_push();
    frame::progress_set_range(0.0, 0.98);
    eigen_factor_stiffness();
    frame::progress_set_range(0.0, 1.0);
    // 10. Mode buffer.
    std::vector<double> x;
    frame::guarded_assign(x, 3 * static_cast<std::size_t>(sp.k11.n + sp.k22.n), 0.0);
    // 11. Mode loop. After the last mode the search goes on from fresh
    // random vectors: a mode that one of them finds below the highest stored
    // frequency (or below the limit) was missed, and is stored in its place;
    // the first that stores nothing ends the loop, so that what is stored is
    // always the lowest modes.
    double lowest = -1.0, highest = -1.0;
    const bool limited = freq.upper_limit != 0.0;
    bool above_limit = false;
    int elastic_kept = 0, elastic_found = 0;
    for (freq.mode_index = R;; ++freq.mode_index) {
        const bool check = freq.mode_index >= n_last;
        // A loop that computes no mode (none wanted) checks none either.
        if (check && (elastic_found == 0 || freq.mode_index >= n_last + kMaxModes)) break;
        ModeResult res;
        const int rc = eigen_solve_mode(x.data(), res, check);
        t.solution += frame::elapsed_seconds() - mark;
        if (rc != 0) {
            frame::progress_pop();
            break;
        }
        ++elastic_found;
        mark = frame::elapsed_seconds();
        frame::progress_set_range(0.98, 1.0);
        frame::progress_set_fraction(0.0);
        const double f = res.frequency;
        const std::int32_t idx = freq.mode_index;
        bool stored = true;
        if (idx < freq.requested_mode_count && (!limited || f <= freq.upper_limit)) {
            freq.kept_frequencies[idx] = static_cast<float>(f);
            freq.highest_kept_frequency = std::max(freq.highest_kept_frequency, static_cast<float>(f));
            ++elastic_kept;
            freq_report_mode(x.data(), res, false);
        } else if (f < freq.highest_kept_frequency) {
            for (std::int32_t k = 0; k < freq.requested_mode_count && k < kMaxModes; ++k)
                if (freq.kept_frequencies[k] == freq.highest_kept_frequency) {
                    freq.kept_frequencies[k] = static_cast<float>(f);
                    break;
                }
            freq.highest_kept_frequency = -1e10f;
            for (std::int32_t k = 0; k < freq.requested_mode_count && k < kMaxModes; ++k)
                freq.highest_kept_frequency = std::max(freq.highest_kept_frequency, freq.kept_frequencies[k]);
            freq_report_mode(x.data(), res, idx >= freq.requested_mode_count);
        } else {
            stored = false;
        }
        t.results += frame::elapsed_seconds() - mark;
        mark = frame::elapsed_seconds();
        frame::progress_set_fraction(1.0);
        frame::progress_pop();
        if (!limited || f <= freq.upper_limit) {
            if (lowest < 0.0) lowest = highest = f;
            lowest = std::min(lowest, f);
            highest = std::max(highest, f);
        } else {
            above_limit = true;
            if (!check) n_last = std::min(n_last, idx + (idx - R + 6) / 8 + 4);
        }
        if (limited && highest - lowest > 0.0) {
            int k = static_cast<int>((freq.upper_limit - highest) * (idx - R + 1) / (highest - lowest) + 0.5);
            if (k < 0) k = 0;
            slices = k + 4 + (idx - R + 7 + k) / 8;
        }
        slices = std::min(slices, n_last - idx - 1);
        frame::progress_pop();
        const double r = frame::progress_get_fraction();
        if (slices > 0) frame::progress_set_range(r, r + (1.0 - r) / slices);
        frame::progress_push();
        if (check && !stored) break;
    }
    // Fewer modes than asked: said in the report, the log and the window.
    // Only a search that found no mode at all in a model without rigid-body
    // modes, because its start vector kept no mass, means that the supports
    // hold every mass.
    const int wanted_elastic = freq.requested_mode_count - R;
    if (freq.stop == kStopNoMass && elastic_found == 0 && R == 0)
        frame::fatal_error("No mode could be found: the supports hold every mass of the model");
    if (wanted_elastic <= 0) {
        freq_main_report_none("no mode was requested");
    } else if (limited && freq.stop != kStopNone && !above_limit) {
        freq_main_report_limit_stop(R + elastic_kept);
    } else if (limited && elastic_kept == 0) {
        char why[96];
        std::snprintf(why, sizeof why, "no mode lies below the upper frequency limit of %g Hz", freq.upper_limit);
        freq_main_report_none(why);
    } else if (freq.stop != kStopNone && elastic_kept < wanted_elastic && !limited) {
        freq_main_report_stop(R + elastic_kept);
    }
    // 12. Nodal masses.
    dd3_write();
    frame::progress_reset();
    frame::progress_set_fraction(1.0);
}

void freq_time_log(const frame::PhaseTimes& t) {
    frame::report_time_log(t.total, t.loading, t.assembly, t.solution, t.results);
}

const frame::SolverProgram& freq_program() {
    static const frame::SolverProgram program = [] {
        frame::SolverProgram p;
        p.title = "Verdan/Ostrel Frequency Solver";
        p.info_bits = frame::kOptionInfo;
        p.init_tables = elements::elem_init_tables;
        p.create_temporary = frame::tmp_create_fixed_reason;
        p.load_model = freq_load_model;
        p.report_header = report_analysis_header_freq;
        p.analysis = freq_analysis;
        p.time_log = freq_time_log;
        p.write_status = mas_write_status_freq;
        p.write_results = frame::mas_write_results;
        return p;
    }();
    return program;
}

}  // namespace freqsolve
