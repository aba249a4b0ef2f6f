// The solvers' paginated report "<problem>.OUT": page headers and breaks, the
// static analysis header, the solution time log and resource lines, and the
// status words written back into the master table .MAS.
// Report writes are serialised, since a fatal error may come from either thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "formats/db_schema.h"

namespace frame {

// Lines per page: a block of n lines starts a new page when lines + n >= 57.
constexpr int kReportPageLines = 57;

// Status words of a run, written into .MAS.
struct MasStatusWords {
    std::int32_t run_status = 2;     // record id 18, byte 80: 2 while running, 0 when finished
    std::int32_t analysis_kind = 0;  // record id 21, byte 68: 0 = static
    float strain_energy = 0.0f;      // record id 3, byte 104: total strain energy of the last load case
    std::int32_t seconds = 0;        // record id 24, byte 40: total solution time
    // Where the words go: the frequency solver keeps its run status at byte 88
    // and its seconds at byte 64, and writes no strain energy.
    formats::db::MasField status_field = formats::db::mas::kRunStatus;
    formats::db::MasField seconds_field = formats::db::mas::kSolveSeconds;
    bool write_energy = true;
};

// Process-wide state of the report.
struct ReportState {
    std::FILE* stream = nullptr;  // none before opening and after closing
    int page = -1;                // -1 before opening, then the last page started
    int lines = 0;                // lines on the current page
    std::string date;             // formatted once at opening
    std::string second_title;     // empty: its line is not written
    std::string program_title = kStaticTitle;
    std::string date_format = "%d-%b-%Y";  // freqsolve and heatsolve: "%d-%b-%y"
    std::string path;                      // "<problem>.OUT" once opened
    MasStatusWords status;
    std::recursive_timed_mutex mutex;  // serialises writes of both threads
    std::atomic<bool> forced{false};   // a writer went on without the lock
    // The error entry that ends the run is written: nothing follows it (the
    // other thread may still be writing a load case that no file keeps).
    std::atomic<bool> ended{false};
    // Closes the report and restores statsolve's titles, as at start-up (for
    // test fixtures; the mutex must not be held).
    void reset() {
        if (stream != nullptr) std::fclose(stream);
        stream = nullptr;
        page = -1;
        lines = 0;
        date.clear();
        second_title.clear();
        program_title = ReportState::kStaticTitle;
        date_format = "%d-%b-%Y";
        path.clear();
        status = MasStatusWords{};
        forced = false;
        ended = false;
    }
    static constexpr const char* kStaticTitle = "Verdan/Ostrel Static Solver 2.9 (2004/180)";
};
extern ReportState report_state;

// Holds the report for one write. A thread that waits for a fatal error to
// end the process may still hold it; after two seconds the writer goes on
// without it (and later writers only try), rather than hang the process.
class ReportLock {
public:
    ReportLock();
    ~ReportLock();
    ReportLock(const ReportLock&) = delete;
    ReportLock& operator=(const ReportLock&) = delete;

private:
    bool held_;
};

// Formatted text into the report, character by character: a form feed starts
// a new page, a line end counts a line. Returns the formatted length (0 when
// the report is not open).
int report_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int report_vprintf(const char* format, va_list args);
// Writes the page header when the report is open.
void report_new_page();
// Starts a new page when lines + n >= 57.
void report_need_lines(int n);
// Opens the report on the first call; every call starts a new page.
void report_open();
// Closes the report for good (it is never reopened in the run).
void report_close();
[[noreturn]] void report_error_write();
[[noreturn]] void report_error_create();

// What the analysis header shows of the loaded model.
struct AnalysisHeader {
    const char* analysis = "Linear static analysis";  // the analysis line's words
    int model_kind = -1;                              // 0 plane stress, 1 axisymmetric, 2 plane strain
    int element_order = 1;                            // 1 first, else second
    bool shared_corner_nodes = false;                 // corner nodes shared by continuum and structural elements
    bool rotation_continuity = false;
    int elements = 0;
    int corner_nodes = 0;
    int dof = 0;
};
// With the -info option bit of the loaded model it ends with report_face_angles.
void report_analysis_header(const AnalysisHeader& h);

// Times in seconds; rounded to whole seconds, the solution time lowered when
// the rounded parts exceed the total (never below zero: the rest of the excess
// comes off stresses, assembly, loading). Ends with report_resource_use.
void report_time_log(double total, double loading, double assembly, double solution, double stresses);
// Whole seconds of the time log's lines, after rounding and the excess rule.
struct TimeLogSeconds {
    double total, loading, assembly, solution, stresses;
};
TimeLogSeconds report_round_times(double total, double loading, double assembly, double solution, double stresses);
// Disk space used by the temporary file, and the memory lines that are known.
void report_resource_use();

// Face-angle statistics that the analysis header sends to the diagnostic log
// with -info. Both trackers start at 60 degrees with no element (0).
struct FaceAngleStats {
    long count = 0;
    double maximum = 60.0;
    double minimum = 60.0;
    int maximum_element = 0;  // database number, 0 = none
    int minimum_element = 0;
    long below[12] = {};  // below[k]: angles below 5 (k + 1) degrees (5 .. 60)
    long above[24] = {};  // above[k]: angles above 60 + 5 k degrees (60 .. 175)
};
void face_angles_add(FaceAngleStats& s, double degrees, int element);
// The log lines of the statistics.
std::string face_angles_text(const FaceAngleStats& s);
// Every corner angle of every polygon face of the loaded model (planar
// triangles and quadrilaterals taken as shells) into the diagnostic log.
void report_face_angles();

// Status words into .MAS (opened when not open); only existing records are
// written. Status 0 also writes the analysis kind, before the status word:
// the status says finished only once everything else is written.
void mas_write_status(int status);
// The strain energy of report_state.status and the seconds.
void mas_write_results(int seconds);

}  // namespace frame
