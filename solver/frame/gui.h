// Start-up of the solver programs: the window thread that makes the main
// window (a 70 x 16 cell grid on the platform layer) and runs the message
// loop, the worker thread that splits the command line and calls the
// program's main routine, control creation on the window thread, the saved
// window placement, and the close path ("Terminated by user", exit code 1).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace frame {

using MainRoutine = int (*)(int argc, char** argv);

// Show states of the saved placement (the values Windows stores).
constexpr int kShowNormal = 1;

struct WindowPlacement {
    int show_state = kShowNormal;
    int left = 0, top = 0;       // normal (restored) position, cells
    int min_x = -1, min_y = -1;  // minimised position
};

// Process-wide window state, set once by gui_create_main_window.
struct GuiState {
    std::string title;          // the program's title text
    int line_height = 1;        // cells: one line is one row
    int char_width = 1;         // one average character is one column
    int client_width = 70;      // 70 average character widths
    int client_height = 16;     // 16 line heights
    WindowPlacement placement;  // where the window stands
    MainRoutine main_routine = nullptr;
    std::string command_line;  // as the worker splits it (program path first)
    int exit_code = 0;         // the value the loop ended with
    platform::Backend backend = platform::Backend::Transcript;
    void reset() { *this = GuiState{}; }  // as at start-up (for test fixtures)
};
extern GuiState gui_state;

// Settings key and value of the saved placement.
inline constexpr const char* kPlacementKey = "Software\\Brenholt\\Ostrel";
inline constexpr const char* kPlacementValue = "WindowPos";

// Splits a command line into words: blanks separate words, a run of blanks
// is one separator; a double or single quote opens a run (closed by the same
// character) in which blanks belong to the word; quote characters stay in
// the word; tabs are ordinary characters.
std::vector<std::string> split_command_line(const std::string& line);
// The command line the worker splits, rebuilt from the process arguments:
// words that hold a blank (or are empty) are enclosed in double quotes
// (single quotes when the word holds a double quote).
std::string build_command_line(int argc, char** argv);

// The worker's entry: splits gui_state.command_line, calls the main routine,
// posts the quit message with its result and returns it.
int solver_thread();
// The window thread: makes the main window on the given back end, starts
// the worker, runs the message loop and returns its value (1 when the
// window cannot be made).
int win_main(const std::string& command_line, int show_state, platform::Backend backend);
// One call for a solver's main: rebuilds the command line from argv, runs
// win_main on the back end that suits stderr, and ends the process through
// the platform's exit (clean-ups run, terminal restored) with the code.
int solver_start(int argc, char** argv, const char* title, MainRoutine main_routine);

// Makes the 70 x 16 window titled gui_state.title, starts timer 1 (the
// elapsed time, every second) and places it. False when it cannot be made.
bool gui_create_main_window(int show_state, platform::Backend backend);
// Controls are made and destroyed on the window thread (sent messages);
// callable from either thread. A failure gives the null control 0.
platform::Control gui_create_control(const platform::ControlDescription& desc);
platform::Control gui_create_bar(int x, int y, int width, int height);
void gui_destroy_control(platform::Control control);

// "%d %d %d %d %d": show state, left, top, minimised x and y. False unless
// the text holds five numbers.
bool gui_parse_placement(const std::string& text, WindowPlacement& placement);
std::string gui_format_placement(const WindowPlacement& placement);
// Takes the saved placement (the computed size, never a stored one), or
// centres the window on a screen of the given size in cells.
void gui_restore_placement(int show_state, int screen_columns, int screen_rows);
void gui_save_placement();

// The closed window (SIGINT, SIGTERM, SIGHUP): unless a fatal error is
// already ending the process, writes "Terminated by user" into the report
// and ends the loop with exit code 1.
void gui_on_close();

}  // namespace frame
