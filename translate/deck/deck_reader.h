// The deck reader's pipeline and field readers: line squeezing, the cut into
// commands at "$", fields of one command, the repeat command RPn, the readers
// with which handlers take numbers and labels, and the first-letter dispatch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "translate/deck/deck_state.h"

namespace deck {

// Squeezes one raw line (any length): comments after "!" or after a blank
// before "*" are dropped, runs of blanks become one, blanks beside commas
// vanish; the "$" positions are recorded.
void squeeze_line(std::string_view raw, DeckLine& out);

// Reads and squeezes the next line of the file into d.line and makes the file
// the current reading file. False at the end of the file.
bool deck_read_line(DeckContext& d, LineSource& file);
// Runs the commands of d.line.
void deck_run_line(DeckContext& d);
// Reads a whole command file through the command loop.
void deck_run_file(DeckContext& d, LineSource& file);

// Fills d.cmd from part p (1-based) of d.line; returns 1 when the command is
// not to be dispatched (no command word starting with a letter), else 0.
int deck_split_fields(DeckContext& d, int part);
// Appends the fields of the next line of the current reading file.
void deck_read_continuation(DeckContext& d);

// True when the word is the repeat command: "RP" followed by a whole number,
// or "RP" alone (a count of 0).
bool is_repeat_word(const std::string& word, std::int64_t& count);

// Field readers. They return 1 when the value lies outside min..max (checked
// only when min or max is not 0), or when the field does not fit the value
// type; a note tells the deck line and the field (one note per line), and the
// handler then drops the command. A zero value gives the default.
// A field that holds anything but one number (a label, an expression, a
// parameter name) is never read as its numeric start: the reader returns 1
// and notes the deck line and the field, so the command is refused.
int field_get_int(DeckContext& d, std::int32_t& value, std::int32_t def, std::int32_t min, std::int32_t max, int k);
int field_get_real(DeckContext& d, float& value, float def, float min, float max, int k);
// The same as field_get_int, with no note for a value outside min..max: for a
// field whose value out of range does not drop the command (an optional field
// with a fallback, a probe).
int field_probe_int(DeckContext& d, std::int32_t& value, std::int32_t def, std::int32_t min, std::int32_t max, int k);
// Default increment and its allowed range for a loop from first to last.
void field_loop_defaults(std::int32_t first, std::int32_t last, std::int32_t& inc, std::int32_t& min,
                         std::int32_t& max);
// A numbered range: first in field 2 (default first_default), last in field 3
// (default first), both 1..limit, and the increment in field 4 with the loop
// defaults. Returns 1 when a value is out of range; count is the number of
// members first, first + inc, ...
int field_get_range(DeckContext& d, std::int32_t first_default, std::int32_t limit, std::int32_t& first,
                    std::int32_t& last, std::int32_t& inc, std::int64_t& count);
// The note of a field reader for a value outside min..max, for a handler
// that checks the range of a field itself and drops the command.
void field_note_outside(DeckContext& d, int k, std::int32_t min, std::int32_t max);
// Converts a DOF or load label of field k; 0 when known, 1 when not (a note
// tells the field, and the handler drops the command).
int field_dof_code(DeckContext& d, int k, int& code);
// The same with no note: for a label whose refusal does not drop the command
// or that the caller tells itself.
int field_probe_dof_code(DeckContext& d, int k, int& code);
// A note for the user (DeckServices::note): the first kNotesShown of a run
// are passed on, later ones only counted.
void deck_note(DeckContext& d, const std::string& text);
// At the end of the reading: one note with the count of those held back
// (`lines` names what they came from: deck lines, or companion file lines).
void deck_notes_end(DeckContext& d, const std::string& lines = "deck line");
// Number of the line being read in the current reading file (0 when none).
std::int64_t deck_line_number(const DeckContext& d);

// A note that a command of the deck line being run is refused: only the
// first such note of a line is given, however many of its commands or
// repetitions are refused.
void deck_refusal_note(DeckContext& d, const std::string& text);
// The same in its usual form: "Line n: <command> refused: <why>".
void deck_refuse(DeckContext& d, const std::string& command, const std::string& why);
// Called by a handler that refuses its command in a way that every further
// repetition of the repeat being run would only repeat (it read no line, and
// nothing the repeat changes could change the refusal): the repeat ends, and
// the repetitions it had left are counted as refused. Outside a repeat it
// does nothing.
void deck_repeat_futile(DeckContext& d);
// A stop box that warns and refuses nothing (a NUMOFF count that a block does
// not meet): under a repeat, one held back as shown before is not counted as
// a refused repetition.
void deck_warning_box(DeckContext& d, const std::string& text);
// The start of a text that a message quotes (a deck line, a field, a word):
// at most 60 characters, then "..." when there is more; control characters
// are shown as "?".
std::string message_quote(std::string_view text);
// Does nothing; handlers call it on the way out of a refused command.
inline void deck_reject_command() {}

// The whole field k compared with a label (blank-padded comparison).
bool field_is(const DeckContext& d, int k, std::string_view label);

}  // namespace deck
