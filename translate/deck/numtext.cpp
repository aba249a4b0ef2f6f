// Number conversion for the deck reader: free-form command fields and
// fixed-width block fields. Only digits, signs, one point and an exponent are
// accepted inside a fixed field; anything else makes the field unreadable.
#include "translate/deck/numtext.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace deck {

namespace {

// Plain range comparison, so a char with a negative value is just not a digit and needs none of
// the casting std::isdigit would.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Checks the text by hand and copies it into num, which strtod converts only once the whole field
// has proved to be one number. Each refusal leaves value at 0.
bool field_number(std::string_view text, double& value) {
    value = 0.0;
    std::size_t a = 0, b = text.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    if (a == b) return true;
    std::string num;
    std::size_t i = a;
    if (text[i] == '+' || text[i] == '-') num += text[i++];
    std::size_t digits = 0;
    while (i < b && is_digit(text[i])) num += text[i++], ++digits;
    if (i < b && text[i] == '.') {
        num += text[i++];
        while (i < b && is_digit(text[i])) num += text[i++], ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." or a
    // lone sign does not.
    if (digits == 0) return false;
    if (i < b && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        // A Fortran D exponent is rewritten as e, which strtod understands: 1.5D3 becomes 1.5e3,
        // or 1500.
        num += 'e';
        ++i;
        if (i < b && (text[i] == '+' || text[i] == '-')) num += text[i++];
        std::size_t exp_digits = 0;
        while (i < b && is_digit(text[i])) num += text[i++], ++exp_digits;
        if (exp_digits == 0) return false;
    }
    // Leftover characters refuse the whole field: 1/4 stops at the slash and is not read as 1.
    if (i != b) return false;
    value = std::strtod(num.c_str(), nullptr);
    // An exponent too large, as in 1e999, makes strtod return infinity.
    if (!std::isfinite(value)) {
        value = 0.0;
        return false;
    }
    return true;
}

bool field_number_int(std::string_view text, std::int64_t& value) {
    value = 0;
    double v = 0.0;
    return field_number(text, v) && number_to_int(v, value);
}

bool number_to_int(double number, std::int64_t& value) {
    value = 0;
    const double v = std::trunc(number);
    // The limit lies just below 2^63 (about 9.223e18), so the cast that follows stays within
    // range; an out-of-range cast would be undefined.
    if (std::fabs(v) >= 9.2e18) return false;
    value = static_cast<std::int64_t>(v);
    return true;
}

// Works on a lower-case copy without blanks, one comma-separated item at a time. When it returns
// false, items may still hold those parsed before the bad one. For (3i9,6e21.13e3) it yields nine:
// three integers 9 wide, then six reals 21 wide with 13 decimals.
bool parse_block_format(std::string_view line, std::vector<FormatItem>& items) {
    items.clear();
    std::string s;
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.size() < 3 || s.front() != '(' || s.back() != ')') return false;
    s = s.substr(1, s.size() - 2);
    std::size_t i = 0;
    // Running up to i equal to the size lets a trailing comma produce an empty last item, which is
    // then refused.
    while (i <= s.size()) {
        std::size_t end = s.find(',', i);
        if (end == std::string::npos) end = s.size();
        std::string_view item(s.data() + i, end - i);
        std::size_t k = 0;
        long repeat = 0;
        while (k < item.size() && is_digit(item[k]) && repeat < 100000) repeat = repeat * 10 + (item[k++] - '0');
        // Only a missing count means 1; a written 0 stays 0 and is refused below.
        if (k == 0) repeat = 1;
        if (k >= item.size()) return false;
        char letter = item[k++];
        FormatItem f;
        if (letter == 'i')
            f.kind = 'i';
        else if (letter == 'e' || letter == 'g' || letter == 'f' || letter == 'd')
            f.kind = 'r';
        else
            return false;
        long width = 0;
        std::size_t w0 = k;
        while (k < item.size() && is_digit(item[k]) && width < 1000) width = width * 10 + (item[k++] - '0');
        if (k == w0 || width <= 0 || width >= 1000) return false;
        f.width = static_cast<int>(width);
        if (k < item.size() && item[k] == '.') {
            if (f.kind != 'r') return false;
            ++k;
            long dec = 0;
            std::size_t d0 = k;
            while (k < item.size() && is_digit(item[k]) && dec < 1000) dec = dec * 10 + (item[k++] - '0');
            if (k == d0 || dec >= f.width) return false;
            f.decimals = static_cast<int>(dec);
            // The exponent width must have digits but is not stored, since fixed_real takes
            // exponents of varying length.
            if (k < item.size() && item[k] == 'e') {  // exponent width, as in e21.13e3
                ++k;
                std::size_t e0 = k;
                while (k < item.size() && is_digit(item[k])) ++k;
                if (k == e0) return false;
            }
        }
        // The cap of 1000 on the repeat count bounds how much one item can add to the list.
        if (k != item.size() || repeat <= 0 || repeat > 1000) return false;
        for (long r = 0; r < repeat; ++r) items.push_back(f);
        if (end == s.size()) break;
        i = end + 1;
    }
    return !items.empty();
}

// On false, value may hold the digits gathered so far, so callers must test the result first.
bool fixed_int(std::string_view field, std::int64_t& value) {
    value = 0;
    bool neg = false, sign_seen = false, digit_seen = false;
    for (char c : field) {
        // Blanks are skipped even between digits, so "1 2" reads as 12.
        if (c == ' ') continue;
        if ((c == '+' || c == '-') && !sign_seen && !digit_seen) {
            neg = c == '-';
            sign_seen = true;
        } else if (is_digit(c)) {
            digit_seen = true;
            // Tested before multiplying, so that value * 10 + 9 still fits 64 bits.
            if (value > (INT64_MAX - 9) / 10) return false;
            value = value * 10 + (c - '0');
        } else {
            return false;
        }
    }
    if (sign_seen && !digit_seen) return false;
    if (neg) value = -value;
    return true;
}

// Rebuilds the field as mantissa plus "e" and one adjusted exponent, so implied decimals need no
// separate scaling and the number is rounded only once.
bool fixed_real(std::string_view field, int decimals, double& value) {
    value = 0.0;
    // The field without its blanks, in a buffer on the stack (fields are short;
    // a longer one is not a number this reader takes).
    char t[96];
    std::size_t n = 0;
    for (char c : field) {
        if (c == ' ') continue;
        if (n + 1 >= sizeof t) return false;
        t[n++] = c;
    }
    if (n == 0) return true;
    std::size_t i = 0;
    char mant[96];
    std::size_t m = 0;
    if (t[i] == '+' || t[i] == '-') {
        // Only a minus is copied, because std::from_chars does not accept a leading plus.
        if (t[i] == '-') mant[m++] = '-';
        ++i;
    }
    bool digits = false, point = false;
    while (i < n && (is_digit(t[i]) || (t[i] == '.' && !point))) {
        if (t[i] == '.')
            point = true;
        else
            digits = true;
        mant[m++] = t[i++];
    }
    if (!digits) return false;
    long exponent = 0;
    if (i < n) {
        // Without a letter, a sign must start the exponent: 1.5-3 means 1.5e-3.
        if (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')
            ++i;
        else if (t[i] != '+' && t[i] != '-')
            return false;
        bool eneg = false;
        if (i < n && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
        if (i >= n) return false;
        while (i < n) {
            // Stopping once the exponent passes 100000 keeps long digit strings from overflowing
            // it.
            if (!is_digit(t[i]) || exponent > 100000) return false;
            exponent = exponent * 10 + (t[i++] - '0');
        }
        if (eneg) exponent = -exponent;
    }
    // With 3 decimals, 12345 becomes 12345e-3, or 12.345, and 12345E2 becomes 12345e-1, or 1234.5.
    // A written point cancels the shift.
    if (!point) exponent -= decimals;
    const int w = std::snprintf(mant + m, sizeof mant - m, "e%ld", exponent);
    if (w <= 0 || static_cast<std::size_t>(w) >= sizeof mant - m) return false;
    m += static_cast<std::size_t>(w);
    mant[m] = 0;
    // from_chars leaves value unchanged when out of range, hence the second conversion by strtod,
    // whose infinity on overflow is caught below.
    const auto r = std::from_chars(mant, mant + m, value);
    if (r.ec == std::errc::result_out_of_range)
        value = std::strtod(mant, nullptr);  // underflow gives 0
    else if (r.ec != std::errc())
        return false;
    if (!std::isfinite(value)) {
        value = 0.0;
        return false;
    }
    return true;
}

// Returns one view per item, in item order. The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> cut_fields(std::string_view line, const std::vector<FormatItem>& items) {
    std::vector<std::string_view> out;
    out.reserve(items.size());
    std::size_t pos = 0;
    for (const FormatItem& f : items) {
        std::size_t w = static_cast<std::size_t>(f.width);
        // substr throws when it starts past the end, so fields there are added empty; one that
        // straddles the end is merely shortened.
        if (pos >= line.size())
            out.emplace_back();
        else
            out.push_back(line.substr(pos, w));
        pos += w;
    }
    return out;
}

}  // namespace deck
