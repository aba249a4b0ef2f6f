// End-to-end tests of freqsolve on modes much closer together than its
// search's tolerance: cantilevers of nearly square section, one side a
// little longer than the other, whose bending modes come in pairs a small
// share apart. A search that takes a mixture of a pair for a mode stores
// both frequencies inside the pair and both shapes bending along a skew
// direction. Each stored frequency is checked against the dense solution of
// the same lumped model (freqsolve_order2_models.h), and each stored shape
// against the symmetry of the section: a bending mode of a rectangular
// section bends along one of its sides alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace {

using freqtest::Order2Kind;
using freqtest::Order2Model;

struct PairCase {
    const char* name;
    Order2Kind kind;
    int order;      // the run's element order
    double longer;  // the share by which the z side exceeds the y side
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// A cantilever 1 long along x of eight elements, its section 0.1 by
// 0.1 (1 + longer) of one element, every node of its end x = 0 that the
// run's order uses held.
Order2Model cantilever(const PairCase& c) {
    Order2Model m = freqtest::order2_block(c.kind, 8, 1, 1, 1.0, 0.1, 0.1 * (1.0 + c.longer));
    m.poisson = 0.3;
    m.order = c.order;
    m.modes = 6;
    // A first-order run has the corners alone.
    std::vector<char> used(m.nodes.size() + 1, c.order == 2);
    for (int n : freqtest::order2_corner_nodes(m)) used[static_cast<std::size_t>(n)] = 1;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (m.nodes[n][0] == 0.0 && used[n + 1]) m.held.push_back({static_cast<int>(n + 1), 111, 0});
    return m;
}

class CloseModePairs : public ::testing::TestWithParam<PairCase> {};

// The two lowest pairs of bending modes lie about `longer` apart in
// frequency, some 1e-5 to 1e-4: within the 1e-4 residual in frequency at
// which the search takes a mode. Each pair's frequencies are the dense
// model's to 1e-6,
// and every bending mode's free end moves along one side of the section:
// across it by at most 1e-3 of its motion (a mixture of the pair moves
// along both, its two frequencies inside the pair by up to half its gap).
TEST_P(CloseModePairs, FrequenciesAndShapesAreThePairsOwn) {
    const PairCase& c = GetParam();
    const Order2Model m = cantilever(c);
    const freqtest::ModesRun r =
        freqtest::run_modes([&](testsupport::ModelBuilder& b) { freqtest::order2_write(m, b); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.frequencies.size(), 6u) << r.err;
    const std::vector<double> want = freqtest::order2_frequencies(m);
    ASSERT_GE(want.size(), r.frequencies.size());
    // The pairs: the lowest two modes, and the next two bending ones, about
    // six times higher, above the torsion. Each pair's gap is about `longer`
    // of its frequency, as the section's sides are apart.
    const std::size_t pair_modes[] = {0, 1, 3, 4};
    for (std::size_t k : {0, 3}) {
        ASSERT_GT(want[k + 1] / want[k] - 1.0, 0.3 * c.longer) << "mode " << k + 1;
        ASSERT_LT(want[k + 1] / want[k] - 1.0, 1.5 * c.longer) << "mode " << k + 1;
    }
    // A mode apart from the others is found to the search's tolerance,
    // 2e-5 on its eigenvalue; the pairs as well, and not inside their gap.
    for (std::size_t k = 0; k < r.frequencies.size(); ++k) {
        const bool paired = std::find(std::begin(pair_modes), std::end(pair_modes), k) != std::end(pair_modes);
        EXPECT_NEAR(r.frequencies[k], want[k], (paired ? 1e-6 : 1e-5) * want[k]) << "mode " << k + 1;
    }
    // The free end's corner of largest x and y and z: its motion across
    // the mode's side against its motion along it.
    int tip = 0;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (m.nodes[n][0] == 1.0f && m.nodes[n][1] > 0.0 && m.nodes[n][2] > 0.0) tip = static_cast<int>(n + 1);
    ASSERT_GT(tip, 0);
    ASSERT_EQ(r.shapes.size(), r.frequencies.size());
    for (std::size_t k : pair_modes) {
        const auto at = r.shapes[k].find(tip);
        ASSERT_NE(at, r.shapes[k].end()) << "mode " << k + 1;
        const double y = std::fabs(at->second.value[1]), z = std::fabs(at->second.value[2]);
        // The lower of each pair bends across the shorter side, along y.
        const bool along_y = k == 0 || k == 3;
        EXPECT_LE(along_y ? z : y, 1e-3 * (along_y ? y : z)) << "mode " << k + 1 << ": y " << y << ", z " << z;
    }
}

const PairCase kPairCases[] = {
    {"BricksApart1e4", Order2Kind::hexa20, 2, 1e-4},
    {"BricksApart3e5", Order2Kind::hexa20, 2, 3e-5},
    {"FirstOrderApart1e4", Order2Kind::hexa20, 1, 1e-4},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, CloseModePairs, ::testing::ValuesIn(kPairCases),
                         [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

}  // namespace
