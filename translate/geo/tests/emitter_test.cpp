// Field forms and the line emitter, against examples worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translate/geo/emitter.h"

namespace geo {
namespace {

TEST(FieldForms, GeneralReals) {
    const struct {
        float v;
        int w, d;
        const char* text;
    } cases[] = {
        {0.0f, 12, 6, " 0.00000    "},       {-0.25f, 12, 6, "-.250000    "},
        {1.0e-3f, 12, 6, "0.100000E-02"},    {1000000.0f, 12, 6, "0.100000E+07"},
        {0.5f, 12, 6, "0.500000    "},       {1234.5f, 12, 6, " 1234.50    "},
        {123456.0f, 12, 6, " 123456.    "},  {-12345678.0f, 12, 6, "-.123457E+08"},
        {210000.0f, 12, 6, " 210000.    "},  {-1.5f, 12, 6, "-1.50000    "},
        {0.1f, 12, 6, "0.100000    "},       {0.09999999f, 12, 6, "0.100000    "},
        {0.0999999f, 12, 6, "0.999999E-01"}, {999999.6f, 12, 6, "0.100000E+07"},
        {0.25f, 16, 9, " 0.250000000    "},  {1.0e-30f, 12, 6, "0.100000E-29"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_real(c.v, c.w, c.d), c.text) << c.v;
    // Between the placement rules, a value that cannot fit gives asterisks.
    EXPECT_EQ(fmt_real(-1.0e-30f, 11, 6), "***********");
}

TEST(FieldForms, IntegersAndTexts) {
    EXPECT_EQ(fmt_int(-5, 6), "    -5");
    EXPECT_EQ(fmt_int(123456, 6), "123456");
    EXPECT_EQ(fmt_int(1234567, 6), "******");
    EXPECT_EQ(fmt_int(-12345, 4), "****");
    EXPECT_EQ(fmt_text("SHELL4", 7), " SHELL4");
    EXPECT_EQ(fmt_text("ABCDEFGHI", 7), "ABCDEFG");
}

// A squeezed line of the given length with commas at the given positions.
std::string line_with_commas(std::size_t len, const std::vector<std::size_t>& commas) {
    std::string s(len, 'x');
    for (std::size_t p : commas) s[p - 1] = ',';
    return s;
}

TEST(Emitter, CutsAfterEveryFourthComma) {
    EXPECT_EQ(emit_pieces("ACTSET,EG,     3"), (std::vector<std::string>{"ACTSET,EG,3"}));
    EXPECT_EQ(emit_pieces("      "), (std::vector<std::string>{""}));
    EXPECT_EQ(emit_pieces(std::string(79, 'a')).size(), 1u);

    // Commas at 4, 12, ..., 92 in 100 characters: the 11th comma is the first
    // past 79, so the cut follows the 8th, at 60.
    std::vector<std::size_t> commas;
    for (std::size_t p = 4; p <= 92; p += 8) commas.push_back(p);
    auto lines = emit_pieces(line_with_commas(100, commas));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 61u);
    EXPECT_EQ(lines[0].back(), '&');
    EXPECT_EQ(lines[0][59], ',');
    EXPECT_EQ(lines[1].size(), 40u);

    // 80 characters make two pieces; with no comma at all the cut is at 0.
    lines = emit_pieces(std::string(80, 'b'));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "&");
    EXPECT_EQ(lines[1], std::string(79, 'b'));
    EXPECT_EQ(lines[2], "b");

    // A first piece that ends with its comma at 79: 79 characters, then "&" alone.
    lines = emit_pieces(line_with_commas(100, {10, 20, 30, 40, 50, 60, 70, 79, 90}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 79u);
    EXPECT_EQ(lines[1], "&");
    EXPECT_EQ(lines[2].size(), 21u);
}

TEST(Emitter, ThreePiecesForLongLines) {
    std::vector<std::size_t> commas;
    for (std::size_t p = 10; p <= 190; p += 10) commas.push_back(p);
    auto lines = emit_pieces(line_with_commas(200, commas));
    // First cut after comma 4 (40; comma 8 lies at 80 > 79), second after comma
    // 12 (120); pieces longer than 79 characters run on to a further line.
    const std::string sq = line_with_commas(200, commas);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], sq.substr(0, 40) + "&");
    EXPECT_EQ(lines[1].size(), 79u);
    EXPECT_EQ(lines[1] + lines[2], sq.substr(40, 80) + "&");
    EXPECT_EQ(lines[3] + lines[4], sq.substr(120));
}

}  // namespace
}  // namespace geo
