// End-to-end tests of the coarse space of heatsolve's two-block loop on a
// long slender model: a needle of 8-node hexahedra, 4 x 4 elements across
// its unit square section and one element per unit of length, held by films
// alone at its ends. One-way dissection cuts it into a chain of one small
// separator per two layers, one coarse part each. The coarse matrix E is
// then banded: its factor, held in its envelope, keeps within 8 n2 values
// (n2 the unknowns of block 2), where E in full would take parts^2 (4.8 n2
// here, 110 n2 at 24,000 layers of 2 x 2). The answer is the closed form of
// one-dimensional conduction through the two films and the bar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

// The integer after `key` in `text`; -1 when it is not there.
long long number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// Steps of the first "1a:" loop of the report.
int first_loop_steps(const std::string& out) {
    std::size_t at = out.find("\n1a:\n");
    if (at == std::string::npos) return -1;
    at += 5;
    int steps = 0;
    for (;;) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end - at);
        if (line.find(": rnr = ") != std::string::npos)
            ++steps;
        else if (line.rfind("     alpha", 0) != 0)
            break;
        at = end + 1;
    }
    return steps;
}

// A needle of `layers` elements along x, films h to `hot` at x = 0 and to
// `cold` at x = L: T(x) = hot - q (1/h + x/k), q = (hot - cold) / (2/h + L/k).
TEST(HeatCoarseSpace, LongNeedleKeepsTheCoarseFactorWithinEightValuesAnUnknown) {
    const int layers = 1200, across = 4;
    const double k = 1.0, h = 2.0, hot = 100.0, cold = 0.0;
    TempDir dir;
    HeatModel m(dir, "h", 40000);
    m.material(k);
    const auto x_of = testsupport::build_heat_box(m, layers, across, across, layers);
    // Faces of the brick: 3 at its lower x, 1 at its upper x.
    for (int l = 0; l < across; ++l)
        for (int j = 0; j < across; ++j) {
            const int first = 1 + layers * (j + across * l);
            m.convection(static_cast<std::uint32_t>(first), 3, h, hot);
            m.convection(static_cast<std::uint32_t>(first + layers - 1), 1, h, cold);
        }
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"h", "-info"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(m.path(".OUT"));
    const long long n2 = number_after(out, " b2.n = ");
    ASSERT_GT(number_after(out, " b1.n = "), 0) << out.substr(0, 3000);
    // About one separator of (across + 1)^2 unknowns per two layers.
    ASSERT_GT(n2, 0);
    EXPECT_GT(n2 / (across + 1) / (across + 1), layers / 4);
    const std::size_t line = out.find("Coarse space: ");
    ASSERT_NE(line, std::string::npos) << out.substr(0, 3000);
    const std::string coarse = out.substr(line, out.find('\n', line) - line);
    // "Coarse space: P parts of block 2, C colours, V values of its factor (at most L)"
    const long long parts = number_after(coarse, "Coarse space: ");
    const long long values = number_after(coarse, " colours, ");
    const long long most = number_after(coarse, "(at most ");
    EXPECT_GE(parts, layers / 2 - 2) << coarse;
    EXPECT_GT(values, 0) << coarse;
    EXPECT_LE(values, 8 * n2) << coarse;
    EXPECT_EQ(most, 8 * n2) << coarse;
    // One part per separator: the chain is taken at once.
    EXPECT_LE(first_loop_steps(out), 12) << out.substr(out.find("\n1a:\n"), 2000);
    const int nodes = static_cast<int>(x_of.size());
    const auto t = testsupport::read_hto_step(m.path(".HTO"), nodes, nodes, layers * across * across, 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double q = (hot - cold) / (2.0 / h + layers / k);
    for (const auto& [id, x] : x_of)
        ASSERT_NEAR(t.at(id), hot - q * (1.0 / h + x / k), 1e-6 * (hot - cold)) << "node " << id << " at x = " << x;
}

}  // namespace
