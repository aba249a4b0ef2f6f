// End-to-end tests of freqsolve on small frames with released ends, springs
// to ground and a point mass that turns with rotary inertias, partly held:
// frames whose lowest modes lie many orders below their highest, against
// the dense model's frequencies worked in quadruple precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "beam_frames.h"
#include "freqsolve_run_outcome.h"

namespace {

using namespace beamframes;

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

struct SprungFrameCase {
    const char* name;
    Frame (*build)();
    int modes;
    unsigned seed;  // of the turnings
};
void PrintTo(const SprungFrameCase& c, std::ostream* os) { *os << c.name; }
const SprungFrameCase kSprungFrames[] = {{"SoftModeBesideStiffSpring", soft_mode_frame, 2, 1},
                                         {"SoftModeBesideStiffSpringMoreModes", soft_mode_frame, 6, 1},
                                         {"SoftSpringUnderTurningMass", soft_spring_chain, 26, 169}};
std::string sprung_frame_name(const ::testing::TestParamInfo<SprungFrameCase>& i) { return i.param.name; }

class SprungFramesWithInertia : public ::testing::TestWithParam<SprungFrameCase> {};

// Every run ends with exit 0 and stores the wanted modes: those at zero in
// the dense model at 0 Hz, the others within 1e-4 of their dense
// frequencies, as built and turned.
TEST_P(SprungFramesWithInertia, DenseModesInEveryTurning) {
    const SprungFrameCase& c = GetParam();
    in_every_turning(
        c.build(), c.seed, true,
        [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
            const freqtest::RunOutcome r = freqtest::run_outcome(b, dir);
            ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
            const std::vector<double> want = dense_frequencies_of<__float128>(t);
            ASSERT_FALSE(want.empty());
            const std::size_t count = std::min(want.size(), static_cast<std::size_t>(r.rigid + c.modes));
            ASSERT_EQ(r.frequencies.size(), count) << freqtest::listing(r);
            for (std::size_t j = 0; j < count; ++j) {
                if (want[j] <= 1e-9 * want.back())
                    EXPECT_LE(r.frequencies[j], 1e-9 * want.back()) << "mode " << j + 1 << ": " << freqtest::listing(r);
                else
                    EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
            }
        },
        kTurnings, c.modes);
}

INSTANTIATE_TEST_SUITE_P(Frames, SprungFramesWithInertia, ::testing::ValuesIn(kSprungFrames), sprung_frame_name);

}  // namespace
