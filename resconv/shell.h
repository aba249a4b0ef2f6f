// The result translator's shell: command words and options, its 12 x 50
// character window with an 11-colour table, status text, message boxes,
// the open dialog for result files, and the program entry that starts the
// worker. In silent mode every text, box and question is written to stderr
// as one plain line instead, so that a batch run always says what happened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "translate/shell/questions.h"

namespace resconv {

constexpr int kWindowRows = 12;
constexpr int kWindowColumns = 50;

// Answer codes of rshell_ask.
using enum platform::AnswerCode;

// The command words: word 0 is "generic", the arguments follow. The first of
// "-HWND <n>", "-silent", "-batch" (exact case) takes effect; "-HWND" and its
// value are blanked and not counted. Any number and length of words.
struct CommandWords {
    std::vector<std::string> words;
    int count = 0;  // words that count, word 0 included
    bool silent = false;
    long parent = 0;
};
CommandWords rshell_command_words(const std::vector<std::string>& arguments);

// Colour index 0..10 of the shell's table (others give black).
platform::Rgb rshell_colour(int index);

// Text at a 1-based row and column in a colour of the table.
void rshell_write_text(std::string_view text, int row, int column, int colour);
// The front of rshell_write_text for the run's status lines.
void rshell_write_line(std::string_view text, int row, int column, int colour);
// Message box of the kinds Ok, Stop, OkCancel, RetryCancel and YesNo (the
// translators' shared boxes, questions.h; other kinds show nothing); the
// answer code comes back in `answer`, which keeps its value when there is no
// answer. `detail` is added to the line a silent run writes (for example the
// file concerned).
void rshell_ask(std::string_view text, shell::BoxKind kind, int& answer, std::string_view detail = {});
// Kind 1: the open dialog for a result file; the chosen file's path goes to
// `name`. False when cancelled (after "Translation Terminated") or silent.
bool rshell_file_dialog(std::string& name, int kind);

// Program entry: options, window, worker; serves the window until the end.
int rshell_main(int argc, char** argv);

}  // namespace resconv
