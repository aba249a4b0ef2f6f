// End-to-end tests of heatsolve's two-block loop without its coarse space,
// reached as on a machine whose free memory cannot be told (the files that
// give it fail to open): the run takes the two-block structure and makes no
// coarse space. The model is a chain of unit bars held at 100 and 0 at its
// ends, whose areas alternate between 1 and a far smaller one: the loop's
// residual stops falling long before its bound, short of its tolerance,
// where the contrast is large. A run whose refinement still converges is
// solved, with the closed form of conduction through the chain in series; a
// run whose refinement stalls on loops that ran to their bound ends on the
// iteration (at once where a pass made no progress at all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

constexpr double kHot = 100.0, kCold = 0.0;

// Bars 1..n from node i to node i + 1 at x = i - 1, areas `weak` (odd bars)
// and 1 (even bars); the nodes' closed-form temperatures, node 1 first.
std::vector<double> write_chain(const TempDir& dir, int bars, double weak) {
    HeatModel m(dir, "m", static_cast<std::uint32_t>(bars + 10));
    m.group(1, 1);
    m.real_constant(1, 1.0);
    m.real_constant(2, weak);
    for (int i = 0; i <= bars; ++i) m.node(static_cast<std::uint32_t>(i + 1), i, 0.0, 0.0);
    for (int i = 1; i <= bars; ++i) m.element(static_cast<std::uint32_t>(i), {i, i + 1}, 1, i % 2 ? 2 : 1);
    m.fixed(1, kHot);
    m.fixed(static_cast<std::uint32_t>(bars + 1), kCold);
    EXPECT_TRUE(m.write());
    // In series: the flux q = (hot - cold) / sum 1/A_i, each bar drops q / A_i.
    double resistance = 0.0;
    for (int i = 1; i <= bars; ++i) resistance += i % 2 ? 1.0 / weak : 1.0;
    const double q = (kHot - kCold) / resistance;
    std::vector<double> t{kHot};
    for (int i = 1; i <= bars; ++i) t.push_back(t.back() - q * (i % 2 ? 1.0 / weak : 1.0));
    return t;
}

// How many "1a:" loops of a report ran to the loops' bound of 5000.
int loops_at_bound(const std::string& out) {
    int at_bound = 0, steps = 0;
    for (const std::string& line : testsupport::lines_of(out)) {
        if (line == "1a:") {
            if (steps >= 5000) ++at_bound;
            steps = 0;
        }
        if (line.find(": rnr = ") != std::string::npos) ++steps;
    }
    return at_bound + (steps >= 5000 ? 1 : 0);
}

TEST(HeatPlainLoop, ASlowLoopIsSolvedAndOneThatStopsConvergingEndsOnTheIteration) {
#ifndef FAIL_CALL_SHIM
    GTEST_SKIP() << "no call-failing library in a sanitizer build";
#else
    struct Case {
        const char* name;
        int bars;
        double weak;
        bool solved;
        bool no_progress;  // a pass on a loop at its bound leaves a correction no smaller than the last
    };
    const Case cases[] = {
        // Loops run to their bound, and the refinement still converges.
        {"areas 1 and 1e-8", 400, 1e-8, true, false},
        // The loops' residual stagnates: the corrections stop shrinking,
        // first by less than half, then not at all.
        {"areas 1 and 1e-10, 100 bars", 100, 1e-10, false, false},
        {"areas 1 and 1e-10, 400 bars", 400, 1e-10, false, true},
        {"areas 1 and 1e-12", 400, 1e-12, false, true},
    };
    const std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=open",
                                          "FAIL_CALL_FILES=meminfo,mountinfo,statm", "FAIL_CALL_AT=1",
                                          "FAIL_CALL_ERRNO=2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<double> t = write_chain(dir, c.bars, c.weak);
        const auto r =
            testsupport::run_program(testsupport::program_path("heatsolve"), {"m", "-info"}, "", dir.path(), env);
        const std::string out = testsupport::read_text(dir.file("m.OUT"));
        // The plain two-block loop.
        ASSERT_NE(out.find("Direct method is rejected"), std::string::npos) << out.substr(0, 3000);
        ASSERT_EQ(out.find("Coarse space: "), std::string::npos);
        const int at_bound = loops_at_bound(out);
        EXPECT_GE(at_bound, 1) << "the loops did not stall";
        if (c.solved) {
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const int nodes = c.bars + 1;
            const auto got = testsupport::read_hto_step(dir.file("m.HTO"), nodes, nodes, c.bars, 1);
            ASSERT_EQ(static_cast<int>(got.size()), nodes);
            for (int i = 1; i <= nodes; ++i)
                ASSERT_NEAR(got.at(i), t[static_cast<std::size_t>(i - 1)], 1e-5 * (kHot - kCold)) << "node " << i;
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("The equations could not be solved: the iteration could not continue"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("Improper mesh"), std::string::npos) << r.err;
            // Judged at once where a pass on a loop at its bound made no
            // progress: three loops at the bound at most, in place of a
            // further pass at the run's tolerance and the rounding check's.
            if (c.no_progress) {
                EXPECT_LE(at_bound, 3);
            }
        }
    }
#endif
}

}  // namespace
