// End-to-end tests of how often heatsolve factorises in a linear transient:
// every step of one time increment assembles the same system, whose factor
// is made once and read back for the later steps; a step of another
// increment (a shorter last step) makes its own. The answers stay exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

// Lines of `text` that contain `what`.
int count_lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (const std::string& line : testsupport::lines_of(text))
        if (line.find(what) != std::string::npos) ++n;
    return n;
}

struct ReuseCase {
    const char* name;
    int order;
    double extra;  // final time past a whole number of increments: a shorter last step
    int at_most;   // factorisations of the whole run, at any step count
};
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }
class HeatFactorReuse : public ::testing::TestWithParam<ReuseCase> {};

// -k T'' = q, T(0) = T(L) = 0 on a bar of bricks (20-node ones at second
// order), from a cold start in increments of 10^4 diffusion times: every
// step after the first is at the steady field T = q x (L - x) / 2k, exact at
// every node of either order. The run's report (-info) has one
// "Triangularization" line per factor made: as many for 10 increments as
// for 5, and few (a second-order run may go over from the corner factor to
// the whole system's, and a shorter last step makes its own).
TEST_P(HeatFactorReuse, MakesOneFactorPerSystem) {
    const ReuseCase& c = GetParam();
    const double k = 1.5, q = 12.0, L = 3.0;
    const int n = 12;
    const double dt = 1e4 * L * L / k;
    std::vector<int> made;
    for (int increments : {5, 10}) {
        TempDir dir;
        HeatModel m(dir);
        m.transient(0.0, (increments + c.extra) * dt, dt, 0.0, true, c.order);
        m.material(k, 1.0, 1.0);
        const testsupport::Bar b = testsupport::build_bar(m, n, L, c.order == 2);
        for (int e = 1; e <= n; ++e) m.generation(static_cast<std::uint32_t>(e), q);
        testsupport::fix_station(m, b, 0.0, 0.0);
        testsupport::fix_station(m, b, L, 0.0);
        ASSERT_TRUE(m.write());
        const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"h", "-info"}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string report = testsupport::read_text(m.path(".OUT"));
        made.push_back(count_lines(report, "Triangularization time"));
        EXPECT_LE(made.back(), c.at_most) << report;
        const int steps = increments + (c.extra > 0.0 ? 1 : 0);
        const double peak = q * L * L / (8 * k);
        for (int s = 2; s <= steps; ++s) {
            const auto t = testsupport::read_hto_step(m.path(".HTO"), b.nodes, b.nodes, n, s);
            ASSERT_EQ(static_cast<int>(t.size()), b.nodes) << "step " << s;
            for (const auto& [id, x] : b.x_of)
                EXPECT_NEAR(t.at(id), q * x * (L - x) / (2 * k), 2e-5 * peak) << "step " << s << " node " << id;
        }
    }
    EXPECT_EQ(made[0], made[1]) << "factorisations of 5 and of 10 increments";
}

INSTANTIATE_TEST_SUITE_P(Runs, HeatFactorReuse,
                         ::testing::Values(ReuseCase{"FirstOrder", 1, 0.0, 1},
                                           ReuseCase{"FirstOrderShortLastStep", 1, 0.5, 2},
                                           ReuseCase{"SecondOrder", 2, 0.0, 2},
                                           ReuseCase{"SecondOrderShortLastStep", 2, 0.5, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
