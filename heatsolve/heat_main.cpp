// The thermal program on the solvers' shared main routine: its seams (tables,
// loader, report header, time log, status words) and its analysis, the time
// steps (a steady-state run is one step at time 0) with their Newton-Raphson
// iterations and the saved and printed steps. Model arrays and system
// matrices take turns in memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "heatsolve/heat.h"
#include "solver/elements/integration.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/solver_main.h"
#include "solver/frame/swapfile.h"

namespace heatsolve {

void nr_history_reset() { heat.ratio_count = 0; }

int nr_history_add(double ratio) {
    HeatRunState& h = heat;
    if (h.ratio_count >= 5) {
        bool below = false;
        for (double r : h.ratios) below = below || ratio < r;
        if (!below) return 0;
    }
    const int keep = std::min(h.ratio_count, 4);
    for (int k = keep; k > 0; --k) h.ratios[k] = h.ratios[k - 1];
    h.ratios[0] = ratio;
    if (h.ratio_count < 5) ++h.ratio_count;
    return 1;
}

namespace {

// The last converged field is saved as its step, then the run stops.
[[noreturn]] void diverged() {
    HeatRunState& h = heat;
    if (h.transient) {
        h.step -= 1;
        if (h.step > 0) {
            h.time -= h.dt;
            // The report step walks the model: bring its arrays back first.
            heat_alloc_model_arrays();
            heat_reload_model_arrays();
            heat_report_step(h.step_temperatures, true, false);
        }
    }
    frame::fatal_error("Convergence of Newton-Raphson iterations cannot be achieved");
}

}  // namespace

namespace {

void init_tables() {
    frame::db_use_heat_tables();
    elements::elem_init_tables();
    heat = HeatRunState();
}

void load_model() {
    heat.info = frame::solver_main_state.info ? 1 : 0;
    heat_load_model();
}

void time_log(const frame::PhaseTimes& t) { heat_time_log(t.total, t.loading, t.assembly, t.solution, t.results); }

}  // namespace

void heat_analysis(frame::PhaseTimes& times) {
    HeatRunState& h = heat;
    h.has_iterate = false;
    if (h.transient) {
        h.iterate_temperatures = h.step_temperatures;
        h.has_iterate = true;
    }
    h.time = h.start_time;
    std::vector<double> x;
    do {
        h.time += h.dt;
        h.step += 1;
        bool saved = false, printed = false;
        if (h.time >= h.final_time - 0.2 * h.dt) {
            h.dt = h.final_time - h.time + h.dt;
            h.time = h.final_time;
            saved = printed = true;
        } else {
            saved = h.step % h.save_interval == 0;
            printed = h.step % h.print_interval == 0;
        }
        progress_show_times();
        h.iteration = 0;
        nr_history_reset();
        bool converged = false;
        double last_correction = 0.0, last_norm = 0.0;
        do {
            h.iteration += 1;
            if (h.nonlinear) {
                frame::progress_use_record(1);
                if (h.iteration == 2)
                    frame::progress_set_fraction(0.1);
                else if (h.iteration >= 3) {
                    double f = 1.0;
                    if (last_correction != 0.0 && last_norm != 0.0)
                        f = std::log(last_correction / last_norm) / std::log(static_cast<double>(h.tolerance));
                    frame::progress_set_fraction(std::min(1.0, std::max(0.005, f)));
                }
                frame::progress_set_caption("Newton-Raphson iteration %d", h.iteration);
                frame::progress_use_record(0);
            }
            const double ta = frame::elapsed_seconds();
            heat_alloc_matrix_arrays();
            heat_reload_matrix_structures();
            frame::progress_set_caption("Building the matrix");
            frame::progress_set_fraction(0.0);
            heat_assemble();
            if (h.iterate && h.iteration == 1) {
                frame::progress_use_record(1);
                frame::progress_set_fraction(0.0);
                frame::progress_set_caption("Newton-Raphson iteration %d", 1);
                frame::progress_use_record(0);
                heat_report_tolerance();
            }
            heat_free_model_arrays();
            heat_respill_matrices();
            times.assembly += frame::elapsed_seconds() - ta;

            frame::progress_set_caption("Solution of equations");
            frame::progress_set_fraction(0.0);
            const double tb = frame::elapsed_seconds();
            frame::guarded_assign(x, static_cast<std::size_t>(h.equation_count), 0.0);
            if (!heat_start_field(x.data())) heat_solve(x.data(), 1e-5);
            bool failed = false;
            if (h.iterate) {
                const double cn = vecd_norm2(x.data(), h.equation_count);
                const double tn = h.has_iterate ? vecd_norm2(h.iterate_temperatures.data(), h.equation_count) : cn;
                last_correction = cn;
                last_norm = tn;
                if (h.tolerance * tn >= cn) {
                    converged = true;
                    // The converged field is the step's answer: the rounding
                    // of the conductances is judged on it.
                    heat_judge_rounding();
                    frame::progress_use_record(1);
                    frame::progress_set_fraction(1.0);
                    frame::progress_use_record(0);
                } else {
                    const double ratio = tn != 0.0 ? cn / tn : cn;
                    // Ratios that never settle end at the iteration bound of the options.
                    failed = nr_history_add(ratio) == 0 || h.iteration >= h.max_iterations;
                }
            }
            times.solution += frame::elapsed_seconds() - tb;
            // Sparse matrices out, model back in, before anything else happens.
            sparse::blockmat_free(h.k11);
            sparse::coupling_free(h.k12);
            sparse::blockmat_free(h.k22);
            if (failed) diverged();
            if (!h.has_iterate) {
                h.iterate_temperatures.swap(x);
                h.has_iterate = true;
            } else {
                for (std::int32_t i = 0; i < h.equation_count; ++i)
                    h.iterate_temperatures[static_cast<std::size_t>(i)] += x[static_cast<std::size_t>(i)];
            }
            std::vector<double>().swap(x);
            heat_alloc_model_arrays();
            heat_reload_model_arrays();
        } while (h.iterate && !converged);

        const double tc = frame::elapsed_seconds();
        if (h.transient) h.step_temperatures = h.iterate_temperatures;
        if (saved || printed) {
            frame::progress_set_caption("Saving results");
            frame::progress_set_fraction(0.0);
            heat_report_step(h.iterate_temperatures, saved, printed);
        }
        times.results += frame::elapsed_seconds() - tc;
        // A transient run keeps its field as the first iterate of the next
        // step, which solves for the change from it.
        if (!h.transient) {
            std::vector<double>().swap(h.iterate_temperatures);
            h.has_iterate = false;
        }
    } while (static_cast<double>(h.final_time) > h.time);
}

const frame::SolverProgram& heat_program() {
    static const frame::SolverProgram program = [] {
        frame::SolverProgram p;
        p.title = "Verdan/Ostrel Thermal Solver";
        p.info_bits = 0;  // diagnostics go into the report, no diagnostic log
        p.init_tables = init_tables;
        p.create_temporary = frame::tmp_create_fixed_reason;
        p.load_model = load_model;
        p.report_header = heat_report_header;
        p.analysis = heat_analysis;
        p.time_log = time_log;
        p.write_status = mas_write_status_heat;
        p.write_results = mas_write_results_heat;
        p.result_files = {".HTO"};
        return p;
    }();
    return program;
}

}  // namespace heatsolve
