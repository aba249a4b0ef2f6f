// End-to-end tests of freqsolve on a steel block held in a turned system so
// that one rigid motion stays free (every node held along the system's
// second and third axes: the block can only slide along the first), with
// slender beams of a far softer material (E = 201.6, 220 long) joined at
// its corners, their far ends free or pinned. The beams' modes lie some
// 1e-8 or more below the block's in frequency; each run either gives them
// to 1e-4 of the dense solution of the same lumped model or ends with exit
// 1 and a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace {

using freqtest::Matrix;
using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using Vec3d = std::array<double, 3>;

constexpr int kBeamType = 4;
constexpr double kBeamYoung = 201.6, kBeamPoisson = 0.3, kBeamLength = 220.0;

Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A beam from a corner of the block along a global axis; its orientation
// node off that axis.
struct HeldBeam {
    Vec3d corner;
    int axis;  // 0, 1, 2: along +x, +y, +z
    bool pinned;  // far end held in its translations
};

struct Section {
    double area, i1, i2, torsion;
};

struct HeldCase {
    const char* name;
    int order;
    Section section;
    std::vector<HeldBeam> beams;
    double block_young = 2e11;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

// The block: 2 x 2 x 1 cells, 1 x 0.6 x 0.05, steel in SI units (nu 0).
Order2Model held_block() { return freqtest::order2_block(Order2Kind::hexa20, 2, 2, 1, 1.0, 0.6, 0.05); }

const std::array<Vec3d, 3> kSystem = freqtest::order2_turned_axes(0.4, -0.7, 1.1);

Vec3d offset_of(int axis) {
    Vec3d o{0.37, 0.21, 0.29};
    o[static_cast<std::size_t>(axis)] = 0.5;
    return o;
}

int node_at(const Order2Model& m, const Vec3d& p) {
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (std::abs(m.nodes[i][0] - p[0]) < 1e-6 && std::abs(m.nodes[i][1] - p[1]) < 1e-6 &&
            std::abs(m.nodes[i][2] - p[2]) < 1e-6)
            return static_cast<int>(i + 1);
    return 0;
}

freqtest::ModesRun run_held(const HeldCase& c, int modes) {
    Order2Model m = held_block();
    m.young = c.block_young;
    m.systems = {kSystem};
    for (std::size_t i = 0; i < m.nodes.size(); ++i) m.held.push_back({static_cast<int>(i + 1), 110, 1});
    return freqtest::run_modes([&](ModelBuilder& b) {
        freqtest::order2_write(m, b);
        b.frequency_options({.modes = modes, .element_order = c.order});
        b.group(2, kBeamType);
        b.real_constants(2, {c.section.area, c.section.i1, c.section.i2, 0.01, 0.01, 0, 0, c.section.torsion});
        b.material(2, {.young = kBeamYoung, .poisson = kBeamPoisson, .density = m.density});
        std::uint32_t node = static_cast<std::uint32_t>(m.nodes.size() + 1);
        std::uint32_t element = static_cast<std::uint32_t>(m.elements.size() + 1);
        for (const HeldBeam& beam : c.beams) {
            Vec3d far = beam.corner, o = beam.corner;
            far[static_cast<std::size_t>(beam.axis)] += kBeamLength;
            const Vec3d off = offset_of(beam.axis);
            for (std::size_t k = 0; k < 3; ++k) o[k] += off[k] * kBeamLength;
            b.node(node, far[0], far[1], far[2]);
            b.node(node + 1, o[0], o[1], o[2]);
            b.element(element++, 2, testsupport::kLineClass,
                      {node_at(m, beam.corner), static_cast<int>(node), static_cast<int>(node + 1)}, 2, 2);
            if (beam.pinned) b.support(node, 111);
            node += 2;
        }
    });
}

// The dense solution of the same lumped model. Against the beams the block
// is rigid: it slides along the system's first axis d by s and carries its
// lumped mass and half of each beam's; a joined end moves by s d and turns
// with the block (not at all). Unknowns: s, then per beam its far node's
// translations (mass half the beam's; none when pinned) and rotations
// (massless, condensed).
std::vector<double> dense_held(const HeldCase& c) {
    const Order2Model m = held_block();
    const Vec3d d = kSystem[0];
    const double L = kBeamLength;
    const double half = m.density * c.section.area * L / 2;
    std::size_t n = 1;
    std::vector<std::size_t> first;
    for (const HeldBeam& beam : c.beams) {
        first.push_back(n);
        n += beam.pinned ? 3 : 6;
    }
    Matrix K(n, std::vector<double>(n, 0.0)), M(n, std::vector<double>(n, 0.0));
    M[0][0] = m.density * 1.0 * 0.6 * 0.05 + half * static_cast<double>(c.beams.size());
    const double E = kBeamYoung, G = E / (2 * (1 + kBeamPoisson));
    double kl[12][12];
    freqtest::beam_local_stiffness(E, G, c.section.area, c.section.i1, c.section.i2, c.section.torsion, L, kl);
    for (std::size_t bi = 0; bi < c.beams.size(); ++bi) {
        const HeldBeam& beam = c.beams[bi];
        Vec3d x{0, 0, 0};
        x[static_cast<std::size_t>(beam.axis)] = 1.0;
        Vec3d z = cross(x, offset_of(beam.axis));
        const double zn = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& v : z) v /= zn;
        const std::array<Vec3d, 3> R = {x, cross(z, x), z};
        // Global end unknowns in the reduced ones: A (12 x n).
        std::vector<std::vector<double>> A(12, std::vector<double>(n, 0.0));
        for (std::size_t k = 0; k < 3; ++k) A[k][0] = d[k];
        const std::size_t f = first[bi];
        for (std::size_t k = 0; k < 3; ++k) {
            if (beam.pinned) {
                A[9 + k][f + k] = 1.0;
            } else {
                A[6 + k][f + k] = 1.0;
                A[9 + k][f + 3 + k] = 1.0;
                M[f + k][f + k] = half;
            }
        }
        // Local = diag(R, R, R, R) global.
        std::vector<std::vector<double>> TA(12, std::vector<double>(n, 0.0));
        for (std::size_t g = 0; g < 4; ++g)
            for (std::size_t r = 0; r < 3; ++r)
                for (std::size_t q = 0; q < n; ++q)
                    for (std::size_t k = 0; k < 3; ++k) TA[3 * g + r][q] += R[r][k] * A[3 * g + k][q];
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t q = 0; q < n; ++q) {
                double v = 0.0;
                for (std::size_t i = 0; i < 12; ++i)
                    for (std::size_t j = 0; j < 12; ++j) v += TA[i][a] * kl[i][j] * TA[j][q];
                K[a][q] += v;
            }
    }
    Matrix Kc, Mc;
    freqtest::condense_massless(K, M, Kc, Mc);
    return freqtest::frequencies(Kc, Mc);
}

class FreqsolveHeldSoftBeams : public ::testing::TestWithParam<HeldCase> {};

TEST_P(FreqsolveHeldSoftBeams, BeamModesRightOrRefused) {
    const HeldCase& c = GetParam();
    std::vector<double> want = dense_held(c);
    // With every far end free the slide of the whole stays free.
    const bool all_free = std::none_of(c.beams.begin(), c.beams.end(), [](const HeldBeam& b) { return b.pinned; });
    const int rigid = all_free ? 1 : 0;
    if (all_free) want[0] = 0.0;
    const freqtest::ModesRun r = run_held(c, static_cast<int>(want.size()) - rigid);
    if (r.exit_code == 1) {
        EXPECT_NE(r.err.find_first_not_of(" \n"), std::string::npos);
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.rigid, rigid);
    ASSERT_EQ(r.frequencies.size(), want.size()) << r.err;
    for (std::size_t k = 0; k < want.size(); ++k)
        if (want[k] == 0.0)
            EXPECT_EQ(r.frequencies[k], 0.0) << "mode " << k + 1;
        else
            EXPECT_NEAR(r.frequencies[k], want[k], 1e-4 * want[k]) << "mode " << k + 1;
}

// Beams of section A = 1e-2, I1 = 1e-5, I2 = J = 2e-5. On the steel block
// the beams' modes (pinned: 8.8e-5 Hz; free: from 4e-8 Hz) lie 1e-7 and
// less of the block's lowest (1.8 kHz) in frequency, beyond what double
// precision resolves: those runs are refused today. On a block of E = 2e6
// the pinned beams' mode is 1.5e-5 of the block's lowest and is solved.
const Section kSection{1e-2, 1e-5, 2e-5, 2e-5};
const HeldCase kCases[] = {
    {"SteelBlockPinnedBeams", 1, kSection, {{{1, 0, 0}, 0, true}, {{0, 0.6, 0}, 1, true}}},
    {"SteelBlockFreeBeams", 1, kSection,
     {{{1, 0, 0}, 0, false}, {{0, 0.6, 0}, 1, false}, {{1, 0.6, 0.05}, 2, false}, {{0, 0, 0.05}, 2, false}}},
    {"SofterBlockPinnedBeamsOrder2", 2, kSection, {{{1, 0, 0}, 0, true}, {{0, 0.6, 0}, 1, true}}, 2e6},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveHeldSoftBeams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

}  // namespace
