// End-to-end tests of statsolve on structures that move without energy
// through several nodes together once the supports and the free rotations
// of released ends are held: beam chains whose released ends let a part
// twist or turn about the line through its pins, and two bricks that share
// one edge. Each is refused as an improper model, as built and turned, with
// or without load along the motion; the dense model of the same beams has
// the mechanism (the reference that the refusal is true). One rotational
// spring of 1 N m / rad along the motion makes the hinged chain an elastic
// structure again: solved, and equal to the dense solution of the same
// beams and spring, whatever the share of the load along the soft motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "beam_frames.h"
#include "freqsolve_order2_models.h"
#include "solver/frame/diaglog.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace beamframes;

const char kImproper[] = "Improper mesh, properties, or boundary conditions";

// A straight chain 1-2-3-4 along x, node 1 clamped, node 4 pinned. Beam 2
// releases torsion and one bending rotation at node 2 (code 101), beam 3
// both bending rotations at node 3 (code 11): every node's rotations are
// stiff, yet nodes 3 and 4 twist together about the chain's axis, which
// nothing resists (and nodes 2, 3 and 4 are three hinges in a line for one
// bending plane). `along` is the share of node 4's moment about the axis.
Frame twisting_chain(double along) {
    Frame f;
    f.nodes = {{0, 0, 0}, {0.8, 0, 0}, {1.7, 0, 0}, {2.5, 0, 0}};
    f.members = {{1, 2}, {2, 3, 101, 0}, {3, 4, 11, 0}};
    f.held = {{1, 111111}, {4, 111}};
    f.loads = {{3, {0, -300, 200}, {0, 40, 0}}, {4, {0, 0, 0}, {along * 50, 30, -40}}};
    return f;
}
Frame chain_twisted() { return twisting_chain(1.0); }
Frame chain_nearly_across() { return twisting_chain(1e-3); }
Frame chain_across() { return twisting_chain(0.0); }

// A chain bent in the plane z = 0, node 1 clamped, node 4 pinned, with a
// hinge at node 2 (every rotation released on either side): the part
// beyond the hinge turns about the line through nodes 2 and 4. `out` is the
// force at node 3 across the plane (along the turn).
Frame hinged_bent_chain(double out) {
    Frame f;
    f.nodes = {{0, 0, 0}, {1, 0, 0}, {1.6, 0.8, 0}, {2.4, 0.9, 0}};
    f.members = {{1, 2, 0, kPinned}, {2, 3, kPinned, 0}, {3, 4}};
    f.held = {{1, 111111}, {4, 111}};
    f.loads = {{2, {0, 300, 0}, {0, 0, 0}}, {3, {200, -500, out}, {0, 0, 0}}};
    return f;
}
Frame bent_chain_in_plane() { return hinged_bent_chain(0.0); }
Frame bent_chain_across() { return hinged_bent_chain(400.0); }

struct FrameCase {
    const char* name;
    Frame (*build)();
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
std::string frame_name(const ::testing::TestParamInfo<FrameCase>& i) { return i.param.name; }

const FrameCase kMechanisms[] = {{"ChainTwistedByTheLoad", chain_twisted},
                                 {"ChainLoadedNearlyAcrossTheTwist", chain_nearly_across},
                                 {"ChainLoadedAcrossTheTwist", chain_across},
                                 {"HingedChainLoadedInItsPlane", bent_chain_in_plane},
                                 {"HingedChainTurnedByTheLoad", bent_chain_across}};

// True when the diagnostic log of a refused run names one of `moving` as a
// node that moves without energy.
::testing::AssertionResult names_a_moving_node(const TempDir& dir, const std::vector<int>& moving) {
    std::string log;
    if (!frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), log))
        return ::testing::AssertionFailure() << "no diagnostic log";
    for (int node : moving)
        if (log.find("Node " + std::to_string(node) + " moves without energy") != std::string::npos)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << log;
}

// Random turnings besides the frame as built.
constexpr int kMechanismTurnings = 6;

class BeamMechanisms : public ::testing::TestWithParam<FrameCase> {};

// Refused, with the diagnostic log naming a node that moves in the
// mechanism (3 or 4 in every case: nodes 1 and 2 stay).
TEST_P(BeamMechanisms, AreRefusedInEveryTurning) {
    in_every_turning(
        GetParam().build(), 20261218, false,
        [](const Turned& t, ModelBuilder&, const TempDir& dir) {
            ASSERT_GE(multi_node_mechanisms(t), 1);
            const testsupport::RunResult run = statsolve(dir, {"-info"});
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find(kImproper), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("Internal error"), std::string::npos) << run.err;
            EXPECT_TRUE(names_a_moving_node(dir, {3, 4}));
        },
        kMechanismTurnings);
}

INSTANTIATE_TEST_SUITE_P(Beams, BeamMechanisms, ::testing::ValuesIn(kMechanisms), frame_name);

// The hinged chain with a rotational spring of 1 N m / rad at node 3 about
// the global x axis, which turns with the part beyond the hinge: no
// mechanism is left, only a soft motion (its energy some 4e-5 of that of its
// nodes' parts alone), and statsolve's translations and rotations are the
// dense solution's, with the load across the soft motion or along it, to
// what the loops' stopping residual of 1e-5 leaves on so soft a motion.
class SoftHingedChain : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SoftHingedChain, IsSolvedAsTheDenseModelInEveryTurning) {
    Frame f = GetParam().build();
    f.springs.push_back({3, 0, 1.0});
    in_every_turning(
        f, 4242, false,
        [](const Turned& t, ModelBuilder&, const TempDir& dir) {
            ASSERT_EQ(multi_node_mechanisms(t), 0);
            // Node 2's rotations are free (held at zero): only the others.
            expect_statsolve_displacements(
                t, dir, dense_displacements(t), 6, [](std::size_t node) { return node == 1 ? 3u : 6u; }, 5e-4);
        },
        kMechanismTurnings);
}

INSTANTIATE_TEST_SUITE_P(Beams, SoftHingedChain,
                         ::testing::Values(FrameCase{"LoadedInItsPlane", bent_chain_in_plane},
                                           FrameCase{"LoadedAlongTheSoftTurn", bent_chain_across}),
                         frame_name);

// Two unit bricks that share one edge or one corner: the first [0,1]^3
// clamped at its base; the second [1,2] x [0,1] x [1,2] on the first's top
// edge along y, 1000 N along that edge at its far corner, or [1,2]^3 on the
// first's corner (1,1,1), 1000 N along y at its far corner. The second turns
// about the edge, or about the corner in any direction, without energy (its
// nodes off the joint move). Written turned by R (rows: the turned axes), in
// first- or second-order runs.
enum class Joint { Edge, Corner };

struct BricksCase {
    int order;
    Joint joint;
};

void write_bricks_joined(ModelBuilder& b, const Axes& R, const BricksCase& c) {
    const bool edge = c.joint == Joint::Edge;
    const std::vector<Vec3> corners =
        edge ? std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1},
                                 {0, 1, 1}, {2, 0, 1}, {2, 1, 1}, {1, 0, 2}, {2, 0, 2}, {2, 1, 2}, {1, 1, 2}}
             : std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                                 {2, 1, 1}, {2, 2, 1}, {1, 2, 1}, {1, 1, 2}, {2, 1, 2}, {2, 2, 2}, {1, 2, 2}};
    for (std::uint32_t n = 0; n < corners.size(); ++n) {
        const Vec3 p = turn(R, corners[n]);
        b.node(n + 1, p[0], p[1], p[2]);
    }
    b.material(1, {.young = 2.1e11, .poisson = 0.3});
    b.group(1, 45);
    b.element(1, 1, testsupport::kHexahedronClass, {1, 2, 3, 4, 5, 6, 7, 8});
    if (edge)
        b.element(2, 1, testsupport::kHexahedronClass, {6, 9, 10, 7, 11, 12, 13, 14});
    else
        b.element(2, 1, testsupport::kHexahedronClass, {7, 9, 10, 11, 12, 13, 14, 15});
    if (c.order == 2) b.element_order(2);
    for (std::uint32_t n = 1; n <= 4; ++n) b.support(n, 111);
    b.force(edge ? 13 : 14, turn(R, {0, 1000, 0}));
}

class BricksJoinedAtOnePlace : public ::testing::TestWithParam<BricksCase> {};

TEST_P(BricksJoinedAtOnePlace, AreRefusedAsBuiltAndTurned) {
    const BricksCase& c = GetParam();
    const std::vector<int> moving =
        c.joint == Joint::Edge ? std::vector<int>{9, 10, 11, 12, 13, 14}
                               : std::vector<int>{9, 10, 11, 12, 13, 14, 15};
    std::mt19937 rng(73);
    for (int k = 0; k < kMechanismTurnings; ++k) {
        SCOPED_TRACE(k == 0 ? std::string("as built") : "turning " + std::to_string(k));
        const Axes R = turning(rng, k == 0);
        TempDir dir;
        ModelBuilder b(dir.path());
        write_bricks_joined(b, R, c);
        ASSERT_TRUE(b.write());
        const testsupport::RunResult run = statsolve(dir, {"-info"});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(kImproper), std::string::npos) << run.err;
        EXPECT_TRUE(names_a_moving_node(dir, moving));
    }
}

// Two hinged bent chains side by side in one model: the first (nodes 1-4)
// held in its soft turn by a rotational spring of 0.01 N m / rad at node 3,
// the second (nodes 5-8, 5 m above) free to turn about the line through its
// pins, loaded in its plane only. The soft motion's pivot can be smaller
// than the mechanism's: the run must still find the mechanism.
TEST(SoftMotionBesideAMechanism, IsRefusedInEveryTurning) {
    Frame f;
    f.nodes = {{0, 0, 0}, {1, 0, 0}, {1.6, 0.8, 0}, {2.4, 0.9, 0}, {0, 0, 5}, {1, 0, 5}, {1.6, 0.8, 5}, {2.4, 0.9, 5}};
    f.members = {{1, 2, 0, kPinned}, {2, 3, kPinned, 0}, {3, 4}, {5, 6, 0, kPinned}, {6, 7, kPinned, 0}, {7, 8}};
    f.held = {{1, 111111}, {4, 111}, {5, 111111}, {8, 111}};
    f.loads = {{2, {0, 300, 0}, {0, 0, 0}}, {3, {200, -500, 400}, {0, 0, 0}}, {7, {200, -500, 0}, {0, 0, 0}}};
    f.springs.push_back({3, 0, 0.01});
    in_every_turning(
        f, 5, false,
        [](const Turned& t, ModelBuilder&, const TempDir& dir) {
            ASSERT_GE(multi_node_mechanisms(t), 1);
            const testsupport::RunResult run = statsolve(dir, {"-info"});
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find(kImproper), std::string::npos) << run.err;
            EXPECT_TRUE(names_a_moving_node(dir, {6, 7, 8}));
        },
        kMechanismTurnings);
}

// The hinged bent chain drawn 100 times larger (members of 60 to 130 m on
// the same small section), loaded in its plane, beside five stiff
// tetrahedra of beams (edges about 1 m), each pinned at the ends of one edge
// and held in its turn about that edge by rotational springs of
// 0.01 N m / rad about every axis at its third node. The chain's turn is a
// mechanism, undriven; the slender chain leaves its pivot some 1.3e-9 to
// 1.7e-9 of its starting block in double precision, while each
// tetrahedron's sound soft turn has a pivot of 8.5e-10: the mechanism's
// ranks behind all five. With `chain_spring` the chain is held in its turn
// by springs of 1000 N m / rad at node 3 as well, and no mechanism is left.
Frame slender_chain_beside_soft_tetrahedra(bool chain_spring) {
    Frame f = bent_chain_in_plane();
    for (Vec3& p : f.nodes)
        for (double& c : p) c *= 100.0;
    for (int axis = 0; axis < 3 && chain_spring; ++axis) f.springs.push_back({3, axis, 1000.0});
    for (int k = 1; k <= 5; ++k) {
        const int b = int(f.nodes.size());
        const double y = 50.0 * k;
        f.nodes.push_back({0, y, 0});
        f.nodes.push_back({1, y, 0});
        f.nodes.push_back({0.5, y + 0.8, 0.1});
        f.nodes.push_back({0.4, y + 0.3, 0.9});
        for (int i = 1; i <= 4; ++i)
            for (int j = i + 1; j <= 4; ++j) f.members.push_back({b + i, b + j});
        f.held.push_back({b + 1, 111});
        f.held.push_back({b + 2, 111});
        for (int axis = 0; axis < 3; ++axis) f.springs.push_back({b + 3, axis, 0.01});
        f.loads.push_back({b + 3, {100, 200, 0}, {0, 0, 0}});
    }
    return f;
}

// Refused in every turning (in some the factor meets a pivot that is not
// positive, in others the mechanism's small pivot ranks behind the five
// soft turns'), naming a node of the chain that turns.
TEST(MechanismBehindSoundSoftMotions, IsRefusedInEveryTurning) {
    in_every_turning(
        slender_chain_beside_soft_tetrahedra(false), 1, false,
        [](const Turned& t, ModelBuilder&, const TempDir& dir) {
            ASSERT_EQ(multi_node_mechanisms(t), 1);
            const testsupport::RunResult run = statsolve(dir, {"-info"});
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find(kImproper), std::string::npos) << run.err;
            EXPECT_TRUE(names_a_moving_node(dir, {3, 4}));
        },
        kMechanismTurnings);
}

// With the chain's spring: the dense model's solution, translations and
// rotations (node 2's rotations are free, held at zero: not compared).
TEST(MechanismBehindSoundSoftMotions, HeldByASpringIsSolvedAsTheDenseModel) {
    in_every_turning(
        slender_chain_beside_soft_tetrahedra(true), 1, false,
        [](const Turned& t, ModelBuilder&, const TempDir& dir) {
            ASSERT_EQ(multi_node_mechanisms(t), 0);
            expect_statsolve_displacements(
                t, dir, dense_displacements(t), 6, [](std::size_t node) { return node == 1 ? 3u : 6u; }, 5e-4);
        },
        kMechanismTurnings);
}

// The random family of released chains and frames (seeds 1 to 40, and two
// whose mechanism a single-precision factor left unsettled: 241 refused in
// two turnings and solved with an arbitrary share of the mechanism in two,
// 244 solved with displacements of 1e11 m whose true residual was 1e-2 of
// the load), each with forces at one to three distinct nodes and a moment
// at a node whose member ends release nothing: a frame that still moves
// without energy through several nodes is refused, any other is the dense
// model's solution.
TEST(RandomReleasedFrames, AreRefusedAsMechanismsOrSolvedAsTheDenseModel) {
    std::vector<unsigned> seeds;
    for (unsigned seed = 1; seed <= 40; ++seed) seeds.push_back(seed);
    seeds.push_back(241);
    seeds.push_back(244);
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Frame f = random_frame(seed);
        f.masses.clear();
        std::mt19937 gen(seed + 1000);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
        const int n = int(f.nodes.size());
        std::vector<int> loaded;
        for (int node = 2; node <= n; ++node) loaded.push_back(node);
        std::shuffle(loaded.begin(), loaded.end(), gen);
        loaded.resize(std::size_t(std::min(n - 1, std::uniform_int_distribution<int>(1, 3)(gen))));
        for (int node : loaded)
            f.loads.push_back({node, {uniform(-500, 500), uniform(-500, 500), uniform(-500, 500)}, {0, 0, 0}});
        for (int node = 1; node <= n; ++node) {
            const bool released = std::any_of(f.members.begin(), f.members.end(), [&](const Member& m) {
                return (m.a == node && m.release0 != 0) || (m.b == node && m.release1 != 0);
            });
            if (!released && std::find(loaded.begin(), loaded.end(), node) == loaded.end()) {
                f.loads.push_back({node, {0, 0, 0}, {uniform(-50, 50), uniform(-50, 50), uniform(-50, 50)}});
                break;
            }
        }
        in_every_turning(
            f, seed, false,
            [&](const Turned& t, ModelBuilder&, const TempDir& dir) {
                if (multi_node_mechanisms(t) > 0) {
                    const testsupport::RunResult run = statsolve(dir);
                    EXPECT_EQ(run.exit_code, 1) << run.err;
                    // A frame held at one node turns about it: the support
                    // check refuses it first; a load along a motion that the
                    // releases leave has its own message.
                    EXPECT_TRUE(run.err.find(kImproper) != std::string::npos ||
                                run.err.find("Not enough boundary conditions") != std::string::npos ||
                                run.err.find("The load is inconsistent with the end-release conditions") !=
                                    std::string::npos)
                        << run.err;
                } else if (const std::vector<double> want = dense_displacements(t);
                           std::any_of(want.begin(), want.end(), [](double v) { return v != 0.0; })) {
                    // Soft frames (lowest stiffness 1e-8 of the largest)
                    // within what the loop's stopping residual leaves.
                    expect_statsolve_displacements(t, dir, want, 6, [](std::size_t) { return std::size_t(6); }, 1e-4);
                } else {
                    // Loads on held directions alone.
                    EXPECT_EQ(statsolve(dir).exit_code, 0);
                }
            },
            kTurnings);
    }
}

// Two nearly collinear beams 1000 long (3 off the line at node 2), node 1
// clamped and beam 1 released in bending there and in every rotation at
// node 2, node 3 clamped and beam 2 released in every rotation there: node
// 2 is held along the bars by them and across them in one direction by its
// support (`node2`, the code of its held translations). Held along y alone,
// node 2 moves across the plane of the bars while beam 2 turns about its
// pin without energy: the only stiffness along that motion is the bending
// of beam 2 (5e-7 of the bars'), which the turn cancels, so that the pivot
// of the motion is small against the model's scale but not against the
// block it starts from. Held along y and z, no motion is left. The load,
// 1e5 along the bars, lies across the motion.
Frame collinear_bars(int node2) {
    Frame f;
    f.nodes = {{0, 0, 0}, {1000, 3, 0}, {2000, 0, 0}};
    f.members = {{1, 2, kHinge, kPinned}, {2, 3, 0, kPinned}};
    f.held = {{1, 111111}, {2, node2}, {3, 111111}};
    f.loads = {{2, {1e5, 0, 0}, {0, 0, 0}}};
    return f;
}

// Refused in every turning where node 2 keeps the motion across the bars
// (the dense model has it), the log naming node 2; solved as the dense
// model where its support holds that motion too.
TEST(NearlyCollinearBars, AreRefusedWithAMechanismAndSolvedWithout) {
    struct Case {
        const char* name;
        int node2;
        int mechanisms;
    };
    const Case cases[] = {{"held along y", 10, 1}, {"held along y and z", 110, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_every_turning(
            collinear_bars(c.node2), 79, false,
            [&](const Turned& t, ModelBuilder&, const TempDir& dir) {
                ASSERT_EQ(multi_node_mechanisms(t), c.mechanisms);
                if (c.mechanisms == 0) {
                    // Node 2's rotation about beam 2 is free (held at zero).
                    expect_statsolve_displacements(t, dir, dense_displacements(t), 6,
                                                   [](std::size_t) { return std::size_t(3); }, 1e-6);
                    return;
                }
                const testsupport::RunResult run = statsolve(dir, {"-info"});
                EXPECT_EQ(run.exit_code, 1) << run.err;
                EXPECT_NE(run.err.find(kImproper), std::string::npos) << run.err;
                EXPECT_TRUE(names_a_moving_node(dir, {2}));
            },
            10);
    }
}

INSTANTIATE_TEST_SUITE_P(Solids, BricksJoinedAtOnePlace,
                         ::testing::Values(BricksCase{1, Joint::Edge}, BricksCase{2, Joint::Edge},
                                           BricksCase{1, Joint::Corner}, BricksCase{2, Joint::Corner}),
                         [](const ::testing::TestParamInfo<BricksCase>& i) {
                             return std::string(i.param.joint == Joint::Edge ? "Edge" : "Corner") + "Order" +
                                    std::to_string(i.param.order);
                         });

}  // namespace
