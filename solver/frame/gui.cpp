// Solver start-up on the platform layer: the window thread (main window,
// timer 1, message loop), the worker that splits the command line and runs
// the main routine, controls made on the window thread, the saved window
// placement and the closed-window path. Assumes one window per process.
#include "solver/frame/gui.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/progress.h"

namespace frame {

GuiState gui_state;

// ---------------------------------------------------------------- command line

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> words;
    char previous = ' ';
    char quote = 0;
    for (char c : line) {
        // A blank inside a quoted run counts as an ordinary character.
        const char effective = (c == ' ' && quote) ? 'x' : c;
        if (effective != ' ' && previous == ' ') words.emplace_back();
        if (effective != ' ') words.back().push_back(c);
        if (c == '"' || c == '\'') {
            if (!quote)
                quote = c;
            else if (c == quote)
                quote = 0;
        }
        previous = effective;
    }
    return words;
}

std::string build_command_line(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i] ? argv[i] : "";
        if (i) line.push_back(' ');
        if (word.empty() || word.find(' ') != std::string::npos) {
            const char q = word.find('"') == std::string::npos ? '"' : '\'';
            line.push_back(q);
            line += word;
            line.push_back(q);
        } else {
            line += word;
        }
    }
    return line;
}

// ---------------------------------------------------------------- threads

int solver_thread() {
    int code = 0;
    std::vector<std::string> words;
    std::vector<char*> argv;
    try {
        words = split_command_line(gui_state.command_line);
        argv.reserve(words.size() + 1);
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        // No copy of the command line: the run cannot start, and says so as
        // any failed allocation does (the reserve given back makes the room
        // for the line).
        out_of_memory();
    }
    // An allocation that fails anywhere in the run is the run's fatal error
    // "Out of memory or swap space" (exit code 1, temporary file removed).
    try {
        if (gui_state.main_routine)
            code = gui_state.main_routine(static_cast<int>(words.size()), words.empty() ? nullptr : argv.data());
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::length_error&) {
        out_of_memory();
    }
    platform::post_quit(code);
    return code;
}

void gui_on_close() {
    // A fatal error that is being reported ends the process itself.
    if (fatal_state.guard.load()) return;
    // A run whose status word already says it completed ends as completed.
    if (!fatal_claim_guard_unless_completed()) return;
    // A batch run has only standard error: the reason the run ends goes
    // there too. The report takes the entry once the problem is named (the
    // close may come while the worker is still opening the database).
    platform::write_line("Terminated by user");
    report_error("Terminated by user");
    platform::post_quit(1);
}

int win_main(const std::string& command_line, int show_state, platform::Backend backend) {
    gui_state.command_line = command_line;
    if (!gui_create_main_window(show_state, backend)) return 1;
    platform::trim_working_sets();
    platform::set_close_handler(gui_on_close);
    // A worker that cannot be made (no room for its stack) ends the run as
    // any allocation that fails.
    if (!platform::start_worker([] { solver_thread(); })) out_of_memory();
    platform::set_thread_priority(platform::Priority::AboveNormal);
    gui_state.exit_code = platform::message_loop();
    return gui_state.exit_code;
}

int solver_start(int argc, char** argv, const char* title, MainRoutine main_routine) {
    platform::take_process_signals();
    gui_state.title = title ? title : "";
    gui_state.main_routine = main_routine;
    const int code = win_main(build_command_line(argc, argv), kShowNormal, platform::choose_backend());
    platform::exit_process(code);
}

// ---------------------------------------------------------------- window

namespace {

void screen_size(int& columns, int& rows) {
    winsize ws{};
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    } else {
        columns = 80;
        rows = 24;
    }
}

}  // namespace

bool gui_create_main_window(int show_state, platform::Backend backend) {
    platform::WindowConfig config;
    config.title = gui_state.title;
    config.columns = gui_state.client_width * gui_state.char_width;
    config.rows = gui_state.client_height * gui_state.line_height;
    config.foreground = platform::kBlack;
    config.background = platform::kLightGrey;
    if (!platform::open_window(config, backend)) return false;
    gui_state.backend = backend;
    platform::set_timer(1, 1000, progress_update_time);
    int columns = 0, rows = 0;
    screen_size(columns, rows);
    gui_restore_placement(show_state, columns, rows);
    return true;
}

platform::Control gui_create_control(const platform::ControlDescription& desc) {
    platform::Control handle = 0;
    platform::send_message([&] { handle = platform::create_control(desc); });
    return handle;
}

platform::Control gui_create_bar(int x, int y, int width, int height) {
    platform::ControlDescription desc;
    desc.kind = platform::ControlKind::Bar;
    desc.x = x;
    desc.y = y;
    desc.width = width;
    desc.height = height;
    desc.visible = false;  // shown with its first fraction
    return gui_create_control(desc);
}

void gui_destroy_control(platform::Control control) {
    platform::send_message([control] { platform::destroy_control(control); });
}

// ---------------------------------------------------------------- placement

bool gui_parse_placement(const std::string& text, WindowPlacement& placement) {
    // Five decimal numbers separated by white space, as "%d" reads them; a
    // number outside the int range counts as no number (the stored text is
    // outside input).
    int values[5];
    const char* at = text.c_str();
    for (int& v : values) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(at, &end, 10);
        if (end == at || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
        v = static_cast<int>(n);
        at = end;
    }
    placement = WindowPlacement{values[0], values[1], values[2], values[3], values[4]};
    return true;
}

std::string gui_format_placement(const WindowPlacement& p) {
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d %d %d", p.show_state, p.left, p.top, p.min_x, p.min_y);
    return text;
}

void gui_restore_placement(int show_state, int screen_columns, int screen_rows) {
    // The size always comes from the client area, never from the store.
    const int width = gui_state.client_width * gui_state.char_width;
    const int height = gui_state.client_height * gui_state.line_height;
    std::string text;
    WindowPlacement stored;
    const bool restored = platform::settings_read(kPlacementKey, kPlacementValue, text) && text.size() <= 80 &&
                          gui_parse_placement(text, stored);
    if (restored) {
        gui_state.placement = stored;
    } else {
        gui_state.placement.show_state = show_state;
        gui_state.placement.left = (screen_columns - width) / 2;
        gui_state.placement.top = (screen_rows - height) / 2;
        gui_state.placement.min_x = -1;
        gui_state.placement.min_y = -1;
    }
    // Centring the window moves it, and a move is saved.
    if (!restored) gui_save_placement();
}

void gui_save_placement() {
    // Failures are ignored: the next run centres the window.
    (void)platform::settings_write(kPlacementKey, kPlacementValue, gui_format_placement(gui_state.placement));
}

}  // namespace frame
