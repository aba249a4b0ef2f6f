// End-to-end tests of freqsolve on solids carrying a beam and held by soft
// one-node springs, as built and turned: the springs at a few of the
// block's corners, 1e-3 to 1e-10 of the model's first elastic frequency.
// The mounting check confined the mounting's motions on the
// rotation-continuity rows before the stiffness was factorised, and the
// projection's solve ran on a factor of those rows not yet formed (exit 139).
// Each run must be solved, its rigid-body modes, the model's modes as a
// rigid body on its springs and its elastic modes within 1e-4 of the dense
// solution of the same lumped model (the springs so soft that the mounting
// and the elastic modes are apart by the square of their ratio), or refused
// with the message that says the springs are too soft. Below some 1e-11 of
// the first frequency the search cannot settle the mounting's modes: a mode
// it took as zero was stored as 0 Hz, or with the quotient of its elements'
// energies, whose vector is no mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_block_beams.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace {

using freqtest::Order2Kind;
using freqtest::Turn;
using freqtest::Vec3;
using testsupport::ModelBuilder;

struct MountedBeamCase {
    const char* name;
    Order2Kind kind;
    int order;
    std::array<int, 3> cells;  // of a unit cube
    std::vector<int> sprung;   // corners of the first element with springs along x, y and z
    double k;                  // N/m
    int modes;
    bool turn;
};
void PrintTo(const MountedBeamCase& c, std::ostream* os) { *os << c.name; }

// A steel block of unit side with a steel beam 1 long from corner 7 of its
// first element (corner 4 of a tetrahedron, 6 of a wedge) along x, the springs at the
// first element's corners named.
freqtest::BlockWithBeams model_of(const MountedBeamCase& c) {
    freqtest::BlockWithBeams m;
    m.block = freqtest::order2_block(c.kind, c.cells[0], c.cells[1], c.cells[2], 1.0, 1.0, 1.0);
    m.block.young = 2e11;
    m.block.poisson = 0.3;
    m.block.density = 7800;
    m.block.order = c.order;
    const std::vector<int>& first = m.block.elements[0];
    for (int corner : c.sprung)
        for (int a = 0; a < 3; ++a) m.block.springs.push_back({first[static_cast<std::size_t>(corner)], a, c.k});
    const std::size_t top = c.kind == Order2Kind::tetra10 ? 3 : (c.kind == Order2Kind::wedge15 ? 5 : 6);
    const int at = first[top];
    const Vec3 p = m.block.nodes[static_cast<std::size_t>(at - 1)];
    m.nodes.push_back(freqtest::single({p[0] + 1.0, p[1], p[2]}));
    const int tip = static_cast<int>(m.block.nodes.size()) + 1;
    m.beams.push_back({at, tip, 0, 2e11, 1e-4, 1e-8, 1e-8, 2e-8});
    m.beam_density = 7800;
    return m;
}

// The reference: the model as a rigid body on its springs, then the free
// model's elastic modes, apart by the square of the ratio of the mounting's
// frequencies to the elastic ones (the dense solution of the whole model
// cannot resolve a mounting some 1e-8 of its highest eigenvalues); the whole
// model's dense solution where that ratio is above 1e-3.
std::vector<double> reference_frequencies(const freqtest::BlockWithBeams& m) {
    std::vector<double> want = freqtest::whole_rigid_mounting_frequencies(m);
    freqtest::BlockWithBeams free = m;
    free.block.springs.clear();
    const std::vector<double> elastic = freqtest::dense_frequencies(free, false);
    if (elastic.size() <= 6) return {};
    if (want.back() > 1e-3 * elastic[6]) {
        std::vector<double> whole = freqtest::dense_frequencies(m, false);
        const double top = whole.back();
        for (double& f : whole)
            if (f < 1e-6 * top) f = 0.0;
        return whole;
    }
    want.insert(want.end(), elastic.begin() + 6, elastic.end());
    std::sort(want.begin(), want.end());
    return want;
}

class FreqsolveMountedBeams : public ::testing::TestWithParam<MountedBeamCase> {};

TEST_P(FreqsolveMountedBeams, SolvedOrRefusedWithTheSpringsMessage) {
    const MountedBeamCase& c = GetParam();
    const freqtest::BlockWithBeams m = model_of(c);
    const std::vector<double> want = reference_frequencies(m);
    const int rigid = static_cast<int>(std::count(want.begin(), want.end(), 0.0));
    const Turn turn = c.turn ? freqtest::order2_turned_axes(0.7, -0.4, 1.1) : Turn{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) { freqtest::write_model(m, turn, c.modes, b); });
    if (r.exit_code == 1) {
        EXPECT_NE(r.err.find("too soft against the rounding of its stiffness"), std::string::npos) << r.err;
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.rigid, rigid);
    ASSERT_EQ(r.frequencies.size(), static_cast<std::size_t>(rigid + c.modes));
    for (std::size_t k = 0; k < r.frequencies.size(); ++k)
        EXPECT_NEAR(r.frequencies[k], want[k], 1e-4 * want[k]) << "mode " << k + 1;
}

// A block of 10-node tetrahedra 1 x 0.5 x 0.5 braced corner to corner by
// a beam 2e-8 as stiff as the block, on springs at four corners at 5e-6,
// 5e-7 and 5e-8 of its first elastic frequency: the body's turning modes
// on its springs were stored 0.5 % and 23 % off with exit 0.
TEST(FreqsolveMountedBeams, SoftBraceOnSoftSpringsSolvedOrRefused) {
    for (const double k : {1.0, 1e-2, 1e-4}) {
        freqtest::BlockWithBeams m;
        m.block = freqtest::order2_block(Order2Kind::tetra10, 2, 1, 1, 1.0, 0.5, 0.5);
        m.block.young = 2e11;
        m.block.poisson = 0.3;
        m.block.density = 7800;
        const std::vector<int> c = freqtest::order2_corner_nodes(m.block);
        for (int n : {c[0], c[1], c[2], c[3]})
            for (int a = 0; a < 3; ++a) m.block.springs.push_back({n, a, k});
        m.beams.push_back({c[0], c.back(), 0, 2e11 * 2e-8, 1e-4, 1e-8, 1e-8, 2e-8});
        m.beam_density = 7800;
        const std::vector<double> want = reference_frequencies(m);
        const int modes = 8;
        const freqtest::ModesRun r = freqtest::run_modes(
            [&](ModelBuilder& b) { freqtest::write_model(m, Turn{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, modes, b); });
        if (r.exit_code == 1) {
            EXPECT_NE(r.err.find("too soft against the rounding of its stiffness"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << "springs " << k << ": " << r.err;
        ASSERT_EQ(r.frequencies.size(), static_cast<std::size_t>(modes)) << "springs " << k;
        for (std::size_t j = 0; j < r.frequencies.size(); ++j)
            EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j]) << "springs " << k << ", mode " << j + 1;
    }
}

const MountedBeamCase kCases[] = {
    // The smallest: one brick, springs of 1 N/m at its node 1 alone (the
    // turns about it free); 1e-2 N/m the same.
    {"BrickOrder1AtOneCorner", Order2Kind::hexa20, 1, {1, 1, 1}, {0}, 1.0, 3, false},
    {"BrickOrder1AtOneCornerSofter", Order2Kind::hexa20, 1, {1, 1, 1}, {0}, 1e-2, 3, false},
    {"BrickOrder1AtOneCornerTurned", Order2Kind::hexa20, 1, {1, 1, 1}, {0}, 1.0, 3, true},
    {"TetrahedraAtThreeCorners", Order2Kind::tetra10, 2, {1, 1, 1}, {0, 1, 2}, 1e-8, 4, true},
    {"TetrahedraAtOneCorner", Order2Kind::tetra10, 2, {1, 1, 1}, {0}, 1e-4, 3, true},
    {"BricksAtThreeCorners", Order2Kind::hexa20, 2, {1, 1, 1}, {0, 1, 2}, 1e-6, 4, false},
    {"WedgesAtThreeCorners", Order2Kind::wedge15, 2, {1, 1, 1}, {0, 1, 2}, 1e-7, 4, true},
    {"WedgesAtOneCorner", Order2Kind::wedge15, 2, {1, 1, 1}, {0}, 1e-2, 3, false},
    {"WedgesOrder1AtThreeCorners", Order2Kind::wedge15, 1, {1, 1, 1}, {0, 1, 2}, 1e-8, 4, false},
    // Springs some 1e-11 of the first elastic frequency: modes of the
    // mounting that the search could not settle were stored as 0 Hz, or
    // 13 % off, with exit 0.
    {"BrickOrder1AtOneCornerBeyondReach", Order2Kind::hexa20, 1, {1, 1, 1}, {0}, 1e-14, 3, true},
    {"TetrahedraOrder1AtOneCornerBeyondReach", Order2Kind::tetra10, 1, {1, 1, 1}, {0}, 1e-14, 3, false},
    {"TetrahedraAtThreeCornersBeyondReach", Order2Kind::tetra10, 2, {1, 1, 1}, {0, 1, 2}, 1e-14, 4, true},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveMountedBeams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MountedBeamCase>& i) { return std::string(i.param.name); });

}  // namespace
