// Optional tables of the problem database through the built solvers: only a
// table that does not exist is absent. One that exists but cannot be opened
// or read (a link to itself, a link to nothing, a folder in its place) stops
// the run with the table's message and exit code 1, never a run that
// silently drops the supports, the convection or the initial temperatures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;

// A unit hexahedron clamped on z = 0 and pulled along z at its top nodes
// (supports in .DSP); with one mode asked for a frequency run.
void unit_cube(const TempDir& dir) {
    ModelBuilder b(dir.path(), "m");
    testsupport::build_unit_cube(b);
    b.frequency_options({.modes = 1});
    ASSERT_TRUE(b.write());
}

// A transient bar held at 100 at x = 0 and cooled by convection at x = 1,
// starting from initial temperatures of .INI.
void heat_bar(const TempDir& dir) {
    testsupport::HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 0.3, 0.1, 100.0, false);
    const testsupport::Bar b = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, b, 0.0, 100.0);
    m.convection(3, testsupport::kFaceHigh, 3.0, 0.0);
    for (const auto& [id, x] : b.x_of) m.initial_temperature(static_cast<std::uint32_t>(id), 20.0);
    ASSERT_TRUE(m.write());
}

enum class Breakage { kLinkToItself, kLinkToNothing, kFolder };

struct TableCase {
    const char* name;
    const char* program;
    std::function<void(const TempDir&)> build;
    const char* ext;  // the optional table put out of reach
    Breakage breakage;
    const char* message;
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class UnreachableTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(UnreachableTable, StopsTheRun) {
    const TableCase& c = GetParam();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.build(dir));
    const std::string path = dir.file(std::string("m") + c.ext);
    std::remove(path.c_str());
    switch (c.breakage) {
    case Breakage::kLinkToItself: ASSERT_EQ(symlink(("m" + std::string(c.ext)).c_str(), path.c_str()), 0); break;
    case Breakage::kLinkToNothing: ASSERT_EQ(symlink("nowhere", path.c_str()), 0); break;
    case Breakage::kFolder: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    }
    const auto r = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Problem solved"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Solvers, UnreachableTable,
    ::testing::Values(
        TableCase{"StatsolveSupportsLinkToItself", "statsolve", unit_cube, ".DSP", Breakage::kLinkToItself,
                  "Unable to open file m.DSP"},
        TableCase{"FreqsolveSupportsLinkToItself", "freqsolve", unit_cube, ".DSP", Breakage::kLinkToItself,
                  "Unable to open file m.DSP"},
        TableCase{"FreqsolveSupportsLinkToNothing", "freqsolve", unit_cube, ".DSP", Breakage::kLinkToNothing,
                  "Unable to open file m.DSP"},
        TableCase{"HeatsolveFaceLoadsLinkToItself", "heatsolve", heat_bar, ".EPR", Breakage::kLinkToItself,
                  "Unable to open file m.EPR"},
        TableCase{"HeatsolveInitialTemperaturesLinkToItself", "heatsolve", heat_bar, ".INI",
                  Breakage::kLinkToItself, "Unable to open file m.INI"},
        TableCase{"HeatsolveInitialTemperaturesFolder", "heatsolve", heat_bar, ".INI", Breakage::kFolder,
                  "m.INI"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same models run to the end when the optional table does not exist at
// all: exit code 0, "Problem solved", and no message about the table.
struct AbsentCase {
    const char* name;
    const char* program;
    std::function<void(const TempDir&)> build;
    const char* ext;  // the optional table left out
};

void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class AbsentTable : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentTable, IsNoFailure) {
    const AbsentCase& c = GetParam();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.build(dir));
    const std::string table = std::string("m") + c.ext;
    ASSERT_EQ(std::remove(dir.file(table).c_str()), 0);
    const auto r = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find("Problem solved"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(table), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Solvers, AbsentTable,
                         ::testing::Values(AbsentCase{"FreqsolveSupports", "freqsolve", unit_cube, ".DSP"},
                                           AbsentCase{"HeatsolveFaceLoads", "heatsolve", heat_bar, ".EPR"},
                                           AbsentCase{"HeatsolveInitialTemperatures", "heatsolve", heat_bar, ".INI"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
