// Load-case results (see results.h): runs the stress recovery, writes one
// ".LCD" record per node of the model and the report section of the case. An
// existing ".LCD" is reused only when its header is exactly what this program
// writes for the model and nothing follows its last case. A case's records
// reach the file before the header names them, so that a run that fails
// leaves the cases completed before (a new file without any is removed); a
// case stored before is un-named while its block is written again.
#include "solver/frame/results.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/table_file.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

namespace frame {

ResultsState results;

namespace {

const double kEdgeModeScale = -std::sqrt(6.0) / 4.0;

TableDescriptor& lcd_descriptor() {
    TableDescriptor& t = db_state.lcd;
    t.ext = ".LCD";
    return t;
}

std::string lcd_path() { return db_problem_file(".LCD"); }

[[noreturn]] void lcd_write_error() { result_file_write_error(lcd_descriptor().stream, lcd_path()); }

void lcd_seek(std::int64_t offset) {
    if (!formats::stream_seek(lcd_descriptor().stream, static_cast<std::uint64_t>(offset))) lcd_write_error();
}

void lcd_write(const void* p, std::size_t n) {
    if (std::fwrite(p, 1, n, lcd_descriptor().stream) != n) lcd_write_error();
}

// Commits header area `h` (the header record and the case slots).
void lcd_commit_header(const formats::LcdHeader& h) {
    std::uint8_t bytes[formats::kLcdHeaderBytes];
    formats::lcd_encode_header(h, bytes);
    result_file_commit(lcd_descriptor().stream, lcd_path(), {{0, bytes, sizeof bytes}});
}

}  // namespace

void lcd_create() {
    TableDescriptor& t = lcd_descriptor();
    t.stream = result_file_create(lcd_path());
    if (!t.stream) db_error_create(t);
    results.lcd = formats::lcd_new_header(model.node_count, model.highest_node);
    std::uint8_t h[formats::kLcdHeaderBytes];
    formats::lcd_encode_header(results.lcd, h);
    lcd_write(h, sizeof h);
}

void lcd_open_file() {
    TableDescriptor& t = lcd_descriptor();
    if (t.stream) return;
    const std::string path = lcd_path();
    // Only a file that is not there (or not one to add to) is made anew: one
    // that cannot be opened keeps the cases it holds, and the run ends.
    t.stream = result_file_reopen(path);
    if (!t.stream) {
        lcd_create();
        return;
    }
    // An older file is added to only when its header is what this run
    // writes for the model and the file holds every block it counts; a
    // header that cannot be read ends the run, one that is cut short or of
    // another model is started anew.
    std::uint8_t h[formats::kLcdHeaderBytes];
    const std::int64_t size = formats::stream_size(t.stream);
    if (size < 0 || !formats::stream_seek(t.stream, 0)) result_file_read_error(t.stream, path);
    const bool whole = std::fread(h, 1, sizeof h, t.stream) == sizeof h;
    if (!whole && std::ferror(t.stream)) result_file_read_error(t.stream, path);
    // A file whose length holds the header but whose read of it ends early
    // changed under the run: it is not started anew.
    if (!whole && size >= static_cast<std::int64_t>(sizeof h)) {
        errno = 0;
        result_file_read_error(t.stream, path);
    }
    if (!whole || !formats::lcd_file_reusable(h, model.node_count, model.highest_node, size)) {
        std::fclose(t.stream);
        t.stream = nullptr;
        lcd_create();
        return;
    }
    formats::lcd_decode_header(h, results.lcd);
    // Bytes after the counted blocks (of a unit that a run ended in before
    // naming it) belong to no case.
    const std::int64_t counted = formats::lcd_counted_bytes(results.lcd);
    result_file_kept(path, size);
    if (size > counted) {
        if (std::fflush(t.stream) != 0 || ::ftruncate(::fileno(t.stream), static_cast<off_t>(counted)) != 0) lcd_write_error();
        result_file_kept(path, counted);
    }
}

bool lcd_names_case(int c) { return results.lcd.slot[c].count != 0; }

void lcd_begin_case(const bool* other_named) {
    ResultsState& r = results;
    const int c = model.current_case;
    const formats::LcdSlot& s = r.lcd.slot[c];
    r.lcd_new_slot = s.count == 0;
    r.lcd_first = r.lcd_new_slot ? formats::lcd_free_block(r.lcd, model.node_count) : s.first;
    r.lcd_appends = r.lcd_new_slot && r.lcd_first == r.lcd.next_record;
    // The case's block written again in place, and every case that the
    // other result file does not name, read as not stored from now on; the
    // blocks keep their places, and so does the next free record.
    bool unnamed = false;
    for (int k = 0; k < formats::kLcdSlots; ++k) {
        if (r.lcd.slot[k].count == 0 || (k != c && (!other_named || other_named[k]))) continue;
        r.lcd.slot[k] = {};
        --r.lcd.cases_stored;
        unnamed = true;
    }
    if (unnamed)
        lcd_commit_header(r.lcd);
    else
        result_file_commit_staged();
    r.lcd_begun = true;
    lcd_seek(formats::lcd_record_offset(r.lcd_first));
}

void lcd_open_case() {
    lcd_open_file();
    if (!results.lcd_begun) lcd_begin_case(nullptr);
}

void lcd_write_node(std::int32_t node, const double* d, const double* f) {
    formats::LcdNodeRecord n;
    n.node = static_cast<std::uint32_t>(node);
    for (int k = 0; k < 6; ++k) {
        n.displacement[k] = d[k];
        n.force[k] = static_cast<float>(f[k]);
    }
    std::uint8_t b[formats::kLcdRecordSize];
    formats::lcd_encode_node(n, b);
    lcd_write(b, sizeof b);
}

void lcd_close_case() {
    ResultsState& r = results;
    TableDescriptor& t = lcd_descriptor();
    r.lcd.slot[model.current_case] = {r.lcd_first, model.node_count};
    if (r.lcd_appends) r.lcd.next_record += model.node_count + 1;
    ++r.lcd.cases_stored;
    // The slot and the header name the case's records in one commit (a case
    // written again gets back the slot it had), together with what the other
    // result file stages for the case; the case is complete and the files
    // keep it whatever follows.
    lcd_commit_header(r.lcd);
    r.lcd_begun = false;
    result_file_close(t.stream, lcd_path());
}

void vec3_clear_small(double* v, double tolerance) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(v[k]) < tolerance) v[k] = 0.0;
}

LargestMotion largest_motion(const double* x, std::int32_t corners, std::int32_t rows) {
    auto length = [x](std::int32_t i) {
        return std::sqrt(x[3 * i] * x[3 * i] + x[3 * i + 1] * x[3 * i + 1] + x[3 * i + 2] * x[3 * i + 2]);
    };
    LargestMotion m;
    for (std::int32_t i = 0; i < corners; ++i) m.translation = std::max(m.translation, length(i));
    for (std::int32_t i = corners; i < rows; ++i) m.rotation = std::max(m.rotation, length(i));
    return m;
}

void report_minmax_reset() {
    for (MinMaxTracker& t : results.tracker) t = MinMaxTracker();
}

void report_minmax_add(std::int32_t node, const double* v, int count) {
    for (int k = 0; k < count; ++k) {
        MinMaxTracker& t = results.tracker[k];
        if (v[k] < t.min) {
            t.min = v[k];
            t.min_node = node;
        }
        if (v[k] > t.max) {
            t.max = v[k];
            t.max_node = node;
        }
    }
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    MinMaxTracker& m = results.tracker[6];
    if (len < m.min) {
        m.min = len;
        m.min_node = node;
    }
    if (len > m.max) {
        m.max = len;
        m.max_node = node;
    }
}

bool node_result_values(const double* x, const double* reactions, std::int32_t i, const MidsideEdgeTable& edges,
                        double* D, double* F, int& count) {
    const ModelState& md = model;
    const std::int32_t C = md.corner_count;
    const std::int32_t n1 = md.first_block_rows;
    const std::int32_t n2 = model_second_block_rows();
    const std::int32_t rot_shift = C - md.nodes_without_rotations;
    for (int k = 0; k < 6; ++k) D[k] = F[k] = 0.0;
    count = 3;
    auto force = [&](std::size_t at) { return reactions ? reactions[at] : 0.0; };
    if (i < C) {
        for (int k = 0; k < 3; ++k) {
            D[k] = x[3 * i + k];
            F[k] = force(3 * static_cast<std::size_t>(i) + k);
        }
        if (i >= md.nodes_without_rotations) {
            const std::int32_t ri = i + rot_shift;
            for (int k = 0; k < 3; ++k) {
                D[3 + k] = x[3 * ri + k];
                F[3 + k] = force(3 * static_cast<std::size_t>(ri) + k);
            }
            count = 6;
        }
        return true;
    }
    if (i < C + md.midside_count && !edges.empty() && i - C < static_cast<std::int32_t>(edges.pair.size() / 2)) {
        const std::int32_t m = i - C;
        const std::int32_t a = edges.a(m), b = edges.b(m);
        if (m < n2) {
            const std::size_t row = 3 * static_cast<std::size_t>(n1 + m);
            for (int k = 0; k < 3; ++k) {
                D[k] = x[row + k] * kEdgeModeScale;
                F[k] = force(row + k);
            }
        }
        for (int k = 0; k < 3; ++k) D[k] += (x[3 * a + k] + x[3 * b + k]) / 2;
        // Midside nodes shared with structural elements (every group after the
        // not-shared one) show the mean rotation of their edge ends, which
        // then both carry rotations.
        if (m >= md.midside_not_shared && a >= md.nodes_without_rotations && b >= md.nodes_without_rotations) {
            for (int k = 0; k < 3; ++k) D[3 + k] = (x[3 * (a + rot_shift) + k] + x[3 * (b + rot_shift) + k]) / 2;
            count = 6;
        }
        return true;
    }
    return false;
}

void check_nodal_results_finite(const double* x, const double* reactions, const MidsideEdgeTable& edges) {
    const ModelState& md = model;
    for (std::int32_t n = 1; n <= md.highest_node; ++n) {
        const std::int32_t i = md.node_map[static_cast<std::size_t>(n - 1)];
        if (i < 0) continue;
        double D[6], F[6];
        int count = 3;
        if (!node_result_values(x, reactions, i, edges, D, F, count)) continue;
        for (int k = 0; k < 6; ++k)
            if (!std::isfinite(D[k]) || !std::isfinite(static_cast<float>(F[k]))) error_improper_model();
    }
}

void report_load_case(const double* x, StressRecovery stress_recover) {
    ResultsState& r = results;
    ModelState& md = model;
    const std::int32_t C = md.corner_count;
    const std::int32_t n1 = md.first_block_rows;
    // 1. Reactions for every system row; the midside edge table.
    progress_set_range(0.0, 0.7);
    guarded_assign(r.reactions, 3 * static_cast<std::size_t>(md.system_node_count), 0.0);
    MidsideEdgeTable edges;
    if (md.midside_count > 0 && md.element_order == 2) edges = midside_build_edge_table();
    // 2. Page and title.
    report_new_page();
    report_printf("\n%8sLoad Case %d\n\n\n", "", md.current_case + 1);
    // 3. Stresses, reactions and strain energy, from a finite solution only;
    // the reactions too must be finite before the node records are written.
    check_nodal_results_finite(x, nullptr, edges);
    r.total_strain_energy = 0.0;
    if (stress_recover) stress_recover(x);
    check_nodal_results_finite(x, r.reactions.data(), edges);
    progress_set_range(0.7, 1.0);
    report_minmax_reset();
    // 4. Tolerances.
    const LargestMotion big = largest_motion(x, C, n1);
    const double tt = 1e-6 * big.translation, tr = 1e-6 * big.rotation;
    const bool table = (md.options & kOptionDisplTable) != 0;
    const char* rot_labels = md.shells ? "      X-rot.       Y-rot.       Z-rot." : "";
    // 5. Table header.
    if (table) report_printf("  Node  X-displ.     Y-displ.     Z-displ.%s\n\n", rot_labels);
    // 6-7. Node records.
    lcd_open_case();
    const double done_total = static_cast<double>(C + md.midside_count > 0 ? C + md.midside_count : 1);
    std::int32_t done = 0;
    for (std::int32_t n = 1; n <= md.highest_node; ++n) {
        const std::int32_t i = md.node_map[static_cast<std::size_t>(n - 1)];
        if (i < 0) continue;
        double D[6] = {0, 0, 0, 0, 0, 0}, F[6] = {0, 0, 0, 0, 0, 0};
        int count = 3;
        const bool result_node = node_result_values(x, r.reactions.data(), i, edges, D, F, count);
        lcd_write_node(n, D, F);
        if (!result_node) continue;
        vec3_clear_small(D, tt);
        if (table) report_printf("%6d %# -12.5g %# -12.5g %# -12.5g", n, D[0], D[1], D[2]);
        if (count == 6) {
            vec3_clear_small(D + 3, tr);
            if (table) report_printf(" %# -12.5g %# -12.5g %# -12.5g", D[3], D[4], D[5]);
        }
        if (table) report_printf("\n");
        report_minmax_add(n, D, count);
        progress_set_fraction(++done / done_total);
    }
    // 8-9. Minimum and maximum displacements.
    if (table) report_printf("\n");
    report_need_lines(15);
    report_printf("        Minimum/Maximum Displacements\n\n");
    report_printf("        X-displ.     Y-displ.     Z-displ.%s\n", rot_labels);
    report_printf("\n Node:   ");
    for (int k = 0; k < 6 && r.tracker[k].min_node != 0; ++k) report_printf(" %-12d", r.tracker[k].min_node);
    report_printf("\n Min.:");
    for (int k = 0; k < 6 && r.tracker[k].min_node != 0; ++k) report_printf(" %# -12.5g", r.tracker[k].min);
    report_printf("\n");
    report_printf("\n Node:   ");
    for (int k = 0; k < 6 && r.tracker[k].max_node != 0; ++k) report_printf(" %-12d", r.tracker[k].max_node);
    report_printf("\n Max.:");
    for (int k = 0; k < 6 && r.tracker[k].max_node != 0; ++k) report_printf(" %# -12.5g", r.tracker[k].max);
    report_printf("\n\n");
    // 10. Largest displacement.
    report_printf("        Maximum Magnitude of Displacement\n\n");
    report_printf(" Node:    %-7d\n", r.tracker[6].max_node);
    report_printf(" Max.: %# -12.5g\n", r.tracker[6].max);
    report_printf("\n\n");
    // 11. Total reaction force: translational entries of corner and midside rows.
    double sum[3] = {0, 0, 0};
    for (std::int32_t row = 0; row < md.system_node_count; ++row) {
        if (row >= C && row < n1) continue;  // rotation rows
        for (int k = 0; k < 3; ++k) sum[k] += r.reactions[3 * static_cast<std::size_t>(row) + k];
    }
    report_printf("        Components of Total Reaction Force\n\n");
    report_printf("          Fx           Fy           Fz\n");
    report_printf("       %# -12.5g %# -12.5g %# -12.5g\n\n", sum[0], sum[1], sum[2]);
    report_printf("\n\n");
    // 12. Strain energy.
    report_printf(" Total Strain Energy: %# -12.5g\n", r.total_strain_energy);
    report_state.status.strain_energy = static_cast<float>(r.total_strain_energy);
    // 13. Close.
    lcd_close_case();
    std::vector<double>().swap(r.reactions);
    progress_set_fraction(1.0);
}

}  // namespace frame
