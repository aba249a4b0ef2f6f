// End-to-end tests of statsolve on sound models whose soft motions lie near
// the rounding of their stiffness: a block whose rigid turns only very soft
// springs hold, and plates of bricks far thinner than wide. The block's
// displacements are the turn that the springs' balance of the loads'
// moments gives (the block's own strain is some 1e-12 of it), to 1e-5 of
// the motion, or the run is refused as a model beyond the precision the run
// can resolve; never solved wrong with exit 0, and never named a mechanism.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "memory_limited_runs.h"
#include "solver/frame/diaglog.h"
#include "testsupport/position_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::PositionModel;
using testsupport::TempDir;
using testsupport::Vec3d;

const char kBeyondPrecision[] =
    "Improper mesh, properties, or boundary conditions: the model lies beyond the precision the run can resolve";

// The model written to `dir` and statsolve's run of it.
testsupport::RunResult written_and_solved(const PositionModel& m, const TempDir& dir) {
    EXPECT_TRUE(m.write());
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
}

enum class Solid { kBrick8, kBrick20, kTetra10 };

struct SpringBlockCase {
    const char* name;
    Solid solid;
    double spring_share;  // each spring's stiffness over the material's Young modulus
    bool resolved;        // solved to 1e-5, or else refused as beyond the precision
};

void PrintTo(const SpringBlockCase& c, std::ostream* os) { *os << c.name; }

Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A force at a node.
struct NodeForce {
    Vec3d at, force;
};
// A spring to ground at a node along one global axis.
struct AxisSpring {
    Vec3d at;
    int axis;
};

// The block [0,2] x [0,1] x [0,1] (E 2e5, nu 0.3) of two bricks or twelve
// tetrahedra, held at the corner (0,0,0) in every translation: its three
// rigid turns about that corner are held only by four springs to ground.
const std::vector<AxisSpring> kSprings = {{{2, 1, 1}, 1}, {{2, 1, 1}, 2}, {{2, 0, 0}, 1}, {{0, 1, 1}, 0}};
const std::vector<NodeForce> kForces = {{{2, 1, 1}, {100, -200, 300}}, {{1, 1, 0}, {0, 50, -80}}};
constexpr double kYoung = 2e5;

// `cells` cells along each unit of length: a block of 2 cells^3 cubes.
void write_spring_block(PositionModel& m, const SpringBlockCase& c, int cells = 1) {
    m.b.group(1, c.solid == Solid::kTetra10 ? 92 : 45);
    m.b.material(1, {.young = kYoung, .poisson = 0.3});
    const std::vector<std::array<int, 2>> tet_edges = {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {2, 4}, {3, 4}};
    for (int cube = 0; cube < 2 * cells * cells * cells; ++cube) {
        const double h = 1.0 / cells;
        const double x0 = h * (cube % (2 * cells)), x1 = x0 + h;
        const double y0 = h * (cube / (2 * cells) % cells), y1 = y0 + h;
        const double z0 = h * (cube / (2 * cells * cells)), z1 = z0 + h;
        const Vec3d c8[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                             {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
        if (c.solid != Solid::kTetra10) {
            m.element(1, testsupport::kHexahedronClass, {c8[0], c8[1], c8[2], c8[3], c8[4], c8[5], c8[6], c8[7]},
                      c.solid == Solid::kBrick20 ? testsupport::kHexaMidsideCorners
                                                 : std::vector<std::array<int, 2>>{});
            continue;
        }
        // Six tetrahedra about the diagonal from corner 0 to corner 6, each
        // ordered to a positive volume.
        const int paths[6][2] = {{1, 2}, {1, 5}, {3, 2}, {3, 7}, {4, 5}, {4, 7}};
        for (const auto& p : paths) {
            std::vector<Vec3d> t = {c8[0], c8[p[0]], c8[p[1]], c8[6]};
            Vec3d d[3];
            for (int k = 0; k < 3; ++k)
                for (int q = 0; q < 3; ++q) d[k][q] = t[k + 1][q] - t[0][q];
            const Vec3d n = cross(d[0], d[1]);
            if (n[0] * d[2][0] + n[1] * d[2][1] + n[2] * d[2][2] < 0) std::swap(t[1], t[2]);
            m.element(1, testsupport::kTetrahedronClass, t, tet_edges);
        }
    }
    const double k = c.spring_share * kYoung;
    for (int axis = 0; axis < 3; ++axis) m.b.group(2 + axis, 18, 1 + axis);
    int element = static_cast<int>(m.elements), set = 1;
    for (const AxisSpring& s : kSprings) {
        m.b.real_constants(set, {k, 0});
        m.b.element(static_cast<std::uint32_t>(++element), 2 + s.axis, testsupport::kPointClass, {m.node(s.at)}, 1,
                    set);
        ++set;
    }
    m.b.support(m.node({0, 0, 0}), 111);
    for (const NodeForce& f : kForces) m.b.force(m.node(f.at), f.force);
}

// The turn w about the held corner at which the springs' moments balance
// the loads': sum_s a_s a_s^T w = sum_f x_f x F_f / k, a_s = x_s x e_s.
Vec3d balancing_turn(double k) {
    double A[3][3] = {}, M[3] = {};
    for (const AxisSpring& s : kSprings) {
        Vec3d e{0, 0, 0};
        e[static_cast<std::size_t>(s.axis)] = 1;
        const Vec3d a = cross(s.at, e);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) A[i][j] += a[i] * a[j];
    }
    for (const NodeForce& f : kForces) {
        const Vec3d mf = cross(f.at, f.force);
        for (int i = 0; i < 3; ++i) M[i] += mf[i] / k;
    }
    auto det = [](const double (&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    Vec3d w{};
    for (int c = 0; c < 3; ++c) {
        double B[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) B[i][j] = j == c ? M[i] : A[i][j];
        w[static_cast<std::size_t>(c)] = det(B) / det(A);
    }
    return w;
}

class SoftSpringBlock : public ::testing::TestWithParam<SpringBlockCase> {};

// Springs of 1e-9 of the material's stiffness: the turn to 1e-5 of the
// motion. Of 1e-11 and 1e-12: the stiffness as assembled holds the turns'
// energy to some 1e3 to 1e4 roundings, the solution along them is off by
// 2e-5 to 2e-4 (the build before solved them so, exit 0): refused as
// beyond the precision. Of 1e-13 and 1e-14: the springs' energy lies within
// the rounding of the block's stiffness on its turn, where a mechanism's
// motion lies too, but only the springs hold it: refused as beyond the
// precision as well (before, as a mechanism).
// The run's outcome against the case: the balancing turn to 1e-5 of the
// motion, or refused as beyond the precision.
void expect_turn_or_beyond_precision(const SpringBlockCase& c, const PositionModel& m, const TempDir& dir,
                                     const testsupport::RunResult& run) {
    if (!c.resolved) {
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(kBeyondPrecision), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Vec3d w = balancing_turn(c.spring_share * kYoung);
    const auto nodes = testsupport::read_lcd_case(dir.path() + "/m.LCD", 1);
    double error = 0.0, largest = 0.0;
    for (const auto& [number, x] : m.coords) {
        const auto it = nodes.find(number);
        ASSERT_NE(it, nodes.end()) << "node " << number;
        const Vec3d turn = cross(w, x);
        for (std::size_t q = 0; q < 3; ++q) {
            error = std::max(error, std::fabs(it->second.displacement[q] - turn[q]));
            largest = std::max(largest, std::fabs(turn[q]));
        }
    }
    EXPECT_LE(error, 1e-5 * largest) << "largest displacement " << largest;
}

TEST_P(SoftSpringBlock, IsTheBalancingTurnOrRefusedAsBeyondThePrecision) {
    const SpringBlockCase& c = GetParam();
    TempDir dir;
    PositionModel m(dir.path());
    write_spring_block(m, c);
    expect_turn_or_beyond_precision(c, m, dir, written_and_solved(m, dir));
}

INSTANTIATE_TEST_SUITE_P(Solids, SoftSpringBlock,
                         ::testing::Values(SpringBlockCase{"Brick8At1e9", Solid::kBrick8, 1e-9, true},
                                           SpringBlockCase{"Brick20At1e9", Solid::kBrick20, 1e-9, true},
                                           SpringBlockCase{"Tetra10At1e9", Solid::kTetra10, 1e-9, true},
                                           SpringBlockCase{"Brick8At1e12", Solid::kBrick8, 1e-12, false},
                                           SpringBlockCase{"Brick20At1e11", Solid::kBrick20, 1e-11, false},
                                           SpringBlockCase{"Brick20At1e12", Solid::kBrick20, 1e-12, false},
                                           SpringBlockCase{"Tetra10At1e12", Solid::kTetra10, 1e-12, false},
                                           SpringBlockCase{"Tetra10At1e13", Solid::kTetra10, 1e-13, false},
                                           SpringBlockCase{"Brick8At1e14", Solid::kBrick8, 1e-14, false},
                                           SpringBlockCase{"Brick20At1e14", Solid::kBrick20, 1e-14, false},
                                           SpringBlockCase{"Tetra10At1e14", Solid::kTetra10, 1e-14, false}),
                         [](const ::testing::TestParamInfo<SpringBlockCase>& i) { return std::string(i.param.name); });

class SoftSpringBlockOnTheLoops : public ::testing::TestWithParam<SpringBlockCase> {};

// The block of 432 20-node bricks under a data limit that leaves room for
// the second-order loops but not for the whole factor (placed by what a run
// with plenty of room says it needs): the corner factor's motion of the
// block's turn is summed element by element as the whole factor's is, and
// the run is the turn or refused as beyond the precision, never refused as
// a mechanism (what the loops' run said before with springs of 1e-12).
TEST_P(SoftSpringBlockOnTheLoops, IsTheBalancingTurnOrRefusedAsBeyondThePrecision) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address-space or data limit room to run";
#endif
    const SpringBlockCase& c = GetParam();
    TempDir dir;
    PositionModel m(dir.path());
    write_spring_block(m, c, 6);
    ASSERT_TRUE(m.write());
    std::uint64_t at = 1024 * limited::kMiB;
    limited::Run run = limited::run_limited("statsolve", dir, limited::LimitKind::kData, at);
    const long long whole = run.factor_needs;
    const long long loops = limited::log_figure(run.log, "Memory required = ", " KB for direct");
    ASSERT_GT(run.available, 0) << run.log;
    ASSERT_GT(loops, 0) << run.log;
    ASSERT_GT(whole, loops) << run.log;
    // Halfway from the whole factor's need down to the loops'.
    run = limited::run_leaving("statsolve", dir, limited::LimitKind::kData, run, at, whole - (whole - loops) / 2, whole,
                               3);
    ASSERT_TRUE(run.said("Second-order system is solved iteratively")) << run.log;
    EXPECT_FALSE(run.said("moves without energy")) << run.log;
    expect_turn_or_beyond_precision(c, m, dir, run.result);
}

INSTANTIATE_TEST_SUITE_P(Bricks, SoftSpringBlockOnTheLoops,
                         ::testing::Values(SpringBlockCase{"At1e9", Solid::kBrick20, 1e-9, true},
                                           SpringBlockCase{"At1e12", Solid::kBrick20, 1e-12, false}),
                         [](const ::testing::TestParamInfo<SpringBlockCase>& i) { return std::string(i.param.name); });

// A plate L x L/2 x 1 of nx x ny 8-node bricks (or 20-node, `order` 2), one
// through the thickness, clamped along x = 0, a unit load across it at each
// corner of its free end; the half beyond x = L/2 is `soft` times as stiff.
// Sound (clamped along an edge, no motion is free of energy), yet the
// bending of such a plate, or its soft half's, lies below what the rounding
// of the stiffness as assembled resolves on the plate's scale: the run is
// refused as beyond the precision, its log naming no node as one that moves
// without energy (the message of a mechanism it gave before).
struct ThinPlateCase {
    const char* name;
    int nx, ny;
    double slenderness;  // L over the thickness
    int order;
    double soft;
};

void PrintTo(const ThinPlateCase& c, std::ostream* os) { *os << c.name; }

void write_thin_plate(PositionModel& m, const ThinPlateCase& c) {
    const double t = 1.0, L = c.slenderness * t, W = L / 2;
    m.b.group(1, 45);
    m.b.material(1, {.young = kYoung, .poisson = 0.3});
    m.b.material(2, {.young = kYoung * c.soft, .poisson = 0.3});
    for (int i = 0; i < c.nx; ++i)
        for (int j = 0; j < c.ny; ++j) {
            const double x0 = L * i / c.nx, x1 = L * (i + 1) / c.nx, y0 = W * j / c.ny, y1 = W * (j + 1) / c.ny;
            m.element(1, testsupport::kHexahedronClass,
                      {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, t}, {x1, y0, t}, {x1, y1, t},
                       {x0, y1, t}},
                      c.order == 2 ? testsupport::kHexaMidsideCorners : std::vector<std::array<int, 2>>{},
                      2 * i >= c.nx && c.soft != 1.0 ? 2 : 1);
        }
    for (const auto& [number, x] : m.coords)
        if (x[0] == 0.0) m.b.support(static_cast<std::uint32_t>(number), 111);
    m.b.force(m.node({L, 0, t}), {0, 0, -1});
    m.b.force(m.node({L, W, t}), {0, 0, -1});
    m.b.option_bits(8);
}

class ThinPlateBeyondPrecision : public ::testing::TestWithParam<ThinPlateCase> {};

TEST_P(ThinPlateBeyondPrecision, IsRefusedAsBeyondThePrecisionNotAsAMechanism) {
    const ThinPlateCase& c = GetParam();
    TempDir dir;
    PositionModel m(dir.path());
    write_thin_plate(m, c);
    const testsupport::RunResult run = written_and_solved(m, dir);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(kBeyondPrecision), std::string::npos) << run.err;
    std::string log;
    ASSERT_TRUE(frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                       reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), log));
    EXPECT_EQ(log.find("moves without energy"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Bricks, ThinPlateBeyondPrecision,
                         ::testing::Values(ThinPlateCase{"HalfAMillionthAsStiff", 20, 10, 2039.0, 1, 1e-6},
                                           ThinPlateCase{"HalfAMillionthAsStiffOrder2", 20, 10, 2039.0, 2, 1e-6},
                                           ThinPlateCase{"HundredThousandTimesThinner", 60, 30, 1e5, 1, 1.0}),
                         [](const ::testing::TestParamInfo<ThinPlateCase>& i) { return std::string(i.param.name); });

}  // namespace
