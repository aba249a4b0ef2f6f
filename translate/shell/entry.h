// Interactive entry in the cell window, which the translation itself never
// uses: a key reader, line and number entry echoed at a row, the cursor
// placement, and a name routine. Keys come from the window (the last key
// pressed in a terminal window) or, in silent mode and where no key reaches
// the window (no terminal), from the console: the bytes typed on the input.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace shell {

inline constexpr int kNoKey = 128;  // last key when none is waiting
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 13;

// The text of an entry field: 40 characters, blank-filled.
using EntryText = std::array<char, 40>;
// A 256-character name.
using NameText = std::array<char, 256>;

// The window's key-down (window thread): keeps the key as the last key and
// wakes a key reader that waits.
void shell_store_key(int key);

// Waits for the next key and returns its code (1..127): Enter is 13 (a line
// feed counts as Enter), Backspace 8 (the terminal's delete key counts as
// Backspace). From the window: the last key is set to none, then taken once
// a key below 128 other than 0 arrives, and set to none again. From the
// console: bytes 0 and 128..255 are skipped; the end of the input is Enter,
// so that an entry always ends.
int shell_get_key();

// Reads up to `maximum` characters (at most 40: the text's size) into the
// blanked text, echoing each at (row, start_column + i) for position i.
// Backspace after the first position blanks the character before; Enter or
// a blank ends the entry.
void shell_line_entry(EntryText& text, int maximum, int start_column, int row);

// The same loop for a number: only Backspace, Enter and codes 48 and up
// count (a blank is ignored). The value is formed from the digits typed in
// order, other characters skipped; it stops at the largest 32-bit integer.
void shell_number_entry(std::int32_t& value, int maximum, int start_column, int row);

// The cell window has no cursor: does nothing.
void shell_cursor_place(int row, int column);

// Writes the code after the last character of the name that is neither a
// blank nor a NUL, and a NUL after it. False, with the name unchanged, when
// code and NUL do not fit in the 256 characters.
bool name_append_code(NameText& name, std::string_view code);

}  // namespace shell
