// The solvers' progress window: the range stack with its percent cache, the
// bars (positions 0..10000 posted to the window thread), captions, version
// text, status lines, the scenario line and the elapsed-time line. Controls
// are made and destroyed on the window thread through gui_create_control.
#include "solver/frame/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "solver/frame/database.h"
#include "solver/frame/gui.h"
#include "solver/frame/report.h"

namespace frame {

// Turns the solver's nested progress into bar positions and text lines in the run window. Two
// records each hold a bar, a caption and a range stack, and the range, fraction and caption calls
// act on the one `active` points to. progress_init must run before these, as it lays out the lines
// and makes the bars. A nested step pushes, narrows its range within the parent's, reports
// fractions and pops. Fraction and caption calls also refresh the elapsed time.
ProgressWindow progress_window;

namespace {

// A static text control: grey on grey, no prefix processing.
platform::Control make_text(int x, int y, int width, int height, platform::Align align, bool wrap, bool visible,
                            const std::string& text, bool ticker = false) {
    platform::ControlDescription desc;
    desc.x = x;
    desc.y = y;
    desc.width = width;
    desc.height = height;
    desc.align = align;
    desc.wrap = wrap;
    desc.visible = visible;
    desc.ticker = ticker;
    desc.foreground = platform::kBlack;
    desc.background = platform::kLightGrey;
    desc.text = text;
    return gui_create_control(desc);
}

// The pointer may lead into gui_state.title, so it holds only until that string changes; the
// caller copies it at once.
const char* program_title() {
    return gui_state.title.empty() ? "Verdan/Ostrel Static Solver" : gui_state.title.c_str();
}

}  // namespace

// Control handles are only zeroed, not destroyed, so controls still on the window can no longer be
// reached through this struct afterwards.
void ProgressWindow::reset() {
    for (ProgressState& r : record) r = ProgressState{};
    active = &record[0];
    x0 = x1 = inner_width = bar_height = 0;
    time_y = bar1_y = caption1_y = bar2_y = caption2_y = version_y = 0;
    block_top = block_height = 0;
    load_cases = 0;
    version = 0;
    for (platform::Control& c : status) c = 0;
    time_line = 0;
    scenario = 0;
    start_time = 0;
    last_seconds = -1;
    // A fresh window supplies the two default texts, which keeps their wording in the struct's
    // definition alone.
    const ProgressWindow defaults;
    version_text = defaults.version_text;
    notice_text = defaults.notice_text;
}

// ---------------------------------------------------------------- ranges

void progress_reset() {
    for (ProgressRange& r : progress_window.active->range) r = ProgressRange{};
}

// Sets the current range to the part a..b of its parent, range[1]. With a parent of 0..0.5, the
// call (0.5, 1) gives 0.25..0.5. Repeated calls do not add up, since each starts from the same
// parent.
void progress_set_range(double a, double b) {
    ProgressState& p = *progress_window.active;
    const ProgressRange parent = p.range[1];
    p.range[0].lo = parent.lo + (parent.hi - parent.lo) * a;
    p.range[0].hi = parent.lo + (parent.hi - parent.lo) * b;
}

// Copies every entry one place down, so the current range becomes the parent and also stays
// current until progress_set_range narrows it. On a full stack the deepest entry is lost.
void progress_push() {
    ProgressState& p = *progress_window.active;
    for (int i = ProgressState::kDepth - 1; i >= 1; --i) p.range[i] = p.range[i - 1];
}

void progress_pop() {
    ProgressState& p = *progress_window.active;
    for (int i = 0; i < ProgressState::kDepth - 1; ++i) p.range[i] = p.range[i + 1];
    p.range[ProgressState::kDepth - 1] = ProgressRange{};
}

// Maps f through the current range to a fraction of the whole bar: 0.5 within 0.25..0.5 gives
// 0.375, percent 37 and position 3750.
void progress_set_fraction(double f) {
    ProgressState& p = *progress_window.active;
    const double g = p.range[0].lo + (p.range[0].hi - p.range[0].lo) * f;
    const int percent = static_cast<int>(g * 100.0);
    // The bar otherwise only moves forward; an overall fraction of exactly 0 lifts that rule so it
    // can start again.
    if (g == 0.0) p.last_percent = -1;
    // The bar is set from this thread, in the order of the program's own
    // calls (the display layer is safe from either thread), so that the
    // transcript of a run never depends on when the window thread runs.
    if (!p.bar_shown) {
        p.bar_shown = true;
        // With -1 even percent 0 counts as an advance, and the bar is put to 0 before it appears,
        // so no old position shows.
        p.last_percent = -1;
        platform::set_bar_position(p.bar, 0);
        platform::show_control(p.bar, true);
    }
    // At most one position is posted per whole percent, which keeps frequent callers cheap.
    if (percent > p.last_percent) {
        p.last_percent = percent;
        platform::set_bar_position(p.bar, static_cast<int>(g * 10000.0));
    }
    progress_update_time();
}

double progress_get_fraction() {
    const ProgressState& p = *progress_window.active;
    const double width = p.range[0].hi - p.range[0].lo;
    // An empty range has no fraction of its own.
    if (!(width > 0.0)) return 0.0;
    // Works from the cached whole percent, so the result is coarser than the fraction that was
    // set: 37 within 0.25..0.5 gives 0.48, not 0.5. The clamps also cover the -1 of a fresh bar
    // and a percent left from another range.
    double f = (p.last_percent * 0.01 - p.range[0].lo) / width;
    if (f < 0.0) f = 0.0;
    if (f > 1.0) f = 1.0;
    return f;
}

void progress_use_record(int index) { progress_window.active = &progress_window.record[index == 1 ? 1 : 0]; }

// ---------------------------------------------------------------- window content

void progress_init() {
    ProgressWindow& w = progress_window;
    const int W = gui_state.client_width, H = gui_state.client_height, h = gui_state.line_height;
    w.x0 = W / 30;
    w.x1 = W - W / 30;
    w.inner_width = W - 2 * (W / 30);
    w.bar_height = h + (2 * h) / 3;
    w.time_y = H - 2 * h;
    w.bar1_y = (H - 2 * h) - h / 2 - w.bar_height;
    w.caption1_y = w.bar1_y - (3 * h) / 2;
    w.bar2_y = w.caption1_y - h - w.bar_height;
    w.caption2_y = w.bar2_y - (3 * h) / 2;
    w.version_y = w.caption2_y - 2 * h;
    w.block_top = w.version_y;
    w.block_height = 0;

    w.active = &w.record[0];
    progress_reset();
    w.record[0].bar_shown = false;
    // Copied before the bars exist, so that both records start alike but each then gets its own
    // bar handle.
    w.record[1] = w.record[0];
    w.record[0].bar = gui_create_bar(w.x0, w.bar1_y, w.inner_width, w.bar_height);
    w.record[0].caption_y = w.caption1_y;
    w.record[1].bar = gui_create_bar(w.x0, w.bar2_y, w.inner_width, w.bar_height);
    w.record[1].caption_y = w.caption2_y;
    w.active = &w.record[0];
    progress_show_version();
    progress_create_time_line();
}

void progress_set_title() { platform::set_title(std::string(program_title()) + " - " + db_base_name()); }

void progress_show_version() {
    ProgressWindow& w = progress_window;
    w.version = make_text(w.x0, w.version_y, w.x1 - w.x0, 3 * gui_state.line_height, platform::Align::Left, true, true,
                          std::string(w.version_text) + "\n" + w.notice_text);
}

void progress_create_time_line() {
    ProgressWindow& w = progress_window;
    // The start time and the -1 are set before the control is stored, because progress_update_time
    // does nothing while time_line is 0.
    w.start_time = platform::now_seconds();
    w.last_seconds = -1;
    const int half = (w.x1 - w.x0) / 2;
    w.time_line = make_text(w.x0 + half, w.time_y, half, gui_state.line_height, platform::Align::Right, false, true,
                            std::string(), true);
}

void progress_create_scenario_line(const int* number, const int* kind) {
    ProgressWindow& w = progress_window;
    // The third argument is a width, so the two 24s cancel and the right edge lies at twice x1 /
    // 3.
    w.scenario = make_text(w.x1 / 3 - 24, 2 * gui_state.line_height, w.x1 / 3 + 24, gui_state.line_height,
                           platform::Align::Right, false, true, std::string());
    progress_set_scenario(number ? *number : 0, kind ? *kind : 0);
}

void progress_set_scenario(int number, int kind) {
    ProgressWindow& w = progress_window;
    if (!w.scenario) return;
    // For a kind other than 1 or 3 the text stays empty, which blanks the line.
    char text[64] = "";
    if (kind == 1) std::snprintf(text, sizeof text, "Design Scenario Set: %d", number);
    if (kind == 3) std::snprintf(text, sizeof text, " Optimization Loop: %d", number);
    platform::set_control_text(w.scenario, text);
}

void progress_update_time() {
    ProgressWindow& w = progress_window;
    const platform::Control line = w.time_line.load();
    if (!line) return;
    const std::int64_t s = platform::now_seconds() - w.start_time;
    // The exchange stores the new second and tells whether it was already shown, so of several
    // callers within one second only the first posts the text. 3725 seconds give 01:02:05.
    if (w.last_seconds.exchange(s) == s) return;
    char text[64];
    std::snprintf(text, sizeof text, "Elapsed Time %02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    platform::set_control_text(line, text);
}

// Hides the bar and drops all ranges, so ranges must be set after the caption; the next
// progress_set_fraction shows the bar again from 0. progress_set_caption_v changes the text alone.
void progress_set_caption(const char* format, ...) {
    ProgressState& p = *progress_window.active;
    if (p.bar_shown) {
        platform::show_control(p.bar, false);
        p.bar_shown = false;
    }
    progress_reset();
    va_list args;
    va_start(args, format);
    progress_set_caption_v(format, args);
    va_end(args);
}

int progress_set_caption_v(const char* format, va_list args) {
    ProgressWindow& w = progress_window;
    ProgressState& p = *w.active;
    const std::string text = platform::vformat(format, args);
    // The previous caption goes; a new one takes its line.
    if (p.caption) {
        gui_destroy_control(p.caption);
        p.caption = 0;
    }
    if (!text.empty())
        p.caption =
            make_text(w.x0, p.caption_y, w.x1 - w.x0, gui_state.line_height, platform::Align::Left, false, true, text);
    progress_update_time();
    return static_cast<int>(text.size());
}

void progress_done(const char* text) {
    // Passed through "%s" so that a percent sign in the text is not taken as a format.
    progress_set_caption("%s", text);
    // The run's last word names where its results are.
    if (!report_state.path.empty()) platform::write_line("Report file: " + report_state.path);
}

void progress_show_model_size(int active_load_cases, int elements, int corner_nodes) {
    progress_window.load_cases = active_load_cases;
    // The second line exists only with two or more load cases, the same limit that
    // progress_show_load_case checks before it writes there.
    progress_show_status_block(active_load_cases < 2 ? 1 : 2, elements, corner_nodes);
}

void progress_show_status_block(int lines, int elements, int corner_nodes) {
    ProgressWindow& w = progress_window;
    const int h = gui_state.line_height;
    // The block reaches one line below version_y, where the version text begins, so that text has
    // to go first.
    if (w.version) {
        gui_destroy_control(w.version);
        w.version = 0;
    }
    lines = std::clamp(lines, 1, ProgressWindow::kStatusLines);
    w.block_top -= lines * h;
    // The extra line is split into half a line of margin above and below the rows. With h = 15 and
    // two lines, a top of 224 moves to 194, the height is 45 and the rows start at 201 and 216.
    w.block_height = (lines + 1) * h;
    for (int i = 0; i < lines; ++i)
        w.status[i] = make_text(w.x0 + h / 2, w.block_top + h / 2 + i * h, w.x1 - w.x0 - h, h, platform::Align::Left,
                                false, true, std::string());
    char text[96];
    std::snprintf(text, sizeof text, "%d elements, %d corner nodes", elements, corner_nodes);
    platform::set_control_text(w.status[0], text);
    progress_update_time();
}

// Rewrites the first status line in place, so progress_show_status_block must have made it before.
void progress_show_dof(int elements, int corner_nodes, int dof) {
    char text[128];
    std::snprintf(text, sizeof text, "%d elements, %d corner nodes, %d D.O.F.", elements, corner_nodes, dof);
    platform::set_control_text(progress_window.status[0], text);
    progress_update_time();
}

void progress_show_load_case(int load_case_number) {
    ProgressWindow& w = progress_window;
    if (w.load_cases < 2) return;
    char text[32];
    std::snprintf(text, sizeof text, "Load Case: %2d", load_case_number);
    platform::set_control_text(w.status[1], text);
    progress_update_time();
}

}  // namespace frame
