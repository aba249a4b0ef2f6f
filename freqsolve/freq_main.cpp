// The frequency solver's seams on the shared main routine: the model load with
// the frequency options and policies, and the analysis middle: stiffness and
// lumped masses once, the rigid-body modes, the stiffness factor, the elastic
// modes one by one keeping the lowest requested ones at or below the upper
// limit, in whatever order the search finds them, then ".DD3".
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/elements/constraints.h"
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
#include "solver/sparse/variants.h"

namespace freqsolve {

namespace {

// True when `path` is a regular file (a folder of that name stays).
bool regular_file(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An older result file that this run may not write (one the user made
// read-only) is not removed: the run ends as it would on creating the file
// anew in its place.
void check_writable(const std::string& path) {
    if (!regular_file(path)) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        frame::fatal_error("Unable to create file %s%s", path.c_str(), frame::db_error_suffix(errno, true));
    }
    ::close(fd);
}

// Deletes `path` only when it is a regular file.
void remove_regular_file(const std::string& path) {
    if (regular_file(path)) std::remove(path.c_str());
}

// How a mode that the search found enters the stored modes. The run keeps
// the lowest `wanted` elastic modes at or below the upper limit whatever the
// order in which the search meets them: a mode at or below the limit fills a
// free place while fewer than wanted are kept; once all are kept, it takes
// the place of the highest kept mode when it lies strictly below it (an equal
// one changes nothing in the lowest set).
enum class Keep { kNone, kAdd, kReplace };

Keep keep_mode(double f, std::int32_t wanted) {
    if (wanted <= 0 || (freq.upper_limit != 0.0 && f > freq.upper_limit)) return Keep::kNone;
    std::vector<float>& kept = freq.kept_frequencies;
    const float f32 = static_cast<float>(f);
    if (static_cast<std::int32_t>(kept.size()) < wanted) {
        frame::guarded_resize(kept, kept.size() + 1);
        kept.back() = f32;
        freq.highest_kept_frequency = std::max(freq.highest_kept_frequency, f32);
        return Keep::kAdd;
    }
    if (!(f < freq.highest_kept_frequency)) return Keep::kNone;
    *std::find(kept.begin(), kept.end(), freq.highest_kept_frequency) = f32;
    freq.highest_kept_frequency = *std::max_element(kept.begin(), kept.end());
    return Keep::kReplace;
}

}  // namespace

SearchEnding search_ending(StopReason stop, std::int32_t wanted, std::int32_t kept, bool limited, bool above_limit) {
    // Only a search that could not go on (not one that ran out of modes
    // with mass) ends the run with exit 1, the modes found kept, so that a
    // batch user sees that the wanted modes are not all there.
    if (stop != kStopNumerical || wanted <= 0) return SearchEnding::kSolved;
    if (kept < wanted && !(limited && above_limit)) return limited ? SearchEnding::kLimitShort : SearchEnding::kShort;
    // The searches after the wanted modes are kept (or after a mode above
    // the limit) look for a lower mode that the earlier ones skipped. One
    // that could not go on may have missed such a mode, so the modes kept
    // are not known to be the lowest.
    return SearchEnding::kUnchecked;
}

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
    // A model refused as improper leaves no mode file of its own behind.
    frame::improper_model_hook = freq_drop_mode_file;
    // Old result files never survive the run, and go together: a run that
    // fails later leaves neither an old mode file nor old node masses. One
    // that the run may not write ends the run before either goes.
    check_writable(frame::db_problem_file(".LCM"));
    check_writable(frame::db_problem_file(".DD3"));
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

namespace {

// A second-order model is searched with the whole system's factor. Without
// it the searches cannot tell a mode of a thin or slender model from a
// vector near one, so a model whose factor does not fit the memory ends
// instead of giving wrong modes.
void end_unless_second_order_fits() {
    const sparse::SparseState& sp = sparse::g_sparse;
    if (sp.order == 2 && sp.midside_count > 0 && !sp.whole_direct) {
        frame::info_log("The second-order system's factor needs more memory than the run has\n");
        frame::out_of_memory();
    }
}

// 6. Stiffness and masses. A second-order model is measured against the
// memory before the assembly, with the six rigid-body modes of one body, and
// again once its bodies are known.
void assemble_stiffness_and_masses(frame::PhaseTimes& t) {
    sparse::SparseState& sp = sparse::g_sparse;
    end_unless_second_order_fits();
    elements::assemble_bind_matrices({&sp.k11, &sp.k12, &sp.k22, &sp.rc11, &sp.rc12, &sp.cct11, &sp.rotation_scale});
    const double mark = frame::elapsed_seconds();
    sparse::case_alloc_matrices();
    sparse::swap_load_graphs();
    frame::progress_set_caption("Building the matrix");
    frame::progress_set_fraction(0.0);
    freq_assemble();
    t.assembly += frame::elapsed_seconds() - mark;
    // The bodies are known now: a model of many free bodies keeps a
    // rigid-body mode for each of their free rigid motions.
    sparse::sparse_recount_kept_vectors(freq_kept_vectors(freq.held_space.free_rigid_motions()));
    end_unless_second_order_fits();
}

// 7. Rigid-body modes, the mounting check and the start vector; the model
// leaves memory.
void prepare_mode_search() {
    eigen_held_directions();
    const std::int32_t asked = freq.requested_mode_count;
    eigen_rigid_body_modes();
    // The rows without stiffness that move as a mechanism with mass, which
    // the mounting check and the factor's increment both read.
    find_stiffless_rows();
    eigen_check_mountings();
    // The rigid-body modes come first among the kMaxModes modes a run
    // stores: a model of many free bodies can fill every place with them,
    // or have more than that. Its elastic modes cannot be found then, and
    // the run says so instead of storing a short set as a complete one.
    const HeldSpace& space = freq.held_space;
    if (space.rigid_modes_left_out() || (asked > 0 && space.rigid_mode_count() >= kMaxModes)) {
        dd3_write();
        frame::fatal_error(
            "No elastic mode can be found: the model has %s%d rigid-body modes and a run stores at most %d modes",
            space.rigid_modes_left_out() ? "more than " : "", static_cast<int>(space.rigid_mode_count()), kMaxModes);
    }
    eigen_start_vector();
    frame::swap_free_model();
    sparse::case_compact_matrices();
}

// A mode the search found enters the stored modes when the run keeps it; a
// replacing mode takes the mode file's block of the highest kept one.
Keep store_mode(const double* x, const ModeResult& res, std::int32_t wanted_elastic) {
    const Keep keep = keep_mode(res.frequency, wanted_elastic);
    if (keep != Keep::kNone) {
        freq_report_mode(x, res, keep == Keep::kReplace);
        // The mode just found names the block it was written to; a mode
        // it replaced names none any more.
        for (StoredMode& m : freq.modes)
            if (m.block == freq.block_first) m.block = -1;
        freq.modes.back().block = freq.block_first;
    }
    return keep;
}

// The mode loop's extent and the progress bar's slices: modes are searched
// up to `n_last` (after it every search is a check), and each mode takes a
// slice of what is left of the bar, from the count still to come or, under
// an upper limit, from how far the modes found are from it.
struct ModeSlices {
    std::int32_t rigid = 0;
    std::int32_t n_last = 0;
    std::int32_t slices = 1;
    bool limited = false;
    bool above_limit = false;
    double lowest = -1.0, highest = -1.0;

    // 8. Mode limit and progress slices (at least one).
    ModeSlices() : rigid(freq.held_space.rigid_mode_count()), limited(freq.upper_limit != 0.0) {
        n_last = freq.requested_mode_count + (freq.requested_mode_count - rigid + 6) / 8 + 4;
        slices = freq.requested_mode_count < kMaxModes ? n_last - rigid : 8;
        if (slices < 1) slices = 1;
    }

    // After mode `idx` of frequency f (a check's when `check`): the range
    // of the modes at or below the limit, a loop cut short by a mode above
    // it, and the next mode's slice of the bar.
    void after_mode(double f, std::int32_t idx, bool check) {
        if (!limited || f <= freq.upper_limit) {
            if (lowest < 0.0) lowest = highest = f;
            lowest = std::min(lowest, f);
            highest = std::max(highest, f);
        } else {
            above_limit = true;
            if (!check) n_last = std::min(n_last, idx + (idx - rigid + 6) / 8 + 4);
        }
        if (limited && highest - lowest > 0.0) {
            int k = static_cast<int>((freq.upper_limit - highest) * (idx - rigid + 1) / (highest - lowest) + 0.5);
            if (k < 0) k = 0;
            slices = k + 4 + (idx - rigid + 7 + k) / 8;
        }
        slices = std::min(slices, n_last - idx - 1);
        frame::progress_pop();
        const double r = frame::progress_get_fraction();
        if (slices > 0) frame::progress_set_range(r, r + (1.0 - r) / slices);
        frame::progress_push();
    }
};

// What the mode loop found, for the run's ending.
struct LoopResult {
    std::int32_t rigid = 0;
    std::int32_t wanted_elastic = 0;
    int elastic_found = 0;
    bool limited = false;
    bool above_limit = false;
};

// 8.-11. The preconditioner and the mode loop. `mark` is when the solution's
// time began (with the rigid-body modes).
LoopResult search_elastic_modes(frame::PhaseTimes& t, double mark, PathState& path) {
    const sparse::SparseState& sp = sparse::g_sparse;
    frame::progress_set_caption("Eigenvalue solution");
    frame::progress_set_fraction(0.0);
    ModeSlices bar;
    // 9. Preconditioner inside the first mode's slice.
    frame::progress_push();
    frame::progress_set_range(0.0, 1.0 / bar.slices);
    frame::progress_push();
    frame::progress_set_range(0.0, 0.98);
    eigen_factor_stiffness(path);
    frame::progress_set_range(0.0, 1.0);
    // 10. Mode buffer.
    std::vector<double> x;
    frame::guarded_assign(x, 3 * static_cast<std::size_t>(sp.k11.n + sp.k22.n), 0.0);
    // 11. Mode loop. After the last mode the search goes on from fresh
    // random vectors: a mode that one of them finds and that the run keeps
    // (one below the highest kept, or at or below the limit while fewer than
    // wanted are kept) was missed, and is stored; the first that stores
    // nothing ends the loop, so that what is stored is always the lowest
    // modes.
    LoopResult out;
    out.rigid = bar.rigid;
    out.limited = bar.limited;
    out.wanted_elastic = freq.requested_mode_count - bar.rigid;
    for (freq.mode_index = bar.rigid;; ++freq.mode_index) {
        const bool check = freq.mode_index >= bar.n_last;
        // A loop that computes no mode (none wanted) checks none either.
        if (check && (out.elastic_found == 0 || freq.mode_index >= bar.n_last + kMaxModes)) break;
        ModeResult res;
        const int rc = eigen_solve_mode(path, x.data(), res, check);
        t.solution += frame::elapsed_seconds() - mark;
        if (rc != 0) {
            frame::progress_pop();
            break;
        }
        ++out.elastic_found;
        mark = frame::elapsed_seconds();
        frame::progress_set_range(0.98, 1.0);
        frame::progress_set_fraction(0.0);
        const Keep keep = store_mode(x.data(), res, out.wanted_elastic);
        t.results += frame::elapsed_seconds() - mark;
        mark = frame::elapsed_seconds();
        frame::progress_set_fraction(1.0);
        frame::progress_pop();
        bar.after_mode(res.frequency, freq.mode_index, check);
        // A check that keeps nothing ends the loop, unless its mode lies
        // in a cluster with the modes found, which may reach further: the
        // cluster is resolved on its whole span (`resolve_close_modes`),
        // the modes beyond the wanted count or the limit among it.
        if (check && keep == Keep::kNone && !eigen_last_mode_in_cluster()) break;
    }
    out.above_limit = bar.above_limit;
    return out;
}

// The modes found once `eigen_separate_close_modes` resolved their
// clusters: the run keeps anew the lowest wanted elastic modes at or below
// the upper limit by their resolved frequencies (a mode the rewrite moved
// above the limit is not kept, one it moved below is), and the mode file
// names them in one commit. The loop's word on a mode above the limit
// follows the resolved frequencies.
void resolve_close_modes(LoopResult& loop, const PathState& path) {
    const std::vector<std::size_t> changed = eigen_separate_close_modes(path);
    if (changed.empty()) return;
    std::vector<std::size_t> elastic;
    for (std::size_t i = static_cast<std::size_t>(freq.held_space.rigid_mode_count()); i < freq.modes.size(); ++i)
        elastic.push_back(i);
    auto frequency = [](std::size_t i) { return mode_frequency(freq.modes[i].lambda); };
    std::stable_sort(elastic.begin(), elastic.end(),
                     [&](std::size_t a, std::size_t b) { return frequency(a) < frequency(b); });
    std::vector<std::size_t> kept;
    freq.kept_frequencies.clear();
    loop.above_limit = false;
    for (const std::size_t i : elastic) {
        const double f = frequency(i);
        if (loop.limited && f > freq.upper_limit) {
            loop.above_limit = true;
            continue;
        }
        if (static_cast<std::int32_t>(kept.size()) >= loop.wanted_elastic) continue;
        kept.push_back(i);
        freq.kept_frequencies.push_back(static_cast<float>(f));
    }
    if (!freq.kept_frequencies.empty())
        freq.highest_kept_frequency = *std::max_element(freq.kept_frequencies.begin(), freq.kept_frequencies.end());
    freq_store_kept_modes(kept, changed);
}

// Fewer modes than asked: said in the report, the log and the window. Only
// a search that found no mode at all in a model without rigid-body modes,
// because its start vector kept no mass, means that the supports hold every
// mass. A search that kept the wanted count is not said short here,
// whatever stopped it afterwards (see `search_ending`).
void report_short_search(const LoopResult& loop) {
    const std::int32_t R = loop.rigid;
    const int elastic_kept = static_cast<int>(freq.kept_frequencies.size());
    if (freq.stop == kStopNoMass && loop.elastic_found == 0 && R == 0)
        frame::fatal_error("No mode could be found: the supports hold every mass of the model");
    if (loop.wanted_elastic <= 0) {
        freq_main_report_none("no mode was requested");
    } else if (loop.limited && freq.stop != kStopNone && !loop.above_limit && elastic_kept < loop.wanted_elastic) {
        freq_main_report_limit_stop(R + elastic_kept);
    } else if (loop.limited && elastic_kept == 0) {
        char why[96];
        std::snprintf(why, sizeof why, "no mode lies below the upper frequency limit of %g Hz", freq.upper_limit);
        freq_main_report_none(why);
    } else if (freq.stop != kStopNone && elastic_kept < loop.wanted_elastic && !loop.limited) {
        freq_main_report_stop(R + elastic_kept);
    }
}

// 12. Nodal masses, and the run's end by how its search ended.
void end_mode_search(const LoopResult& loop) {
    const std::int32_t R = loop.rigid;
    const int elastic_kept = static_cast<int>(freq.kept_frequencies.size());
    dd3_write();
    switch (search_ending(freq.stop, loop.wanted_elastic, elastic_kept, loop.limited, loop.above_limit)) {
        case SearchEnding::kSolved:
            break;
        case SearchEnding::kShort:
            frame::fatal_error("Only %d of the %d requested modes were found: the iteration could not continue",
                               R + elastic_kept, std::max(freq.requested_mode_count, 0));
        case SearchEnding::kLimitShort:
            frame::fatal_error(
                "The mode search ended after %d modes, before the upper frequency limit of %g Hz: the iteration "
                "could not continue",
                R + elastic_kept, freq.upper_limit);
        case SearchEnding::kUnchecked:
            frame::fatal_error(
                "The modes found could not be checked for a missed lower mode: the iteration could not continue");
    }
    frame::progress_reset();
    frame::progress_set_fraction(1.0);
}

}  // namespace

void freq_analysis(frame::PhaseTimes& t) {
    assemble_stiffness_and_masses(t);
    const double mark = frame::elapsed_seconds();
    prepare_mode_search();
    // The stiffness the run's searches form their products with, set where
    // the stiffness is factorised and read by the close-mode pass.
    PathState path;
    LoopResult loop = search_elastic_modes(t, mark, path);
    resolve_close_modes(loop, path);
    // The modes found as the system's unknowns become displacements: the
    // tied midside nodes' amplitudes (see elements::MidsideTie).
    for (StoredMode& m : freq.modes) elements::midside_ties_expand(m.x.data());
    check_mode_energies();
    eigen_check_mounting_modes();
    report_short_search(loop);
    end_mode_search(loop);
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
        p.result_files = {".LCM", ".DD3"};
        return p;
    }();
    return program;
}

}  // namespace freqsolve
