// Small routines the translator uses everywhere: file-name handling, decimal
// digit flags, zeroing, and text-to-number conversion. Pure functions; names
// are std::string of any length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// The path from its first non-blank character up to the end of its base name:
// trailing blanks, tabs, carriage returns, NULs and end-of-file marks (26) are
// dropped, then the extension after the last '.' that follows the last
// directory separator (':', '\' or '/'). "C:\a.b\deck.dat" gives "C:\a.b\deck".
std::string path_split(std::string_view path);

// The name without leading blanks and without the trailing characters that
// path_split drops.
std::string name_trim(std::string_view name);

// The k-th decimal digit from the units digit (k = 1); 0 for k outside 1..8.
// A negative value gives a non-positive digit (truncating division).
int digit_get(std::int32_t value, int k);
// value with its k-th digit replaced by d: value + 10^(k-1) (d - digit_get).
std::int32_t digit_set(std::int32_t value, int k, int d);

void zero_doubles(double* array, std::int64_t n);
void zero_words(std::int32_t* array, std::int64_t n);
void zero_words(float* array, std::int64_t n);

// The decimal number at the start of the text after leading white space:
// sign, digits, '.', digits, exponent introduced by E, e, D or d; stops at the
// first other character; 0.0 when there is none.
double text_to_real(std::string_view text);
// The same, truncated toward zero and limited to the 32-bit range.
std::int32_t text_to_int(std::string_view text);

// A decimal integer right-aligned in 12 characters, as the messages show it.
std::string num12(std::int64_t value);

}  // namespace shell
