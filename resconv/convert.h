// The result translator's conversions: nodal results of a structural file to
// ".LCD", mode shapes of a modal file to ".LCM", element results to ".STE"
// and thermal results to ".HTO". Each reads an open RstFile, writes its output
// through output.h and throws RstError or OutputError when it cannot.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "resconv/reader.h"

namespace resconv {

// Output layouts' capacities.
constexpr std::int32_t kLcdSetSlots = 100;
constexpr std::int32_t kLcmModeSlots = 225;
constexpr std::int32_t kLcmFirstRecord = 47;
constexpr std::int32_t kSteSetSlots = 100;
constexpr std::int32_t kSteBufferWords = 1500;
constexpr std::int32_t kHtoSetSlots = 6000;
constexpr std::int32_t kHtoFirstRecord = 1002;

// A displacement or mode-shape value above this is written as 0.
constexpr double kCleanLimit = 1.267650600228229e30;
inline double clean_value(double v) { return v > kCleanLimit ? 0.0 : v; }

// A value as a single-precision word; beyond the single range an infinity of
// its sign, which the writers refuse to write (never an undefined narrowing).
inline float to_single(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}
// True when every word about to be written is a finite single; otherwise the
// writer refuses the input with out_of_single_range (a finite input value too
// large for a single-precision word).
bool finite_words(const float* words, std::size_t n);
[[noreturn]] void out_of_single_range(const RstFile& file, const std::string& what, const std::string& output);

// `.rst`: the result header, then `.LCD` (unless the analysis kind is 1 or 2)
// and `.STE`, written beside `base`.
void conv_structural(RstFile& file, const std::string& base);
void conv_write_lcd(RstFile& file, const std::string& base);
void conv_write_ste(RstFile& file, const std::string& base);
// `.mode`: `.LCM`; a file of another analysis kind than 1 and 2 is refused.
void conv_write_lcm(RstFile& file, const std::string& base);
// `.rth`: `.HTO`.
void conv_write_hto(RstFile& file, const std::string& base);

// Element records of ".STE": record class of a suite element type code, and
// the record length and layered flag of a class.
int ste_record_class(std::int32_t code);
struct SteLength {
    std::int64_t words = 0;
    int layered = 0;
};
SteLength ste_record_length(std::int32_t code, std::int32_t nodes, std::int32_t layers);

// The value records of one element and set (empty = absent).
struct SteInputs {
    std::vector<double> stress, forces, strain, values, beam;
};
// Fills `record` for one element; returns its length in words (0 = no
// record). `dof_flags[c]` is 1 when DOF code c (1..30) is in the file.
std::int64_t ste_fill_element_record(std::int32_t element, const RstElementTypeInfo& type,
                                     const std::vector<std::int32_t>& nodes, const SteInputs& in,
                                     const std::vector<std::int32_t>& dof_codes, const int dof_flags[31],
                                     std::vector<float>& record);
// The two corner nodes (1-based) whose values a mid-side node (1-based) of
// an element of the code takes; false when the code or node has none.
bool ste_midside_corners(std::int32_t code, int midside, int& a, int& b);

// Rotation of element axes to global axes from three angles in degrees.
void euler_rotation_matrix(double a, double b, double c, double m[3][3]);

}  // namespace resconv
