// File-name, digit-flag, zeroing and number-conversion routines of the
// translator. Numbers are parsed by hand so that the Fortran exponent letters
// D and d are accepted and no locale changes the decimal point.
#include "translate/shell/utility.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace shell {
namespace {

// Line feed is not in this set, so a name that ends in one keeps it, along with whatever precedes
// it.
bool trailing_junk(char c) { return c == '\0' || c == 26 || c == '\t' || c == ' ' || c == '\r'; }
// The colon counts as a separator so that a drive prefix without a backslash still ends the folder
// part.
bool separator(char c) { return c == ':' || c == '\\' || c == '/'; }

// [first, last) of the name's meaningful characters.
void name_span(std::string_view p, size_t& first, size_t& last) {
    // The end is trimmed first, and the leading scan stops at it, so an all-blank name yields an
    // empty span. At the front only blanks are skipped, not tabs.
    last = p.size();
    while (last > 0 && trailing_junk(p[last - 1])) --last;
    first = 0;
    while (first < last && p[first] == ' ') ++first;
}

// Index k - 1 gives the weight of digit k. The eight entries are why digit numbers outside 1 to 8
// must be turned away before indexing.
const std::int32_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

}  // namespace

std::string path_split(std::string_view path) {
    size_t first = 0, last = 0;
    name_span(path, first, last);
    size_t sep = 0;  // one past the last separator
    for (size_t i = 0; i < last; ++i)
        if (separator(path[i])) sep = i + 1;
    size_t end = last;
    // The search runs backwards and stops at sep, so it finds the last dot of the base name and no
    // dot of a folder. For "x.tar.gz" it stops at the second dot and leaves "x.tar"; with no dot,
    // end stays at last.
    for (size_t i = last; i > sep; --i)
        if (path[i - 1] == '.') {
            end = i - 1;
            break;
        }
    if (end < first) return std::string();
    return std::string(path.substr(first, end - first));
}

std::string name_trim(std::string_view name) {
    size_t first = 0, last = 0;
    name_span(name, first, last);
    return std::string(name.substr(first, last - first));
}

int digit_get(std::int32_t value, int k) {
    if (k < 1 || k > 8) return 0;
    return static_cast<int>((value / kPow10[k - 1]) % 10);
}

// For a negative value d should be non-positive too, as digit_get returns it: -1234 with k = 2 and
// d = -5 gives -1234 + 10 * (-5 + 3) = -1254.
std::int32_t digit_set(std::int32_t value, int k, int d) {
    if (k < 1 || k > 8) return value;
    // The sum is formed in 64 bits so that overflow can be detected. Setting digit 8 of 2147483647
    // to 9 would add 50000000 and leave the 32-bit range, so the value is returned unchanged.
    std::int64_t v =
        static_cast<std::int64_t>(value) + static_cast<std::int64_t>(kPow10[k - 1]) * (d - digit_get(value, k));
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return value;
    return static_cast<std::int32_t>(v);
}

// A zero or negative n writes nothing; the caller must supply at least n elements.
void zero_doubles(double* array, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) array[i] = 0.0;
}
void zero_words(std::int32_t* array, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) array[i] = 0;
}
void zero_words(float* array, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) array[i] = 0.0f;
}

double text_to_real(std::string_view t) {
    size_t i = 0;
    while (i < t.size() &&
           (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f'))
        ++i;
    std::string num;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
    // Digits on both sides of the point are counted together, so ".5" and "7." are numbers but "."
    // and a lone sign are not.
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') num += t[i++], ++digits;
    if (i < t.size() && t[i] == '.') {
        num += t[i++];
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') num += t[i++], ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        size_t j = i + 1;
        // The exponent is collected apart with a plain "e", because strtod does not accept D. It
        // joins the number only if digits follow, so "1.5D3" becomes "1.5e3" while "3E" stays "3".
        std::string exp = "e";
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) exp += t[j++];
        size_t exp_digits = 0;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') exp += t[j++], ++exp_digits;
        if (exp_digits) num += exp;
    }
    return std::strtod(num.c_str(), nullptr);
}

std::int32_t text_to_int(std::string_view text) {
    double v = std::trunc(text_to_real(text));
    // Both limits are tested before the cast, since converting an out-of-range double to an
    // integer is undefined. An exponent so large that strtod returns infinity ends here as well.
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::string num12(std::int64_t value) {
    char buf[32];
    // 12 is a minimum width: longer values are printed in full. The longest 64-bit value takes 20
    // characters with its sign, which fits the buffer.
    std::snprintf(buf, sizeof buf, "%12lld", static_cast<long long>(value));
    return buf;
}

}  // namespace shell
