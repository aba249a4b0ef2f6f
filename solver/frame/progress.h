// Progress of the solvers' phases: a stack of fraction ranges shown as a
// percentage bar, phase captions, status lines and the elapsed-time line,
// laid out on the main window's 70 x 16 cell grid (line height 1).
// Everything here runs on the worker thread unless noted.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"

namespace frame {

struct ProgressRange {
    double lo = 0.0;
    double hi = 1.0;
};

// One progress bar with its ranges: entry 0 is the active range, entry 1
// its parent, and so on.
struct ProgressState {
    static constexpr int kDepth = 8;
    ProgressRange range[kDepth];
    int last_percent = -1;  // -1: none shown since the bar appeared or since a fraction 0
    platform::Control bar = 0;
    platform::Control caption = 0;
    int caption_y = 0;
    bool bar_shown = false;
};

// Process-wide progress display: two bar records (the second, above the
// first, for heatsolve's iterations), the layout and the other lines.
struct ProgressWindow {
    ProgressState record[2];
    ProgressState* active = &record[0];
    // Layout in cells, computed by progress_init from W x H and h.
    int x0 = 0, x1 = 0, inner_width = 0, bar_height = 0;
    int time_y = 0, bar1_y = 0, caption1_y = 0, bar2_y = 0, caption2_y = 0, version_y = 0;
    int block_top = 0, block_height = 0;  // status block (height 0 until the model size is shown)
    int load_cases = 0;
    platform::Control version = 0;
    static constexpr int kStatusLines = 3;
    platform::Control status[kStatusLines] = {0, 0, 0};
    std::atomic<platform::Control> time_line{0};
    platform::Control scenario = 0;
    std::int64_t start_time = 0;
    std::atomic<std::int64_t> last_seconds{-1};  // touched by both threads
    const char* version_text = "Verdan/Ostrel Static Solver,  Version 2.9 (2004/180)";
    const char* notice_text = "Brenholt finite element analysis";

    // As at start-up (for test fixtures): no bars, captions or lines, empty
    // ranges, record 0 active.
    void reset();
};
extern ProgressWindow progress_window;

// Progress ranges.
void progress_reset();
void progress_set_range(double a, double b);
void progress_push();
void progress_pop();
void progress_set_fraction(double f);
double progress_get_fraction();
// Makes record 0 or 1 the active one (heatsolve's iteration bar).
void progress_use_record(int index);

// Window content.
void progress_init();
void progress_set_title();
void progress_show_version();
void progress_create_time_line();
void progress_create_scenario_line(const int* number, const int* kind);
void progress_set_scenario(int number, int kind);
// Also runs on the window thread (timer 1).
void progress_update_time();
void progress_set_caption(const char* format, ...) __attribute__((format(printf, 1, 2)));
int progress_set_caption_v(const char* format, va_list args);
void progress_done(const char* text);
// Status lines; the counts come from the caller (the loaded model).
void progress_show_model_size(int active_load_cases, int elements, int corner_nodes);
// The status block of `lines` lines (1 to kStatusLines) in place of the
// version text; line 0 shows the element and corner-node counts.
void progress_show_status_block(int lines, int elements, int corner_nodes);
void progress_show_dof(int elements, int corner_nodes, int dof);
// `load_case_number` is the number shown (index + 1).
void progress_show_load_case(int load_case_number);

}  // namespace frame
