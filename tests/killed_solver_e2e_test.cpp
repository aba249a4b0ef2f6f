// End-to-end runs of the solvers killed (SIGKILL, which no program can catch)
// at points through their writes to the result files and the temporary file,
// by a preloaded library, each followed by a run without the kill: the next
// run completes, writes the same result files as a run that was never
// killed, and leaves no file of the killed run behind (the temporary file
// among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::RunResult;
using testsupport::TempDir;

// A unit cube clamped at z = 0 under two load cases.
void build_statics(const TempDir& dir) {
    ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, 1);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j <= 1; ++j) b.support(testsupport::block_node(1, i, j, 0), 111);
    for (int c = 1; c <= 2; ++c) {
        b.active(c);
        for (int i = 0; i <= 1; ++i)
            for (int j = 0; j <= 1; ++j) b.force(testsupport::block_node(1, i, j, 1), {1.0 * c, 0.0, -2.0}, c);
    }
    ASSERT_TRUE(b.write());
}

// A block of 2 x 2 x 2 hexahedra clamped at z = 0: its three lowest modes.
void build_frequency(const TempDir& dir) {
    ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, 2);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3, .density = 7.8e-3});
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) b.support(testsupport::block_node(2, i, j, 0), 111);
    b.frequency_options({.modes = 3});
    ASSERT_TRUE(b.write());
}

// A bar conducting heat from a fixed temperature, ten transient steps.
void build_thermal(const TempDir& dir) {
    testsupport::HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 1.0, 0.1, 20.0, false);
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 100.0);
    ASSERT_TRUE(m.write());
}

struct Solver {
    const char* program;
    std::function<void(const TempDir&)> build;
    std::vector<std::string> results;  // the result files it writes
};
void PrintTo(const Solver& s, std::ostream* os) { *os << s.program; }

const Solver kSolvers[] = {
    {"statsolve", build_statics, {"m.LCD", "m.STE"}},
    {"freqsolve", build_frequency, {"m.LCM", "m.DD3"}},
    {"heatsolve", build_thermal, {"m.HTO"}},
};

RunResult solve(const Solver& s, const TempDir& dir, const std::vector<std::string>& env = {}) {
    return testsupport::run_program(testsupport::program_path(s.program), {"m", "-batch"}, "", dir.path(), env, 120);
}

#ifdef FAIL_CALL_SHIM
std::vector<std::string> kill_env(int n, const std::string& log = "") {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=write",
                                    "FAIL_CALL_FILES=.LCD,.STE,.LCM,.DD3,.HTO,.tmp",
                                    "FAIL_CALL_AT=" + std::to_string(n), "FAIL_CALL_KILL=1"};
    if (!log.empty()) env.push_back("FAIL_CALL_LOG=" + log);
    return env;
}
#endif

class SolverKilled : public ::testing::TestWithParam<Solver> {};

TEST_P(SolverKilled, NextRunCompletesAndLeavesNothingOfTheKilledRun) {
#ifndef FAIL_CALL_SHIM
    GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be loaded first)";
#else
    const Solver& s = GetParam();
    // A run never killed, whose writes are counted.
    TempDir clean;
    s.build(clean);
    const std::string log = clean.file("writes.log");
    const RunResult whole = solve(s, clean, kill_env(0, log));
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const int writes = static_cast<int>(testsupport::read_text(log).size());
    ASSERT_GE(writes, 5);
    std::vector<std::string> expected = whole.files;
    expected.erase(std::remove(expected.begin(), expected.end(), "writes.log"), expected.end());
    // Five points from the first write to the last.
    for (int k = 0; k < 5; ++k) {
        const int n = 1 + (writes - 1) * k / 4;
        SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
        TempDir dir;
        s.build(dir);
        const RunResult killed = solve(s, dir, kill_env(n));
        ASSERT_EQ(killed.signal, 9) << killed.err;
        const RunResult next = solve(s, dir);
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(next.files, expected) << next.err;
        for (const std::string& f : s.results)
            EXPECT_TRUE(testsupport::read_file(dir.file(f)) == testsupport::read_file(clean.file(f))) << f;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Solvers, SolverKilled, ::testing::ValuesIn(kSolvers),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
