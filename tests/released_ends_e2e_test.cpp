// End-to-end tests of beams with released ends: a chain with a hinge (both
// bending rotations released on either side of one node) and a pin-jointed
// space frame (every member released in all rotations at one end), as built
// and turned rigidly by random rotations. A released rotation that no member
// stiffens moves nothing else: statsolve's translations are those of the
// dense minimum-norm solution of the same beams, freqsolve's frequencies
// those of the dense lumped model with the rotations condensed; a moment
// along a free rotation is refused with the end-release message, a
// translation that nothing stiffens as an improper model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "beam_frames.h"
#include "freqsolve_dense_eigen.h"
#include "freqsolve_run_outcome.h"
#include "testsupport/results.h"

namespace {

using namespace beamframes;

// Six clamped-clamped beams along x with a hinge at node 4.
Frame hinged_chain() {
    Frame f;
    for (int i = 0; i <= 6; ++i) f.nodes.push_back({0.3 + 0.5 * i, 0.0, 0.0});
    for (int i = 1; i <= 6; ++i) f.members.push_back({i, i + 1});
    f.members[2].release1 = kHinge;
    f.members[3].release0 = kHinge;
    f.held = {{1, 111111}, {7, 111111}};
    f.loads = {{3, {0, -1000, 500}, {0, 0, 0}}, {5, {100, 300, -200}, {0, 0, 0}}, {4, {0, 0, 0}, {50, 0, 0}}};
    return f;
}

// Two tetrahedra on one triangle (A B C, then D above and E below), every
// member pinned at its first node: A, B and C are each held by one member's
// fixed end only, free to turn about it; D and E by three. Held 3-2-1.
Frame pinned_space_frame() {
    Frame f;
    f.nodes = {{0, 0, 0}, {2, 0, 0}, {1, 1.7, 0}, {1, 0.6, 1.6}, {1.1, 0.5, -1.5}};
    const int pairs[9][2] = {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {2, 4}, {3, 4}, {1, 5}, {2, 5}, {3, 5}};
    for (const auto& p : pairs) f.members.push_back({p[0], p[1], kPinned, 0});
    f.held = {{1, 111}, {2, 110}, {3, 100}};
    f.loads = {{4, {100, -200, 300}, {0, 0, 0}}, {5, {-50, 80, 120}, {0, 0, 0}}, {3, {30, -10, 0}, {0, 0, 0}}};
    return f;
}

// Frequencies of the lumped model (half of each member's mass at either
// end, no rotary inertia), the massless rotations condensed through the
// pseudo-inverse.
std::vector<double> dense_frequencies(const Turned& t) {
    const Reduced r = reduce(t);
    const Matrix Kr = reduced_matrix(dense_stiffness(t.frame), r);
    std::vector<double> mass(t.frame.nodes.size(), 0.0);
    for (const Member& m : t.frame.members) {
        const Vec3 &pa = t.frame.nodes[static_cast<std::size_t>(m.a - 1)],
                   &pb = t.frame.nodes[static_cast<std::size_t>(m.b - 1)];
        const double L = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                   (pb[2] - pa[2]) * (pb[2] - pa[2]));
        mass[static_cast<std::size_t>(m.a - 1)] += kRho * kA * L / 2;
        mass[static_cast<std::size_t>(m.b - 1)] += kRho * kA * L / 2;
    }
    std::vector<std::size_t> c, z;
    for (std::size_t a = 0; a < r.kept.size(); ++a) (r.kept[a] % 6 < 3 ? c : z).push_back(a);
    Matrix Kzz(z.size(), std::vector<double>(z.size()));
    for (std::size_t i = 0; i < z.size(); ++i)
        for (std::size_t j = 0; j < z.size(); ++j) Kzz[i][j] = Kr[z[i]][z[j]];
    const Matrix P = pseudo_inverse(Kzz);
    Matrix Kc(c.size(), std::vector<double>(c.size())), Mc(c.size(), std::vector<double>(c.size(), 0.0));
    for (std::size_t i = 0; i < c.size(); ++i) {
        Mc[i][i] = mass[r.kept[c[i]] / 6];
        for (std::size_t j = 0; j < c.size(); ++j) {
            double s = Kr[c[i]][c[j]];
            for (std::size_t p = 0; p < z.size(); ++p)
                for (std::size_t q = 0; q < z.size(); ++q) s -= Kr[c[i]][z[p]] * P[p][q] * Kr[z[q]][c[j]];
            Kc[i][j] = s;
        }
    }
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) Kc[i][j] = Kc[j][i] = (Kc[i][j] + Kc[j][i]) / 2;
    return freqtest::frequencies(Kc, Mc);
}

struct FrameCase {
    const char* name;
    Frame (*build)();
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
const FrameCase kFrames[] = {{"HingedChain", hinged_chain}, {"PinnedSpaceFrame", pinned_space_frame}};
std::string frame_name(const ::testing::TestParamInfo<FrameCase>& i) { return i.param.name; }

class ReleasedEnds : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ReleasedEnds, StatsolveTranslationsAreTheDenseSolutionsInEveryTurning) {
    in_every_turning(GetParam().build(), 20261217, false, [](const Turned& t, ModelBuilder&, const TempDir& dir) {
        const testsupport::RunResult run = statsolve(dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<double> want = dense_translations(t);
        double top = 0.0;
        for (double v : want) top = std::max(top, std::fabs(v));
        ASSERT_GT(top, 0.0);
        const auto got = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
        ASSERT_EQ(got.size(), t.frame.nodes.size());
        for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
            const formats::LcdNodeRecord& rec = got.at(static_cast<std::uint32_t>(node + 1));
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(rec.displacement[i], want[3 * node + i], 1e-6 * top)
                    << "node " << node + 1 << " axis " << i;
        }
    });
}

TEST_P(ReleasedEnds, FreqsolveFrequenciesAreTheDenseModelsInEveryTurning) {
    in_every_turning(GetParam().build(), 1217, true, [](const Turned& t, ModelBuilder& b, const TempDir& dir) {
        const freqtest::RunOutcome r = freqtest::run_outcome(b, dir);
        ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
        EXPECT_EQ(r.rigid, 0);
        const std::vector<double> want = dense_frequencies(t);
        ASSERT_GE(want.size(), 6u);
        ASSERT_EQ(r.frequencies.size(), 6u) << freqtest::listing(r);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(r.frequencies[j], want[j], 1e-6 * want[j]) << "mode " << j + 1;
    });
}

INSTANTIATE_TEST_SUITE_P(Beams, ReleasedEnds, ::testing::ValuesIn(kFrames), frame_name);

// A statsolve run of frame f in every turning ends with exit 1 and `message`.
void refused_in_every_turning(const Frame& f, unsigned seed, const std::string& message) {
    in_every_turning(f, seed, false, [&](const Turned&, ModelBuilder&, const TempDir& dir) {
        const testsupport::RunResult run = statsolve(dir);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    });
}

// A moment along a rotation that no member stiffens is refused, as built
// and turned; a torsion moment at the same hinge is not (the first test).
TEST(ReleasedEndsRefused, MomentAlongTheHingeGetsTheEndReleaseMessage) {
    Frame f = hinged_chain();
    f.loads.push_back({4, {0, 0, 0}, {0, 40, 10}});
    refused_in_every_turning(f, 7, "The load is inconsistent with the end-release conditions");
}

// A member released axially at its free end leaves that node's translation
// along it without stiffness: still an improper model, as built and turned.
TEST(ReleasedEndsRefused, TranslationThatNothingStiffensIsAnImproperModel) {
    Frame f = hinged_chain();
    f.nodes.push_back({3.8, 0.4, 0.0});
    f.members.push_back({7, 8, 0, 100000});
    f.loads.push_back({8, {0, 0, 5}, {0, 0, 0}});
    refused_in_every_turning(f, 11, "Improper mesh, properties, or boundary conditions");
}

}  // namespace
