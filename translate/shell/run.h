// The translator's run driver and program entry: command-line options, the
// window and its worker, input and output resolution, the phases in order, and
// the endings (exit code 0 only when the command file was written completely).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "translate/shell/shell_state.h"

namespace shell {

// Program entry: opens the window, starts the worker that runs the
// translation and serves the window until the process ends.
int shell_main(int argc, char** argv, const TranslatorPhases& phases);

// Option scan of the command words (argv[1..]): the first of "-HWND <n>",
// "-silent", "-batch" (exact case) takes effect; every option word, and the
// value after any "-HWND", is removed from the file-name arguments.
struct CommandLine {
    std::vector<std::string> file_args;
    bool silent = false;
    long parent = 0;
};
CommandLine parse_command_line(const std::vector<std::string>& words);

// The translation on the worker: returns the exit code (0 complete, 1 not).
int translate_run();

// Resolves input and output (arguments, else dialogs), opens the deck,
// creates the command file and clears old store files. False when the run
// cannot go on (the user has been told).
bool translate_open_files();

// Ends the run from either thread: the worker's store calls stop, the store's
// files and an incomplete command file are deleted, the process ends with code.
[[noreturn]] void translate_abort(int code);

// Key pressed in the window (window thread): kept as the last key for the
// key reader (entry.h). Esc asks whether to end the run;
// Yes ends it with exit code 1, No lets the worker go on. Ignored when silent.
void shell_key(int key);

// Closes the command file; false (after a message) on a write error. Safe to
// call more than once.
bool run_close_command_file();

// The store base name followed by a four-character code (".NOD" gives
// "<output path without extension>%.NOD").
std::string base_name_append_ext(std::string_view code);

// Reports a file that could not be written and ends the run with exit code 1.
[[noreturn]] void run_write_failed(const std::string& file, int err);

}  // namespace shell
