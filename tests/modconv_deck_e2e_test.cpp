// modconv on whole decks: hand-written decks in an old CDWRITE layout and in
// a current one, the two public decks of the test data, and damaged input.
// The command file's lines are checked against results worked out by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plate_deck.h"
#include "testsupport/case_name.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testdecks::kPlateDeck;
using testsupport::lines_of;
using testsupport::TempDir;

// The command file's lines after its two header lines.
std::vector<std::string> body(const std::string& path) {
    std::vector<std::string> l = lines_of(testsupport::read_text(path));
    EXPECT_GE(l.size(), 2u);
    if (l.size() < 2) return {};
    EXPECT_EQ(l[0], "C*** Output from modconv translator Version 2.95");
    EXPECT_EQ(l[1].rfind("C*** Date        :", 0), 0u);
    return {l.begin() + 2, l.end()};
}

testsupport::RunResult modconv(const TempDir& dir, const std::vector<std::string>& args,
                               const std::string& input = "") {
    return testsupport::run_program(testsupport::program_path("modconv"), args, input, dir.path());
}

// Writes `text` as the deck `name` in `dir` and runs modconv on it with
// `options` after the deck's name (a batch run unless told otherwise).
testsupport::RunResult modconv_deck(const TempDir& dir, const std::string& name, const std::string& text,
                                    const std::vector<std::string>& options = {"-batch"},
                                    const std::string& input = "") {
    if (!testsupport::write_text(dir.file(name), text)) {
        ADD_FAILURE() << "cannot write " << dir.file(name);
        return {};
    }
    std::vector<std::string> args = {name};
    args.insert(args.end(), options.begin(), options.end());
    return modconv(dir, args, input);
}

// The lines from the nodes' scale to the first element line of a model with
// one element group.
const std::vector<std::string> kGroupOne = {"SCALE", "ACTSET,EG,1", "ACTSET,RC,1", "ACTSET,MP,1", "ACTSET,ECS,-1"};

// The lists given, one after the other.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Its command file's body, worked out by hand.
std::vector<std::string> plate_body() {
    return joined({
        {"EGROUP,1,PLANE2D,", "ND,1,0.00000,0.00000,0.00000", "ND,2,2.00000,0.00000,0.00000",
         "ND,3,2.00000,1.00000,0.00000", "ND,4,0.00000,1.00000,0.00000"},
        kGroupOne,
        {"EL,1,SF,,4,1,2,3,4,", "TOFFSET,273.000"},
    });
}

TEST(ModconvDeck, OldBlockLayout) {
    TempDir dir;
    auto r = modconv_deck(dir, "plate.cdb", kPlateDeck);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(body(dir.file("plate.GEO")), plate_body());
    // Only the command file and the deck remain: the store's tables are gone.
    EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"plate.GEO", "plate.cdb"}));
}

// The same deck with its lines ended otherwise: a bare CR ends a line as LF
// and CR LF do, in block lines too; so do CR CR LF (a CR LF text converted
// once more) and LF CR, each one line end, never an empty line after every
// line (which would stand where a block's format line belongs).
struct LineEndCase {
    const char* name;
    std::function<std::string(std::size_t line)> end;  // the end of deck line `line` (0-based)
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class ModconvLineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ModconvLineEnds, ReadTheDeckAsLineFeedsDo) {
    const LineEndCase& c = GetParam();
    std::string deck;
    std::size_t line = 0;
    for (const char* p = kPlateDeck; *p; ++p) {
        if (*p == '\n')
            deck += c.end(line++);
        else
            deck += *p;
    }
    TempDir dir;
    auto r = modconv_deck(dir, "plate.cdb", deck);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(body(dir.file("plate.GEO")), plate_body());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ModconvLineEnds,
    ::testing::Values(LineEndCase{"LineFeeds", [](std::size_t) { return std::string("\n"); }},
                      LineEndCase{"CarriageReturns", [](std::size_t) { return std::string("\r"); }},
                      LineEndCase{"CarriageReturnLineFeeds", [](std::size_t) { return std::string("\r\n"); }},
                      LineEndCase{"TwoCarriageReturnsAndALineFeed", [](std::size_t) { return std::string("\r\r\n"); }},
                      LineEndCase{"LineFeedCarriageReturns", [](std::size_t) { return std::string("\n\r"); }},
                      LineEndCase{"AllThreeInTurn",
                                  [](std::size_t line) {
                                      const char* const ends[] = {"\r", "\r\n", "\n"};
                                      return std::string(ends[line % 3]);
                                  }},
                      LineEndCase{"AllFiveInTurn",
                                  [](std::size_t line) {
                                      const char* const ends[] = {"\r\r\n", "\n", "\n\r", "\r", "\r\n"};
                                      return std::string(ends[line % 5]);
                                  }},
                      LineEndCase{"CarriageReturnsWithTheLastLineUnended",
                                  [](std::size_t line) { return std::string(line < 15 ? "\r" : ""); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModconvDeck, CurrentBlockLayoutWithBeamsAndRealConstants) {
    TempDir dir;
    auto r = modconv_deck(
        dir, "frame.cdb",
        "ET,       1,4\n"
        "NUMOFF,NODE,        3\n"
        "NUMOFF,ELEM,        2\n"
        "R,1,2.5,0.1,0.2,0.5,0.5,0\n"
        "NBLOCK,6,SOLID,         3,         3\n"
        "(3i9,6e21.13e3)\n"
        "        1        0        0 0.0000000000000E+000 0.0000000000000E+000 0.0000000000000E+000\n"
        "        2        0        0 1.0000000000000E+000\n"
        "        3        0        0 2.0000000000000E+000\n"
        "N,R5.3,LOC,       -1,\n"
        "EBLOCK,19,SOLID,         2,         2\n"
        "(19i9)\n"
        "        1        1        1        1        0        0        0        0        2        0        1        1  "
        "      2\n"
        "        1        1        1        1        0        0        0        0        2        0        2        2  "
        "      3\n"
        "       -1\n",
        {"out.txt", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // ANSYS 4 with A6 = A8 = A9 = 0 keeps five constants; both beams lie along X
    // and share orientation node 4 at (0, 1, 0).
    const std::vector<std::string> want = joined({
        {"EGROUP,1,BEAM3D,", "RCONST,1,1,1,5,2.50000,0.100000,0.200000,0.500000&", ",0.500000,",
         "ND,1,0.00000,0.00000,0.00000", "ND,2,1.00000,0.00000,0.00000", "ND,3,2.00000,0.00000,0.00000",
         "ND,4,0.00000,1.00000,0.00000"},
        kGroupOne,
        {"EL,1,CR,,3,1,2,4,", "EL,2,CR,,3,2,3,4,", "TOFFSET,273.000"},
    });
    EXPECT_EQ(body(dir.file("out.GEO")), want);
}

TEST(ModconvDeck, PublicDecks) {
    TempDir dir;
    // The public decks are the project's own test data (data only, with their
    // licence in the same folder).
    const std::string data = std::string(SUITE_SOURCE_DIR) + "/tests/data/ansys/";
    ASSERT_TRUE(testsupport::file_exists(data + "ErnoRadiation.cdb")) << "no public decks at " << data;
    for (const char* name : {"ErnoRadiation.cdb", "workbench_193.cdb"})
        ASSERT_TRUE(testsupport::write_text(dir.file(name), testsupport::read_text(data + name)));
    // SURF152 is asked about; OK goes on without it and its elements are left out.
    auto r = modconv(dir, {"ErnoRadiation.cdb"}, "ok\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Elements type=         152 is not supported"), std::string::npos);
    EXPECT_NE(r.err.find("Elements of unsupported type left out=           9"), std::string::npos);
    std::vector<std::string> l = body(dir.file("ErnoRadiation.GEO"));
    // Every element line names as many nodes as its count field says, and
    // only nodes that the file defines ("EL,<n>,VL,,<count>,<node>...,").
    std::set<std::string> defined;
    int nd = 0, el = 0;
    for (const auto& s : l)
        if (s.rfind("ND,", 0) == 0) {
            ++nd;
            defined.insert(s.substr(3, s.find(',', 3) - 3));
        }
    for (const auto& s : l) {
        if (s.rfind("EL,", 0) != 0) continue;
        ++el;
        std::vector<std::string> f;
        std::stringstream in(s);
        for (std::string w; std::getline(in, w, ',');) f.push_back(w);
        ASSERT_GE(f.size(), 6u) << s;
        std::vector<std::string> nodes(f.begin() + 5, f.end());
        nodes.erase(std::remove(nodes.begin(), nodes.end(), std::string()), nodes.end());
        EXPECT_EQ(std::to_string(nodes.size()), f[4]) << s;
        for (const auto& n : nodes) EXPECT_EQ(defined.count(n), 1u) << "node " << n << " of " << s;
    }
    EXPECT_EQ(nd, 65);
    EXPECT_EQ(el, 27);
    EXPECT_EQ(l.front(), "EGROUP,1,SOLID,");
    EXPECT_NE(std::find(l.begin(), l.end(), "ND,65,0.857365E-01,0.00000,0.00000"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "EL,1,VL,,8,1,61,57,50,12,64,58,54,"), l.end());
    // The deck's one constraint line (D,65,TEMP) and its material tables, whose
    // single temperature makes every property a constant; MURX is no property
    // of the suite, and material 1's NUXY of 0.3 is the suite's default.
    const auto tail = std::find(l.begin(), l.end(), "ACTSET,LC,1");
    ASSERT_NE(tail, l.end());
    EXPECT_EQ(std::vector<std::string>(tail, l.end()),
              (std::vector<std::string>{"ACTSET,LC,1", "NTND,65,22.0000000,65", "TOFFSET,273.150",
                                        "A_NONLINEAR,S,1,1,20,0.100000E-02,0,N,0"}));
    const auto first_mprop =
        std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("MPROP", 0) == 0; });
    ASSERT_NE(first_mprop, l.end());
    EXPECT_EQ(std::vector<std::string>(first_mprop, first_mprop + 8),
              (std::vector<std::string>{"MPROP,1,EX,0.200000E+12", "MPROP,1,ALPX,0.120000E-04", "MPROP,1,DENS,7850.00",
                                        "MPROP,1,C,434.000", "MPROP,1,KX,60.5000", "MPROP,1,RSVX,0.170000E-06",
                                        "MPROP,2,NUXY,0.00000", "MPROP,2,EMIS,0.880000"}));

    r = modconv(dir, {"workbench_193.cdb", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(body(dir.file("workbench_193.GEO")),
              (std::vector<std::string>{"ND,219712,0.989368E-01,-.807092E-03,8.53765",
                                        "ND,219713,0.965803E-01,0.200907E-01,8.53745",
                                        "ND,219714,0.919244E-01,0.398782E-01,8.53724", "SCALE", "TOFFSET,273.000"}));
}

// A plate of two PLANE42 elements, clamped along X = 0, pulled in load case
// 1 and loaded by a pressure and a temperature in load case 2, with a
// material; the lines are worked out by hand.
TEST(ModconvDeck, ConstraintsAndLoadsInTwoLoadCases) {
    TempDir dir;
    auto r = modconv_deck(dir, "strip.cdb",
                          "/PREP7\n"
                          "ET,1,PLANE42\n"
                          "MP,EX,1,2.1E5\n"
                          "MP,PRXY,1,0.3\n"
                          "N,1\nN,2,1\nN,3,2\nN,4,0,1\nN,5,1,1\nN,6,2,1\n"
                          "E,1,2,5,4\nE,2,3,6,5\n"
                          "D,1,UX,0,,4,3,UY\n"
                          "F,3,FX,500\n"
                          "F,6,FX,500\n"
                          "LSWRITE\n"
                          "SFE,2,2,PRES,0,10\n"
                          "D,2,TEMP,80,,3\n"
                          "ACEL,,-9.81\n"
                          "FINISH\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> want = joined({
        {"EGROUP,1,PLANE2D,", "MPROP,1,EX,210000.", "ND,1,0.00000,0.00000,0.00000", "ND,2,1.00000,0.00000,0.00000",
         "ND,3,2.00000,0.00000,0.00000", "ND,4,0.00000,1.00000,0.00000", "ND,5,1.00000,1.00000,0.00000",
         "ND,6,2.00000,1.00000,0.00000"},
        kGroupOne,
        {
            "EL,1,SF,,4,1,2,5,4,",
            "EL,2,SF,,4,2,3,6,5,",
            "ACTSET,CS,0",
            "DND,1,UX,,1,,UY",
            "DND,4,UX,,4,,UY",
            "ACTSET,LC,1",
            "ACTSET,CS,0",
            "FND,3,FX,500.000,3",
            "FND,6,FX,500.000,6",
            "ACTSET,LC,2",
            "NTND,2,80.0000000,2",
            "NTND,3,80.0000000,3",
            "PEL,2,10.0000,2,",
            "TOFFSET,273.000",
            "ACTSET,LC,2",
            "ACTSET,TC,1",
            "ACEL,0.00000,9.81000,0.00000",
        },
    });
    EXPECT_EQ(body(dir.file("strip.GEO")), want);
}

// Companion files in the working directory: a second command file, and node
// and element files; one that is found but cannot be read fails the run.
TEST(ModconvDeck, CompanionFiles) {
    {
        TempDir dir;
        ASSERT_TRUE(testsupport::write_text(dir.file("FILE28.DAT"), "F,2,FY,-7\nMP,EX,1,3\n"));
        ASSERT_TRUE(testsupport::write_text(dir.file("FILE15.DAT"), "    9 5.0\n"));  // ignored: FILE28.DAT was found
        auto r = modconv_deck(dir, "m.cdb", "ET,1,42\nN,1\nN,2,1\nN,3,1,1\nE,1,2,3\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> l = body(dir.file("m.GEO"));
        EXPECT_NE(std::find(l.begin(), l.end(), "FND,2,FY,-7.00000,2"), l.end());
        EXPECT_NE(std::find(l.begin(), l.end(), "MPROP,1,EX,3.00000"), l.end());
        EXPECT_EQ(std::find(l.begin(), l.end(), "ND,9,5.00000,0.00000,0.00000"), l.end());
    }
    {
        TempDir dir;
        ASSERT_TRUE(testsupport::write_text(dir.file("FILE15.DAT"),
                                            "    1 0.000000000E+00 0.000000000E+00 0.000000000E+00\n"
                                            "    2 2.000000000E+00 0.000000000E+00 0.000000000E+00\n"
                                            "    3 2.000000000E+00 1.000000000E+00 0.000000000E+00\n"));
        ASSERT_TRUE(testsupport::write_text(
            dir.file("FILE14.DAT"),
            "     1     2     3     0     0     0     0     0     1     1     1     4     0\n"));
        auto r = modconv_deck(dir, "m.cdb", "ET,1,42\nN,1,7\nE,9,9,9,9\nD,1,UX,0\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> want = joined({
            {"EGROUP,1,PLANE2D,", "ND,1,0.00000,0.00000,0.00000", "ND,2,2.00000,0.00000,0.00000",
             "ND,3,2.00000,1.00000,0.00000"},
            kGroupOne,
            {"EL,4,SF,,3,1,2,3,", "ACTSET,CS,0", "DND,1,UX,,1,", "TOFFSET,273.000"},
        });
        EXPECT_EQ(body(dir.file("m.GEO")), want);
    }
    {
        TempDir dir;
        ASSERT_TRUE(std::filesystem::create_directory(dir.file("FILE28.DAT")));
        auto r = modconv_deck(dir, "m.cdb", "N,1\nN,2\n", {}, "ok\n");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Companion file FILE28.DAT cannot be read: Is a directory"), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::file_exists(dir.file("m.GEO")));
    }
}

TEST(ModconvDeck, CancelAtTheQuestionEndsTheRun) {
    // Cancel at the unsupported-type question, and a batch or silent run, which
    // asks nobody: the run ends with exit code 1 and leaves no file behind.
    const struct {
        std::vector<std::string> args;
        const char* input;
    } cases[] = {
        {{"x.cdb"}, "cancel\n"},
        {{"x.cdb", "-batch"}, ""},
        {{"x.cdb", "-silent"}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"), "ET,1,PLANE25\nN,1\n"));
        auto r = modconv(dir, c.args, c.input);
        EXPECT_EQ(r.exit_code, 1) << c.args.back();
        // Whoever answered, the question and its answer are on stderr.
        if (c.input[0] == 0) {
            EXPECT_NE(
                r.err.find("Elements type= 25 is not supported Press Ok if you wish to continue - answered Cancel"),
                std::string::npos)
                << r.err;
        } else {
            EXPECT_NE(r.err.find("Elements type=          25 is not supported"), std::string::npos) << r.err;
        }
        EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"x.cdb"})) << c.args.back();
    }
}

// A numeric field holding anything but one number refuses its command with a
// line naming the deck line and the field; the run goes on.
TEST(ModconvDeck, FieldsThatAreNotNumbersRefuseTheirCommand) {
    const struct {
        const char* name;
        const char* line;   // line 2 of the deck
        const char* field;  // the field as the message quotes it
    } cases[] = {
        {"label where x stands", "N,2,L,0,0", "field 3 \"L\""},
        {"fraction", "N,2,1/4,0,0", "field 3 \"1/4\""},
        {"product", "N,2,3*2,0,0", "field 3 \"3*2\""},
        {"parameter as node number", "N,NN,1,0,0", "field 2 \"NN\""},
        {"number with trailing text", "N,2,1.5X,0,0", "field 3 \"1.5X\""},
        {"repeat increment", "RP2,1,A", "field 3 \"A\""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = modconv_deck(dir, "x.cdb", std::string("N,1,5,0,0\n") + c.line + "\nN,9,7,0,0\n");
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        EXPECT_NE(r.err.find(std::string("Line 2: N ") + c.field + " is not a number"), std::string::npos)
            << c.name << "\n"
            << r.err;
        EXPECT_EQ(body(dir.file("x.GEO")),
                  (std::vector<std::string>{"ND,1,5.00000,0.00000,0.00000", "ND,9,7.00000,0.00000,0.00000", "SCALE",
                                            "TOFFSET,273.000"}))
            << c.name;
    }
    // Blank fields keep their defaults.
    TempDir dir;
    auto r = modconv_deck(dir, "x.cdb", "N,3,,2\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("is not a number"), std::string::npos) << r.err;
    EXPECT_EQ(body(dir.file("x.GEO")),
              (std::vector<std::string>{"ND,3,0.00000,2.00000,0.00000", "SCALE", "TOFFSET,273.000"}));
}

// Many such lines: the first are told one by one, the rest once, counted.
TEST(ModconvDeck, ManyRefusedLinesAreCountedOnce) {
    TempDir dir;
    std::string deck;
    for (int i = 1; i <= 500; ++i) deck += "N," + std::to_string(i) + ",X\n";
    auto r = modconv_deck(dir, "x.cdb", deck);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int told = 0;
    for (std::size_t p = 0; (p = r.err.find("is not a number", p)) != std::string::npos; ++p) ++told;
    EXPECT_EQ(told, 20) << r.err;
    EXPECT_NE(r.err.find("Line 20: N field 3 \"X\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("480 more deck lines were ignored or skipped"), std::string::npos) << r.err;
}

// Block lines: a line that cannot be read, or whose reals a single-precision
// coordinate cannot hold, is told with its deck line number and skipped; the
// rest of the block is read, and no coordinate is ever written as asterisks.
TEST(ModconvDeck, BlockLinesThatCannotBeTakenAreToldAndSkipped) {
    const struct {
        const char* name;
        const char* node2;  // line 5 of the deck
        const char* why;
    } cases[] = {
        {"unreadable character", "        2        0        0 1.00000000000#0E+000", "cannot be read"},
        {"nan", "        2        0        0                  nan", "cannot be read"},
        {"inf", "        2        0        0                  inf", "cannot be read"},
        {"1e39", "        2        0        0 1.0000000000000E+039", "has a coordinate out of range"},
        {"1e308", "        2        0        0 0.0000000000000E+000 1.0000000000000E+308",
         "has a coordinate out of range"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = modconv_deck(dir, "x.cdb",
                              std::string("NUMOFF,NODE,        3\n"
                                          "NBLOCK,6,SOLID,         3,         3\n"
                                          "(3i9,6e21.13e3)\n"
                                          "        1        0        0 0.0000000000000E+000\n") +
                                  c.node2 +
                                  "\n"
                                  "        3        0        0 3.0000000000000E+000\n"
                                  "N,R5.3,LOC,       -1,\n");
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        EXPECT_NE(r.err.find(std::string("Line 5: NBLOCK line ") + c.why + "; skipped: 2"), std::string::npos)
            << c.name << "\n"
            << r.err;
        EXPECT_EQ(r.err.find("NUMOFF"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(body(dir.file("x.GEO")),
                  (std::vector<std::string>{"ND,1,0.00000,0.00000,0.00000", "ND,3,3.00000,0.00000,0.00000", "SCALE",
                                            "TOFFSET,273.000"}))
            << c.name;
    }
}

// EBLOCK in both record forms: the solid form with a damaged middle record,
// and the form without SOLID that is written for shells.
TEST(ModconvDeck, EblockInBothFormsSkipsOnlyWhatItCannotRead) {
    TempDir dir;
    auto r = modconv_deck(dir, "x.cdb",
                          "ET,       1,63\n"
                          "ET,       2,42\n"
                          "NBLOCK,6,SOLID,         4,         4\n"
                          "(3i9,6e21.13e3)\n"
                          "        1        0        0 0.0000000000000E+000\n"
                          "        2        0        0 1.0000000000000E+000\n"
                          "        3        0        0 1.0000000000000E+000 1.0000000000000E+000\n"
                          "        4        0        0 0.0000000000000E+000 1.0000000000000E+000\n"
                          "N,R5.3,LOC,       -1,\n"
                          "EBLOCK,10,,         2,         2\n"
                          "(15i9)\n"
                          "        1        1        1        1        0        1        2        3        4\n"
                          "        2        1        1        1        0        4        3        2        1\n"
                          "       -1\n"
                          "EBLOCK,19,SOLID,         3,         3\n"
                          "(19i9)\n"
                          "        1        2        1        1        0        0        0        0        4     "
                          "   0        3        1        2        3        4\n"
                          "        1        2        1        1        0        0        0        0        4     "
                          "   0        4        1        2        3       4!\n"
                          "        1        2        1        1        0        0        0        0        4     "
                          "   0        5        2        3        4        1\n"
                          "       -1\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Line 18: EBLOCK line cannot be read; skipped: 1"), std::string::npos) << r.err;
    const std::vector<std::string> l = body(dir.file("x.GEO"));
    for (const char* want :
         {"EL,1,SF,,4,1,2,3,4,", "EL,2,SF,,4,4,3,2,1,", "EL,3,SF,,4,1,2,3,4,", "EL,5,SF,,4,2,3,4,1,"})
        EXPECT_NE(std::find(l.begin(), l.end(), want), l.end()) << want << "\n"
                                                                << testsupport::read_text(dir.file("x.GEO"));
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("EL,", 0) == 0; }), 4);
}

// NUMOFF is a cross-check only when the deck gives it: without it no box; with
// it, a mismatch shows the counts.
TEST(ModconvDeck, NumoffCrossCheckShowsCounts) {
    const std::string block =
        "NBLOCK,6,SOLID\n(3i9,6e21.13e3)\n"
        "        1        0        0 0.0000000000000E+000\n"
        "        7        0        0 1.0000000000000E+000\n"
        "N,R5.3,LOC,       -1,\n";
    const struct {
        const char* name;
        std::string numoff;
        const char* box;  // "" for none
    } cases[] = {
        {"no NUMOFF", "", ""},
        {"NUMOFF gives the highest number", "NUMOFF,NODE,7\n", ""},
        {"NUMOFF gives the count", "NUMOFF,NODE,2\n", ""},
        {"NUMOFF disagrees", "NUMOFF,NODE,5\n", "Nodes in NUMOFF,NODE= 5 Nodes in NBLOCK = 2"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = modconv_deck(dir, "x.cdb", c.numoff + block);
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        if (c.box[0] == 0) {
            EXPECT_EQ(r.err.find("NUMOFF"), std::string::npos) << c.name << "\n" << r.err;
        } else {
            EXPECT_NE(r.err.find(c.box), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(body(dir.file("x.GEO")).size(), 4u) << c.name;  // two nodes, SCALE, TOFFSET
    }
}

// Decks whose translation once went wrong, as a table: lines that the command
// file must hold (a case with "\n" inside holds consecutive lines), lines it
// must not hold, and texts that stderr must hold exactly once. No line of the
// command file may hold a field of asterisks (a value that did not fit).
struct DeckCase {
    const char* name;
    std::string deck;
    std::vector<std::string> present, absent, told;
    std::vector<std::string> options = {"-batch"};
    std::string answers = "";
    int exit_code = 0;
};

const std::string kQuad = "ET,1,42\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1\n";

const DeckCase kDeckCases[] = {
    {"a refused area is not meshed again",
     "ET,1,42\nK,1\nK,2,1\nK,3,1,1\nK,4,0,1\nA,1,2,3,4\nAMESH,1\nA,1,2,3,9\nAMESH,2\n",
     {"ND,4,1.00000,1.00000,0.00000", "EL,1,SF,,4,1,2,4,3,"},
     {"ND,5,", "EL,2,"},
     {"Keypoint = 9 Area corner 4 is not a defined keypoint A command ignored",
      "Line 9: AMESH refused: no area of four defined keypoints was given"}},
    {"nodes after their system was deleted are taken as global",
     "ET,1,42\nLOCAL,11,0,10,0,0\nN,1\nN,2,1\nCSDELE,11\nN,3,1,1,0\nN,4,0,1,0\nE,1,2,3,4\n",
     {"ND,1,10.0000,0.00000,0.00000", "ND,3,1.00000,1.00000,0.00000", "ND,4,0.00000,1.00000,0.00000",
      "EL,1,SF,,4,1,2,3,4,"},
     {},
     {"Line 6: N: coordinate system 11 is not defined; its points are taken as global coordinates",
      "Line 7: N: coordinate system 11 is not defined"}},
    {"generators and blocks in a deleted system work in the global one",
     "LOCAL,11,0,10\nN,1\nN,2,1\nN,10,9\nCSDELE,11\nNGEN,2,10,1,2,1,0,5\nFILL,1,10,1,5\n"
     "NSCALE,20,1,2,1,2,2,2\nSYMM,30,1,2,1,1,-1\nNUMOFF,NODE,41\nNBLOCK,6\n(3i8,6e16.9)\n"
     "      40       0       0 1.000000000E+00 2.000000000E+00 3.000000000E+00\n"
     "      41       0       0 4.000000000E+00 5.000000000E+00 6.000000000E+00\n"
     "N,R5.3,LOC,-1,\n",
     {"ND,2,11.0000,0.00000,0.00000", "ND,11,10.0000,5.00000,0.00000", "ND,12,11.0000,5.00000,0.00000",
      "ND,5,14.5000,0.00000,0.00000", "ND,21,20.0000,0.00000,0.00000", "ND,22,22.0000,0.00000,0.00000",
      "ND,31,-12.0000,0.00000,0.00000", "ND,32,-13.0000,0.00000,0.00000", "ND,40,1.00000,2.00000,3.00000",
      "ND,41,4.00000,5.00000,6.00000"},
     {},
     {"Line 6: NGEN: coordinate system 11 is not defined", "Line 7: FILL: coordinate system 11",
      "Line 8: NSCALE: coordinate system 11", "Line 9: SYMM: coordinate system 11",
      "Line 11: NBLOCK: coordinate system 11"}},
    {"equation lines of fewer than three terms end with a comma",
     "N,1\nN,2,1\nN,4,0,1\nN,23\nN,31\nN,34\nCE,1,0,31,UX,1,34,UX,-1\nCE,2,0,1,UX,1,2,UX,1,4,UX,1\n"
     "CE,2,0,23,UY,0.5\n",
     {"CPEQN,1,1,2,31,UX,1.00000,34,UX,-1.00000,", "CPEQN,2,1,3,1,UX,1.00000,2,UX,1.00000,4,UX,1.00000",
      "CPEQN,2,4,1,23,UY,0.500000,"},
     {"CPEQN,2,1,3,1,UX,1.00000,2,UX,1.00000,4,UX,1.00000,"},
     {}},
    {"a coupled set given again without nodes takes the new label",
     "N,1\nN,2,1\nCP,1,UX,1,2\nCP,1,UY\nCP,5,UZ\n",
     {"CPDOF,1,UY,2,1,2,"},
     {"CPDOF,1,UX", "CPDOF,2,"},
     {"Line 5: CP refused: set 5 has no nodes and the line gives none"}},
    {"a temperature table reset for a blank material uses up its number",
     kQuad + "MP,EX,1,100\nMP,DENS,1,2\nMP,EX,2,200\nMP,DENS,2,3\nMPDELE,EX,1\nMPDELE,2\nMPTEMP,,5,6\n"
             "MPDATA,EX,3,,11,12\nMPTEMP,20,1,2,3,4,5,6\nMPDATA,EX,4,25,11\nMPTRES,EX\nMPDATA,EY,4,1,1,2\n"
             "MAT,3\nE,1,2,3,4\nMAT,4\nE,1,2,3,4\n",
     {"ACTSET,TP,3\nMPROP,3,EY,1.00000"},
     {"ACTSET,TP,2\nMPROP,3,EY,1.00000"},
     {}},
    {"a command refused at every repetition is told once, with a count",
     [] {
         std::string deck = kPlateDeck;
         return deck.insert(deck.find("FINISH"), "RP99999999,1\n");
     }(),
     {"EL,1,SF,,4,1,2,3,4,"},
     {},
     {"EBLOCK format line cannot be read: FINISH",
      "2047999 more repetitions were refused"}},
    {"repetitions refused after the first refusal of their line are counted",
     "N,2047995,0,0,0\nRP10,1\n",
     {"ND,2048000,0.00000,0.00000,0.00000"},
     {},
     {"Line 2: node 2048001 is past the capacity of 2048000 nodes; the command is ignored",
      "4 more repetitions were refused"}},
    {"a repeat shows each box of a text it has not shown and counts the others",
     "ET,1,42\nN,1\nA,5,6,7,8\nRP3,1\nRP2\n",
     {"ND,1,0.00000,0.00000,0.00000"},
     {},
     {"Keypoint = 5 Area corner 1", "Keypoint = 6 Area corner 1", "Keypoint = 7 Area corner 1",
      "1 more repetition was refused"}},
    {"RP alone repeats nothing and keeps the command to repeat",
     "N,30,1,1\nRP\nRP2,1,1\n",
     {"ND,30,1.00000,1.00000,0.00000", "ND,31,2.00000,1.00000,0.00000", "ND,32,3.00000,1.00000,0.00000"},
     {},
     {}},
    {"a real beyond single precision is told",
     "N,7,1,1,1\nN,8,1e39,1,1\nN,2147483648,1\n",
     {"ND,7,1.00000,1.00000,1.00000"},
     {"ND,8,"},
     {"Line 2: N field 3 \"1E39\" does not fit a single-precision real; the command is ignored",
      "Line 3: N field 2 \"2147483648\" does not fit an integer; the command is ignored"}},
    {"an element name outside the name table is shown in the question",
     "ET,1,FOO\nN,1\n",
     {},
     {},
     {"Elements type= FOO is not supported Press Ok if you wish to continue - answered Cancel"},
     {"-batch"},
     "",
     1},
    {"unsupported types answered Ok from standard input",
     "ET,1,SHELL181\nET,2,PLANE25\nET,3,42\nN,1\nN,2,1\nN,3,1,1\nTYPE,1\nE,1,2,3\nTYPE,3\nE,1,2,3,3\n",
     {"EL,2,SF,,4,1,2,3,3,"},
     {"EL,1,"},
     {"Elements type=    SHELL181 is not supported", "Elements type=          25 is not supported",
      "Elements of unsupported type left out=           1"},
     {},
     "Ok\nOk\nOk\n"},
    {"generators refuse points that are not finite numbers",
     "N,1\nN,2,1\nN,10,9\nNGEN,3,10,1,2,1,1.0,0,0,-1\nFILL,1,10,3,,,,,-1\nNSCALE,20,2,2,1,1e30\n"
     "NSCALE,30,22,22,1,1e30\n",
     {"ND,2,1.00000,0.00000,0.00000", "ND,22,0.100000E+31,0.00000,0.00000"},
     {"ND,11,", "ND,21,", "ND,3,", "ND,5,", "ND,7,", "ND,52,"},
     {"Line 4: NGEN refused: node 11 would lie at a point that is not a finite number",
      "Line 5: FILL refused: node 3 would lie at a point that is not a finite number",
      "Line 7: NSCALE refused: node 52 would lie at a point that is not a finite number"}},
    {"element generators refuse an element system the command file cannot hold",
     kQuad + "E,1,2,3,4\nEGEN,2,0,1,,,0,0,0,2000000\nENGEN,10,2,0,1,,,0,0,0,-200000\nEGEN,2,0,1,,,0,0,0,3\n",
     {"ACTSET,ECS,-1\nEL,1,SF,,4,1,2,3,4,", "ACTSET,ECS,2\nEL,2,SF,,4,2,3,4,5,"},
     {"EL,11,"},
     {"Line 7: EGEN refused: a copy of element 1 would get element coordinate system 1999999, outside -99999 to "
      "999999",
      "Line 8: ENGEN refused: a copy of element 1 would get element coordinate system -200001"}},
    {"node and element fields out of range are told",
     kQuad + "N,0,5,5,5\nE,1,2,3,4\nE,1,2,3,5000000\n",
     {"EL,1,SF,,4,1,2,3,4,"},
     {"ND,0,", "ND,5,", "EL,2,"},
     {"Line 6: N field 2 \"0\" is outside 1..2048000; the command is ignored",
      "Line 8: E field 5 \"5000000\" is outside 0..2048000; the command is ignored"}},
    {"constraints and loads on nodes out of range or with an unknown label are told",
     kQuad + "E,1,2,3,4\nD,1,UX,0,,9999999\nF,2,UQ,5\nF,2,FX,5,,3000000\nD,3,UY,0\nF,4,FY,2\n",
     {"DND,3,UY,,3,", "FND,4,FY,2.00000,4"},
     {"DND,1,", "DND,2,", "FND,2,", "FND,3,"},
     {"Line 7: D field 6 \"9999999\" is outside 1..2048000; the command is ignored",
      "Line 8: F field 3 \"UQ\" is not a known label; the command is ignored",
      "Line 9: F field 6 \"3000000\" is outside 1..2048000; the command is ignored"}},
    {"coupled sets and materials out of range are told",
     "N,1\nN,2,1\nCP,1,UX,1,0\nCP,2,UY,1,2\nMP,EX,30000,1\n",
     {"CPDOF,1,UY,2,1,2,"},
     {"CPDOF,1,UX", "CPDOF,2,", "MPROP,"},
     {"Line 3: CP field 5 \"0\" is outside 1..2048000; the command is ignored",
      "Line 5: MP field 3 \"30000\" is outside 1..20000; the command is ignored"}},
    {"a line is told once however many of its commands are refused",
     "N,1\nN,0$N,0,1$N,X\nN,2,1\n",
     {"ND,1,0.00000,0.00000,0.00000", "ND,2,1.00000,0.00000,0.00000"},
     {"ND,0,", "ND,3,"},
     {"Line 2: N field 2 \"0\" is outside 1..2048000; the command is ignored", "Line 2:"}},
    {"thousands of refused lines are told in a bounded number of notes",
     [] {
         std::string deck = "N,1\n";
         for (int i = 0; i < 3000; ++i) deck += "N,0,1\n";
         return deck;
     }(),
     {"ND,1,0.00000,0.00000,0.00000"},
     {"ND,0,"},
     {"Line 2: N field 2 \"0\" is outside 1..2048000; the command is ignored",
      "Line 21: N field 2 \"0\" is outside 1..2048000; the command is ignored",
      "2980 more deck lines were ignored or skipped\n"}},
    {"coupling and system commands naming what is not there are told",
     "N,1\nN,2,1\nN,3,0,1\nCPLGEN,1,UY\nCP,1,UX,1,2\nCPLGEN,3,UY\nCECMOD,4,2.5\n"
     "CE,1,1,1,UX,1,2,UX,-1\nCECMOD,1,2.5\nCS,11,0,1,1,2\nCSKP,12,0,1,1,2\nN,4,1,1\n",
     {"CPDOF,1,UX,2,1,2,", "CPEQNVAL,1,2.50000", "ND,4,1.00000,1.00000,0.00000"},
     {"CPDOF,2,", "CPEQNVAL,4,"},
     {"Line 4: CPLGEN refused: no coupled set is defined",
      "Line 6: CPLGEN field 2 \"3\" is outside 1..1; the command is ignored",
      "Line 7: CECMOD refused: equation 4 is not defined",
      "Line 10: CS refused: the three nodes are not three different nodes",
      "Line 11: CSKP refused: the three keypoints are not three different keypoints"}},
    {"real constants, keys and node positions out of their records are told",
     kQuad + "R,1,1\nRMODIF,2,1,5\nRMODIF,1,150,1,2,3,4,5,6,7,8,9\nKEYOP,1,40,1\nE,1,2,3,4\nEMODIF,1,0,2\n"
             "EMODIF,1,9,2\nE,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,"
             "32,33,34,35,36\n",
     {"RCONST,1,1,1,1,1.00000,", "EL,1,SF,,4,1,2,3,4,"},
     {"EL,2,"},
     {"Line 7: RMODIF field 2 \"2\" is outside 1..1; the command is ignored",
      "Line 8: RMODIF refused: a real constant set holds 156 values",
      "Line 9: KEYOP field 3 \"40\" is outside 0..30; the command is ignored",
      "Line 11: EMODIF field 3 \"0\" is outside 1..4; the command is ignored",
      "Line 12: EMODIF field 3 \"9\" is outside 1..4; the command is ignored",
      "Line 13: E refused: an element holds at most 35 nodes"}},
    {"beams share an orientation node only in one plane and on one side",
     "ET,1,4\nN,1,0,0,0\nN,2,1,0,0\nN,3,2,0,0\nN,4,0,0,1\nN,5,1,0,1\nE,1,2\nE,2,3\nE,4,5\nE,1,4\nE,2,1\nE,3,2\n",
     {"ND,6,0.00000,1.00000,0.00000", "ND,7,0.00000,1.00000,1.00000", "ND,8,0.00000,1.00000,0.00000",
      "ND,9,1.00000,-1.00000,0.00000", "EL,1,CR,,3,1,2,6,", "EL,2,CR,,3,2,3,6,", "EL,3,CR,,3,4,5,7,",
      "EL,4,CR,,3,1,4,8,", "EL,5,CR,,3,2,1,9,", "EL,6,CR,,3,3,2,9,"},
     {"ND,10,"},
     {}},
    {"an orientation node never takes a number that an element names",
     "ET,1,4\nN,1\nN,2,1\nE,1,2\nE,2,3\n",
     {"ND,4,0.00000,1.00000,0.00000", "EL,1,CR,,3,1,2,4,", "EL,2,CR,,3,2,3,5,"},
     {"ND,3,", "EL,2,CR,,3,2,3,4,"},
     {}},
    {"an element naming the table's last node leaves orientation nodes the free numbers below it",
     "ET,1,4\nET,2,42\nN,1\nN,2,1\nN,3,0,0,1\nE,1,2\nE,1,3\nTYPE,2\nE,2,4,2048000,3\n",
     {"ND,3,0.00000,0.00000,1.00000\nND,5,0.00000,1.00000,0.00000\nND,6,0.00000,1.00000,0.00000",
      "EL,1,CR,,3,1,2,5,\nEL,2,CR,,3,1,3,6,"},
     {"ND,4,", "ND,2048000,", "ND,7,"},
     {}},
    {"an element changed without real constants of its type is told",
     kQuad + "E,1,2,3,4\nEMODIF,1,2,4\n",
     {"EL,1,SF,,4,1,2,3,4,"},
     {"EL,1,SF,,4,1,4,"},
     {"Line 7: EMODIF refused: real constant set 1 is not linked to element type 1"}},
};

// Whether `body` holds the lines of `want` ("\n"-separated) one after another.
bool holds_in_a_row(const std::vector<std::string>& body, const std::string& want) {
    const std::vector<std::string> run = lines_of(want);
    return std::search(body.begin(), body.end(), run.begin(), run.end()) != body.end();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(part, p)) != std::string::npos; p += part.size()) ++n;
    return n;
}

TEST(ModconvDeck, DecksThatOnceWentWrong) {
    for (const DeckCase& c : kDeckCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto r = modconv_deck(dir, "x.cdb", c.deck, c.options, c.answers);
        ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
        for (const std::string& t : c.told) EXPECT_EQ(occurrences(r.err, t), 1u) << t << "\n" << r.err;
        if (c.exit_code != 0) {
            EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"x.cdb"}));
            continue;
        }
        const std::vector<std::string> b = body(dir.file("x.GEO"));
        std::string all;
        for (const std::string& l : b) all += l + "\n";
        for (const std::string& want : c.present) EXPECT_TRUE(holds_in_a_row(b, want)) << want << "\n" << all;
        for (const std::string& not_want : c.absent) {
            if (not_want.find('\n') != std::string::npos)
                EXPECT_FALSE(holds_in_a_row(b, not_want)) << not_want << "\n" << all;
            else
                EXPECT_TRUE(
                    std::none_of(b.begin(), b.end(), [&](const std::string& l) { return l.rfind(not_want, 0) == 0; }))
                    << not_want << "\n"
                    << all;
        }
        EXPECT_EQ(all.find("**"), std::string::npos) << all;
    }
}

// A line of a million characters where a block command wants its format
// line, under a repeat of two million: each repetition would meet the same
// line again, so the first refusal ends the repeat and the others are only
// counted; the box quotes the start of the line. Without that the run takes
// hours and writes a megabyte per box.
struct LongLineCase {
    const char* name;
    const char* command;
};

void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LongLineUnderARepeat : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLineUnderARepeat, EndsInSecondsAndQuotesItsStart) {
    const LongLineCase& c = GetParam();
    TempDir dir;
    const std::string line(1000000, 'A');
    ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"),
                                        "N,1\n" + std::string(c.command) + "\nRP2048000\n" + line + "\nN,2,1\n"));
    const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"x.cdb", "-batch"}, "", dir.path(),
                                            {}, 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_LT(r.err.size(), 4096u);
    EXPECT_EQ(occurrences(r.err, " cannot be read: " + line.substr(0, 60) + "...\n"), 1u) << r.err.substr(0, 2000);
    EXPECT_EQ(occurrences(r.err, "2047999 more repetitions were refused\n"), 1u) << r.err.substr(0, 2000);
    const std::vector<std::string> b = body(dir.file("x.GEO"));
    EXPECT_NE(std::find(b.begin(), b.end(), "ND,2,1.00000,0.00000,0.00000"), b.end());
}

INSTANTIATE_TEST_SUITE_P(Blocks, LongLineUnderARepeat,
                         ::testing::Values(LongLineCase{"NBLOCK", "NBLOCK,6"}, LongLineCase{"EBLOCK", "EBLOCK,19"},
                                           LongLineCase{"RLBLOCK", "RLBLOCK,1"}),
                         testsupport::NamedCase{});

// A repeat line's own fields are the increments of every repetition: a field
// of a million characters is read once, not once per repetition.
TEST(ModconvDeck, LongIncrementFieldOfARepeatIsReadOnce) {
    TempDir dir;
    const std::string increment = "0.5" + std::string(1000000, '0');
    ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"), "N,1,1\nRP200000,1," + increment + "\n"));
    const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"x.cdb", "-batch"}, "", dir.path(),
                                            {}, 60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    const std::vector<std::string> b = body(dir.file("x.GEO"));
    const auto last = std::find_if(b.begin(), b.end(), [](const std::string& l) { return l.rfind("ND,200000,", 0) == 0; });
    ASSERT_NE(last, b.end());
    // x = 1 + 199999 * 0.5, exact in single precision.
    EXPECT_NEAR(std::stod(last->substr(10)), 100000.5, 1.0) << *last;  // written to six figures
}

// Beams along a helix each lie in a plane of their own, so each gets an
// orientation node of its own; finding that no earlier node can be shared
// must not cost a look at every earlier one (minutes for this deck).
TEST(ModconvDeck, BeamsInPlanesOfTheirOwnEndInSeconds) {
    constexpr int kBeams = 30000;
    std::string deck = "ET,1,4\n";
    char line[96];
    for (int i = 0; i <= kBeams; ++i) {
        const double a = 2.0 * 3.14159265358979 * i / 1000.0;
        std::snprintf(line, sizeof line, "N,%d,%.9g,%.9g,%.9g\n", i + 1, 10.0 * std::cos(a), 10.0 * std::sin(a),
                      i / 1000.0);
        deck += line;
    }
    for (int i = 1; i <= kBeams; ++i) deck += "E," + std::to_string(i) + "," + std::to_string(i + 1) + "\n";
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"), deck));
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kLimit = 120;  // the sanitizers' runs are slower
#else
    constexpr int kLimit = 30;
#endif
    const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"x.cdb", "-batch"}, "", dir.path(),
                                            {}, kLimit);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    const std::vector<std::string> b = body(dir.file("x.GEO"));
    const std::string last = "EL," + std::to_string(kBeams) + ",CR,,3," + std::to_string(kBeams) + "," +
                             std::to_string(kBeams + 1) + "," + std::to_string(2 * kBeams + 1) + ",";
    EXPECT_NE(std::find(b.begin(), b.end(), last), b.end()) << last;
}

// Every node number taken by a node or named by an element but one: the
// first beam takes that number for its orientation node, a parallel beam in
// its plane shares it, and a beam in another plane is written with its two
// nodes, which is told with the count of such beams.
TEST(ModconvDeck, BeamsWithoutAFreeNodeNumberAreCounted) {
#if defined(__SANITIZE_ADDRESS__)
    // Minutes under the sanitizers for the two million numbers; the analysis
    // library's tests fill a smaller table there.
    GTEST_SKIP() << "fills the whole node table";
#endif
    std::string deck = "ET,1,4\nET,2,95\nN,1\nN,2,1\nN,3,2\nN,4,0,0,1\nE,1,2\nE,2,3\nE,1,4\nTYPE,2\n";
    // Twenty-node solids name every number from 6 to the table's last.
    for (int n = 6; n <= 2048000; n += 20) {
        deck += "E";
        for (int k = n; k < n + 20 && k <= 2048000; ++k) deck += "," + std::to_string(k);
        deck += "\n";
    }
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"), deck));
    const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"x.cdb", "-batch"}, "", dir.path(),
                                            {}, 120);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(occurrences(r.err, "Beams without orientation node, no free node number= 1\n"), 1u) << r.err;
    const std::vector<std::string> b = body(dir.file("x.GEO"));
    EXPECT_TRUE(holds_in_a_row(b, "ND,4,0.00000,0.00000,1.00000\nND,5,0.00000,1.00000,0.00000\nSCALE"));
    EXPECT_TRUE(holds_in_a_row(b, "EL,1,CR,,3,1,2,5,\nEL,2,CR,,3,2,3,5,\nEL,3,CR,,2,1,4,"));
}

// A deck whose own name is one of its companions' is read once: the name
// leads to the deck itself, which is no companion of its own.
TEST(ModconvDeck, DeckIsNeverItsOwnCompanion) {
    for (const char* name : {"FILE28.DAT", "FILE23.DAT", "file29.dat", "x.mp", "x.S01", "x.NODE"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto r = modconv_deck(dir, name, "ET,1,42\nN,1\nN,2,1\nN,3,1,1\nE,1,2,3\nF,2,FY,-7\nMP,EX,1,3\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
        const std::vector<std::string> l = body(dir.file(stem + ".GEO"));
        EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.rfind("EL,", 0) == 0; }), 1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "FND,2,FY,-7.00000,2"), 1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "MPROP,1,EX,3.00000"), 1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "ACTSET,LC,1"), 1);
        EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.rfind("ACTSET,LC,", 0) == 0; }),
                  1);
    }
}

// A companion name that is there but is not a regular file (a pipe with no
// writer, a device without end) is refused as a folder is, without waiting
// or reading for ever; a symbolic link that leads to no file is told and not
// used.
struct OddCompanionCase {
    const char* name;
    std::function<bool(const std::string& path)> make;
    int exit_code;
    std::string told;
};

// A bound on the address space, so that a device read without end fails the
// test instead of the machine (not with the sanitizers, whose shadow memory
// needs more).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kCompanionAddressSpace = 0;
#else
constexpr std::uint64_t kCompanionAddressSpace = 1ull << 32;
#endif

TEST(ModconvDeck, CompanionsThatAreNotRegularFiles) {
    const OddCompanionCase cases[] = {
        {"FILE28.DAT", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, 1,
         "Companion file FILE28.DAT cannot be read: it is not a regular file"},
        {"FILE15.DAT", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, 1,
         "Companion file FILE15.DAT cannot be read: it is not a regular file"},
        {"FILE14.DAT", [](const std::string& p) { return ::symlink("gone.dat", p.c_str()) == 0; }, 0,
         "Companion file FILE14.DAT is a symbolic link that leads to no file (No such file or directory); it is not "
         "used"},
        {"FILE29.DAT", [](const std::string& p) { return ::symlink("FILE29.DAT", p.c_str()) == 0; }, 0,
         "Companion file FILE29.DAT is a symbolic link that leads to no file (Too many levels of symbolic links); it "
         "is not used"},
    };
    for (const OddCompanionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(c.make(dir.file(c.name)));
        ASSERT_TRUE(testsupport::write_text(dir.file("m.cdb"), "N,1\nN,2,1\n"));
        const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"m.cdb", "-batch"}, "",
                                                dir.path(), {}, 20, {}, kCompanionAddressSpace);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(occurrences(r.err, c.told + "\n"), 1u) << r.err;
        EXPECT_EQ(testsupport::file_exists(dir.file("m.GEO")), c.exit_code == 0);
    }
}

// What the notes count and quote: a NUMOFF warning held back under a repeat
// refuses nothing; a block at the end of the file under a repeat is told once
// and its repetitions counted, RLBLOCK as NBLOCK; a command word is quoted by
// its start; a value refused under a repeat is quoted as refused, not as the
// increment; a note from a companion command file names the file, and the end
// note counts its lines as that file's.
struct NoteCase {
    const char* name;
    std::string deck;
    std::string file28;  // a companion command file, when not empty
    std::vector<std::string> told, untold;
};

std::string nblock_lines(int first, int count) {
    std::string out = "(3i8,6e16.9)\n";
    char line[80];
    for (int n = first; n < first + count; ++n) {
        std::snprintf(line, sizeof line, "%8d%8d%8d%16.9E\n", n, 0, 0, static_cast<double>(n));
        out += line;
    }
    return out + "      -1\n";
}

std::string eblock_lines(int first, int count) {
    std::string out = "(19i8)\n";
    char line[200];
    for (int e = first; e < first + count; ++e) {
        std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d%8d\n", 1, 1, 1, 1, 0, 0, 0, 0, 4,
                      0, e, 1, 2, 3, 4);
        out += line;
    }
    return out + "      -1\n";
}

TEST(ModconvDeck, NotesCountAndQuoteWhatWasRefused) {
    const std::string many_refused = [] {
        std::string t;
        for (int i = 0; i < 25; ++i) t += "ET,9999,42\n";
        return t;
    }();
    const NoteCase cases[] = {
        {"NBLOCK under a repeat with a NUMOFF it does not meet",
         "NUMOFF,NODE,100\nNBLOCK,6\n" + nblock_lines(1, 2) + "RP3\n" + nblock_lines(3, 2) + nblock_lines(5, 2) +
             nblock_lines(7, 2),
         "",
         {},
         {"repetition"}},
        {"EBLOCK under a repeat with a NUMOFF it does not meet",
         "ET,1,42\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1\nNUMOFF,ELEM,100\nEBLOCK,19,SOLID\n" + eblock_lines(1, 1) + "RP3\n" +
             eblock_lines(2, 1) + eblock_lines(3, 1) + eblock_lines(4, 1),
         "",
         {},
         {"repetition"}},
        {"RLBLOCK at the end of the file under a repeat", "N,1\nRLBLOCK,1\nRP5\n", "",
         {"RLBLOCK line cannot be read: RP5\n", "RLBLOCK line cannot be read:\n", "4 more repetitions were refused\n"},
         {}},
        {"a long command word in a box", "N,1\nLWRITE\nRP120\nCGOM" + std::string(200000, 'A') + ",1,2,3\n", "",
         {"CGOM" + std::string(56, 'A') + "... command ignored\n"},
         {std::string(61, 'A')}},
        {"a value out of range under a repeat", "ET,4999,42\nRP3,1\n", "",
         {"Line 2: ET field 2 \"5001\" is outside 1..5000; the command is ignored\n",
          "1 more repetition was refused\n"},
         {"\"1\""}},
        {"notes of a companion command file", "N,1\n", "N,2\n" + many_refused,
         {"FILE28.DAT: Line 2: ET field 2 \"9999\" is outside 1..5000; the command is ignored\n",
          "5 more companion file lines were ignored or skipped\n"},
         {"deck line", "\nLine "}},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.file28.empty()) {
            ASSERT_TRUE(testsupport::write_text(dir.file("FILE28.DAT"), c.file28));
        }
        const auto r = modconv_deck(dir, "x.cdb", c.deck);
        ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
        for (const std::string& t : c.told) EXPECT_EQ(occurrences(r.err, t), 1u) << t << "\n" << r.err.substr(0, 2000);
        for (const std::string& t : c.untold) EXPECT_EQ(r.err.find(t), std::string::npos) << t << "\n" << r.err.substr(0, 2000);
    }
}

// Repeats whose repetitions would each redo a refusal or a scan, or read a
// line more, and a deck of many repeats: each ends in seconds, where every
// repetition once cost the refusal or the scan again (minutes for most of
// these decks). A refusal that every further repetition would repeat ends the
// repeat; all the repeats of a deck together run no more repetitions than two
// repeats as long as the record capacity.
struct RepeatCostCase {
    const char* name;
    std::string deck;
    std::vector<std::string> told;
    std::string present = "";  // a line the command file holds, when not empty
    bool whole_budget = false;  // runs the repetitions of a whole deck: not with the sanitizers
};

TEST(ModconvDeck, RepeatsEndInSeconds) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kLimit = 240;  // the sanitizers' runs are slower
#else
    constexpr int kLimit = 60;
#endif
    const std::string quad = "ET,1,42\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1\nE,1,2,3,4\nSFE,1,1,PRES,,1\n";
    std::string ones;
    for (int i = 0; i < 300; ++i) ones += ",1";
    const RepeatCostCase cases[] = {
        {"a deletion of coupled sets", "CPDELE,1\nRP10000000\n",
         {"Line 2: RP10000000 repeats CPDELE past the capacity of 2048000 records; it is repeated 2048000 times\n"}},
        {"a coupled set of too many nodes", "N,1\nCP,1,UX,1\nRP2048000,1,UX" + ones + "\n",
         {"Line 3: CP refused: a coupled set holds at most 91 nodes\n", "409599 more repetitions were refused\n"}},
        {"a real constant set of too many values", "R,1,1\nRP2048000,1" + ones + "\n",
         {"Line 2: R refused: a real constant set holds 156 values\n", "409599 more repetitions were refused\n"}},
        {"pressures averaged over many fields", quad + "RP2048000,,,PRES," + ones + ones + ones + "\n",
         {"Line 8: RP2048000 repeats SFE past the 4096000 repetitions that the repeats of a deck run in all; it is "
          "repeated 141241 times\n"},
         "",
         true},
        {"a continuation line at each repetition",
         quad + "RP20000,,,PRES,,R5.0\n" + [] {
             std::string l;
             for (int i = 0; i < 20000; ++i) l += "1,2,3,4,5,6,7,8\n";
             return l;
         }() + "N,9,9\n",
         {},
         "ND,9,9.00000,0.00000,0.00000"},
        {"many repeats on one line", "N,1\n" + [] {
             std::string l = "RP2048000,1";
             for (int i = 0; i < 49; ++i) l += "$RP2048000,1";
             return l;
         }() + "\n",
         {"Line 2: RP2048000 repeats N past the 4096000 repetitions that the repeats of a deck run in all; it is not "
          "repeated\n",
          "98304000 more repetitions were refused\n"},
         "",
         true},
        // A repeat of fewer than no times runs nothing and leaves the deck's
        // repetitions as they were: the next repeat, weighing eleven per
        // repetition by its fields, still meets the bound.
        {"a negative repeat count before a repeat past the bound",
         "N,1\nRP-1000000000000,1\nRP2048000,1" + std::string(320, ',') + "\nN,9,9\n",
         {"Line 3: RP2048000 repeats N past the 4096000 repetitions that the repeats of a deck run in all; it is "
          "repeated 372363 times\n"},
         "ND,372364,0.00000,0.00000,0.00000"},
    };
    for (const RepeatCostCase& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        if (c.whole_budget) continue;  // minutes under the sanitizers
#endif
        TempDir dir;
        ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"), c.deck));
        const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"x.cdb", "-batch"}, "",
                                                dir.path(), {}, kLimit);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
        for (const std::string& t : c.told) EXPECT_EQ(occurrences(r.err, t), 1u) << t << "\n" << r.err.substr(0, 2000);
        // Each repetition that reads a continuation line reads its own: the
        // deck goes on after the last of them.
        if (!c.present.empty()) {
            const std::vector<std::string> b = body(dir.file("x.GEO"));
            EXPECT_NE(std::find(b.begin(), b.end(), c.present), b.end()) << c.present;
        }
    }
}

// A node or element line holds its numbers in its first 78 columns: a line
// of megabytes costs no more memory than that (allocations of 2 MiB and more
// fail here, as memory that has run out does).
TEST(ModconvDeck, LongCompanionDataLinesAreHeldAtTheirColumns) {
#ifndef FAIL_ALLOC_SHIM
    GTEST_SKIP() << "no allocation-failure library in a sanitizer build";
#else
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("FILE15.DAT"), "    5 1.000000000E+00 2.000000000E+00 0.000000000E+00" +
                                                                     std::string(4 << 20, 'x') + "\n"));
    ASSERT_TRUE(testsupport::write_text(dir.file("m.cdb"), "N,1\n"));
    const auto r = testsupport::run_program(testsupport::program_path("modconv"), {"m.cdb", "-batch"}, "", dir.path(),
                                            {std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM, "FAIL_ALLOC_BYTES=2097152"},
                                            60);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    const std::vector<std::string> b = body(dir.file("m.GEO"));
    EXPECT_NE(std::find(b.begin(), b.end(), "ND,5,1.00000,2.00000,0.00000"), b.end());
#endif
}

TEST(ModconvDeck, DamagedDecksNeverCrash) {
    TempDir dir;
    std::string junk;
    for (int i = 0; i < 4000; ++i) junk += static_cast<char>((i * 7919) % 251 + 1);
    const std::string decks[] = {
        junk,
        "NBLOCK\n",  // no format line
        "NUMOFF,NODE,5\nNBLOCK\n(3i8,6e16.9)\n       1       0       0 1.0E+0x\n",
        "NUMOFF,ELEM,1\nEBLOCK,19\n(19i7)\n      1      1      1      0      0      0      0      0 999999",
        "RLBLOCK,3\n(2i8,6g16.9)\n",
        "R,1,1\nRMORE\nRMORE\n" + std::string(100000, ',') + "\n",
        "N,1$" + std::string(5000, '$') + "N,2\nTYPE,1\nRP2000000000,1\n",
        // Copies onto the same node or element, any number of times.
        "N,1\nQ,1,5\nQGEN,2000000000,0,1\nET,1,21\nE,1\nQE,1,1\nQEGEN,2000000,0,1\n",
        // Load cases beyond every load table, and a beam load of a missing element.
        "N,1\nLWRITE\nRP120\nF,1,FX,1\nSFBEAM,1,1,PRES,1\nEP,1,1,1\nACEL,1\n",
    };
    int i = 0;
    for (const std::string& text : decks) {
        const std::string name = "d" + std::to_string(++i) + ".cdb";
        auto r = modconv_deck(dir, name, text);
        EXPECT_EQ(r.signal, 0) << name;
        EXPECT_FALSE(r.timed_out) << name;
        EXPECT_EQ(r.exit_code, 0) << name << r.err;
    }
}

}  // namespace
