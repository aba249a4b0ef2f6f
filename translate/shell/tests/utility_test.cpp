// Tests of the file-name, digit-flag, zeroing and number-conversion routines
// against hand-worked cases.
#include <gtest/gtest.h>

#include "translate/shell/utility.h"

using namespace shell;

namespace {

struct PathCase {
    const char* in;
    const char* base;
};
// Trailing junk goes before the extension is sought: "deck.\t" first becomes "deck." and then
// loses its dot. In "C:deck.inp" the colon alone ends the folder part.
const PathCase kPaths[] = {
    {"C:\\a.b\\deck.dat", "C:\\a.b\\deck"},
    {"x.tar.gz", "x.tar"},
    {"noext", "noext"},
    {"  C:\\m\\plate.cdb  \r", "C:\\m\\plate"},
    {"/home/u/a.b/deck", "/home/u/a.b/deck"},  // the dot belongs to a folder
    {"dir.v2/plate.cdb", "dir.v2/plate"},
    {"C:deck.inp", "C:deck"},
    {"out\\x.txt", "out\\x"},
    {"deck.\t", "deck"},
    {"", ""},
};

TEST(Utility, PathSplitDropsTheExtensionOnly) {
    for (const auto& c : kPaths) EXPECT_EQ(path_split(c.in), c.base) << c.in;
    // A 600-character name shows that no fixed-length buffer cuts the result.
    const std::string longname(600, 'a');
    EXPECT_EQ(path_split(longname + ".cdb"), longname);
}

TEST(Utility, NameTrim) {
    EXPECT_EQ(name_trim("   deck.cdb  "), "deck.cdb");
    EXPECT_EQ(name_trim("      "), "");
    // The explicit length 5 keeps the two NULs in the string; built from the bare literal it would
    // end at the first one. The inner blank must survive.
    EXPECT_EQ(name_trim(std::string("a b\0\0", 5)), "a b");
}

// Worked cases: digit 2 of -1234 is (-1234 / 10) % 10 = -3, and setting digit 3 of 1734 to 0 gives
// 1734 + 100 * (0 - 7) = 1034.
TEST(Utility, DecimalDigits) {
    struct {
        std::int32_t v;
        int k;
        int d;
    } gets[] = {{1234, 1, 4}, {1234, 2, 3}, {1234, 4, 1},   {1234, 5, 0},
                {1234, 9, 0}, {1234, 0, 0}, {-1234, 2, -3}, {87654321, 8, 8}};
    for (const auto& c : gets) EXPECT_EQ(digit_get(c.v, c.k), c.d) << c.v << " digit " << c.k;
    struct {
        std::int32_t v;
        int k, d;
        std::int32_t out;
    } sets[] = {{1234, 3, 7, 1734}, {0, 1, 1, 1}, {11101, 2, 4, 11141}, {4, 4, 4, 4004}, {1734, 3, 0, 1034}};
    for (const auto& c : sets) EXPECT_EQ(digit_set(c.v, c.k, c.d), c.out) << c.v;
}

TEST(Utility, Zeroing) {
    double d[3] = {1, 2, 3};
    // A count of 0 must leave the array alone; the later calls check that the element just past
    // the count is kept.
    zero_doubles(d, 0);
    EXPECT_EQ(d[0], 1.0);
    zero_doubles(d, 2);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 3.0);
    std::int32_t w[2] = {5, 6};
    zero_words(w, 1);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 6);
}

// The real cases cover incomplete numbers: "3E" has no exponent digits and stays 3, "-" has no
// digits and gives 0, and "12,5" stops at the comma. The integer cases truncate toward zero and
// stop at the 32-bit limits.
TEST(Utility, TextToNumbers) {
    struct {
        const char* text;
        double value;
    } reals[] = {{"1.5D3", 1500.0}, {"  -2e-1xyz", -0.2}, {"abc", 0.0},     {"", 0.0},  {"+.5", 0.5},
                 {"7.", 7.0},       {"3E", 3.0},          {"4d+2 ", 400.0}, {"-", 0.0}, {"\t12,5", 12.0}};
    for (const auto& c : reals) EXPECT_DOUBLE_EQ(text_to_real(c.text), c.value) << c.text;
    struct {
        const char* text;
        std::int32_t value;
    } ints[] = {{"7.9", 7}, {"-7.9", -7}, {"1E12", 2147483647}, {"-1E12", -2147483647 - 1}, {"x", 0}};
    for (const auto& c : ints) EXPECT_EQ(text_to_int(c.text), c.value) << c.text;
}

}  // namespace
