// The thermal report: analysis header, convergence tolerance line, the table
// and extremes of a printed step (written in one pass with the node records of
// a saved step), the solution time log; the status words in .MAS and the time
// lines of the progress window. Diagnostics of "-info" go into the report.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "formats/endian.h"
#include "heatsolve/heat.h"
#include "solver/elements/assembly.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

namespace heatsolve {

using frame::report_printf;

// Forwards to report_vprintf when the run's info flag is set; otherwise nothing is written and the
// return is 0. A page of -1 is opened here first, because this path goes to the formatted writer
// directly.
int report_info_printf(const char* format, ...) {
    if (!heat.info) return 0;
    if (frame::report_state.page == -1) frame::report_open();
    va_list args;
    va_start(args, format);
    const int n = frame::report_vprintf(format, args);
    va_end(args);
    return n;
}

// Besides printing, this can change the run: a transient, second-order, lumped run has its lumped
// flag cleared here. Code that reads the flag must therefore run after the header. The formulation
// line is printed before that, so such a report shows "Lumped" followed by the warning.
void heat_report_header() {
    HeatRunState& h = heat;
    report_printf("\n\n\n%4s%s%s\n", "", h.transient ? "Transient " : "Steady state ", "thermal analysis");
    report_printf("%4s%s %s\n", "", h.order == 1 ? "First" : "Second", "order elements");
    if (h.transient) {
        report_printf("%4s%s%s\n", "", h.lumped ? "Lumped " : "Consistent ", "formulation");
        if (h.lumped && h.order == 2) {
            report_printf("%4s%s\n", "", "WARNING: Lumped option is not supported for second order elements");
            h.lumped = 0;
        }
        report_printf("\n%4s%-47s = %6.5g\n", "", "Starting analysis time", static_cast<double>(h.start_time));
        report_printf("%4s%-47s = %6.5g\n", "", "Final analysis time", static_cast<double>(h.final_time));
        report_printf("%4s%-47s = %6.5g\n", "", "Time increment", h.dt);
    }
    report_printf("\n%4s%-47s = %6d\n", "", "Number of elements", frame::model.element_count);
    report_printf("%4s%-47s = %6d\n", "", "Number of corner nodes", h.corner_count);
    report_printf("%4s%-47s = %6d\n\n", "", "Number of degrees of freedom", h.equation_count);
    const frame::MemoryStatus* m = frame::mem_status(nullptr);
    // An unknown first figure drops the whole memory line, while an unknown second figure is just
    // left out of the sum. The division to KB truncates, so 2047 bytes print as 1.
    if (m->figure[0] != frame::kMemoryUnknown) {
        std::uint64_t bytes = m->figure[0];
        if (m->figure[1] != frame::kMemoryUnknown) bytes += m->figure[1];
        report_printf("%4s%-47s = %6llu KB\n\n", "", frame::memory_available_caption(*m),
                      static_cast<unsigned long long>(bytes / 1024));
    }
    report_printf("\n");
}

// Called by heat_analysis in the first iteration of each time step when the run iterates, so a
// transient run prints the tolerance once per step.
void heat_report_tolerance() {
    report_printf("\n%4s%-47s = %6.5g\n\n\n", "", "Convergence tolerance", static_cast<double>(heat.tolerance));
}

// T is indexed by equation: corner nodes come first, then, in second-order runs, one coefficient
// per midside node. The model arrays must be in memory, since elements and the node map are walked
// here; that is why the caller reloads them first. Saving and printing are independent and share
// one pass over the nodes.
void heat_report_step(const std::vector<double>& T, bool saved, bool printed) {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    frame::progress_push();
    frame::MidsideEdgeTable edges;
    if (h.midside_count > 0 && h.order > 1) edges = midside_build_edge_table_heat();
    // The limits start at the largest float and its negative, so the first ordinary temperature
    // replaces both. Node numbers stay 0 if no node carries a temperature.
    double tmin = 3.4028234663852886e+38, tmax = -3.4028234663852886e+38;
    int nmin = 0, nmax = 0;
    if (printed) {
        frame::report_need_lines(10);
        report_printf("\n");
        if (h.transient) report_printf("%8sTime Step %-8d (Time = %.4g)\n\n", "", h.step, h.time);
        report_printf("\n");
        // The table goes through the info variant, so without the info flag the report shows just
        // the extremes printed at the end.
        report_info_printf("  Node Temperature   Node Temperature   Node Temperature   Node Temperature \n\n");
    }
    std::vector<double> flux;
    // Recovery runs before the node loop because each saved record needs its gradient and flux at
    // once. It takes the first 30% of the progress bar, and the node loop takes the rest.
    if (saved && h.flux_output) {
        frame::progress_set_range(0.0, 0.3);
        flux = heat_flux_recovery(T);
        frame::progress_set_range(0.3, 1.0);
    }
    auto value = [&](std::int32_t node) {
        if (node < h.corner_count) return T[static_cast<std::size_t>(node)];
        // A midside node: mean of its edge ends plus its edge function's part.
        const std::int32_t q = node - h.corner_count;
        // In second-order runs the midside entry of T is the amplitude of an edge function, not a
        // temperature. With edge ends at 20 and 40 and an entry c, the node gets 30 +
        // kEdgeModeScale * c. A midside node without an edge in the table gets 0.
        if (h.order > 1 && !edges.empty() && edges.a(q) >= 0)
            return (T[static_cast<std::size_t>(edges.a(q))] + T[static_cast<std::size_t>(edges.b(q))]) / 2.0 +
                   elements::kEdgeModeScale * T[static_cast<std::size_t>(node)];
        return 0.0;
    };
    // First-order runs: midside temperatures are the mean of their edge ends.
    std::vector<double> midside;
    // First-order runs have no equation for midside nodes, so their values are worked out once per
    // step from the elements that hold them. Entries no element reaches stay 0.
    if (h.midside_count > 0 && h.order == 1) {
        midside.assign(static_cast<std::size_t>(h.midside_count), 0.0);
        std::vector<std::uint8_t> set(static_cast<std::size_t>(h.midside_count), 0);
        const std::uint32_t* r = h.elements.data();
        const std::uint32_t* end = r + h.elements.size();
        for (; r < end; r = heat_elem_next(r)) {
            if (!heat_elem_second(r)) continue;
            const frame::ElementKindEntry& fam = heat_family(heat_elem_family(r));
            const std::int32_t* nodes = heat_elem_nodes(r);
            for (int k = 0; k < fam.edges; ++k) {
                const std::int32_t q = nodes[fam.corners + k] - h.corner_count;
                // Neighbouring elements share edges, so the flag lets the first one set the value
                // and the others skip it. The range test also drops entries that are not midside
                // nodes, which would index outside the array.
                if (q < 0 || q >= h.midside_count || set[static_cast<std::size_t>(q)]) continue;
                set[static_cast<std::size_t>(q)] = 1;
                midside[static_cast<std::size_t>(q)] = (T[static_cast<std::size_t>(nodes[fam.edge[k].a])] +
                                                        T[static_cast<std::size_t>(nodes[fam.edge[k].b])]) /
                                                       2.0;
            }
        }
    }
    // The temperature of a node that carries one.
    auto temperature = [&](std::int32_t node) {
        return node < h.corner_count ? T[static_cast<std::size_t>(node)]
               : h.order == 1        ? midside[static_cast<std::size_t>(node - h.corner_count)]
                                     : value(node);
    };
    // Gradient and flux of a node that carries a temperature, when the run
    // recovers them (null otherwise).
    auto gradient_flux = [&](std::int32_t node, float gf[6]) -> const float* {
        // The six values of a node are stored together, so node 2 reads entries 12 to 17. The
        // returned pointer is the caller's own buffer and is valid as long as that buffer is.
        if (flux.empty()) return nullptr;
        for (int d = 0; d < 6; ++d) gf[d] = static_cast<float>(flux[6 * static_cast<std::size_t>(node) + d]);
        return gf;
    };
    // Extra nodes and nodes of no element carry no temperature of their own:
    // they get the first equation's, without gradient or flux.
    const double first_equation = T.empty() ? 0.0 : T[0];
    if (saved) {
        // Every record of the step must be finite as the file holds it before
        // the file changes, so that a refused step leaves it as it was.
        for (std::int32_t number = 1; number <= m.highest_node; ++number) {
            // Node numbers start at 1 and the map at 0, so number 7 reads entry 6. A negative
            // entry means the number is not in use. This loop must pick the same values as the
            // writing loop below, or the check would not cover what is written.
            const std::int32_t node = m.node_map[static_cast<std::size_t>(number) - 1];
            if (node < 0) continue;
            float gf[6];
            if (heat_node_has_temperature(node))
                hto_check_record(temperature(node), gradient_flux(node, gf));
            else
                hto_check_record(first_equation, nullptr);
        }
        hto_open();
    }
    const int carrying = h.corner_count + h.midside_count;
    // A saved step is done when its commit names it in the file: the
    // records alone take the bar to 99%.
    const double records_share = saved ? 0.99 : 1.0;
    int printed_count = 0, done = 0;
    for (std::int32_t number = 1; number <= m.highest_node; ++number) {
        const std::int32_t node = m.node_map[static_cast<std::size_t>(number) - 1];
        if (node < 0) continue;
        if (heat_node_has_temperature(node)) {
            const double t = temperature(node);
            if (printed) {
                ++printed_count;
                // Four nodes fill a row. Ten nodes give two full rows and two entries, and the
                // line break after the loop closes the partial row.
                report_info_printf("%6d %# -12.5g%s", number, t, printed_count % 4 == 0 ? "\n" : "");
                // The strict comparisons keep the lowest node number when several nodes share an
                // extreme.
                if (t < tmin) {
                    tmin = t;
                    nmin = number;
                }
                if (t > tmax) {
                    tmax = t;
                    nmax = number;
                }
            }
            if (saved) {
                float gf[6];
                hto_write_node(number, t, gradient_flux(node, gf));
            }
            ++done;
            // Progress counts nodes that carry a temperature, so 50 of 200 in a saved step give
            // 0.99 * 50 / 200 = 0.2475.
            if (carrying > 0) frame::progress_set_fraction(records_share * done / carrying);
        } else if (saved) {
            hto_write_node(number, first_equation, nullptr);
        }
    }
    if (printed) {
        if (printed_count % 4 != 0) report_info_printf("\n");
        report_info_printf("\n\n");
        frame::report_need_lines(5);
        report_printf("        Minimum/Maximum Temperatures\n\n");
        report_printf(" Node:    %-7d         Node:    %-7d\n", nmin, nmax);
        report_printf(" Min.: %# -12.5g       Max.: %# -12.5g\n\n", tmin, tmax);
        report_printf("\n");
    }
    if (saved) {
        hto_end_step();
        frame::progress_set_fraction(1.0);
    }
    frame::progress_pop();
}

// Each time is rounded to whole seconds on its own, so the parts can add up to more than the
// total; the solution time absorbs the surplus. Parts of 1.5, 2.5, 4.5 and 1.5 with a total of
// 10.4 round to 2, 3, 5, 2 and 10: the rest is -2 and the solution prints as 3.
void heat_time_log(double total, double loading, double assembly, double solution, double output) {
    total = std::floor(total + 0.5);
    loading = std::floor(loading + 0.5);
    assembly = std::floor(assembly + 0.5);
    solution = std::floor(solution + 0.5);
    output = std::floor(output + 0.5);
    const double rest = total - (loading + assembly + solution + output);
    if (rest < 0.0) solution += rest;
    // The parts never exceed the total, and no line shows a negative time.
    if (solution < 0.0) {
        double excess = -solution;
        solution = 0.0;
        // What the solution time could not absorb is taken from the other parts in this order.
        // With an excess of 2, an output of 1 and an assembly of 4, output drops to 0 and assembly
        // to 3.
        for (double* t : {&output, &assembly, &loading}) {
            const double take = std::min(*t, excess);
            *t -= take;
            excess -= take;
        }
    }
    frame::report_need_lines(20);
    report_printf(
        "\n\n\n%17s=================================\n%17sS O L U T I O N   T I M E   L O G\n"
        "%17s=================================\n\n\n\n",
        "", "", "");
    report_printf("%4s%-47s = %6.0f sec\n", "", "Loading data base", loading);
    report_printf("%4s%-47s = %6.0f sec\n", "", "Assemblage of matrices", assembly);
    report_printf("%4s%-47s = %6.0f sec\n", "", "Solution of equations", solution);
    report_printf("%4s%-47s = %6.0f sec\n", "", "Saving results", output);
    report_printf("\n%4s%-47s = %6.0f sec\n\n", "", "T O T A L  S O L U T I O N  T I M E", total);
    // The iteration counter restarts at each time step, so it stands for the whole run only when
    // the run is steady-state.
    if (!heat.transient && heat.iterate)
        report_printf("\n%4s%-47s = %6d\n\n", "", "Newton-Raphson iterations", heat.iteration);
    frame::report_resource_use();
}

namespace {

// Stores one little-endian 32-bit word at a byte offset within a record. If the seek fails the
// word is skipped without an error. The stream may still buffer it, so callers follow with
// mas_flush.
void mas_put(int id, int offset, std::int32_t value) {
    frame::TableDescriptor& mas = frame::db_state.tables[frame::kTabMas];
    std::uint8_t b[4];
    formats::le_put_i32(b, value);
    if (frame::db_seek_record(mas, id, offset) != 0) return;
    frame::db_write_raw(mas, b, 4);
}

// Errors of buffered writes can surface at the flush, so its result is checked and reported as a
// write error of the table.
void mas_flush() {
    frame::TableDescriptor& mas = frame::db_state.tables[frame::kTabMas];
    if (mas.stream && std::fflush(mas.stream) != 0) frame::db_error_write(mas);
}

}  // namespace

void mas_write_status_heat(int status) {
    frame::TableDescriptor& mas = frame::db_state.tables[frame::kTabMas];
    frame::db_open_table(mas);
    if (!mas.stream) return;
    // The word that says the run finished is the last one written.
    if (status == 0) {
        mas_put(21, 68, 3);
        // Flushing between the two words hands the first to the system before the second is
        // queued, which keeps their order. A nonzero status skips the first word altogether.
        mas_flush();
    }
    mas_put(18, 84, status);
    mas_flush();
}

void mas_write_results_heat(int seconds) {
    frame::TableDescriptor& mas = frame::db_state.tables[frame::kTabMas];
    frame::db_open_table(mas);
    if (!mas.stream) return;
    mas_put(24, 60, seconds);
    mas_flush();
}

// The node figure passed on counts corner nodes, without midside nodes.
void progress_show_model_size_heat() {
    frame::progress_show_status_block(heat.transient ? 3 : 1, frame::model.element_count, heat.corner_count);
}

// Steady-state runs leave these lines untouched. heat_analysis calls this after advancing the time
// and fitting the last step to the final time, so the last step shows 100%. From 0 to 10, a step
// at 2.5 shows 25%.
void progress_show_times() {
    const HeatRunState& h = heat;
    if (!h.transient) return;
    const double span = static_cast<double>(h.final_time) - h.start_time;
    char text[160];
    std::snprintf(text, sizeof text, "Starting Time = %.5g,  Final Time = %.5g", static_cast<double>(h.start_time),
                  static_cast<double>(h.final_time));
    platform::set_control_text(frame::progress_window.status[1], text);
    // A span of zero or less would make the division meaningless, so it shows as 100%.
    std::snprintf(text, sizeof text, "Time of Current Step = %-10.5g (%.0f%%)%10s", h.time,
                  span > 0 ? 100.0 * (h.time - h.start_time) / span : 100.0, "");
    platform::set_control_text(frame::progress_window.status[2], text);
    frame::progress_update_time();
}

}  // namespace heatsolve
