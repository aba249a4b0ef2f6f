// The thermal program's main routine: command line, problem database, model
// loading, the time steps (a steady-state run is one step at time 0) with
// their Newton-Raphson iterations, the saved and printed steps, the time log
// and the status words. Model arrays and system matrices take turns in memory.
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

int heat_main(int argc, char** argv) {
    HeatRunState& h = heat;
    h.time_assembly = h.time_solution = h.time_output = 0.0;
    frame::progress_init();
    elements::elem_init_tables();

    h.info = 0;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            if (std::strcmp(argv[i], "-info") == 0) h.info = 1;
        } else if (!name) {
            name = argv[i];
        }
    }
    frame::db_use_heat_tables();
    frame::db_open_problem(name);
    frame::db_peek_table(frame::db_state.tables[frame::kTabNod]);
    frame::db_peek_table(frame::db_state.tables[frame::kTabEle]);
    frame::progress_set_title();

    const double t0 = frame::elapsed_seconds();
    mas_write_status_heat(2);
    frame::tmp_create(frame::db_state.problem_path.c_str());
    heat_load_model();
    heat_report_header();
    h.time_loading = frame::elapsed_seconds() - t0;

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
                if (h.iteration == 2) frame::progress_set_fraction(0.1);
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
            h.time_assembly += frame::elapsed_seconds() - ta;

            frame::progress_set_caption("Solution of equations");
            frame::progress_set_fraction(0.0);
            const double tb = frame::elapsed_seconds();
            frame::guarded_assign(x, static_cast<std::size_t>(h.equation_count), 0.0);
            heat_solve(x.data(), 1e-5);
            bool failed = false;
            if (h.iterate) {
                const double cn = vecd_norm2(x.data(), h.equation_count);
                const double tn = h.has_iterate ? vecd_norm2(h.iterate_temperatures.data(), h.equation_count) : cn;
                last_correction = cn;
                last_norm = tn;
                if (h.tolerance * tn >= cn) {
                    converged = true;
                    frame::progress_use_record(1);
                    frame::progress_set_fraction(1.0);
                    frame::progress_use_record(0);
                } else {
                    const double ratio = tn != 0.0 ? cn / tn : cn;
                    // Ratios that never settle end at the iteration bound of the options.
                    failed = nr_history_add(ratio) == 0 || h.iteration >= h.max_iterations;
                }
            }
            h.time_solution += frame::elapsed_seconds() - tb;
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
        h.time_output += frame::elapsed_seconds() - tc;
        // A nonlinear transient run keeps its field as the first iterate of the next step.
        if (!h.transient || !h.iterate) {
            std::vector<double>().swap(h.iterate_temperatures);
            h.has_iterate = false;
        }
    } while (static_cast<double>(h.final_time) > h.time);

    h.time_total = frame::elapsed_seconds() - t0;
    heat_time_log(h.time_total, h.time_loading, h.time_assembly, h.time_solution, h.time_output);
    frame::report_close();
    frame::progress_done("Problem solved");
    mas_write_results_heat(static_cast<std::int32_t>(h.time_total + 0.5));
    mas_write_status_heat(0);
    frame::db_close_table(frame::db_state.tables[frame::kTabMas]);
    return 0;
}

}  // namespace heatsolve
