// A file that fails while it is read is not a file that has ended: the
// translators say which file could not be read, end with exit code 1 and keep
// the older command file. A read error on the first read comes from
// /proc/self/mem; one part-way through a file from a preloaded library that
// lets a given number of bytes through and then fails every read with EIO.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/case_name.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// A deck of `nodes` nodes in one block, a line of two-node links along them
// and a load: every part of it lies after the first few hundred bytes.
std::string long_deck(int nodes) {
    std::string deck = "/PREP7\nET,1,8\nNUMOFF,NODE," + std::to_string(nodes) + "\nNBLOCK,6\n(3i8,6e16.9)\n";
    char line[80];
    for (int n = 1; n <= nodes; ++n) {
        std::snprintf(line, sizeof line, "%8d%8d%8d%16.9E\n", n, 0, 0, static_cast<double>(n));
        deck += line;
    }
    deck += "N,R5.3,LOC,-1,\n";
    for (int n = 1; n < nodes; ++n) deck += "E," + std::to_string(n) + "," + std::to_string(n + 1) + "\n";
    deck += "F," + std::to_string(nodes) + ",FX,1\nFINISH\n";
    return deck;
}

// Where reads of the deck fail: after a number of bytes, after the whole
// deck (the read that would find its end), or by the file itself.
constexpr long long kWholeDeck = -1;
constexpr long long kByItself = -2;

struct DeckReadCase {
    const char* name;
    const char* deck;   // the path modconv is given
    long long fail_at;  // bytes read before reads fail, or kWholeDeck or kByItself
};

void PrintTo(const DeckReadCase& c, std::ostream* os) { *os << c.name; }

class DeckReadError : public ::testing::TestWithParam<DeckReadCase> {};

TEST_P(DeckReadError, IsToldAndKeepsTheOlderCommandFile) {
    const DeckReadCase& c = GetParam();
    TempDir dir;
    // Nodes up to byte 82,000 or so, then the elements up to byte 104,000.
    const std::string deck = long_deck(2000);
    ASSERT_LT(deck.find("\nE,"), 95000u);
    ASSERT_GT(deck.size(), 95000u);
    ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), deck));
    ASSERT_TRUE(testsupport::write_text(dir.file("out.GEO"), "old"));
    std::vector<std::string> env;
    if (c.fail_at != kByItself) {
#ifndef FAIL_READ_SHIM
        GTEST_SKIP() << "no read-failure library in a sanitizer build (its run-time must be loaded first)";
#else
        env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, std::string("FAIL_READ_PATH=") + c.deck,
               "FAIL_READ_BYTES=" + std::to_string(c.fail_at == kWholeDeck ? deck.size() : c.fail_at)};
#endif
    }
    const auto before = testsupport::list_files(dir.path());
    const RunResult r = testsupport::run_program(testsupport::program_path("modconv"), {c.deck, "out", "-batch"}, "",
                                                 dir.path(), env, 60);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("Ansys input file ") + c.deck + " cannot be read: Input/output error\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, before);
    EXPECT_EQ(testsupport::read_text(dir.file("out.GEO")), "old");
}

INSTANTIATE_TEST_SUITE_P(Modconv, DeckReadError,
                         ::testing::Values(DeckReadCase{"error on the first read", "/proc/self/mem", kByItself},
                                           DeckReadCase{"error inside the node block", "plate.cdb", 20000},
                                           DeckReadCase{"error among the elements", "plate.cdb", 95000},
                                           DeckReadCase{"error in place of the end of the file", "plate.cdb",
                                                        kWholeDeck}),
                         testsupport::NamedCase{});

// A companion file beside the deck (or in the working folder) that is found
// but fails while it is read is part of the model all the same: the run says
// which file, ends with exit code 1 and keeps the older command file, as for
// the deck itself. A node file that stopped after its first block of bytes
// would leave elements on nodes that were never written.
struct CompanionReadCase {
    const char* name;
    const char* file;     // the companion, as modconv names it
    std::string text;     // its lines
    long long fail_at;    // bytes read before reads fail, or kByItself: a folder of that name
};

void PrintTo(const CompanionReadCase& c, std::ostream* os) { *os << c.name; }

std::string lines_of_count(int count, const std::function<std::string(int)>& line) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += line(i);
    return text;
}

std::string node_line(int n) {
    char line[80];
    std::snprintf(line, sizeof line, "%5d%16.9E%16.9E%16.9E\n", n, static_cast<double>(n % 21),
                  static_cast<double>(n / 21 % 21), static_cast<double>(n / 441));
    return line;
}

std::string element_line(int e) {
    char line[160];
    std::snprintf(line, sizeof line, "%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d\n", e, e + 1, e + 22, e + 21, e + 441,
                  e + 442, e + 463, e + 462, 1, 1, 1, e, 0);
    return line;
}

class CompanionReadError : public ::testing::TestWithParam<CompanionReadCase> {};

TEST_P(CompanionReadError, FailsTheRunAndKeepsTheOlderCommandFile) {
    const CompanionReadCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("c.inp"), "/PREP7\nET,1,45\nE,1,2,3,4,5,6,7,8\nFINISH\n"));
    ASSERT_TRUE(testsupport::write_text(dir.file("c.GEO"), "old"));
    std::vector<std::string> env;
    if (c.fail_at == kByItself) {
        ASSERT_TRUE(std::filesystem::create_directory(dir.file(c.file)));
    } else {
        ASSERT_TRUE(testsupport::write_text(dir.file(c.file), c.text));
        ASSERT_GT(c.text.size(), static_cast<std::size_t>(c.fail_at));
#ifndef FAIL_READ_SHIM
        GTEST_SKIP() << "no read-failure library in a sanitizer build (its run-time must be loaded first)";
#else
        env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, std::string("FAIL_READ_PATH=") + c.file,
               "FAIL_READ_BYTES=" + std::to_string(c.fail_at)};
#endif
    }
    const auto before = testsupport::list_files(dir.path());
    const RunResult r =
        testsupport::run_program(testsupport::program_path("modconv"), {"c.inp", "-batch"}, "", dir.path(), env, 60);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string reason = c.fail_at == kByItself ? "Is a directory" : "Input/output error";
    EXPECT_NE(r.err.find(std::string("Companion file ") + c.file + " cannot be read: " + reason + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, before);
    EXPECT_EQ(testsupport::read_text(dir.file("c.GEO")), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Modconv, CompanionReadError,
    ::testing::Values(
        CompanionReadCase{"node file that is a folder", "c.NODE", "", kByItself},
        CompanionReadCase{"second command file that is a folder", "FILE28.DAT", "", kByItself},
        CompanionReadCase{"node file failing at its first read", "c.NODE", lines_of_count(9261, node_line), 0},
        // 9,261 nodes, of which the first block of 64 KB holds 1,213.
        CompanionReadCase{"node file failing after its first block", "c.NODE", lines_of_count(9261, node_line),
                          65536},
        CompanionReadCase{"element file failing part-way", "c.ELEM", lines_of_count(2000, element_line), 65536},
        CompanionReadCase{"material file failing part-way", "c.MP",
                          lines_of_count(6000, [](int i) { return "MP,EX," + std::to_string(i) + ",2.1E11\n"; }),
                          40000},
        CompanionReadCase{"load-step file failing part-way", "FILE23.DAT",
                          lines_of_count(9000, [](int i) { return "F," + std::to_string(i) + ",FX,1\n"; }), 40000},
        CompanionReadCase{"load-step series file failing part-way", "c.S02",
                          lines_of_count(9000, [](int i) { return "F," + std::to_string(i) + ",FY,1\n"; }), 40000}),
    testsupport::NamedCase{});

// A read of the record store's scratch files that fails is told as a failed
// read of that file, not as a write.
TEST(ModconvReadError, RecordStoreReadIsToldAsARead) {
#ifndef FAIL_READ_SHIM
    GTEST_SKIP() << "no read-failure library in a sanitizer build (its run-time must be loaded first)";
#else
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("h.cdb"), long_deck(200)));
    ASSERT_TRUE(testsupport::write_text(dir.file("h.GEO"), "old"));
    const RunResult r = testsupport::run_program(
        testsupport::program_path("modconv"), {"h.cdb", "-batch"}, "", dir.path(),
        {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "FAIL_READ_PATH=h%.NOD", "FAIL_READ_BYTES=0"}, 60);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Error reading file h%.NOD: Input/output error\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error writing"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, (std::vector<std::string>{"h.GEO", "h.cdb"}));
    EXPECT_EQ(testsupport::read_text(dir.file("h.GEO")), "old");
#endif
}

// The problem name's file: a name cut short by a read error would convert
// another problem's results (here those of "pl", whose .rmg satisfies the
// probe); the file is told as unreadable instead, and the run asks for the
// problem as it does when there is no such file.
TEST(ResultTranslatorReadError, ProblemNameFileThatFailsIsNotCutShort) {
#ifndef FAIL_READ_SHIM
    GTEST_SKIP() << "no read-failure library in a sanitizer build (its run-time must be loaded first)";
#else
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), "plate\n"));
    ASSERT_TRUE(testsupport::write_text(dir.file("pl.rmg"), "x"));
    const RunResult r = testsupport::run_program(
        testsupport::program_path("resconv"), {}, "", dir.path(),
        {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, "FAIL_READ_PATH=X.BAT", "FAIL_READ_BYTES=2"}, 60);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("File X.BAT cannot be read: Input/output error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
#endif
}

}  // namespace
