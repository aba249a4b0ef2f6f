// The report "<problem>.OUT": opening on first use, page headers, line
// counting and page breaks, the static analysis header, the rounding of the
// time log, and the status words written back into .MAS. Assumes the problem
// path of the database is set before the report is opened.
#include "solver/frame/report.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

#include "formats/db_schema.h"
#include "formats/endian.h"
#include "platform/own_file.h"
#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"

namespace frame {

ReportState report_state;

ReportLock::ReportLock() {
    ReportState& r = report_state;
    held_ = r.forced.load() ? r.mutex.try_lock() : r.mutex.try_lock_for(std::chrono::seconds(2));
    if (!held_) r.forced = true;
}

ReportLock::~ReportLock() {
    if (held_) report_state.mutex.unlock();
}

namespace {

void put_text(const char* text, std::size_t n) { std::fwrite(text, 1, n, report_state.stream); }

void put_dashes() {
    static const char dashes[] = "------------------------------------------------------------------------------";
    put_text(dashes, 78);
}

}  // namespace

void report_new_page() {
    ReportLock lock;
    ReportState& r = report_state;
    if (!r.stream || r.ended) return;
    ++r.page;
    if (r.page > 1) std::fputc('\f', r.stream);
    std::fputc('\n', r.stream);
    put_dashes();
    std::fprintf(r.stream, "\n %-56s %s   Page%4d\n", r.program_title.c_str(), r.date.c_str(), r.page);
    put_dashes();
    std::fputs("\n\n", r.stream);
    if (!r.second_title.empty()) std::fputs(r.second_title.c_str(), r.stream);
    std::fputc('\n', r.stream);
    r.lines = 1;
    if (std::ferror(r.stream)) report_error_write();
}

int report_vprintf(const char* format, va_list args) {
    ReportLock lock;
    ReportState& r = report_state;
    if (!r.stream || r.ended) return 0;
    std::string text = platform::vformat(format, args);
    for (char c : text) {
        if (c == '\f') {
            report_new_page();
            continue;
        }
        std::fputc(c, r.stream);
        if (c == '\n') ++r.lines;
    }
    if (std::ferror(r.stream)) report_error_write();
    return static_cast<int>(text.size());
}

int report_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = report_vprintf(format, args);
    va_end(args);
    return n;
}

void report_need_lines(int n) {
    ReportLock lock;
    if (report_state.lines + n >= kReportPageLines) report_new_page();
}

void report_open() {
    ReportLock lock;
    ReportState& r = report_state;
    if (r.page == -1) {
        if (!db_state.path_set) fatal_error("Unable to open problem data base");
        r.path = db_problem_file(".OUT");
        // Never through a link, and never a FIFO's open that waits for a
        // reader: a name that holds no regular file is refused.
        bool not_regular = false;
        r.stream = platform::open_own_file(r.path, "w", &not_regular);
        if (!r.stream && not_regular)
            fatal_error("Unable to create file %s - %s", r.path.c_str(), platform::kNotARegularFile);
        if (!r.stream) report_error_create();
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char date[64];
        std::size_t n = std::strftime(date, sizeof date, r.date_format.c_str(), &local);
        r.date.assign(date, n);
        r.page = 0;
    }
    report_new_page();
}

void report_close() {
    ReportLock lock;
    ReportState& r = report_state;
    if (!r.stream) return;
    bool failed = std::ferror(r.stream) != 0;
    int error = errno;
    // The report is complete: its name still holds it, or the run ends.
    const bool moved = !failed && !platform::name_holds(r.path, ::fileno(r.stream));
    if (std::fclose(r.stream) != 0) {
        failed = true;
        error = errno;
    }
    r.stream = nullptr;
    if (failed) {
        errno = error;
        report_error_write();
    }
    if (moved)
        fatal_error("Error while writing to file %s - changed by another process", report_state.path.c_str());
}

void report_error_write() {
    fatal_error("Error while writing to file %s%s", report_state.path.c_str(), db_error_suffix(errno, true));
}

void report_error_create() {
    fatal_error("Unable to create file %s%s", report_state.path.c_str(), db_error_suffix(errno, true));
}

void report_analysis_header(const AnalysisHeader& h) {
    const char* kind = h.model_kind == 0   ? " (plane stress model)"
                       : h.model_kind == 1 ? " (axisymmetric model)"
                       : h.model_kind == 2 ? " (plane strain model)"
                                           : "";
    report_printf("\n\n\n%4s%s%s\n", "", h.analysis, kind);
    report_printf("%4s%s %s\n", "", h.element_order == 1 ? "First" : "Second", "order elements");
    if (h.shared_corner_nodes) {
        report_printf("%4s%s %s\n", "", h.rotation_continuity ? "With" : "Without", "rotation continuity constraints");
        report_printf("%4s%s\n", "", "between continuum and structural elements");
    }
    report_printf("\n%4s%-47s = %6d\n", "", "Number of elements", h.elements);
    report_printf("%4s%-47s = %6d\n", "", "Number of corner nodes", h.corner_nodes);
    report_printf("%4s%-47s = %6d\n\n", "", "Number of degrees of freedom", h.dof);
    MemoryStatus* m = mem_status(nullptr);
    if (m->figure[0] != kMemoryUnknown)
        report_printf("%4s%-47s = %6d KB\n\n", "", memory_available_caption(*m), static_cast<int>(m->figure[0] / 1024));
    report_printf("\n");
    if (model.options & kOptionInfo) report_face_angles();
}

TimeLogSeconds report_round_times(double total, double loading, double assembly, double solution, double stresses) {
    TimeLogSeconds t{std::floor(total + 0.5), std::floor(loading + 0.5), std::floor(assembly + 0.5),
                     std::floor(solution + 0.5), std::floor(stresses + 0.5)};
    double excess = t.loading + t.assembly + t.solution + t.stresses - t.total;
    // The excess comes off the solution time; a time never goes below zero,
    // so what the solution time cannot take comes off stresses, assembly and
    // loading in turn.
    for (double* part : {&t.solution, &t.stresses, &t.assembly, &t.loading}) {
        if (excess <= 0) break;
        double cut = std::min(excess, *part);
        *part -= cut;
        excess -= cut;
    }
    return t;
}

namespace {

// Writes a 4-byte little-endian word into a field of .MAS when its record exists.
void mas_put_word(formats::db::MasField field, const std::uint8_t bytes[4]) {
    TableDescriptor& mas = db_state.tables[kTabMas];
    if (db_seek_record(mas, field.record, 4 * field.word) != 0) return;
    db_write_raw(mas, bytes, 4);
}

void mas_flush() {
    TableDescriptor& mas = db_state.tables[kTabMas];
    if (mas.stream && std::fflush(mas.stream) != 0) db_error_write(mas);
}

}  // namespace

void mas_write_status(int status) {
    TableDescriptor& mas = db_state.tables[kTabMas];
    db_open_table(mas);
    if (!mas.stream) return;
    report_state.status.run_status = status;
    std::uint8_t b[4];
    // The word that says the run finished is the last one written: a run
    // that fails on the way leaves it saying "running".
    if (status == 0) {
        formats::le_put_i32(b, report_state.status.analysis_kind);
        mas_put_word(formats::db::mas::kAnalysisKind, b);
        mas_flush();
    }
    formats::le_put_i32(b, status);
    mas_put_word(report_state.status.status_field, b);
    mas_flush();
}

void mas_write_results(int seconds) {
    TableDescriptor& mas = db_state.tables[kTabMas];
    db_open_table(mas);
    if (!mas.stream) return;
    report_state.status.seconds = seconds;
    std::uint8_t b[4];
    if (report_state.status.write_energy) {
        formats::le_put_f32(b, report_state.status.strain_energy);
        mas_put_word(formats::db::mas::kStrainEnergy, b);
    }
    formats::le_put_i32(b, seconds);
    mas_put_word(report_state.status.seconds_field, b);
    mas_flush();
}

}  // namespace frame
