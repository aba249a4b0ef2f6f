// Tests of the command words, the base name of a problem name, the record
// lengths and layouts of ".STE" element kinds the end-to-end tests do not
// reach, and the rotation of element axes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "resconv/convert.h"
#include "resconv/run.h"
#include "resconv/shell.h"

namespace {

// The word1 field is empty when no second word is expected. The count includes the leading
// "generic", so it is one even without arguments.
struct WordsCase {
    const char* name;
    std::vector<std::string> args;
    std::string word1;
    int count;
    bool silent;
    long parent;
};
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class CommandWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(CommandWords, ProblemWordCountAndOptions) {
    const WordsCase& c = GetParam();
    const resconv::CommandWords w = resconv::rshell_command_words(c.args);
    EXPECT_EQ(w.words[0], "generic");
    // The list may be shorter than the count, so the size is tested before indexing, and a missing
    // second word compares equal to an empty one.
    EXPECT_EQ(w.words.size() > 1 ? w.words[1] : std::string(), c.word1);
    EXPECT_EQ(w.count, c.count);
    EXPECT_EQ(w.silent, c.silent);
    EXPECT_EQ(w.parent, c.parent);
}

// A handle option lowers the count, while a silent or batch option stays counted. In
// HandleBeforeTheName, "generic" and three arguments make four, less the option and its number
// gives 2, yet the name behind them is not taken as the second word. With "-silent" ahead of
// "-HWND" the latter is not acted on: all five words count and the parent stays 0.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandWords,
    ::testing::Values(WordsCase{"NameAndHandle", {"beam", "-HWND", "1234"}, "beam", 2, false, 1234},
                      WordsCase{"HandleBeforeTheName", {"-HWND", "77", "beam"}, "", 2, false, 77},
                      WordsCase{"HwndAsTheLastWord", {"beam", "-HWND"}, "beam", 2, false, 0},
                      WordsCase{"SilentStaysAWord", {"beam", "-silent"}, "beam", 3, true, 0},
                      WordsCase{"BatchAlone", {"-batch"}, "-batch", 2, true, 0},
                      WordsCase{"OptionInOtherCaseIsAWord", {"beam", "-Silent"}, "beam", 3, false, 0},
                      WordsCase{"OnlyTheFirstOptionCounts", {"beam", "-silent", "-HWND", "5"}, "beam", 5, true, 0},
                      WordsCase{"LongWordsAndManyWords",
                                {std::string(1500, 'a'), "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
                                std::string(1500, 'a'),
                                12,
                                false,
                                0},
                      WordsCase{"NoWords", {}, "", 1, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BaseCase {
    const char* name;
    std::string problem;
    std::string base;
};
void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class BaseName : public ::testing::TestWithParam<BaseCase> {};

// Only the last dot after the last slash starts an extension, so "beam.v2.rst" keeps ".v2" and a
// dotted directory is left whole.
TEST_P(BaseName, DropsOnlyTheFinalExtension) {
    EXPECT_EQ(resconv::conv_base_name(GetParam().problem), GetParam().base);
}

// Line ends and blanks are dropped wherever they stand, but a byte above 127 ends the name and
// discards what follows. In that case's literal the letter after the escape is no hexadecimal
// digit; one that was would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(Names, BaseName,
                         ::testing::Values(BaseCase{"Plain", "beam", "beam"}, BaseCase{"Extension", "beam.rst", "beam"},
                                           BaseCase{"TwoDots", "beam.v2.rst", "beam.v2"},
                                           BaseCase{"DottedDirectory", "/tmp/a.b/beam", "/tmp/a.b/beam"},
                                           BaseCase{"DottedDirectoryAndExtension", "/tmp/a.b/beam.mode",
                                                    "/tmp/a.b/beam"},
                                           BaseCase{"BatchFileLine", "beam\r\n", "beam"},
                                           BaseCase{"BlanksAreSkipped", "two words", "twowords"},
                                           BaseCase{"CharacterAbove127EndsTheName", "be\xc3\xa9m", "be"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
    const char* name;
    int code, nodes, layers;
    std::int64_t words;
    int layered;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class SteLength : public ::testing::TestWithParam<LengthCase> {};

// A length of zero means that the element kind has no record.
TEST_P(SteLength, WordsAndLayeredFlag) {
    const LengthCase& c = GetParam();
    const resconv::SteLength l = resconv::ste_record_length(c.code, c.nodes, c.layers);
    EXPECT_EQ(l.words, c.words);
    EXPECT_EQ(l.layered, c.layered);
}

// The solids take 29 + 8 x nodes words: 93 for 8 nodes, 109 for 10 and 189 for 20. Layered kinds
// grow by layer: the shell has 179 x 2 + 15 = 373 words for two layers, and the layered solid 7 +
// 86 x 3 = 265 for three.
INSTANTIATE_TEST_SUITE_P(
    Classes, SteLength,
    ::testing::Values(LengthCase{"Solid8", 45, 8, 1, 93, 0}, LengthCase{"Solid20", 45, 20, 1, 189, 0},
                      LengthCase{"Tetra10", 92, 10, 1, 109, 0}, LengthCase{"Truss", 8, 2, 1, 12, 0},
                      LengthCase{"Beam", 4, 2, 1, 31, 0}, LengthCase{"Pipe", 17, 2, 1, 55, 0},
                      LengthCase{"AxisymmetricShell", 11, 2, 1, 30, 0},
                      LengthCase{"LayeredShellTwoLayers", 91, 4, 2, 373, 1},
                      LengthCase{"LayeredSolid", 46, 8, 3, 265, 1}, LengthCase{"Code93", 93, 8, 1, 194, 1},
                      LengthCase{"MassHasNone", 21, 1, 1, 0, 0}, LengthCase{"CodeWithClassZero", 15, 2, 1, 0, 0},
                      LengthCase{"Class40HasNone", 37, 2, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One element's record with the given type, nodes and inputs (DOF codes 1..6).
std::vector<float> fill(int code, int nodes, int points, const resconv::SteInputs& in, std::int64_t* length = nullptr) {
    // The type is set up by hand, so no result file is needed. Fields not set here keep their
    // defaults.
    resconv::RstElementTypeInfo t;
    t.defined = true;
    t.code = code;
    t.nodes = nodes;
    t.result_nodes = points;
    std::vector<std::int32_t> node_numbers;
    // Numbering from 101 keeps node numbers apart from the ramp values, so a word written to the
    // wrong place shows up.
    for (int j = 0; j < nodes; ++j) node_numbers.push_back(101 + j);
    const std::vector<std::int32_t> codes = {1, 2, 3, 4, 5, 6};
    // The flags are indexed by DOF code, so entry 0 stays unused and codes 1 to 6 are marked
    // present.
    int flags[31] = {};
    for (int c = 1; c <= 6; ++c) flags[c] = 1;
    std::vector<float> w;
    // The returned length is kept apart from the vector's size because the two can differ for a
    // record that exceeds the buffer.
    const std::int64_t n = resconv::ste_fill_element_record(9, t, node_numbers, in, codes, flags, w);
    if (length) *length = n;
    return w;
}

// Consecutive values make every input distinct, and whole numbers this small convert to float
// exactly, so the tests can compare with EXPECT_EQ.
std::vector<double> ramp(int n, double first) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

TEST(SteRecords, PipeTakesEndValuesInItsOwnOrder) {
    resconv::SteInputs in;
    in.beam = ramp(12, 1);
    in.stress = ramp(8, 50);
    const auto w = fill(4, 2, 2, in);
    ASSERT_EQ(w.size(), 31u);
    // Within each end the second and third values change places, and so do the fifth and sixth.
    // The inputs 1, 2, 3 of the first end therefore land as 1, 3, 2 in words 8 to 10.
    const int order[6] = {0, 2, 1, 3, 5, 4};
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(w[static_cast<std::size_t>(7 + 12 * j)], 101.0f + j);
        for (int c = 0; c < 6; ++c) EXPECT_EQ(w[static_cast<std::size_t>(8 + 12 * j + c)], 1.0f + 6 * j + order[c]);
        // Each end takes 12 words from word 7: node number, six values, one word not checked here,
        // then four stresses. The second end's stresses start at word 27 with 54.
        for (int t = 0; t < 4; ++t) EXPECT_EQ(w[static_cast<std::size_t>(15 + 12 * j + t)], 50.0f + 4 * j + t);
    }
}

TEST(SteRecords, AxisymmetricShellTakesForcesNodeAfterNode) {
    resconv::SteInputs in;
    in.stress = ramp(6, 1);
    in.forces = ramp(12, 20);
    const auto w = fill(11, 2, 2, in);
    ASSERT_EQ(w.size(), 30u);
    // Only the last two stresses change places, so word 11 holds 6 and word 12 holds 5.
    const float swapped[6] = {1, 2, 3, 4, 6, 5};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(w[static_cast<std::size_t>(7 + c)], swapped[c]);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(w[static_cast<std::size_t>(14 + 7 * j)], 101.0f + j);
        // Forces keep their input order, six to a node behind its number. The second node's number
        // is word 21 and its first force, 26, is word 22.
        for (int c = 0; c < 6; ++c) EXPECT_EQ(w[static_cast<std::size_t>(15 + 7 * j + c)], 20.0f + 6 * j + c);
    }
}

TEST(SteRecords, LayeredSolidKeepsStressesUnswapped) {
    resconv::SteInputs in;
    in.strain = ramp(6, 1);
    in.stress = ramp(48, 10);
    const auto w = fill(46, 8, 8, in);
    ASSERT_EQ(w.size(), 93u);
    // The strains come through in input order, without the exchange of the last two that the
    // axisymmetric shell makes.
    for (int c = 0; c < 6; ++c) EXPECT_EQ(w[static_cast<std::size_t>(7 + c)], 1.0f + c);
    for (int j = 0; j < 8; ++j)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(w[static_cast<std::size_t>(30 + 8 * j + c)], 10.0f + 6 * j + c);
}

TEST(SteRecords, RecordLongerThanTheBufferIsNotFilled) {
    resconv::SteInputs in;
    // No layer count is passed; it follows from the number of stresses, 12 for each of 4 nodes in
    // each layer, so 432 values mean nine layers.
    in.stress = ramp(12 * 4 * 9, 1);  // nine layers: 179 x 9 + 15 words
    std::int64_t length = 0;
    const auto w = fill(91, 4, 4, in, &length);
    // The full length, 1626 words, is reported even though the record is not filled, so a caller
    // can tell what it would have needed.
    EXPECT_EQ(length, 179 * 9 + 15);
    EXPECT_LE(w.size(), static_cast<std::size_t>(resconv::kSteBufferWords));
}

TEST(SteRecords, MidsideCornersOfTheTenNodeTetrahedron) {
    int a = 0, b = 0;
    // Nodes count from one, so node 8 lies between corners 1 and 4. Node 11 is past the tenth, and
    // code 72 has no answer for node 5; both return false.
    ASSERT_TRUE(resconv::ste_midside_corners(92, 8, a, b));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 4);
    EXPECT_FALSE(resconv::ste_midside_corners(92, 11, a, b));
    EXPECT_FALSE(resconv::ste_midside_corners(72, 5, a, b));
}

struct RotationCase {
    const char* name;
    double a, b, c;
    double v[3], want[3];
};
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class EulerRotation : public ::testing::TestWithParam<RotationCase> {};

// The matrix multiplies a column vector in element axes and gives it in global axes, with the
// angles in degrees. The tolerance covers the seven-digit expected values and the rounding of the
// sines and cosines.
TEST_P(EulerRotation, TurnsLocalIntoGlobal) {
    const RotationCase& rc = GetParam();
    double m[3][3];
    resconv::euler_rotation_matrix(rc.a, rc.b, rc.c, m);
    for (int i = 0; i < 3; ++i) {
        const double got = m[i][0] * rc.v[0] + m[i][1] * rc.v[1] + m[i][2] * rc.v[2];
        EXPECT_NEAR(got, rc.want[i], 1e-5) << i;
    }
}

// AboutZThenX fixes the order of the turns: (1, 0, 0) goes to (0, 1, 0) about z and then to (0, 0,
// 1) about the fixed x axis. The opposite order would leave it at (0, 1, 0). The single-axis cases
// fix the signs.
INSTANTIATE_TEST_SUITE_P(Angles, EulerRotation,
                         ::testing::Values(RotationCase{"NoAngles", 0, 0, 0, {1, 2, 3}, {1, 2, 3}},
                                           RotationCase{"AboutZ", 90, 0, 0, {1, 0, 0}, {0, 1, 0}},
                                           RotationCase{"AboutZThenX", 90, 90, 0, {1, 0, 0}, {0, 0, 1}},
                                           RotationCase{"AboutY", 0, 0, 90, {1, 0, 0}, {0, 0, -1}},
                                           RotationCase{"AboutX", 0, 30, 0, {0, 1, 0}, {0, 0.8660254, 0.5}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
