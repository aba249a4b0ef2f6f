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

#include "small_solver_models.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

using smallmodels::build_frequency;
using smallmodels::build_statics;
using smallmodels::build_thermal;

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
