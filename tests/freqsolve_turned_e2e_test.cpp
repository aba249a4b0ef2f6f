// End-to-end tests of freqsolve on free models turned rigidly: a model's
// frequencies do not depend on how it lies in the global axes. Free models
// with a beam of their density a million to a billion times softer
// than the rest joined (a plate of 4-node shells; blocks of 20-node bricks
// and of 10-node tetrahedra, at first and second order; the beam with or
// without an orientation node), each run as built and turned twice (every
// node, the orientation node among them). Each run keeps the six rigid-body
// modes and the wanted elastic ones, the turned runs have the frequencies of
// the run as built, and a block's modes are those of the dense solution of
// the same lumped model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace {

using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using Vec3d = std::array<double, 3>;

constexpr int kShellType = 64, kBeamType = 4;

// A rigid turning: the angles about z, then y, then x (none: as built).
using Turn = std::array<double, 3>;
const Turn kAsBuilt = {0.0, 0.0, 0.0};
const Turn kTurns[] = {kAsBuilt, {0.3, -1.1, 2.0}, {-2.5, 0.7, -0.4}};

Vec3d turned(const Turn& t, const Vec3d& p) {
    const auto R = freqtest::order2_turned_axes(t[0], t[1], t[2]);
    Vec3d q{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) q[i] += R[j][i] * p[j];
    return q;
}

using TurnedRun = freqtest::ModesRun;
const auto& run_model = freqtest::run_modes;

// The beam: section A = 1e-4, I1 = 1e-9, I2 = 2e-9 with an orientation node
// (1e-9 without one, whose local axes then follow the global ones), J = 2e-9;
// Young's modulus `stiffness` times the body's, nu 0.3, the body's density.
struct SoftBeam {
    double reach = 0.3;  // length, along x as built
    double stiffness = 1e-6;
    bool orientation_node = false;
    double i2() const { return orientation_node ? 2e-9 : 1e-9; }
};
constexpr double kBeamArea = 1e-4, kBeamI1 = 1e-9, kBeamJ = 2e-9, kBeamPoisson = 0.3;

// The orientation node as built: off the beam's axis in y and z.
Vec3d orientation_point(const Vec3d& at, double reach) {
    return {at[0] + reach / 2, at[1] + 0.37 * reach, at[2] + 0.21 * reach};
}

// The beam from node `joined` (at `at`) to node `first_node`, with the
// orientation node `first_node` + 1 when it has one; all turned by `t`.
void write_beam(ModelBuilder& b, const Turn& t, const SoftBeam& beam, std::uint32_t first_node, std::uint32_t element,
                int joined, const Vec3d& at, double young, double density) {
    const Vec3d far = turned(t, {at[0] + beam.reach, at[1], at[2]});
    b.node(first_node, far[0], far[1], far[2]);
    std::vector<int> nodes = {joined, static_cast<int>(first_node)};
    if (beam.orientation_node) {
        const Vec3d o = turned(t, orientation_point(at, beam.reach));
        b.node(first_node + 1, o[0], o[1], o[2]);
        nodes.push_back(static_cast<int>(first_node) + 1);
    }
    b.group(2, kBeamType);
    b.real_constants(2, {kBeamArea, kBeamI1, beam.i2(), 0.01, 0.01, 0, 0, kBeamJ});  // A, I1, I2, d1, d2, -, -, J
    b.material(2, {.young = young * beam.stiffness, .poisson = kBeamPoisson, .density = density});
    b.element(element, 2, testsupport::kLineClass, nodes, 2, 2);
}

// A free square plate of 3 x 3 shell quadrilaterals, 2.5 (mm) across and
// 0.05 thick, steel in mm-t-s units, the beam joined at a corner, 1 mm long.
void write_shell_plate(ModelBuilder& b, const Turn& t, const SoftBeam& beam) {
    constexpr int n = 3;
    constexpr double side = 2.5, E = 2.1e5, rho = 7.85e-9;
    b.group(1, kShellType);
    b.material(1, {.young = E, .poisson = 0.3, .density = rho});
    b.real_constants(1, {0.05});
    auto id = [](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const Vec3d p = turned(t, {side * i / n, side * j / n, 0.0});
            b.node(static_cast<std::uint32_t>(id(i, j)), p[0], p[1], p[2]);
        }
    std::uint32_t e = 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            b.element(e++, 1, testsupport::kQuadrilateralClass, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)},
                      1, 1);
    b.real_constants(1, {0.05});
    write_beam(b, t, beam, 100, 100, id(n, 0), {side, 0, 0}, E, rho);
    b.frequency_options({.modes = 6, .element_order = 1});
}

// A free block of 2 x 2 x 1 cells, 1 x 0.6 x 0.05, steel-like in SI units
// (nu 0), the beam joined at its corner (1, 0, 0).
Order2Model soft_beam_block(Order2Kind kind) {
    Order2Model m = freqtest::order2_block(kind, 2, 2, 1, 1.0, 0.6, 0.05);
    m.modes = 6;
    m.rigid_modes = 6;
    return m;
}

int joined_corner(const Order2Model& m) {
    for (int node : freqtest::order2_corner_nodes(m)) {
        const auto& x = m.nodes[static_cast<std::size_t>(node - 1)];
        if (x[0] == 1.0 && x[1] == 0.0 && x[2] == 0.0) return node;
    }
    return 0;
}

void write_block(ModelBuilder& b, const Turn& t, Order2Kind kind, int order, const SoftBeam& beam) {
    const Order2Model m = soft_beam_block(kind);
    freqtest::order2_write(freqtest::order2_turned(m, t[0], t[1], t[2]), b);
    b.frequency_options({.modes = m.modes, .element_order = order});
    write_beam(b, t, beam, static_cast<std::uint32_t>(m.nodes.size() + 1),
               static_cast<std::uint32_t>(m.elements.size() + 1), joined_corner(m), {1.0, 0.0, 0.0}, m.young,
               m.density);
}

// The dense solution of a block with the beam, as built. Against the beam, a
// million times softer, the block is rigid: the beam's modes are those of
// the beam joined to a free rigid body that carries the block's lumped
// masses and half the beam's at the joined corner, the joint turning with
// the body (the rotation-continuity rows tie it to the block's rotation);
// unknowns: the body's translation and rotation about the origin and the
// beam's far node (its massless rotations condensed). Against the block,
// the beam is a mass of half its own at the corner: the block's modes are
// those of its own dense lumped model with that mass added (second order;
// the program's first-order block has no dense model here). Returns the
// beam's three modes and, at second order, the block's lowest three.
std::vector<double> dense_block_with_beam(Order2Kind kind, int order, const SoftBeam& beam) {
    const Order2Model m = soft_beam_block(kind);
    const int joined = joined_corner(m);
    const double half = m.density * kBeamArea * beam.reach / 2;
    freqtest::Order2Dense block = freqtest::order2_assemble(m);  // all nodes free: row 3 (node - 1) + axis
    for (std::size_t k = 0; k < 3; ++k) block.M[3 * static_cast<std::size_t>(joined - 1) + k][3 * static_cast<std::size_t>(joined - 1) + k] += half;

    // Rigid body q = (t, w): node i moves by t + w x p_i = t - [p_i]x w.
    using freqtest::Matrix;
    auto skew = [](const Vec3d& p) {
        return std::array<std::array<double, 3>, 3>{{{0, -p[2], p[1]}, {p[2], 0, -p[0]}, {-p[1], p[0], 0}}};
    };
    Matrix M(12, std::vector<double>(12, 0.0)), K(12, std::vector<double>(12, 0.0));
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const double mi = block.M[3 * i][3 * i];
        if (mi == 0.0) continue;
        const auto S = skew({m.nodes[i][0], m.nodes[i][1], m.nodes[i][2]});
        double B[3][6] = {};
        for (std::size_t r = 0; r < 3; ++r) {
            B[r][r] = 1.0;
            for (std::size_t c = 0; c < 3; ++c) B[r][3 + c] = -S[r][c];
        }
        for (std::size_t a = 0; a < 6; ++a)
            for (std::size_t c = 0; c < 6; ++c)
                for (std::size_t r = 0; r < 3; ++r) M[a][c] += mi * B[r][a] * B[r][c];
    }
    for (std::size_t k = 6; k < 9; ++k) M[k][k] = half;  // the far node; its rotations (9 to 11) massless

    // The beam's local stiffness (ends 0 and 1: u, v, w, tx, ty, tz).
    const double E = m.young * beam.stiffness, G = E / (2 * (1 + kBeamPoisson)), L = beam.reach;
    double kl[12][12];
    freqtest::beam_local_stiffness(E, G, kBeamArea, kBeamI1, beam.i2(), kBeamJ, L, kl);
    // Local axes (rows): x along the beam; y, z from the orientation node, or
    // the global y and z.
    const Vec3d x{1, 0, 0};
    Vec3d y{0, 1, 0}, z{0, 0, 1};
    if (beam.orientation_node) {
        const Vec3d o = orientation_point({0, 0, 0}, L);
        z = {x[1] * o[2] - x[2] * o[1], x[2] * o[0] - x[0] * o[2], x[0] * o[1] - x[1] * o[0]};
        const double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& c : z) c /= n;
        y = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    }
    const std::array<Vec3d, 3> R = {x, y, z};
    // Global end unknowns g = T l (each 3-group turned by R^T); the ends in
    // the reduced unknowns: end 0 = (t - [p_j]x w, w), end 1 = the far node.
    double A[12][12] = {};
    const auto Sj = skew({1.0, 0.0, 0.0});
    for (std::size_t r = 0; r < 3; ++r) {
        A[r][r] = 1.0;
        for (std::size_t c = 0; c < 3; ++c) A[r][3 + c] = -Sj[r][c];
        A[3 + r][3 + r] = 1.0;
        A[6 + r][6 + r] = 1.0;
        A[9 + r][9 + r] = 1.0;
    }
    // Local = Tr global, Tr = diag(R, R, R, R); K = A^T Tr^T kl Tr A.
    double TA[12][12] = {};
    for (std::size_t g = 0; g < 4; ++g)
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 12; ++c)
                for (std::size_t k = 0; k < 3; ++k) TA[3 * g + r][c] += R[r][k] * A[3 * g + k][c];
    for (std::size_t a = 0; a < 12; ++a)
        for (std::size_t c = 0; c < 12; ++c) {
            double v = 0.0;
            for (std::size_t i = 0; i < 12; ++i)
                for (std::size_t j = 0; j < 12; ++j) v += TA[i][a] * kl[i][j] * TA[j][c];
            K[a][c] = v;
        }
    Matrix Kc, Mc;
    freqtest::condense_massless(K, M, Kc, Mc);
    std::vector<double> f = freqtest::frequencies(Kc, Mc);  // six rigid-body modes, then the beam's three
    std::vector<double> want(f.begin() + 6, f.end());
    if (order == 2) {
        Matrix Kb, Mb;
        freqtest::condense_massless(block.K, block.M, Kb, Mb);
        const std::vector<double> fb = freqtest::frequencies(Kb, Mb);
        want.insert(want.end(), fb.begin() + 6, fb.begin() + 9);
    }
    std::sort(want.begin(), want.end());
    return want;
}

struct TurnedCase {
    const char* name;
    bool shell;  // the shell plate, else a block of `kind`
    Order2Kind kind;
    int order;
    SoftBeam beam;
    // The model may be refused: then every turning ends with exit 1 and a
    // message, none with modes.
    bool may_refuse = false;
};

void PrintTo(const TurnedCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveTurned : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(FreqsolveTurned, SameFrequenciesInEveryTurning) {
    const TurnedCase& c = GetParam();
    std::vector<TurnedRun> runs;
    for (const Turn& t : kTurns)
        runs.push_back(run_model([&](ModelBuilder& b) {
            if (c.shell)
                write_shell_plate(b, t, c.beam);
            else
                write_block(b, t, c.kind, c.order, c.beam);
        }));
    constexpr int kRigid = 6;
    const TurnedRun& built = runs[0];
    if (c.may_refuse && built.exit_code != 0) {
        for (std::size_t t = 0; t < runs.size(); ++t) {
            EXPECT_EQ(runs[t].exit_code, 1) << "turning " << t << "\n" << runs[t].err;
            EXPECT_NE(runs[t].err.find_first_not_of(" \n"), std::string::npos) << "turning " << t;
            // A refused run leaves no mode file that would read as its
            // answer (a run that could not go on keeps the modes it found).
            if (runs[t].err.find("Improper mesh") != std::string::npos) {
                for (const std::string& f : runs[t].files) EXPECT_EQ(f.find(".LCM"), std::string::npos) << f;
            }
        }
        return;
    }
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_EQ(built.rigid, kRigid);
    ASSERT_EQ(built.frequencies.size(), static_cast<std::size_t>(kRigid + 6));
    for (std::size_t k = 0; k < built.frequencies.size(); ++k)
        EXPECT_EQ(built.frequencies[k] == 0.0, k < static_cast<std::size_t>(kRigid)) << "mode " << k + 1;
    if (!c.shell) {
        const std::vector<double> want = dense_block_with_beam(c.kind, c.order, c.beam);
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(built.frequencies[kRigid + k], want[k], 1e-4 * want[k]) << "mode " << kRigid + k + 1;
    }
    for (std::size_t t = 1; t < runs.size(); ++t) {
        const TurnedRun& r = runs[t];
        ASSERT_EQ(r.exit_code, 0) << "turning " << t << "\n" << r.err;
        EXPECT_EQ(r.rigid, built.rigid) << "turning " << t;
        ASSERT_EQ(r.frequencies.size(), built.frequencies.size()) << "turning " << t;
        for (std::size_t k = 0; k < r.frequencies.size(); ++k)
            EXPECT_NEAR(r.frequencies[k], built.frequencies[k], 1e-4 * built.frequencies[k])
                << "turning " << t << " mode " << k + 1;
    }
}

// The beams 0.3 long (the beam's modes some 1e-9, at 1e-8 some 1e-11, of
// the block's lowest in the quotient). The tetrahedra with a beam without
// an orientation node ended short in one turning ("Only 7 of the 12") and
// gave a mixed pair of the beam's modes in another; the rest are guards.
const TurnedCase kCases[] = {
    {"ShellPlate", true, Order2Kind::hexa20, 1, {1.0, 1e-6, true}},
    {"BrickBlockOrder1", false, Order2Kind::hexa20, 1, {0.3, 1e-6, true}},
    {"BrickBlockOrder2", false, Order2Kind::hexa20, 2, {0.3, 1e-6, true}},
    {"TetraBlockOrder1", false, Order2Kind::tetra10, 1, {0.3, 1e-6, true}},
    {"TetraBlockOrder2", false, Order2Kind::tetra10, 2, {0.3, 1e-6, true}},
    {"TetraBlockOrder1NoOrientationNode", false, Order2Kind::tetra10, 1, {0.3, 1e-6, false}},
    {"TetraBlockOrder1NoOrientationNodeSofter", false, Order2Kind::tetra10, 1, {0.3, 1e-8, false}},
    {"TetraBlockOrder2NoOrientationNode", false, Order2Kind::tetra10, 2, {0.3, 1e-6, false}},
};

// Softer still: beams 3 long at 1e-6 (the beam's modes some 1e-11 of the
// block's lowest in the quotient) and beams 0.3 long at 1e-8. Each is
// either solved alike in every turning or refused in every one.
// The long beams ended with exit 0 and the beam's two lowest modes up to
// 0.5% off the dense solution, each turning off differently: the rounding
// of the assembled stiffness on the block's near-rigid share of these modes
// set their quotients. Their stiffness energy summed element by element,
// each element's rigid motion taken out, resolves them and tells them
// apart: they are refused in every turning.
// The long beams at 1e-8 and 1e-9 (eigenvalues some 1e-13 and 1e-14 of the
// block's): the tetrahedra at second order with the beam at 1e-8 stored the
// beam's two lowest modes (8.5e-5 and 1.2e-4 Hz) as 0 Hz beyond the six
// rigid-body modes with exit 0 as built, and were refused when turned: their
// quotients lay within the rounding of the assembled stiffness.
const TurnedCase kLongBeamCases[] = {
    {"LongBrickBlockOrder1", false, Order2Kind::hexa20, 1, {3.0, 1e-6, true}, true},
    {"LongBrickBlockOrder2", false, Order2Kind::hexa20, 2, {3.0, 1e-6, true}, true},
    {"LongTetraBlockOrder1", false, Order2Kind::tetra10, 1, {3.0, 1e-6, false}, true},
    {"LongTetraBlockOrder2", false, Order2Kind::tetra10, 2, {3.0, 1e-6, true}, true},
    {"LongSofterBrickBlockOrder1", false, Order2Kind::hexa20, 1, {3.0, 1e-8, true}, true},
    {"LongSofterBrickBlockOrder2", false, Order2Kind::hexa20, 2, {3.0, 1e-8, true}, true},
    {"LongSofterTetraBlockOrder2", false, Order2Kind::tetra10, 2, {3.0, 1e-8, true}, true},
    {"LongSoftestTetraBlockOrder2", false, Order2Kind::tetra10, 2, {3.0, 1e-9, true}, true},
};
const TurnedCase kSofterCases[] = {
    {"SofterBrickBlockOrder1", false, Order2Kind::hexa20, 1, {0.3, 1e-8, true}, true},
    {"SofterBrickBlockOrder2", false, Order2Kind::hexa20, 2, {0.3, 1e-8, true}, true},
    {"SofterTetraBlockOrder1", false, Order2Kind::tetra10, 1, {0.3, 1e-8, true}, true},
    {"SofterTetraBlockOrder2", false, Order2Kind::tetra10, 2, {0.3, 1e-8, false}, true},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveTurned, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TurnedCase>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(FreqsolveLong, FreqsolveTurned, ::testing::ValuesIn(kLongBeamCases),
                         [](const ::testing::TestParamInfo<TurnedCase>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(FreqsolveSofter, FreqsolveTurned, ::testing::ValuesIn(kSofterCases),
                         [](const ::testing::TestParamInfo<TurnedCase>& i) { return std::string(i.param.name); });

}  // namespace
