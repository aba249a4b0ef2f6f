// The shell's text, box, dialog, progress and clock services on the platform
// layer's cell window; boxes, questions and dialogs are the translators'
// shared ones (questions.h). Boxes and questions stop the clock while they
// wait and move its start so that the elapsed time leaves them out.
#include "translate/shell/services.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include "translate/shell/questions.h"
#include "translate/shell/shell_state.h"

namespace shell {
namespace {

// The position in this table is the index callers pass. shell_colour repeats the length 12 in its
// bounds check, so a new entry has to change both.
const platform::Rgb kColours[12] = {
    {192, 192, 192}, {0, 0, 0},     {0, 0, 255}, {255, 0, 0}, {255, 255, 255}, {0, 255, 255},
    {255, 0, 128},   {128, 128, 0}, {0, 0, 0},   {0, 200, 0}, {255, 0, 255},   platform::kShadow,
};

constexpr int kClockTimer = 1;

bool silent() { return shell_state().window.silent; }

// Runs a box with the clock stopped; its time is added to the clock's start.
void with_clock_stopped(const std::function<void()>& show) {
    // Example: the clock starts at 100, a box opens at 130 and closes at 150. The start moves to
    // 120, so the elapsed time is 30 both when the box opens and when it closes. The timer is set
    // again only if it was running before.
    ShellWindow& w = shell_state().window;
    const std::int64_t opened = platform::now_seconds();
    const bool timer = w.timer_running;
    if (timer) platform::kill_timer(kClockTimer);
    show();
    w.clock_start += platform::now_seconds() - opened;
    if (timer) platform::set_timer(kClockTimer, 1000, shell_clock_tick);
}

BoxHost host() { return BoxHost{silent(), with_clock_stopped}; }

// The chosen deck must open for reading and hold at least one byte.
const char* deck_problem(const std::string& path) {
    // A directory is refused before fopen because on Linux opening one for reading can succeed,
    // and the failed read would then be reported as "Zero bytes read.". The error_code overload
    // keeps a failed lookup from throwing; such a path goes on to fopen.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "File open failed.";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "File open failed.";
    char c;
    size_t n = std::fread(&c, 1, 1, f);
    std::fclose(f);
    // A null result means the file is acceptable; any other result is the text of the problem.
    return n == 0 ? "Zero bytes read." : nullptr;
}

}  // namespace

platform::Rgb shell_colour(int index) { return (index >= 0 && index < 12) ? kColours[index] : platform::kBlack; }

void shell_write_text(std::string_view text, int row, int column, int text_colour, int background_colour) {
    if (silent()) return;
    // Callers count rows and columns from 1, the cell window from 0, hence the subtraction here
    // and in the other drawing calls.
    platform::write_text(row - 1, column - 1, text, shell_colour(text_colour), shell_colour(background_colour));
}

void shell_clear_area(int row1, int column1, int row2, int column2) {
    if (silent()) return;
    platform::clear_area(row1 - 1, column1 - 1, row2 - 1, column2 - 1);
}

void shell_status(std::string_view text, int row, int column, int text_colour, int background_colour) {
    if (silent()) {
        plain_line({}, text);
        return;
    }
    shell_write_text(text, row, column, text_colour, background_colour);
}

void shell_message(std::string_view text, BoxKind kind) {
    if (silent()) {
        plain_line({}, text);
        return;
    }
    with_clock_stopped([&] {
        platform::message_box(text, "   ", platform::Buttons::Ok,
                              kind == BoxKind::Ok ? platform::Icon::None : platform::Icon::Stop);
    });
}

void shell_ask(std::string_view text, BoxKind kind, int& answer) { ask(host(), text, "   ", kind, answer); }

void shell_ask_c(std::string_view text, std::string_view caption, BoxKind kind, int& answer) {
    // Returns with answer untouched, so the caller must have set it beforehand.
    if (kind == BoxKind::OkCancelQuestion) return;  // not a question of the shell's own
    ask(host(), text, caption, kind, answer);
}

bool shell_file_dialog(std::string& name, int mode) {
    if (mode != 1 && mode != 2) return false;
    FileChoice choice;
    platform::FileDialog& d = choice.dialog;
    d.save = mode == 2;
    if (mode == 1) {
        d.title = "Input Ansys File";
        d.filters = {{"ANSYS Input Files (*.CDW)", "*.CDW"},
                     {"ANSYS Typical PREP7 Input (*.ANS)", "*.ANS"},
                     {"All Files (*.*)", "*.*"}};
        d.default_extension = "*.CDW";
        // Only the open dialog gets this check; a path chosen for saving goes back without one.
        choice.problem = deck_problem;
    } else {
        d.title = "Save Converted VERDAN Input File As";
        d.filters = {{"VERDAN Input Files (*.GEO)", "*.GEO"}, {"All Files (*.*)", "*.*"}};
    }
    // Built after the branches because it begins with the title that the mode selected.
    choice.silent_line = d.title + ": no file can be chosen in a batch run - Translation Terminated";
    return choose_file(host(), choice, name);
}

void shell_progress_bar(int row, int column, int length, int total, int done) {
    ShellWindow& w = shell_state().window;
    // Erasing also ends the current bar. Until then the row, column and length of its first call
    // stay in force, and later calls change only the filling. The cleared range is 14 cells wide,
    // the length of "100% Completed".
    if (total == 0) {
        if (w.bar_control) platform::destroy_control(w.bar_control);
        if (w.bar_active) platform::clear_area(w.bar_row, w.bar_column - 1, w.bar_row, w.bar_column + 12);
        w.bar_control = 0;
        w.bar_active = false;
        w.bar_filled = 0;
        return;
    }
    // total is not zero here, and a positive length keeps the later division by bar_length valid.
    if (done > total || done < 0 || total < 0 || length <= 0) return;
    if (!w.bar_active) {
        w.bar_active = true;
        w.bar_row = row;
        w.bar_column = column;
        w.bar_length = length;
        w.bar_filled = -1;  // the first call shows its percentage
        platform::ControlDescription bar;
        bar.kind = platform::ControlKind::Bar;
        bar.x = column - 1;
        bar.y = row - 1;
        bar.width = length;
        bar.foreground = shell_colour(2);
        bar.background = shell_colour(0);
        w.bar_control = platform::create_control(bar);
    }
    // Example with 40 cells and a total of 300: done 100 gives 13 cells, 33% and bar position
    // 3250. Done 101 still gives 13 and returns without drawing; done 105 gives 14. The product is
    // formed in 64 bits so that large counts do not overflow.
    const int n = static_cast<int>(static_cast<long long>(done) * w.bar_length / total);
    if (n == w.bar_filled) return;
    w.bar_filled = n;
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
    char text[32];
    std::snprintf(text, sizeof text, "%3d%% Completed", percent);
    // The percentage changes with every filled cell: kept out of the transcript,
    // which takes the bar's own lines.
    platform::write_text(w.bar_row, w.bar_column - 1, text, shell_colour(1), shell_colour(0), false);
    platform::set_bar_position(w.bar_control, static_cast<int>(static_cast<long long>(n) * 10000 / w.bar_length));
}

void shell_clock_tick() {
    ShellWindow& w = shell_state().window;
    if (w.silent) return;
    const std::int64_t s = platform::now_seconds() - w.clock_start;
    // The timer may fire more than once within a second; only a changed value is drawn. For
    // example, 3725 seconds show as 01:02:05.
    if (s == w.last_second) return;
    w.last_second = s;
    const int rows = shell_state().phases.rows, columns = shell_state().phases.columns;
    char text[48];
    std::snprintf(text, sizeof text, "Elapsed Time  %02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    platform::write_text(rows - 2, columns - 38, text, shell_colour(1), shell_colour(0), false);
}

void shell_button(int index, int row, int column, std::string_view label) {
    if (silent()) return;
    // Removal needs the label too, since its length sets the width that is cleared.
    if (index >= 0)
        platform::write_text(row - 1, column - 1, label, shell_colour(1), shell_colour(0), false);
    else
        platform::clear_area(row - 1, column - 1, row - 1, column - 1 + static_cast<int>(label.size()));
}

void shell_beep() { platform::beep(); }

}  // namespace shell
