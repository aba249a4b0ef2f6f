// End-to-end tests of statsolve: the built program run in a temporary folder on
// problem databases made with testsupport's builder. Bad models end with their
// message, exit code 1, the report's error entry, the running status left in
// .MAS and no temporary file; the problem name comes from the command line or
// from "X.BAT".
#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;
namespace mas = formats::db::mas;

// A problem "m" with one hexahedron on nodes 1..8 and load case 1 active.
struct Problem {
    explicit Problem(const TempDir& dir) : b(dir.path()) {
        for (std::uint32_t n = 1; n <= 8; ++n) b.node(n, n % 2, (n - 1) / 2 % 2, (n - 1) / 4);
        b.group(1, 45);
        b.material(1, {.young = 2.0e11, .poisson = 0.3});
        element(1, {1, 2, 4, 3, 5, 6, 8, 7});
    }
    void element(std::uint32_t e, const std::vector<int>& nodes) {
        b.element(e, 1, testsupport::kHexahedronClass, nodes);
    }
    testsupport::ModelBuilder b;
};

// Word `word` of .MAS record id `id`, read through the table layout.
bool has_file(const testsupport::RunResult& r, const std::string& name) {
    for (const auto& f : r.files)
        if (f == name) return true;
    return false;
}

struct BadRun {
    const char* what;
    std::function<void(Problem&)> make;
    std::string message;
};

// A case's description as a test name: letters and digits kept, the rest '_'.
std::string readable(const char* what, std::size_t index) {
    std::string name;
    for (const char* p = what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(index);
}

void PrintTo(const BadRun& c, std::ostream* os) { *os << c.what; }

class StatsolveRefusals : public ::testing::TestWithParam<BadRun> {};

TEST_P(StatsolveRefusals, EndsWithMessageAndRunningStatus) {
    const BadRun& c = GetParam();
    TempDir dir;
    Problem p(dir);
    c.make(p);
    ASSERT_TRUE(p.b.write());
    auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    // The box's transcript shows the message on one line.
    std::string shown = c.message;
    if (!shown.empty() && shown.back() == '\n') shown.back() = ' ';
    EXPECT_NE(r.err.find(shown), std::string::npos) << c.what << "\n" << r.err;
    const std::string report = testsupport::read_text(dir.file("m.OUT"));
    EXPECT_NE(report.find("*** ERROR ***\n\n" + c.message + "."), std::string::npos) << c.what << "\n" << report;
    EXPECT_EQ(testsupport::read_mas_word(dir.file("m.MAS"), mas::kRunStatus), 2)
        << c.what;  // still "running"
    EXPECT_FALSE(has_file(r, "m.tmp")) << c.what;
    EXPECT_FALSE(has_file(r, "m.bbx")) << c.what;
}

const BadRun kBadRuns[] = {
    {"nonexistent node",
     [](Problem& p) {
         p.element(1, {1, 2, 4, 3, 5, 6, 8, 9});
     },
     "Element 1 refers to nonexistent node 9\n"},
    {"pyramid",
     [](Problem& p) {
         p.element(1, {1, 2, 4, 3, 5, 5, 5, 5});
     },
     "Element 1 is pyramid shaped, which is not supported"},
    {"no active load case", [](Problem& p) { p.b.case_word(1, 10); }, "There is no active load case to solve"},
    {"constraints in two systems", [](Problem& p) { p.b.mas_i32(mas::kTwoSystems, 1); },
     "A node is constrained in more than one coordinate system. Use OstrelPlus"},
    {"material 515 of 515 sets",
     [](Problem& p) {
         p.b.material(515, {.young = 1.0});
         p.b.element(1, 1, testsupport::kHexahedronClass, {1, 2, 4, 3, 5, 6, 8, 7}, 515);
     },
     "Element 1 refers to nonexistent material set"},
    {"density below the normal single-precision numbers",
     [](Problem& p) { p.b.material(1, {.young = 2.0e11, .poisson = 0.3, .density = 7.8e-45}); },
     "Invalid value (8.4078e-45) in material set 1"},
    {"real constant below the normal single-precision numbers",
     [](Problem& p) {
         p.b.real_constants(1, {1.0, 8.3e-46});
     },
     "Invalid value (1.4013e-45) in real constant set 1"},
    {"force below the normal single-precision numbers",
     [](Problem& p) {
         p.b.support(1, 111).support(2, 111).support(3, 111).support(4, 111);
         p.b.force(8, {0, 0, 1e-44});
     },
     "Invalid load (9.8091e-45) at node 8"},
};

INSTANTIATE_TEST_SUITE_P(BadModels, StatsolveRefusals, ::testing::ValuesIn(kBadRuns),
                         [](const auto& info) { return readable(info.param.what, info.index); });

TEST(Statsolve, ProblemNameFromXBat) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string xbat;
    };
    const Case cases[] = {
        {"no arguments", {}, "m\n"},
        {"only -info", {"-info"}, "m\r\n"},
        {"other options are ignored", {"-INFO", "-infos"}, "m"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Problem p(dir);
        p.element(1, {1, 2, 4, 3, 5, 5, 5, 5});  // stops while loading
        ASSERT_TRUE(p.b.write());
        ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), c.xbat));
        auto r = testsupport::run_program(testsupport::program_path("statsolve"), c.args, "", dir.path());
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_NE(r.err.find("Element 1 is pyramid shaped"), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_TRUE(has_file(r, "m.OUT")) << c.what;
    }
}

// A loadable model gets through the structure set-up, which logs its sizes;
// the block has no supports, so the run then stops. With only -info on the command
// line the name comes from "X.BAT" and the log "m.bbx" holds the marker and
// lowercase hexadecimal pairs, 60 characters to a full line; without it no
// log is written.
TEST(Statsolve, InfoWithTheNameFromXBatWritesTheLog) {
    for (bool info : {true, false}) {
        TempDir dir;
        Problem p(dir);
        ASSERT_TRUE(p.b.write());
        ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), "m\n"));
        std::vector<std::string> args;
        if (info) args.push_back("-info");
        auto r = testsupport::run_program(testsupport::program_path("statsolve"), args, "", dir.path());
        EXPECT_TRUE(has_file(r, "m.OUT")) << info << "\n" << r.err;
        EXPECT_FALSE(has_file(r, "m.tmp")) << info;
        ASSERT_EQ(has_file(r, "m.bbx"), info) << r.err;
        if (!info) continue;
        const std::string log = testsupport::read_text(dir.file("m.bbx"));
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log.substr(0, 2), "b1");
        std::size_t line = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const char c = log[i];
            if (c == '\n') {
                EXPECT_EQ(line, 60u) << "line end at " << i;
                line = 0;
                continue;
            }
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (i < 2)) << "character " << i;
            ++line;
        }
        EXPECT_LE(line, 60u);
        EXPECT_EQ(line % 2, 0u);
    }
}

TEST(Statsolve, FirstOfTwoNamesIsUsed) {
    TempDir dir;
    Problem p(dir);
    p.element(1, {1, 2, 4, 3, 5, 5, 5, 5});
    ASSERT_TRUE(p.b.write());
    auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m", "other"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_file(r, "m.OUT"));
    EXPECT_FALSE(has_file(r, "other.OUT"));
}

TEST(Statsolve, MissingDatabase) {
    TempDir dir;
    auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"absent"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Unable to open file absent.MAS"), std::string::npos) << r.err;
    // The name is known, so the report holds the error; nothing else is left
    // (no lock file for a problem that is not there).
    EXPECT_EQ(r.files, (std::vector<std::string>{"absent.OUT"}));
    EXPECT_NE(testsupport::read_text(dir.file("absent.OUT")).find("Unable to open file absent.MAS."),
              std::string::npos);
}

// Quiet keeps the box away, not the reason: the message is one plain line.
TEST(Statsolve, QuietDatabaseShowsNoBoxButTheMessage) {
    TempDir dir;
    Problem p(dir);
    p.b.quiet();
    p.element(1, {1, 2, 4, 3, 5, 6, 8, 9});
    ASSERT_TRUE(p.b.write());
    auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("\nElement 1 refers to nonexistent node 9\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[OK]"), std::string::npos) << r.err;
    EXPECT_NE(testsupport::read_text(dir.file("m.OUT")).find("Element 1 refers to nonexistent node 9\n."),
              std::string::npos);
}

}  // namespace
