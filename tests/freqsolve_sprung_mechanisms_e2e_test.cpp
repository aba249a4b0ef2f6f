// End-to-end tests of freqsolve on a beam on springs that swings as a
// mechanism: one beam pinned at node 1, its bending released at its ends,
// a point mass at node 2 held across the beam by translational springs
// along some global axes, and rotational springs on both nodes' rotations,
// as built and turned rigidly. The beam's hinges leave the nodes' rotations
// (which carry no mass) out of the swing, so the rotational springs hold
// nothing with mass: node 2 swings across the beam on the translational
// springs alone, freely along the direction that they leave free, and
// stretches the beam along it. The modes have closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "beam_frames.h"
#include "freqsolve_run_outcome.h"

namespace {

using namespace beamframes;

constexpr double kPi = 3.14159265358979323846;

// The swing's and the stretch's frequencies (Hz), ascending, of node 2 of the
// turned beam: its mass m (the point mass and half of the beam's) on the
// stiffness P (sum of k a a^T over its translational springs) P across the
// beam (P = I - d d^T, d along the beam) and E A / L along it. The beam's
// coordinates are those the program reads (single precision).
std::vector<double> closed_form_frequencies(const Turned& t) {
    const Frame& f = t.frame;
    Vec3 d{};
    double L2 = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        d[i] = f.nodes[1][i] - f.nodes[0][i];
        L2 += d[i] * d[i];
    }
    const double L = std::sqrt(L2);
    for (double& c : d) c /= L;
    double m = kRho * kA * L / 2;
    for (const PointMass& p : f.masses)
        if (p.node == 2) m += p.mass;
    // The springs' stiffness across the beam, a 3x3 matrix of rank at most 2.
    Matrix S(3, std::vector<double>(3, 0.0));
    for (const RotationSpring& s : f.springs) {
        if (s.node != 2 || s.translation == 0.0) continue;
        Vec3 a{};
        const std::size_t axis = static_cast<std::size_t>(s.axis);
        for (std::size_t i = 0; i < 3; ++i) a[i] = (i == axis ? 1.0 : 0.0) - d[i] * d[axis];
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) S[i][j] += s.translation * a[i] * a[j];
    }
    std::vector<double> w, V;
    symmetric_eigen(S, w, V);
    // w[0] is the beam's own direction (0); the other two are the swing's.
    std::vector<double> f_hz{std::sqrt(std::max(w[1], 0.0) / m), std::sqrt(w[2] / m), std::sqrt(kE * kA / L / m)};
    for (double& v : f_hz) v /= 2 * kPi;
    std::sort(f_hz.begin(), f_hz.end());
    return f_hz;
}

struct SprungCase {
    const char* name;
    int release0, release1;
    std::vector<RotationSpring> springs;
};

Frame sprung_beam(const SprungCase& c) {
    Frame f;
    f.nodes = {{0, 0, 0}, {1.43056, 0.969977, -0.132807}};
    f.members = {{1, 2, c.release0, c.release1}};
    f.held = {{1, 111}};
    f.masses = {{1, 1.55084, {0, 0, 0}}, {2, 1.19281, {0, 0, 0}}};
    f.springs = c.springs;
    return f;
}

// Every run ends with exit 0 and stores the closed forms: a swing that no
// spring holds at 0 Hz, then the held swings and the stretch within 1e-4
// (a swing lies some 1e-6 of the stretch in eigenvalue). The mounting's
// rigid motions turn both nodes' rotations on their springs, and their
// Ritz values lay above the swings: a run with a free swing (a zero mode
// besides the mounting) or with its swings 0.1 % to some percent below
// those values was refused as on springs too soft.
TEST(FreqsolveSprungMechanisms, SwingOnItsSpringsHasTheClosedFormsInEveryTurning) {
    const SprungCase cases[] = {
        {"hinged at both ends, spring across at node 2",
         kHinge,
         kHinge,
         {{1, 1, 1.36114, 0.0}, {1, 2, 3.05005, 437474}, {1, 1, 2.86478, 28569.1}, {2, 1, 0.108026, 30.1488}}},
        {"pinned at node 1, hinged at node 2", kPinned, kHinge, {{1, 2, 40.0, 0.0}, {2, 2, 5.0, 120.0}}},
        {"hinged at both ends, node 2 held across on springs along y and z",
         kHinge,
         kHinge,
         {{1, 1, 20.0, 0.0}, {2, 1, 8.0, 60.0}, {2, 2, 3.0, 250.0}}},
        {"hinged at both ends, springs on node 2 along z",
         kHinge,
         kHinge,
         {{1, 0, 2.0, 0.0}, {2, 2, 0.5, 75.0}, {2, 0, 3.0, 0.0}}},
    };
    for (const SprungCase& c : cases) {
        SCOPED_TRACE(c.name);
        in_every_turning(
            sprung_beam(c), 238, true,
            [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
                const freqtest::RunOutcome r = freqtest::run_outcome(b, dir);
                ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
                const std::vector<double> want = closed_form_frequencies(t);
                ASSERT_EQ(r.frequencies.size(), want.size()) << freqtest::listing(r);
                for (std::size_t j = 0; j < want.size(); ++j) {
                    if (want[j] <= 1e-6 * want.back())
                        EXPECT_LE(r.frequencies[j], 1e-9 * want.back())
                            << "mode " << j + 1 << ": " << freqtest::listing(r);
                    else
                        EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
                }
            },
            kTurnings, 6);
    }
}

// One beam from a pinned node 1, released there in every rotation and at
// node 2 in bending, node 2 held along two axes of its system and carrying
// a point mass whose rotary inertias lie along those axes, on a rotational
// spring about global y: node 2 moves along its third axis, stretching the
// beam, and turns on the spring; its other turns are two zero modes. The
// search for the stiff stretch wandered among the zero modes found and
// ended on what their deflation left of it, rounding noise that, scaled to
// unit mass, was stored as a third zero mode, and the stretch was lost with
// exit 0 (as built); that noise refused, the run ended saying that its search
// could not continue. The spins are the factor's motions without energy,
// zero modes before any search, and every run keeps the closed forms.
TEST(FreqsolveSprungMechanisms, StretchBesideSpinningMassIsNeverLostToAZeroMode) {
    Frame f;
    f.nodes = {{0, 0, 0}, {0.292805262, -0.0609869563, 0.437863149}};
    f.members = {{1, 2, kPinned, kHinge}};
    f.held = {{1, 111}, {2, 11}};
    f.masses = {{2, 1.81250597, {0.0194599447, 0.0350715414, 0.00959697835}}};
    f.springs = {{1, 2, 0.0, 133002.616}, {2, 1, 3595.16994, 0.0}};
    in_every_turning(
        f, 130, true,
        [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
            const freqtest::RunOutcome r = freqtest::run_outcome(b, dir);
            // The closed forms: the stretch along the third axis r of the
            // supports' system, E A (d . r)^2 / L on node 2's mass; the turn
            // k e_y^T J^-1 e_y, J the inertia along the system's axes.
            Vec3 d{};
            double L2 = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                d[i] = t.frame.nodes[1][i] - t.frame.nodes[0][i];
                L2 += d[i] * d[i];
            }
            const double L = std::sqrt(L2);
            double along = 0.0, turn = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                along += t.R[2][i] * d[i] / L;
                turn += t.R[i][1] * t.R[i][1] / f.masses[0].inertia[i];
            }
            const double m = f.masses[0].mass + kRho * kA * L / 2;
            std::vector<double> want{0.0, 0.0, std::sqrt(f.springs[1].stiffness * turn) / (2 * kPi),
                                     std::sqrt(kE * kA * along * along / L / m) / (2 * kPi)};
            std::sort(want.begin(), want.end());
            ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
            ASSERT_EQ(r.frequencies.size(), want.size()) << freqtest::listing(r);
            for (std::size_t j = 0; j < want.size(); ++j) {
                if (want[j] == 0.0)
                    EXPECT_LE(r.frequencies[j], 1e-9 * want.back()) << "mode " << j + 1 << ": " << freqtest::listing(r);
                else
                    EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j])
                        << "mode " << j + 1 << ": " << freqtest::listing(r);
            }
        },
        1, 10);
}

// A run of frame f, as built (`turning_seed` 0) or in the first turning
// drawn from `turning_seed`, `modes` wanted: exit 0 and the dense model's
// modes, its zeros (below 1e-9 of its highest frequency) stored at 0 Hz.
void expect_dense_modes(const Frame& f, unsigned turning_seed, int modes) {
    std::mt19937 rng(turning_seed);
    const Turned t = turned(f, turning(rng, turning_seed == 0));
    TempDir dir;
    ModelBuilder b(dir.path());
    write(b, t, true, modes);
    const freqtest::RunOutcome r = freqtest::run_outcome(b, dir);
    ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
    const std::vector<double> want = dense_frequencies(t);
    ASSERT_FALSE(want.empty());
    const std::size_t count = std::min(want.size(), static_cast<std::size_t>(r.rigid + modes));
    ASSERT_EQ(r.frequencies.size(), count) << freqtest::listing(r);
    for (std::size_t j = 0; j < count; ++j) {
        if (want[j] <= 1e-9 * want.back())
            EXPECT_LE(r.frequencies[j], 1e-9 * want.back()) << "mode " << j + 1 << ": " << freqtest::listing(r);
        else
            EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
    }
}

// A bent frame of four nodes held at node 3 in translation, its members'
// ends released at random (two members between nodes 2 and 4), rotational
// springs at nodes 2 and 3 and a stiff translational one at node 4, and a
// point mass with rotary inertias at node 2: its lowest mode, 3.35e-4 Hz,
// lies 7e-14 below its highest eigenvalue, where the rounding of the
// assembled stiffness moves its quotient by 2.7e-4 of itself. Its energy
// summed element by element is resolved to 7.5e-5 and gives the dense
// frequency to 1.2e-6; the run was refused as beyond its precision as
// built. (Turned so that the springs' axes fall otherwise, its lowest mode
// can lie at 2e-15 of its highest eigenvalue, where that sum's rounding
// estimate reaches 5e-4 and the run is refused, rightly by its bound.)
Frame soft_mode_frame() {
    Frame f;
    f.nodes = {{0, 0, 0},
               {1.48351307, 0.852646069, -0.51183036},
               {1.59580434, 1.09793781, -0.109262693},
               {1.54670619, 0.407551677, -0.424341399}};
    f.members = {{1, 2, 100, 0}, {2, 3, kHinge, 0}, {3, 4, kPinned, kHinge}, {2, 4, 0, kPinned}, {2, 4, kPinned, 0}};
    f.held = {{3, 111}};
    f.springs = {{2, 1, 0.182539518, 0.0}, {3, 0, 7.9698132, 0.0}, {3, 2, 0.345791687, 0.0}, {4, 2, 0.0, 316076.079}};
    f.masses = {{2, 1.02605035, {0.00662358398, 0.013339558, 0.0411761744}}};
    return f;
}

// A chain of three beams held at node 1 along x and z, one end released
// in torsion, on a soft translational spring along z at node 1, a point
// mass with rotary inertias at node 2: three rigid-body modes and a
// swing, then a mode at 1.49e-4 Hz (3e-14 of the highest eigenvalue) on
// the spring. Turned, the assembled stiffness' rounding may move that
// mode's quotient by 1.4e-3 of itself: the search's lay 2.3e-4 off, its
// energy summed element by element, resolved to 3e-8, within 3e-6 of the
// dense quotient, and the run was refused as beyond its precision.
Frame soft_spring_chain() {
    Frame f;
    f.nodes = {{0, 0, 0},
               {0.310888443, -0.284665456, 0.977360537},
               {1.98552975, -0.74760482, 0.703501179},
               {3.42266569, 0.0575068578, 1.26252616}};
    f.members = {{1, 2, 0, 0}, {2, 3, 100, 0}, {3, 4, 0, 0}};
    f.held = {{1, 101}};
    f.springs = {{1, 2, 0.0, 3.87749117}};
    f.masses = {{2, 1.41420539, {0.0416517871, 0.0464584767, 0.0147474675}}};
    return f;
}

// Each frame above as built or in turnings that leave its lowest mode
// where the run resolves it: the mode's quotient summed element by element
// is stored, within 1e-4 of the dense frequency, where the run was refused
// as beyond its precision.
TEST(FreqsolveSprungMechanisms, SoftModesKeepTheirQuotientsSummedElementByElement) {
    const struct {
        const char* name;
        Frame (*build)();
        unsigned turning_seed;  // 0: as built
        int modes;
    } cases[] = {{"frame beside a stiff spring", soft_mode_frame, 0, 2},
                 {"frame beside a stiff spring, more modes", soft_mode_frame, 0, 6},
                 {"frame beside a stiff spring, turned", soft_mode_frame, 1, 6},
                 {"frame beside a stiff spring, turned otherwise", soft_mode_frame, 2, 6},
                 {"chain on a soft spring, turned", soft_spring_chain, 169, 26},
                 {"chain on a soft spring", soft_spring_chain, 0, 26}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_dense_modes(c.build(), c.turning_seed, c.modes);
    }
}

// Random frames of beams with released ends on springs, point masses with
// rotary inertias in turned systems, partly held, each as built or in the
// turning that showed the fault: a swing about a released end with mass
// beside the mounting (a zero mode of rounding energy) was taken for a
// mounting's mode that the search could not settle, and the runs, whose
// modes are the dense model's, were refused as on springs too soft.
TEST(FreqsolveSprungMechanisms, ZeroModesBesideTheMountingHaveTheDenseModes) {
    struct Case {
        const char* name;
        Frame frame;
        unsigned turning_seed;  // 0: as built
        int modes;
    };
    auto frame = [](std::vector<Vec3> nodes, std::vector<Member> members, std::vector<std::pair<int, int>> held,
                    std::vector<RotationSpring> springs, std::vector<PointMass> masses) {
        Frame f;
        f.nodes = std::move(nodes);
        f.members = std::move(members);
        f.held = std::move(held);
        f.springs = std::move(springs);
        f.masses = std::move(masses);
        return f;
    };
    const Case cases[] = {
        {"two beams, node 1 held in its rotations",
         frame({{0, 0, 0}, {0.9391955, 0.177749987, -0.245067394}, {1.37890527, 0.339599864, -0.60723143}},
               {{1, 2, 0, 0}, {2, 3, 0, kPinned}}, {{1, 111000}},
               {{1, 1, 416.027686, 402.124781}, {2, 2, 97.7284778, 0.0}, {3, 0, 234.103935, 2.08838384}},
               {{3, 1.35579679, {0.00555336572, 0.0414437661, 0.0142527069}}}),
         0, 20},
        {"four beams pinned at node 1",
         frame({{0, 0, 0},
                {0.583604614, -0.764712064, -0.870382228},
                {2.2230921, -1.35273458, -0.298801937},
                {3.03780135, -2.12655088, -0.940014534}},
               {{1, 2, 0, 100}, {2, 3, 0, 0}, {3, 4, 100, kHinge}, {1, 3, 0, kHinge}}, {{1, 111}},
               {{2, 1, 13.5256085, 0.0}, {3, 2, 0.0, 1.57228513}},
               {{1, 1.93129275, {0.0464583276, 0.0485930148, 0.0076124739}},
                {3, 1.49976681, {0.0416541068, 0.0249232705, 0.0190020677}},
                {4, 1.79440418, {0.0404368253, 0.0124794976, 0.0258281294}}}),
         0, 13},
        {"free chain of four beams on springs at two nodes, turned",
         frame({{0, 0, 0},
                {1.24076915, -0.736503523, 0.7700226},
                {1.99949282, -0.590790555, 0.317733591},
                {2.76660694, -1.54638058, 1.22904426},
                {2.77599315, -1.55486387, 0.337943385}},
               {{1, 2, 0, 100}, {2, 3, 0, 0}, {3, 4, kPinned, 0}, {4, 5, kPinned, 0}}, {},
               {{3, 2, 0.0, 999.114623},
                {3, 0, 4539.33974, 1.42553524},
                {3, 1, 1.25015286, 0.0},
                {2, 1, 13168.1262, 0.0}},
               {{2, 1.71880429, {0.0184068535, 0.0138118334, 0.014062547}}}),
         327, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_dense_modes(c.frame, c.turning_seed, c.modes);
    }
}

// Three beams, node 1 clamped, node 4 held along two axes of a turned
// system, the second beam released in every rotation at node 3, where a
// point mass turns with rotary inertias: the node's swings about the
// released ends are zero modes. The search settled on one of them at a
// quotient 2.3 times its rounding bound u x^T |K| x / x^T M x, some 2e-17
// of the model's highest, and stored 5.3e-6 Hz for it with exit 0.
TEST(FreqsolveSprungMechanisms, SwingSettledJustAboveItsRoundingIsStoredAtZero) {
    Frame f;
    f.nodes = {{0, 0, 0},
               {0.557487331, -0.133177532, 0.0613465843},
               {0.734167722, 0.826366822, 0.697107824},
               {2.44218841, 0.659402717, 0.0517621331}};
    f.members = {{1, 2, 0, kHinge}, {2, 3, 0, kPinned}, {3, 4, kHinge, 0}};
    f.held = {{1, 111111}, {4, 101}};
    f.springs = {{1, 2, 3171.9003, 0.0}};
    f.masses = {{3, 1.08453836, {0.0100577434, 0.0166164306, 0.00848277433}}};
    expect_dense_modes(f, 42, 26);
}

// One free beam released in torsion at node 2, on translational springs
// across it at node 1, a point mass without inertia at node 2: the beam's
// turn about its own line moves no mass, and the rotations that the
// torsion's release leaves free are held already, so that the rigid-body
// modes and the held directions span it but for rounding. Dropped as a rigid-body mode without
// mass, that rounding was held as a direction of the rotation rows and taken
// out of every vector: the body's rigid motions, so projected, strained the
// beam at 317 against a bound of 3e-9, and the run (turned) was refused as
// on springs too soft, its modes 10.2, 77.2 and 945 Hz.
TEST(FreqsolveSprungMechanisms, FreeBeamTurningAboutItsLineOnSpringsHasTheDenseModes) {
    Frame f;
    f.nodes = {{0, 0, 0}, {1.14803125, 0.648241979, -0.579569829}};
    f.members = {{1, 2, 0, 100}};
    f.springs = {{1, 2, 0.0, 2935.12818}, {1, 1, 0.0, 298660.472}};
    f.masses = {{2, 1.02087955, {0, 0, 0}}};
    for (const unsigned turning_seed : {0u, 285u, 17u}) {
        SCOPED_TRACE("turning " + std::to_string(turning_seed));
        expect_dense_modes(f, turning_seed, 5);
    }
}

// Frames whose releases leave mechanisms with mass beside their rigid-body
// modes, on springs, turned: the factor holds the diagonal increment of a
// free model and its small pivots reveal the mechanisms' motions without
// energy. Left to the search, each zero mode took the iteration limit (5000
// steps) to be taken on the zero rule, and the last one was not: the runs
// ended "Only 6 of the 28 requested modes were found" and "Only 5 of the 11".
// A bar swinging about its clamped end has one of its swings there: the
// search for its stretch, the last freedom with mass, started from what the
// deflation of the swings left of the directions of the search before them,
// rounding, settled on it as a zero mode and was refused as beyond the
// precision.
TEST(FreqsolveSprungMechanisms, MechanismsOfAFreeFrameAreZeroModesBeforeItsElasticModes) {
    struct Case {
        const char* name;
        Frame frame;
        unsigned turning_seed;
        int modes;
    };
    Case chain{"chain of three beams pinned at node 1, spring at node 4", {}, 141, 26};
    chain.frame.nodes = {{0, 0, 0},
                         {0.316231647, -0.99564623, 0.919029184},
                         {1.58988277, -1.23762774, 1.13030193},
                         {3.30948319, -1.30938866, 0.651318662}};
    chain.frame.members = {{1, 2, kHinge, kPinned}, {2, 3, kPinned, kHinge}, {3, 4, kHinge, 100}};
    chain.frame.held = {{1, 111}};
    chain.frame.springs = {{4, 2, 0.0, 63646.319}};
    chain.frame.masses = {{1, 1.13285843, {0.017050057, 0.0395013593, 0.0410698893}}};
    Case frame{"free frame of seven beams on springs at node 6", {}, 147, 7};
    frame.frame.nodes = {{0, 0, 0},
                         {0.000194070555, -0.883680895, 0.980892393},
                         {0.55855067, -0.305688086, 0.529926536},
                         {0.474250131, -1.06591354, -0.144195416},
                         {0.45475088, -0.436371711, 0.157130575},
                         {0.306788732, -0.594962198, -0.42268963}};
    frame.frame.members = {{1, 2, 0, 100},      {2, 3, 0, kHinge}, {3, 4, kHinge, 0}, {4, 5, 100, 0},
                           {5, 6, kHinge, kPinned}, {1, 4, 0, 0},      {1, 3, 0, 0}};
    frame.frame.springs = {{6, 2, 8.19197999, 0.0}, {6, 0, 0.0, 1462.66137}};
    frame.frame.masses = {{2, 1.73400918, {0.0084675279, 0.013128404, 0.0214643348}}, {1, 1.20627517, {0, 0, 0}}};
    Case bar{"beam pinned at a free node 1, clamped at node 2", {}, 169, 6};
    bar.frame.nodes = {{0, 0, 0}, {-0.0622200215, 0.136160454, 0.136958175}};
    bar.frame.members = {{1, 2, kPinned, kHinge}};
    bar.frame.held = {{2, 111111}};
    bar.frame.springs = {{2, 1, 31022.6761, 255225.448}, {2, 1, 2.71539198, 2.37984782}};
    bar.frame.masses = {{2, 0.792501684, {0.00996940995, 0.0340860765, 0.0308519214}}};
    for (const Case& c : {chain, frame, bar}) {
        SCOPED_TRACE(c.name);
        expect_dense_modes(c.frame, c.turning_seed, c.modes);
    }
}

// One beam from a clamped node 1, released in every rotation at node 2,
// which is held along x and y and carries a point mass with rotary
// inertias on a rotational spring about y: the node's two free turns are
// zero modes, its turn on the spring and the beam's stretch along z follow.
// The search for the stretch, the last freedom with mass, started on it:
// the check solved its residual in one step under the factor, the residual
// in the factor's measure fell to 1e-26 of its first value while its own
// length, held up by the rounding of the confinement, stayed, and the next
// step broke down. Going on along that direction, the search left the
// stretch for the zero modes' noise, took that as a zero mode, and the run
// was refused as beyond the precision.
TEST(FreqsolveSprungMechanisms, StretchSolvedInOneCheckStepIsTaken) {
    Frame f;
    f.nodes = {{0, 0, 0}, {0.0434634036, -0.194370801, -0.775462868}};
    f.members = {{1, 2, 0, kPinned}};
    f.held = {{1, 111111}, {2, 11}};
    f.springs = {{2, 0, 0.0, 582078.501}, {2, 1, 40.0135381, 46819.8465}};
    f.masses = {{2, 1.36344121, {0.0318316859, 0.0310429871, 0.0462217335}}};
    for (const unsigned turning_seed : {0u, 7u, 360u}) {
        SCOPED_TRACE("turning " + std::to_string(turning_seed));
        expect_dense_modes(f, turning_seed, 3);
    }
}

// One beam pinned at its free end, on springs, with a point mass that has
// rotary inertias: the search starts the stretch from its own eigenvector
// (gradient zero), and the check's conjugate gradients, given a right-hand
// side of rounding, break down on their second step with the residual at
// 1e-28. Taken as unsettled, the search stepped 1e29 along that rounding,
// stored a zero mode in place of the stretch, and the run was refused as
// beyond the precision.
TEST(FreqsolveSprungMechanisms, ModeStartedOnItsEigenvectorIsTaken) {
    Frame f;
    f.nodes = {{0, 0, 0}, {0.278516951, 0.59904579, -0.0153605393}};
    f.members = {{1, 2, 0, kPinned}};
    f.held = {{1, 111111}, {2, 111}};
    f.springs = {{2, 2, 0.0, 8.26598243}, {1, 0, 6.65233249, 0.0}, {2, 0, 0.376653482, 0.0}};
    f.masses = {{2, 0.763584207, {0.0215105087, 0.0491196377, 0.0109721083}}};
    expect_dense_modes(f, 0, 26);
}

}  // namespace
