// Numbers from deck text: free-form decimal numbers of command fields, and
// fixed-width fields of block lines laid out by a Fortran-style format line.
// Values are checked: text that is not a number is reported, never read as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "translate/shell/utility.h"

namespace deck {

// A command field read as a number: blanks around it are allowed, an all-blank
// field is 0; otherwise the whole field must be one decimal number (sign,
// digits with at most one point, an exponent after E or D). False for any
// other text (labels, expressions such as 1/4, parameters) and for values
// that are not finite.
bool field_number(std::string_view text, double& value);
// The same truncated toward zero; false also when the value does not fit 64 bits.
bool field_number_int(std::string_view text, std::int64_t& value);
// A field's number truncated toward zero; false when it does not fit 64 bits.
bool number_to_int(double number, std::int64_t& value);

// One data item of a block format line: kind 'i' (integer) or 'r' (real),
// width in characters, decimals (implied decimals of a real without a point).
struct FormatItem {
    char kind = 'i';
    int width = 0;
    int decimals = 0;
};

// Parses a format line such as (3i9,6e21.13e3) or (19i10) into its items with
// the repeat counts expanded. False when the line is not a format the block
// readers can follow (unknown edit descriptors, zero widths, no parentheses).
bool parse_block_format(std::string_view line, std::vector<FormatItem>& items);

// A fixed-width integer field: blanks are ignored, an all-blank field is 0.
// False when the field holds anything but an optional sign and digits.
bool fixed_int(std::string_view field, std::int64_t& value);
// A fixed-width real field: blanks are ignored, an all-blank field is 0.0; a
// mantissa without a point has `decimals` implied decimal places; the exponent
// may follow E or D, or stand as a signed number right after the mantissa.
bool fixed_real(std::string_view field, int decimals, double& value);

// Cuts a line into the fields of the items, in order, from column 1; fields
// beyond the end of the line are blank.
std::vector<std::string_view> cut_fields(std::string_view line, const std::vector<FormatItem>& items);

// A decimal integer right-aligned in 12 characters (the translator's utility).
using shell::num12;

}  // namespace deck
