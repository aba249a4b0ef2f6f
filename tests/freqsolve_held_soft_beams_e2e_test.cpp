// End-to-end tests of freqsolve on a steel block held in turned systems so
// that one rigid motion stays free, with slender beams of a far softer
// material (E = 201.6, 220 long) joined at its corners, their far ends free
// or pinned: every node held along a cartesian system's second and third
// axes (the block can only slide along the first); the nodes of one line
// held in all translations, every node held radially and axially in a
// cylindrical system, or the corner nodes held so each in a cartesian system
// of its own whose axes are a mirror image (the block can only turn about
// that line or axis). The beams' modes lie some 1e-8 or more below the
// block's in frequency; a run on the softer block gives them to 1e-4 of the
// dense solution of the same lumped model, one on the steel block, where
// they lie beyond what double precision resolves, is refused with exit 1.
// The block alone on mirrored systems is solved, to 1e-4 of its dense
// solution.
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

// How the block is held, and so the one rigid motion it keeps.
enum class Hold {
    slide,     // every node held along the second and third axes of kSystem
    edge,      // the nodes of the edge y = z = 0 held in all translations (of kSystem)
    diagonal,  // the nodes of the diagonal of the face z = 0 held so
    cylinder,  // every node held radially and axially in the cylindrical system kCylinder
    mirrored,  // the corner nodes held radially and axially about kCylinder's axis,
               // each in a left-handed cartesian system of its own
};

struct HeldCase {
    const char* name;
    int order;
    Section section;
    std::vector<HeldBeam> beams;  // none: the block alone, which must be solved
    double block_young = 2e11;
    Hold hold = Hold::slide;
    // The beams' modes lie beyond what double precision resolves against
    // the block's: the run is refused, never solved.
    bool refused = false;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

// The block: 2 x 2 x 1 cells, 1 x 0.6 x 0.05, steel in SI units (nu 0).
Order2Model held_block() { return freqtest::order2_block(Order2Kind::hexa20, 2, 2, 1, 1.0, 0.6, 0.05); }

const std::array<Vec3d, 3> kSystem = freqtest::order2_turned_axes(0.4, -0.7, 1.1);
// A cylindrical system (system 2) whose axis, its third, is turned and
// passes beside the block.
const std::array<Vec3d, 3> kCylinder = freqtest::order2_turned_axes(-0.3, 0.5, 0.8);
const Vec3d kCylinderOrigin{0.2, -0.45, 0.3};
// The diagonal of the face z = 0 through the nodes as the database holds them.
const double kDiagonalSlope = static_cast<float>(0.6);

// The block's free rigid motion by one amount q: each point x moves by
// q (d + w x (x - p)) and turns by q w.
struct FreeMotion {
    Vec3d d, w, p;
    Vec3d at(const Vec3d& x) const {
        const Vec3d t = cross(w, {x[0] - p[0], x[1] - p[1], x[2] - p[2]});
        return {d[0] + t[0], d[1] + t[1], d[2] + t[2]};
    }
};

FreeMotion free_motion(Hold hold) {
    switch (hold) {
    case Hold::slide: return {kSystem[0], {0, 0, 0}, {0, 0, 0}};
    case Hold::edge: return {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    case Hold::diagonal: {
        const double len = std::sqrt(1 + kDiagonalSlope * kDiagonalSlope);
        return {{0, 0, 0}, {1 / len, kDiagonalSlope / len, 0}, {0, 0, 0}};
    }
    case Hold::cylinder:
    case Hold::mirrored: return {{0, 0, 0}, kCylinder[2], kCylinderOrigin};
    }
    return {};
}

// The unit vector from kCylinder's axis to the point x, normal to the axis.
Vec3d radial_at(const Vec3d& x) {
    const Vec3d& a = kCylinder[2];
    Vec3d r{x[0] - kCylinderOrigin[0], x[1] - kCylinderOrigin[1], x[2] - kCylinderOrigin[2]};
    const double along = r[0] * a[0] + r[1] * a[1] + r[2] * a[2];
    for (std::size_t k = 0; k < 3; ++k) r[k] -= along * a[k];
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (double& v : r) v /= len;
    return r;
}

// The holds of a layout on the block's nodes; systems 1 and 2 are kSystem
// and kCylinder, the mirrored systems follow.
void hold_block(Order2Model& m, Hold hold) {
    m.systems = {kSystem, kCylinder};
    const std::vector<int> corners = freqtest::order2_corner_nodes(m);
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const int node = static_cast<int>(i + 1);
        const Vec3d x = {m.nodes[i][0], m.nodes[i][1], m.nodes[i][2]};
        switch (hold) {
        case Hold::slide: m.held.push_back({node, 110, 1}); break;
        case Hold::edge:
            if (x[1] == 0.0 && x[2] == 0.0) m.held.push_back({node, 111, 1});
            break;
        case Hold::diagonal:
            if (x[2] == 0.0 && std::abs(x[1] - x[0] * kDiagonalSlope) < 1e-6) m.held.push_back({node, 111, 1});
            break;
        case Hold::cylinder: m.held.push_back({node, 101, 2}); break;
        case Hold::mirrored: {
            if (std::find(corners.begin(), corners.end(), node) == corners.end()) break;
            // Axes a x r, r, a (r radial, a the axis): a mirror image of the
            // cylindrical system's tangent, radius and axis.
            const Vec3d& a = kCylinder[2];
            const Vec3d r = radial_at(x);
            m.systems.push_back({cross(a, r), r, a});
            m.held.push_back({node, 110, static_cast<int>(m.systems.size())});
            break;
        }
        }
    }
}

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

// The holds in kCylinder as holds in cartesian systems of each node with
// the same axes there (radial, tangential, axial), for the dense model.
void cylinder_as_cartesian(Order2Model& m) {
    for (freqtest::Order2Held& h : m.held) {
        if (h.csys != 2) continue;
        const auto& p = m.nodes[static_cast<std::size_t>(h.node - 1)];
        const Vec3d r = radial_at({p[0], p[1], p[2]});
        m.systems.push_back({r, cross(kCylinder[2], r), kCylinder[2]});
        h.csys = static_cast<int>(m.systems.size());
    }
}

Order2Model held_model(const HeldCase& c) {
    Order2Model m = held_block();
    m.young = c.block_young;
    m.order = c.order;
    hold_block(m, c.hold);
    return m;
}

freqtest::ModesRun run_held(const HeldCase& c, int modes) {
    const Order2Model m = held_model(c);
    return freqtest::run_modes([&](ModelBuilder& b) {
        freqtest::order2_write(m, b);
        b.csys(2, 3, kCylinder, kCylinderOrigin);
        b.frequency_options({.modes = modes, .element_order = c.order});
        if (c.beams.empty()) return;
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
// is rigid: it moves by its free motion q and carries its lumped mass (an
// eighth of each brick's at each of its corners) and half of each beam's; a
// joined end moves and turns with the block. Unknowns: q, then per beam its
// far node's translations (mass half the beam's; none when pinned) and
// rotations (massless, condensed).
std::vector<double> dense_held(const HeldCase& c) {
    const Order2Model m = held_block();
    const FreeMotion motion = free_motion(c.hold);
    const double L = kBeamLength;
    const double half = m.density * c.section.area * L / 2;
    std::size_t n = 1;
    std::vector<std::size_t> first;
    for (const HeldBeam& beam : c.beams) {
        first.push_back(n);
        n += beam.pinned ? 3 : 6;
    }
    Matrix K(n, std::vector<double>(n, 0.0)), M(n, std::vector<double>(n, 0.0));
    auto squared = [](const Vec3d& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
    const double corner_mass = m.density * 1.0 * 0.6 * 0.05 / static_cast<double>(m.elements.size()) / 8;
    for (const std::vector<int>& el : m.elements)
        for (std::size_t k = 0; k < 8; ++k) {
            const auto& x = m.nodes[static_cast<std::size_t>(el[k] - 1)];
            M[0][0] += corner_mass * squared(motion.at({x[0], x[1], x[2]}));
        }
    for (const HeldBeam& beam : c.beams) M[0][0] += half * squared(motion.at(beam.corner));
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
        const Vec3d t = motion.at(beam.corner);
        for (std::size_t k = 0; k < 3; ++k) {
            A[k][0] = t[k];
            A[3 + k][0] = motion.w[k];
        }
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
    // The block alone: its lowest modes and the one rigid motion; with
    // beams, every mode of the beams. With every far end free the block's
    // free motion stays free.
    std::vector<double> want;
    int rigid = 1;
    if (c.beams.empty()) {
        Order2Model m = held_model(c);
        cylinder_as_cartesian(m);
        m.rigid_modes = 1;
        want = freqtest::order2_frequencies(m);
        want.resize(7);
    } else {
        want = dense_held(c);
        const bool all_free =
            std::none_of(c.beams.begin(), c.beams.end(), [](const HeldBeam& b) { return b.pinned; });
        rigid = all_free ? 1 : 0;
        if (all_free) want[0] = 0.0;
    }
    const freqtest::ModesRun r = run_held(c, static_cast<int>(want.size()) - rigid);
    if (c.refused) {
        // Refused as an improper model, or for the modes the search could
        // not reach.
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(r.err.find("Improper mesh, properties, or boundary conditions") != std::string::npos ||
                    r.err.find("requested modes were found") != std::string::npos)
            << r.err;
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
// less of the block's lowest (1.8 kHz) in frequency, beyond what the
// assembled stiffness resolves: the pinned beams' are refined on products
// summed element by element (each beam's on its own deformation) and
// solved; the free beams', on a block that moves freely, are refused. On
// a block of E = 2e6 the beams' modes lie 1e-5 and more of the block's and
// are solved; against them the block is rigid to some 2e-5 of their
// frequencies.
const Section kSection{1e-2, 1e-5, 2e-5, 2e-5};
const std::vector<HeldBeam> kTwoFreeBeams = {{{1, 0.6, 0.05}, 1, false}, {{0, 0.6, 0.05}, 2, false}};
const std::vector<HeldBeam> kFourFreeBeams = {
    {{1, 0, 0}, 0, false}, {{0, 0.6, 0}, 1, false}, {{1, 0.6, 0.05}, 2, false}, {{0, 0, 0.05}, 2, false}};
const HeldCase kCases[] = {
    {"SteelBlockPinnedBeams", 1, kSection, {{{1, 0, 0}, 0, true}, {{0, 0.6, 0}, 1, true}}, 2e11, Hold::slide},
    {"SteelBlockFreeBeams", 1, kSection, kFourFreeBeams, 2e11, Hold::slide, true},
    {"SofterBlockPinnedBeamsOrder2", 2, kSection, {{{1, 0, 0}, 0, true}, {{0, 0.6, 0}, 1, true}}, 2e6},
    // The block turns about an edge, a diagonal of a face or a turned axis
    // beside it.
    {"SteelBlockTurnsOnEdgeFreeBeams", 1, kSection, kFourFreeBeams, 2e11, Hold::edge, true},
    {"SofterBlockTurnsOnDiagonalFreeBeams", 1, kSection, kTwoFreeBeams, 2e6, Hold::diagonal},
    {"SofterBlockTurnsAboutTurnedAxisOrder2", 2, kSection, kFourFreeBeams, 2e6, Hold::cylinder},
    {"SofterBlockOnMirroredSystemsFreeBeams", 1, kSection, kTwoFreeBeams, 2e6, Hold::mirrored},
    // Held in mirrored systems, the block's free turn was taken the wrong
    // way round: the stored rigid-body mode strained the block and its
    // lowest mode came out at 790 Hz for 1813 Hz.
    {"SteelBlockAloneOnMirroredSystems", 1, kSection, {}, 2e11, Hold::mirrored},
    {"SteelBlockAloneOnMirroredSystemsOrder2", 2, kSection, {}, 2e11, Hold::mirrored},
    // Every node of a second-order block, its midside nodes too, held
    // radially and axially in the cylindrical system: a midside node kept
    // only the held directions that lined up with its edge ends' within
    // about 10 degrees, and those as the edge's own amplitude, so that the
    // run solved a block held less than the one built: 1417.7 Hz for
    // 1665.8 Hz, exit 0.
    {"SteelBlockAloneInCylindricalSystemOrder2", 2, kSection, {}, 2e11, Hold::cylinder},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveHeldSoftBeams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });

}  // namespace
