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

Order2Model cantilever(const PairCase& c) { return freqtest::order2_square_cantilever(c.kind, c.order, c.longer); }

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

namespace {

// ---------------------------------------------------------------------------
// An upper frequency limit that falls inside a close pair. The search's two
// mixtures of the pair may lie on either side of the limit, or both on one
// side, while the pair's own modes lie one below and one above it. The run
// stores every mode of the dense model at or below the limit, within 1e-6
// of it, and none above; and its report does not say that no mode lies
// below the limit.

struct LimitCase {
    const char* name;
    int order;
    double longer;  // the share by which the z side exceeds the y side
    double at;      // where the limit lies between the pair's frequencies (0: the lower, 1: the upper)
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CloseModePairUnderLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CloseModePairUnderLimit, StoresTheModesBelowTheLimitAndNoneAbove) {
    const LimitCase& c = GetParam();
    Order2Model m = cantilever({c.name, Order2Kind::hexa20, c.order, c.longer});
    const std::vector<double> all = freqtest::order2_frequencies(m);
    ASSERT_GE(all.size(), 2u);
    // The lowest pair, and the limit between its frequencies as the
    // database holds it (single precision).
    ASSERT_GT(all[1] / all[0] - 1.0, 0.3 * c.longer);
    m.upper_limit = freqtest::single_precision(all[0] + c.at * (all[1] - all[0]));
    ASSERT_GT(m.upper_limit, all[0]);
    ASSERT_LT(m.upper_limit, all[1]);
    const freqtest::ModesRun r =
        freqtest::run_modes([&](testsupport::ModelBuilder& b) { freqtest::order2_write(m, b); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.report.find("No elastic mode is reported"), std::string::npos) << r.report;
    ASSERT_EQ(r.frequencies.size(), 1u) << r.err;
    EXPECT_NEAR(r.frequencies[0], all[0], 1e-6 * all[0]);
    EXPECT_LE(r.frequencies[0], m.upper_limit);
}

const LimitCase kLimitCases[] = {
    // The pair's upper mode stored above the limit (both mixtures having
    // lain below it), as 104.448662 Hz was above a limit of 104.4395.
    {"FirstOrderLimitAboveMidPair", 1, 2e-4, 0.7},
    {"SecondOrderLimitNearUpper", 2, 1e-4, 0.85},
    // Nothing stored and "no mode lies below the upper frequency limit"
    // (both mixtures having lain above it).
    {"FirstOrderLimitNearLower", 1, 2e-4, 0.15},
    {"SecondOrderLimitNearLower", 2, 1e-4, 0.15},
    {"FirstOrderLimitMidPair", 1, 2e-4, 0.5},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, CloseModePairUnderLimit, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Fingers of square section on a base 1000 times stiffer, clamped or free:
// each finger bends alike both ways, and the stiff base couples the fingers
// so weakly that their bending modes lie within some 1e-4 to 1e-3 of each
// other, within the search's tolerance or near it. With fewer modes wanted
// than the cluster holds, its modes beyond the wanted count are searched as
// well and the cluster resolved on its whole span: every stored frequency
// is the dense model's to 1e-5.

struct CombCase {
    const char* name;
    int order;
    int fingers;  // four on the corners of a 3 x 3 base, six in two rows of three on a 5 x 3 base
    bool clamped;  // the base clamped at z = 0, or free (six rigid-body modes)
    int modes;     // elastic modes wanted
    int cluster;   // the bending modes that lie within `spread` of the lowest, the next mode well apart
    double spread;
};
void PrintTo(const CombCase& c, std::ostream* os) { *os << c.name; }

// A base of cells 0.1 square and 0.1 thick, 2 c - 1 by 2 r - 1 of them,
// and a finger of one cell's section and four cells high on each cell of
// even column and row (c columns and r rows of fingers, two rows where the
// count is even and at least four).
Order2Model comb(const CombCase& c) {
    const int rows = c.fingers >= 4 && c.fingers % 2 == 0 ? 2 : 1, cols = c.fingers / rows;
    const int nx = 2 * cols - 1, ny = 2 * rows - 1, nz = 5;
    const Order2Model full = freqtest::order2_block(Order2Kind::hexa20, nx, ny, nz, 0.1 * nx, 0.1 * ny, 0.5);
    Order2Model m = full;
    m.elements.clear();
    m.nodes.clear();
    std::vector<int> id(full.nodes.size() + 1, 0);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (k > 0 && (i % 2 == 1 || j % 2 == 1)) continue;
                std::vector<int> el = full.elements[static_cast<std::size_t>(i + nx * (j + ny * k))];
                for (int& n : el) {
                    int& to = id[static_cast<std::size_t>(n)];
                    if (to == 0) {
                        m.nodes.push_back(full.nodes[static_cast<std::size_t>(n - 1)]);
                        to = static_cast<int>(m.nodes.size());
                    }
                    n = to;
                }
                m.elements.push_back(el);
                m.element_stiffness.push_back(k == 0 ? 1000.0 : 1.0);
            }
    m.poisson = 0.3;
    m.order = c.order;
    m.modes = c.modes;
    m.rigid_modes = c.clamped ? -1 : 6;
    if (!c.clamped) return m;
    std::vector<char> used(m.nodes.size() + 1, c.order == 2);
    for (int n : freqtest::order2_corner_nodes(m)) used[static_cast<std::size_t>(n)] = 1;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (m.nodes[n][2] == 0.0 && used[n + 1]) m.held.push_back({static_cast<int>(n + 1), 111, 0});
    return m;
}

class CloseModeComb : public ::testing::TestWithParam<CombCase> {};

TEST_P(CloseModeComb, EveryStoredModeIsTheDenseModels) {
    const CombCase& c = GetParam();
    const Order2Model m = comb(c);
    const std::vector<double> want = freqtest::order2_frequencies(m);
    const std::size_t rigid = c.clamped ? 0 : 6, cluster = static_cast<std::size_t>(c.cluster);
    ASSERT_GT(want.size(), rigid + cluster);
    ASSERT_LT(want[rigid + cluster - 1] / want[rigid] - 1.0, c.spread);
    ASSERT_GT(want[rigid + cluster] / want[rigid + cluster - 1] - 1.0, 1e-2);
    const freqtest::ModesRun r =
        freqtest::run_modes([&](testsupport::ModelBuilder& b) { freqtest::order2_write(m, b); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.rigid, static_cast<int>(rigid));
    ASSERT_EQ(r.frequencies.size(), rigid + static_cast<std::size_t>(c.modes)) << r.err;
    for (std::size_t k = 0; k < r.frequencies.size(); ++k)
        EXPECT_NEAR(r.frequencies[k], want[k], 1e-5 * want[k]) << "mode " << k + 1;
}

const CombCase kCombCases[] = {
    // Stored 587.13867 and 587.15747 Hz for 587.128327 and 587.128855.
    {"FirstOrderTwoWanted", 1, 4, true, 2, 8, 1e-4},
    {"FirstOrderNineWanted", 1, 4, true, 9, 8, 1e-4},
    // Rank 7 stored 1.1e-4 off.
    {"SecondOrderEightWanted", 2, 4, true, 8, 8, 1e-4},
    // Stored 586.850525 and 587.070068 Hz for 586.842968 and 587.078721
    // (1.3e-5 and 1.5e-5 off): the cluster was resolved in two parts.
    {"FreeSixFingersFirstOrderFourWanted", 1, 6, false, 4, 9, 1e-3},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, CloseModeComb, ::testing::ValuesIn(kCombCases),
                         [](const ::testing::TestParamInfo<CombCase>& i) { return std::string(i.param.name); });

}  // namespace
