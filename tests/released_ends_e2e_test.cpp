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
#include <random>
#include <string>
#include <vector>

#include "beam_frames.h"
#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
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

// Every stored shape leaves each node's rotation alone along the directions
// in which nothing stiffens it and no point mass turns with it (the null
// directions of the node's own block of the dense stiffness), to the mode
// file's single precision against the mode's largest rotation.
void expect_free_rotations_still(const Turned& t, const freqtest::RunOutcome& r) {
    const Matrix K = dense_stiffness(t.frame);
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
        const bool turns_inertia = std::any_of(t.frame.masses.begin(), t.frame.masses.end(), [&](const PointMass& p) {
            return p.node == static_cast<int>(node + 1) && p.inertia != Vec3{0, 0, 0};
        });
        if (turns_inertia) continue;
        Matrix block(3, std::vector<double>(3));
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) block[i][j] = K[6 * node + 3 + i][6 * node + 3 + j];
        std::vector<double> w, V;
        symmetric_eigen(block, w, V);
        for (std::size_t e = 0; e < 3; ++e) {
            if (w[e] > 1e-9 * std::max(w[2], 0.0) && w[2] > 0.0) continue;
            for (std::size_t k = 0; k < r.shapes.size(); ++k) {
                double top = 0.0;
                for (const auto& [n, rec] : r.shapes[k])
                    top = std::max(top, std::sqrt(rec.value[3] * rec.value[3] + rec.value[4] * rec.value[4] +
                                                  rec.value[5] * rec.value[5]));
                const auto at = r.shapes[k].find(static_cast<std::int32_t>(node + 1));
                ASSERT_NE(at, r.shapes[k].end());
                double along = 0.0;
                for (std::size_t i = 0; i < 3; ++i) along += at->second.value[3 + i] * V[i + 3 * e];
                EXPECT_LE(std::fabs(along), 1e-6 * top) << "mode " << k + 1 << ", node " << node + 1;
            }
        }
    }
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
        expect_statsolve_displacements(t, dir, dense_translations(t), 3, [](std::size_t) { return 3u; }, 1e-6);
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
        expect_free_rotations_still(t, r);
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

// ---------------------------------------------------------------------------
// Zero-energy motions that carry mass: a released direction that a point
// mass's rotary inertia turns with, and beams that swing about their pins.

// One beam along x, pinned at node 1, whose point mass turns with rotary
// inertias about all three axes, its other end clamped but released in
// every rotation: the spin about the beam's axis has no stiffness and is a
// zero mode; the two bending modes turn the inertia against the beam.
Frame spinning_pin() {
    Frame f;
    f.nodes = {{0.2, 0.1, 0.0}, {1.2, 0.1, 0.0}};
    f.members = {{1, 2, 0, kPinned}};
    f.held = {{1, 111}, {2, 111111}};
    f.masses = {{1, 2.0, {0.01, 0.01, 0.02}}};
    return f;
}

// The same pin along the global axes from the origin, its point mass with
// equal rotary inertias: the spin's motion deforms the beam, whose released
// torsion leaves it without energy; summed element by element that energy
// is resolved to 1e-16 of itself, some 1e-100 of the beam's stiffness on
// the motion, and the run was refused as beyond its precision as built
// (turned, it was solved).
Frame spinning_pin_along_the_axes() {
    Frame f;
    f.nodes = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    f.members = {{1, 2, 0, kPinned}};
    f.held = {{1, 111}, {2, 111111}};
    f.masses = {{1, 2.0, {0.01, 0.01, 0.01}}};
    return f;
}

// The pin-jointed frame above with point masses that turn: at A, held by the
// fixed end of C-A only and free to turn about it, at B likewise, and at D,
// held by three fixed ends.
Frame pinned_frame_with_inertia() {
    Frame f = pinned_space_frame();
    f.masses = {{1, 1.5, {0.01, 0.02, 0.015}}, {2, 0.5, {0.06, 0.03, 0.045}}, {4, 1.0, {0.01, 0.01, 0.01}}};
    return f;
}

// A bent chain of three beams, node 1 clamped and node 2 pinned; beams 1 and
// 2 released in every rotation at their first ends (nodes 1 and 2), beam 3
// in bending at both ends: beam 2 swings about node 2 and beam 3 about node
// 3, four zero-energy motions that move nodes 3 and 4, then the two modes of
// beam 3's stretch and of the twist that beams 2 and 3 share.
Frame swinging_chain() {
    Frame f;
    f.nodes = {{0, 0, 0}, {1, 0, 0}, {1.6, 0.7, 0.2}, {2.1, 1.0, 0.9}};
    f.members = {{1, 2, kPinned, 0}, {2, 3, kPinned, 0}, {3, 4, kHinge, kHinge}};
    f.held = {{1, 111111}, {2, 111}};
    return f;
}

// A bent chain of two beams rigidly joined at node 2, clamped at node 1 but
// released there in every rotation (beam 1's first end), point masses that
// turn at nodes 2 and 3: the chain swings about node 1 (three zero-energy
// motions of nodes 2 and 3 together, neither with a direction of its own
// without stiffness), then its elastic modes.
Frame swinging_pinned_chain() {
    Frame f;
    f.nodes = {{0.1, -0.2, 0.3}, {1.0, 0.4, 0.7}, {1.5, 1.3, 0.2}};
    f.members = {{1, 2, kPinned, 0}, {2, 3}};
    f.held = {{1, 111111}};
    f.masses = {{2, 1.5, {0.01, 0.02, 0.015}}, {3, 0.8, {0.0, 0.0, 0.0}}};
    return f;
}

struct MechanismCase {
    const char* name;
    Frame (*build)();
    int modes;
};
void PrintTo(const MechanismCase& c, std::ostream* os) { *os << c.name; }
const MechanismCase kMechanisms[] = {{"SpinningPin", spinning_pin, 3},
                                     {"SpinningPinBeyondItsFreedoms", spinning_pin, 5},
                                     {"PinnedFrameWithInertia", pinned_frame_with_inertia, 7},
                                     {"SwingingChain", swinging_chain, 6},
                                     {"SwingingPinnedChain", swinging_pinned_chain, 6},
                                     {"SwingingChainBeyondItsFreedoms", swinging_chain, 10},
                                     {"SpinningPinAlongTheAxes", spinning_pin_along_the_axes, 3}};
std::string mechanism_name(const ::testing::TestParamInfo<MechanismCase>& i) { return i.param.name; }

class MechanismsWithMass : public ::testing::TestWithParam<MechanismCase> {};

// A run of `modes` wanted modes: exit 0, every zero-energy motion with mass
// a mode stored at 0 Hz, the elastic modes after them those of the dense
// model to `share`, every free rotation still in the stored shapes; a run
// that asks for more modes than the model has freedoms with mass keeps them
// all and says so.
void expect_zero_then_dense_modes(const Turned& t, const freqtest::RunOutcome& r, int modes, double share) {
    ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
    const std::vector<double> want = dense_frequencies(t);
    ASSERT_FALSE(want.empty());
    const double zero = 1e-6 * want.back();
    const std::size_t count = std::min(want.size(), static_cast<std::size_t>(r.rigid + modes));
    ASSERT_EQ(r.frequencies.size(), count) << freqtest::listing(r);
    for (std::size_t j = 0; j < count; ++j) {
        if (want[j] <= zero)
            EXPECT_LE(r.frequencies[j], 1e-9 * want.back()) << "mode " << j + 1 << ": " << freqtest::listing(r);
        else
            EXPECT_NEAR(r.frequencies[j], want[j], share * want[j]) << "mode " << j + 1;
    }
    expect_free_rotations_still(t, r);
    const bool short_of_modes = want.size() < static_cast<std::size_t>(r.rigid + modes);
    EXPECT_EQ(r.report.find("no further mode with mass exists") != std::string::npos, short_of_modes)
        << freqtest::listing(r);
}

// Every zero-energy motion with mass is a mode stored at 0 Hz, the elastic
// modes after them those of the dense model, as built and turned; a run
// that asks for more modes than the model has freedoms with mass keeps them
// all and says so.
TEST_P(MechanismsWithMass, ZeroModesThenTheDenseModesInEveryTurning) {
    const MechanismCase& c = GetParam();
    in_every_turning(
        c.build(), 173, true,
        [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
            expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), c.modes, 1e-6);
        },
        kTurnings, c.modes);
}

INSTANTIATE_TEST_SUITE_P(Beams, MechanismsWithMass, ::testing::ValuesIn(kMechanisms), mechanism_name);

// A straight chain of three beams along x pinned at node 1, the first beam
// released in bending at both ends, point masses turning with rotary
// inertias at nodes 1 and 3: node 1 turns on its pin across the chain
// with nothing to hold it, and the chain beyond the first beam, a bar across
// its axis, swings (seven zero modes with mass in the dense model), then the
// elastic modes. Every
// number of modes wanted was refused as beyond the precision: the spin's
// energy summed element by element was resolved far below the beams'
// stiffness on it.
TEST(MechanismsWithMassStraightChain, ZeroModesThenTheDenseModesForEveryCountWanted) {
    Frame f;
    f.nodes = {{0, 0, 0}, {0.939215808, 0, 0}, {1.86676536, 0, 0}, {2.44835704, 0, 0}};
    f.members = {{1, 2, kHinge, kHinge}, {2, 3}, {3, 4}};
    f.held = {{1, 111}};
    f.masses = {{1, 1.46207193, {0.0413152981, 0.033999413, 0.0359937826}},
                {3, 1.1645393, {0.0390796358, 0.00649818275, 0.0108533091}}};
    for (int modes = 1; modes <= 12; ++modes) {
        SCOPED_TRACE(std::to_string(modes) + " modes wanted");
        in_every_turning(
            f, 1, true,
            [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
                expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), modes, 1e-4);
            },
            1, modes);
    }
}

// A straight chain of five beams clamped at both ends, each beam released in
// every rotation at one end, the first end and the second in turn: nodes 3
// and 5 are ball joints and node 1 a pin, so that node 3 moves across the
// chain with nothing to hold it (two zero modes with mass, the bars on
// either side swinging about nodes 1 and 5), and each bar between two balls
// spins about its axis without mass. In 3 of the 12 turnings the factor
// met the mechanism as a pivot that rounding left positive: the search
// settled on the second zero mode just above the zero rule's bound, stored
// it as some 1e-5 Hz, and the run was refused as beyond the precision.
TEST(MechanismsWithMassBallJointedChain, ZeroModesThenTheDenseModesInEveryTurning) {
    Frame f;
    const double x[] = {0.0, 0.7, 1.6, 2.4, 3.5, 4.1};
    for (double c : x) f.nodes.push_back({c, 0.0, 0.0});
    for (int i = 1; i <= 5; ++i)
        f.members.push_back({i, i + 1, i % 2 == 1 ? kPinned : 0, i % 2 == 1 ? 0 : kPinned});
    f.held = {{1, 111111}, {6, 111111}};
    in_every_turning(
        f, 12, true,
        [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
            expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), 6, 1e-4);
        },
        12, 6);
}

TEST(MechanismsWithMassRandom, ZeroModesThenTheDenseModesInEveryTurning) {
    constexpr int kModes = 8;
    // Seeds 1 to 12, then the seeds up to 40 whose mechanism spans several
    // nodes, each stiff in all its own directions (no loose direction, no
    // rigid-body mode): a beam swinging about a node whose rotations it
    // releases, a chain swinging about a pinned node. Then frames with a
    // beam whose two ends' other members all release its nodes' rotations,
    // so that it twists about its axis with neither mass nor energy while
    // each of its nodes is stiff on its own: with no direction of a single
    // node free anywhere (44, 46), beside such directions (61, 134, 141,
    // 155, 197). Then frames with a node whose rotations carry rotary
    // inertia and that all its members release (156, 216, 233): the spin of
    // those rotations has mass but no stiffness, and no spring on the
    // frame's rigid motions holds it. Then frames whose swinging mechanism
    // the search settles just above the zero rule's bound, its energy
    // within rounding element by element too (98, 159, 163, 186): stored as
    // a zero mode, not refused. Then a frame with a real mode of 0.00144 Hz
    // beside a highest of 1066 Hz (298), whose eigenvalue lies some 2e-12
    // below the largest: the reference is worked in quadruple precision.
    const unsigned seeds[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  17,  18,  22,  24,  29,
                              35, 38, 40, 44, 46, 61, 98, 134, 141, 155, 156, 159, 163, 186, 197, 216, 233, 298};
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        in_every_turning(
            random_frame(seed), seed, true,
            [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
                expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), kModes, 1e-4);
            },
            kTurnings, kModes);
    }
}

// A frame of six members joined rigidly (a tetrahedron) on springs to
// ground at three of its nodes, and a seventh member from its top to a node
// whose rotations it releases, where a point mass turns with rotary
// inertias: the spin of that node is three zero modes with mass, then come
// the frame's modes on its springs (1e-3 to 4e-2 Hz), then its elastic
// modes. The mounting's motions turned that node with the frame, its
// inertia set their Ritz values up to 0.6 % below the mounting's modes, and
// runs whose modes were the dense model's were refused as on springs too
// soft. With springs along z alone (three rigid-body modes) the mounting's
// factor is grounded, and the spin, stored as zero with an energy of
// rounding, was refused as a mounting's mode the search could not settle.
// The dense solution resolves a mounting some 1e-7 of the model's highest
// eigenvalues to some 2e-5 of its frequencies: the modes are held to 1e-4.
Frame sprung_frame_with_spinning_mass(double k, bool along_z_alone) {
    Frame f;
    f.nodes = {{0, 0, 0}, {1, 0, 0}, {0.2, 0.9, 0.1}, {0.5, 0.4, 0.8}, {1.3, 0.9, 0.7}};
    const int pairs[6][2] = {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {2, 4}, {3, 4}};
    for (const auto& p : pairs) f.members.push_back({p[0], p[1]});
    f.members.push_back({4, 5, 0, kPinned});
    f.masses = {{5, 1.0, {0.02, 0.03, 0.01}}};
    for (int n : {1, 2, 3})
        for (int a = along_z_alone ? 2 : 0; a < 3; ++a) f.springs.push_back({n, a, 0.0, k});
    return f;
}

TEST(MechanismsWithMassOnSprings, ZeroModesThenTheDenseModesInEveryTurning) {
    constexpr int kModes = 8;
    // Along z alone no softer than 1e-2 N/m: the dense reference's zero
    // bound, 1e-6 of its highest frequency, would take a mounting's 1e-3 Hz.
    const struct {
        double k;
        bool along_z_alone;
    } cases[] = {{1e-1, false}, {1e-3, false}, {1e-1, true}, {1e-2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.along_z_alone ? "along z, " : "along x, y and z, ") + std::to_string(c.k) + " N/m");
        in_every_turning(
            sprung_frame_with_spinning_mass(c.k, c.along_z_alone), 5, true,
            [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
                expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), kModes, 1e-4);
            },
            kTurnings, kModes);
    }
}

}  // namespace
