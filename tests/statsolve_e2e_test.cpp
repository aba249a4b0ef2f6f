// End-to-end tests of statsolve: the built program run in a temporary folder on
// problem databases made with testsupport's builder. Bad models end with their
// message, exit code 1, the report's error entry, the running status left in
// .MAS and no temporary file; the problem name comes from the command line or
// from "X.BAT".
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "formats/lcd.h"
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

// ---- models of springs to ground alone, in turned systems. A node is held
// only along the axes of its springs: a node with a direction no spring
// holds is a mechanism, however its springs are turned, and is refused as an
// improper model with no case stored; a node held every way moves by
// K^-1 f, K the sum of k e e^T over its springs (e the spring's axis).

using Axes = std::array<testsupport::Vec3d, 3>;

// The axes of the global system turned by `angle` about the unit vector of
// `about` (each local axis in global coordinates).
Axes turned(const testsupport::Vec3d& about, double angle) {
    const double len = std::sqrt(about[0] * about[0] + about[1] * about[1] + about[2] * about[2]);
    const double a[3] = {about[0] / len, about[1] / len, about[2] / len};
    const double c = std::cos(angle), s = std::sin(angle);
    Axes axes{};
    for (int k = 0; k < 3; ++k) {
        double e[3] = {0, 0, 0};
        e[k] = 1.0;
        // Rodrigues: e c + (a x e) s + a (a . e)(1 - c).
        const double axe[3] = {a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
        for (int i = 0; i < 3; ++i) axes[std::size_t(k)][std::size_t(i)] = e[i] * c + axe[i] * s + a[i] * a[k] * (1 - c);
    }
    return axes;
}

// a e1 + b e2 + c e3 of the axes e.
testsupport::Vec3d along(const Axes& e, double a, double b, double c) {
    testsupport::Vec3d v{};
    for (std::size_t i = 0; i < 3; ++i) v[i] = a * e[0][i] + b * e[1][i] + c * e[2][i];
    return v;
}

struct SpringOnNode {
    int node;
    int axis;  // 0..2: along that axis of the system
    double k;
    int csys;  // 0: global axes
};
struct SpringModel {
    const char* what;
    std::vector<Axes> systems;  // system i + 1
    std::vector<SpringOnNode> springs;
    std::vector<testsupport::Vec3d> loads;  // on node i + 1 (global axes)
    bool proper;
};

void PrintTo(const SpringModel& c, std::ostream* os) { *os << c.what; }

void build_spring_model(const TempDir& dir, const SpringModel& c) {
    constexpr int kSpringType = 18;
    testsupport::ModelBuilder b(dir.path());
    b.material(1, {.young = 1.0, .poisson = 0.3});
    for (int a = 0; a < 3; ++a) b.group(1 + a, kSpringType, 1 + a);
    for (std::size_t i = 0; i < c.systems.size(); ++i) b.csys(int(i) + 1, 1, c.systems[i]);
    for (std::size_t n = 0; n < c.loads.size(); ++n) {
        b.node(std::uint32_t(n + 1), double(n), 0.5 * double(n), 0.0);
        b.force(std::uint32_t(n + 1), c.loads[n]);
    }
    std::uint32_t e = 1;
    for (const SpringOnNode& s : c.springs) {
        b.real_constants(int(e), {s.k});
        b.element(e, 1 + s.axis, testsupport::kPointClass, {s.node}, 1, int(e), s.csys);
        ++e;
    }
    ASSERT_TRUE(b.write());
}

class StatsolveSprings : public ::testing::TestWithParam<SpringModel> {};

TEST_P(StatsolveSprings, MechanismsRefusedHeldNodesSolved) {
    const SpringModel& c = GetParam();
    TempDir dir;
    build_spring_model(dir, c);
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    const auto nodes = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    if (!c.proper) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Improper mesh, properties, or boundary conditions"), std::string::npos) << r.err;
        EXPECT_TRUE(nodes.empty()) << "a case was stored";
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(nodes.size(), c.loads.size());
    for (std::size_t n = 0; n < c.loads.size(); ++n) {
        // K = sum of k e e^T over the node's springs; want = K^-1 f (Cramer).
        double K[3][3] = {};
        for (const SpringOnNode& s : c.springs) {
            if (s.node != int(n) + 1) continue;
            testsupport::Vec3d e = {0, 0, 0};
            if (s.csys == 0)
                e[std::size_t(s.axis)] = 1.0;
            else
                e = c.systems[std::size_t(s.csys - 1)][std::size_t(s.axis)];
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j) K[i][j] += s.k * e[i] * e[j];
        }
        auto det = [](const double (&A)[3][3]) {
            return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                   A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
        };
        double want[3];
        for (int col = 0; col < 3; ++col) {
            double A[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) A[i][j] = j == col ? c.loads[n][std::size_t(i)] : K[i][j];
            want[col] = det(A) / det(K);
        }
        const formats::LcdNodeRecord& got = nodes.at(std::uint32_t(n + 1));
        const double size = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got.displacement[i], want[i], 1e-6 * size) << "node " << n + 1 << " axis " << i;
    }
}

// The turns are ones where the rounding of the block left a positive
// residue in place of the missing stiffness (the load moved the node by
// 5.9e12 with exit 0), or a residue on which the loops never converged
// ("Internal error #10").
const Axes kTurnA = turned({1.0 + 0.3 * 31, 2.0 - 0.2 * 31, 34.0}, 0.1 + 0.37 * 31);
const Axes kTurnB = turned({2.5, 1.0, 8.0}, 1.95);
const Axes kTurnC = turned({1, 2, 3}, 0.1);
const SpringModel kSpringModels[] = {
    {"one node, two springs along turned axes, the load partly along the third",
     {kTurnA},
     {{1, 0, 1000.0, 1}, {1, 1, 2000.0, 1}},
     {{1.0, -2.0, 0.5}},
     false},
    {"one node, two springs along turned axes, the load in their plane",
     {kTurnA},
     {{1, 0, 1000.0, 1}, {1, 1, 2000.0, 1}},
     {along(kTurnA, 1.5, -0.5, 0.0)},
     false},
    {"three nodes, one sprung along one turned axis",
     {kTurnB},
     {{1, 0, 500.0, 0}, {1, 1, 600.0, 0}, {1, 2, 700.0, 0},
      {2, 0, 800.0, 0}, {2, 1, 900.0, 0}, {2, 2, 100.0, 0},
      {3, 0, 300.0, 1}},
     {{1, 1, 1}, {0, 2, -1}, {3, -1, 2}},
     false},
    {"three nodes, two sprung along turned axes, one held every way",
     {kTurnC},
     {{1, 0, 500.0, 0}, {1, 1, 600.0, 0}, {1, 2, 700.0, 0},
      {2, 0, 800.0, 1}, {2, 1, 900.0, 1},
      {3, 0, 300.0, 1}, {3, 2, 30.0, 1}},
     {{1, 1, 1}, {0, 2, -1}, {3, -1, 2}},
     false},
    {"one node, three springs along turned axes",
     {kTurnA},
     {{1, 0, 1000.0, 1}, {1, 1, 2000.0, 1}, {1, 2, 50.0, 1}},
     {{1.0, -2.0, 0.5}},
     true},
    {"three nodes, each held every way in a system of its own, one by four springs",
     {kTurnA, kTurnB, kTurnC},
     {{1, 0, 1000.0, 1}, {1, 1, 2000.0, 1}, {1, 2, 50.0, 1},
      {2, 0, 300.0, 2}, {2, 1, 3.0, 2}, {2, 2, 7e4, 2},
      {3, 0, 10.0, 3}, {3, 1, 20.0, 3}, {3, 2, 30.0, 3}, {3, 0, 5.0, 1}},
     {{1.0, -2.0, 0.5}, {0, 2, -1}, {3, -1, 2}},
     true},
};

INSTANTIATE_TEST_SUITE_P(TurnedSprings, StatsolveSprings, ::testing::ValuesIn(kSpringModels),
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
