// Services of the translator shell that the translation core uses: text at a
// 1-based row and column in a colour of the shell's table, clearing, boxes and
// questions with answer codes, file dialogs, progress bar, clock and beep.
// They draw through the platform layer's cell window; silent mode mutes them.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "translate/shell/questions.h"

namespace shell {

// Colour table: index 0 light grey (the background), 1 black, 2 blue, 3 red,
// 4 white, 5 cyan, 6 pink, 7 olive, 8 black, 9 green, 10 magenta, 11 the
// button shadow. Other indices give black.
platform::Rgb shell_colour(int index);

// Answer codes.
using enum platform::AnswerCode;

// Writes the text with its first character at (row, column), 1-based.
void shell_write_text(std::string_view text, int row, int column, int text_colour, int background_colour);
// Clears the cells of the rectangle, both corners included.
void shell_clear_area(int row1, int column1, int row2, int column2);

// A status line of the run (row 3): written at (row, column), or in silent
// mode as one plain line on the output.
void shell_status(std::string_view text, int row, int column, int text_colour, int background_colour);

// Boxes and questions are the translators' shared ones (questions.h): in
// silent mode each is one plain line on the output instead (line breaks
// become blanks), a question with the answer that is taken (the negative one:
// nobody can answer), so that a batch run always says what ended or changed it.
// BoxKind::Ok: plain OK box; any other kind: OK box with the stop icon. Never waits.
void shell_message(std::string_view text, BoxKind kind);
// Shows the box of the kind and sets answer to the code of the button chosen.
// No answer (end of input, empty line, no valid answer), a kind outside the table or silent
// mode leave answer unchanged.
void shell_ask(std::string_view text, BoxKind kind, int& answer);
// The same with a caption (the shell's own questions; OkCancelQuestion not offered).
void shell_ask_c(std::string_view text, std::string_view caption, BoxKind kind, int& answer);

// Mode 1: the open dialog for the deck; the chosen file must open for reading
// and hold at least one byte, else the dialog is shown again after a box.
// Mode 2: the save dialog; only the path is returned, nothing is written.
// Returns false when cancelled (after showing "Translation Terminated"), in
// silent mode and for other modes; name is then unchanged.
bool shell_file_dialog(std::string& name, int mode);

// Bar of `length` cells at (row, column) with "%3d%% Completed" below it;
// total 0 erases it; done > total draws nothing. Drawn in silent mode too.
void shell_progress_bar(int row, int column, int length, int total, int done);
// Shows "Elapsed Time  hh:mm:ss" on the bottom row when the second changed.
void shell_clock_tick();
// Button label at (row, column) when index >= 0; removes button -index else.
void shell_button(int index, int row, int column, std::string_view label);
void shell_beep();

}  // namespace shell
