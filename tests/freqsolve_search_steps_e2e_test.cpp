// End-to-end tests of what freqsolve's second-order search costs, read from
// its diagnostic log (-info), on models whose frequencies are also checked
// against the dense solution of the same lumped model: a thin plate of
// 20-node bricks, whose searches under Precond_2a take many steps a mode,
// goes on under the whole factor within its first mode, and each search
// under the factor starts from the directions of the search before and
// takes few steps; a stocky block, whose Precond_2a steps are cheap and few,
// stays under Precond_2a.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "solver/frame/diaglog.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using testsupport::TempDir;

// The steps of a run's searches as its log tells them.
struct SearchSteps {
    int steps = 0;               // iteration lines over all searches
    int searches = 0;            // searches begun ("mode N" lines)
    int handover_step = -1;      // the step of its mode at which Precond_2a handed over
    int started_from_last = 0;   // searches started from the last search's directions
    int steps_under_factor = 0;  // steps of searches begun under the factor
    int searches_under_factor = 0;
};

SearchSteps read_steps(const std::string& log) {
    SearchSteps s;
    std::istringstream in(log);
    std::string line;
    bool under_factor = false;
    while (std::getline(in, line)) {
        if (line.rfind("mode ", 0) == 0 && line.find(':') == std::string::npos) {
            ++s.searches;
            under_factor = s.handover_step >= 0;
            if (under_factor) ++s.searches_under_factor;
        } else if (line.size() > 4 && line[3] == ':' && line.find("rnr =") != std::string::npos) {
            ++s.steps;
            if (under_factor) ++s.steps_under_factor;
        } else if (line.find("Precond_2a is replaced by the system factor after ") == 0) {
            s.handover_step =
                std::atoi(line.c_str() + std::string("Precond_2a is replaced by the system factor after ").size());
        } else if (line.find(" start from ") == 0 && line.find("directions of the last search") != std::string::npos) {
            ++s.started_from_last;
        }
    }
    return s;
}

struct StepsCase {
    const char* name;
    int nx, ny, nz;
    double lx, ly, lz;
    int modes;
    bool hands_over;  // the run's searches go on under the whole factor
    // The frequencies checked against the dense solution (the block's, a
    // model of the second-order tables, are left out: its dense solution
    // takes half a minute under the sanitizers).
    bool dense_check;
};

std::ostream& operator<<(std::ostream& os, const StepsCase& c) { return os << c.name; }

class FreqsolveSearchSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(FreqsolveSearchSteps, PathAndStepsFollowTheirCost) {
    const StepsCase& c = GetParam();
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, c.nx, c.ny, c.nz, c.lx, c.ly, c.lz);
    m.poisson = 0.3;
    freqtest::order2_clamp_root(m);
    m.modes = c.modes;
    TempDir dir;
    ModelBuilder b(dir.path());
    freqtest::order2_write(m, b);
    ASSERT_TRUE(b.write());
    const auto r = testsupport::run_program(testsupport::program_path("freqsolve"), {"m", "-info"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The lowest modes, each within the second-order tolerance (1e-3).
    std::vector<double> got;
    for (const auto& s : testsupport::read_lcm(dir.file("m.LCM")).slots) got.push_back(s.frequency);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.modes));
    if (c.dense_check) {
        const std::vector<double> want = freqtest::order2_frequencies(m);
        ASSERT_GE(want.size(), got.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-3 * want[k]) << "mode " << k + 1;
    }

    std::string log;
    ASSERT_TRUE(frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                       reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), log));
    const SearchSteps s = read_steps(log);
    const std::string said = "steps " + std::to_string(s.steps) + ", searches " + std::to_string(s.searches) +
                             ", handed over at step " + std::to_string(s.handover_step) + ", " +
                             std::to_string(s.steps_under_factor) + " steps in " +
                             std::to_string(s.searches_under_factor) + " searches under the factor, " +
                             std::to_string(s.started_from_last) + " started from the last search";
    if (c.hands_over) {
        // Within the first mode, well before the 60 steps after which one
        // mode's search hands over whatever the cost.
        EXPECT_GE(s.handover_step, 1) << said;
        EXPECT_LT(s.handover_step, 40) << said;
        EXPECT_LE(s.searches_under_factor + 1, s.searches) << said;
        EXPECT_GE(s.searches_under_factor, s.searches - 2) << said;
        // Every search under the factor but the check search after the
        // wanted modes starts from the last search's directions, and they
        // take few steps.
        EXPECT_EQ(s.started_from_last, s.searches_under_factor - 1) << said;
        EXPECT_LE(s.steps_under_factor, 7 * s.searches_under_factor) << said;
    } else {
        EXPECT_EQ(s.handover_step, -1) << said;
        EXPECT_EQ(s.started_from_last, 0) << said;
    }
}

// The plate is a hundred times thinner than long, one element thick: a
// step under its factor reads some twice what a Precond_2a step reads, and
// Precond_2a takes 60 steps on its first mode. The block is as thick as
// wide: a step under its factor reads 2.9 times a Precond_2a step, and
// Precond_2a takes 11 to 38 steps a mode.
const StepsCase kSteps[] = {
    {"ThinPlateClamped", 10, 5, 1, 1.0, 0.5, 0.01, 8, true, true},
    {"StockyBlockClamped", 8, 4, 4, 0.4, 0.2, 0.2, 6, false, false},
};

INSTANTIATE_TEST_SUITE_P(Models, FreqsolveSearchSteps, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepsCase>& i) { return std::string(i.param.name); });

}  // namespace
