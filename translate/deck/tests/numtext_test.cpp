// Fixed-width block fields and format lines, against hand-worked values.
#include <gtest/gtest.h>

#include "translate/deck/numtext.h"

namespace deck {
namespace {

// Blanks are dropped wherever they stand, so " 1 2" reads as 12 and an all-blank field as 0. A
// sign without digits, a letter or a decimal point makes the whole field refused.
TEST(FixedFields, Integers) {
    const struct {
        const char* text;
        bool ok;
        long long value;
    } cases[] = {{"      12", true, 12}, {"        ", true, 0}, {" 1 2", true, 12}, {"     -1", true, -1},
                 {"12a", false, 0},      {"  -  ", false, 0},   {"1.5", false, 0},  {"2048001", true, 2048001}};
    for (const auto& c : cases) {
        // No case expects -7, so a reader that returns true without storing a value fails, even
        // where 0 is expected.
        std::int64_t v = -7;
        EXPECT_EQ(fixed_int(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(FixedFields, Reals) {
    const struct {
        const char* text;
        int decimals;
        bool ok;
        double value;
    } cases[] = {
        {"6.6000000000000E-002", 13, true, 0.066},
        {"-6.6000000000000E-002", 13, true, -0.066},
        {" 9.8936757830530E-02", 13, true, 0.098936757830530},
        {" 0.566900000E-07", 9, true, 0.5669e-7},
        {"      1234567890", 9, true, 1.23456789},  // no point: nine implied decimals
        {"   15E2", 1, true, 150.0},
        {"  1.5+03", 9, true, 1500.0},  // exponent without its letter
        {"  1.5D-1", 9, true, 0.15},
        {"                ", 9, true, 0.0},
        {"1.2.3", 9, false, 0.0},
        {"abc", 9, false, 0.0},
        {" 1.0E-400", 9, true, 0.0},   // below the smallest double: zero
        {" 1.0E+400", 9, false, 0.0},  // beyond the largest: refused
        {"-1.5E+308", 9, true, -1.5e308},
        {"1.5E", 9, false, 0.0},
    };
    for (const auto& c : cases) {
        double v = -7.0;
        EXPECT_EQ(fixed_real(c.text, c.decimals, v), c.ok) << c.text;
        if (c.ok) {
            // The 1.0 keeps the tolerance near 1e-12 for values around zero; for large values it
            // grows with them, to about 1.5e296 for -1.5e308.
            EXPECT_NEAR(v, c.value, 1e-12 * (1.0 + std::abs(c.value))) << c.text;
        }
    }
}

// Repeat counts are expanded to one item per field, so "(3i8,6e16.9)" gives 3 + 6 = 9 items. Both
// e and g become kind 'r', and an exponent width such as "e3" is accepted.
TEST(FormatLines, Accepted) {
    const struct {
        const char* line;
        std::size_t count;
        char kind0;
        int width0;
        char kind_last;
        int width_last;
        int dec_last;
    } cases[] = {
        {"(3i8,6e16.9)", 9, 'i', 8, 'r', 16, 9},   {"(3i9,6e21.13e3)", 9, 'i', 9, 'r', 21, 13},
        {"(3i9,6e20.13)", 9, 'i', 9, 'r', 20, 13}, {"(1i7,2i9,6e21.13)", 9, 'i', 7, 'r', 21, 13},
        {"(19i7)", 19, 'i', 7, 'i', 7, 0},         {"(19i10)", 19, 'i', 10, 'i', 10, 0},
        {"(2i8,6g16.9)", 8, 'i', 8, 'r', 16, 9},   {" (7G16.9) ", 7, 'r', 16, 'r', 16, 9},
    };
    for (const auto& c : cases) {
        std::vector<FormatItem> items;
        ASSERT_TRUE(parse_block_format(c.line, items)) << c.line;
        // Must stop the test on a mismatch, since front() and back() below are undefined on an
        // empty vector.
        ASSERT_EQ(items.size(), c.count) << c.line;
        EXPECT_EQ(items.front().kind, c.kind0);
        EXPECT_EQ(items.front().width, c.width0);
        EXPECT_EQ(items.back().kind, c.kind_last);
        EXPECT_EQ(items.back().width, c.width_last);
        EXPECT_EQ(items.back().decimals, c.dec_last);
    }
    std::vector<FormatItem> items;
    ASSERT_TRUE(parse_block_format("(1i7,2i9,6e21.13)", items));
    // The first and last items cannot show a width change in the middle; item 1 is the first of
    // "2i9".
    EXPECT_EQ(items[1].width, 9);
}

TEST(FormatLines, Refused) {
    for (const char* line :
         {"(3a8)", "19i8", "(3i0)", "()", "(3i9,6e21.13e)", "(i8.2)", "(3i8,,)", "N,R5.3,LOC,-1", "", "(6e16)x"}) {
        std::vector<FormatItem> items;
        EXPECT_FALSE(parse_block_format(line, items)) << line;
    }
}

TEST(FormatLines, CutFieldsOfAShortLine) {
    std::vector<FormatItem> items;
    ASSERT_TRUE(parse_block_format("(3i9,6e21.13e3)", items));
    // Holds 48 characters, 3 * 9 + 21, so it ends exactly after the fourth of the nine fields.
    const std::string line = "       65        0        0 8.5736514974659E-002";
    auto f = cut_fields(line, items);
    // Fields past the end of the line still get an entry, which keeps each index matched to its
    // format item.
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], "       65");
    EXPECT_EQ(f[3], " 8.5736514974659E-002");
    EXPECT_TRUE(f[4].empty());
    EXPECT_TRUE(f[8].empty());
}

}  // namespace
}  // namespace deck
