// End-to-end tests of freqsolve on second-order continuum models: 20-node
// bricks, 10-node tetrahedra, 15-node wedges and 8-node plane
// quadrilaterals, free or held at a few corner nodes in global or turned
// systems. Every stored frequency is checked against the dense solution of
// the same lumped model (freqsolve_order2_models.h: the massless midside
// rows condensed, LAPACK on the rest): the stored modes are the lowest ones,
// none skipped, each to the second-order tolerance. A table of named models,
// then a sweep of random ones that counts the wrong runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Order2Held;
using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using testsupport::TempDir;

// A stored frequency may lie this far (relative) from the exact one: the
// second-order search accepts a mode whose residual puts its eigenvalue
// within 2e-3 of the exact one, its frequency within 1e-3.
constexpr double kTolerance = 1e-3;

// What was wrong with one run, or "" when it was right.
std::string check_run(const Order2Model& m) {
    TempDir dir;
    ModelBuilder b(dir.path());
    freqtest::order2_write(m, b);
    if (!b.write()) return "could not write the database";
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    std::ostringstream why;
    if (run.exit_code != 0) {
        why << "exit " << run.exit_code << ": " << run.err;
        return why.str();
    }
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    std::vector<double> got;
    for (const auto& s : lcm.slots) got.push_back(s.frequency);
    const std::vector<double> want = freqtest::order2_frequencies(m);
    if (want.empty()) return "no dense solution";
    int rigid = 0;
    while (static_cast<std::size_t>(rigid) < want.size() && want[static_cast<std::size_t>(rigid)] == 0.0) ++rigid;
    const std::size_t wanted = std::min(want.size(), static_cast<std::size_t>(rigid + m.modes));
    bool wrong = got.size() != wanted;
    for (std::size_t k = 0; k < std::min(got.size(), wanted); ++k) {
        const double scale = want[k] > 0.0 ? want[k] : want.back();
        if (!(std::fabs(got[k] - want[k]) <= (want[k] > 0.0 ? kTolerance : 1e-6) * scale)) wrong = true;
    }
    if (!wrong) return "";
    why << "stored (Hz):";
    for (double f : got) why << " " << f;
    why << "\n  exact (Hz):";
    for (std::size_t k = 0; k < wanted; ++k) why << " " << want[k];
    return why.str();
}

// ---------------------------------------------------------------------------
// The table.

struct Order2Case {
    const char* name;
    Order2Model (*build)();
};

void PrintTo(const Order2Case& c, std::ostream* os) { *os << c.name; }

// Holds corner `node` in the directions `code` of a new system turned by the angles.
void hold_turned(Order2Model& m, int node, int code, double az, double ay, double ax) {
    m.systems.push_back(freqtest::order2_turned_axes(az, ay, ax));
    m.held.push_back({node, code, static_cast<int>(m.systems.size())});
}

// The brick block of the report: 2 x 2 x 1 bricks, 2.7045 x 1.2083 x
// 0.3220, nu 0, two corners each held in one direction of a turned system.
Order2Model brick_block_two_turned_holds() {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 2, 2, 1, 2.7045, 1.2083, 0.3220);
    const std::vector<int> c = freqtest::order2_corner_nodes(m);
    hold_turned(m, c.front(), 1, 0.7, 0.3, -0.4);
    hold_turned(m, c.back(), 10, -1.1, 0.5, 0.9);
    m.modes = 8;
    return m;
}

Order2Model brick_block_free() {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 2, 1, 1, 1.9, 0.7, 0.45);
    m.modes = 8;
    return m;
}

Order2Model brick_block_global_holds() {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 2, 2, 1, 2.2, 1.3, 0.4);
    m.poisson = 0.3;
    const std::vector<int> c = freqtest::order2_corner_nodes(m);
    m.held.push_back({c[0], 111, 0});
    m.held.push_back({c[2], 10, 0});
    m.held.push_back({c[c.size() - 1], 101, 0});
    m.modes = 10;
    return m;
}

// The same block of 8-node records run at element order 2: the program
// numbers the midside unknowns from the element edges.
Order2Model brick_block_edges_from_corners() {
    Order2Model m = brick_block_two_turned_holds();
    m.corner_records = true;
    return m;
}

Order2Model tetra_block_free() {
    Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 2, 1, 1, 1.2, 0.6, 0.5);
    m.poisson = 0.25;
    m.modes = 8;
    return m;
}

Order2Model tetra_block_turned_holds() {
    Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 2, 2, 1, 2.0, 1.1, 0.35);
    m.poisson = 0.2;
    const std::vector<int> c = freqtest::order2_corner_nodes(m);
    hold_turned(m, c[1], 11, 0.4, -0.2, 0.1);
    hold_turned(m, c[c.size() - 2], 100, 1.3, 0.6, -0.7);
    m.modes = 8;
    return m;
}

Order2Model wedge_block_free() {
    Order2Model m = freqtest::order2_block(Order2Kind::wedge15, 2, 1, 1, 1.5, 0.8, 0.3);
    m.poisson = 0.3;
    m.modes = 8;
    return m;
}

Order2Model wedge_block_global_and_turned_holds() {
    Order2Model m = freqtest::order2_block(Order2Kind::wedge15, 2, 2, 1, 2.4, 0.9, 0.6);
    m.poisson = 0.1;
    const std::vector<int> c = freqtest::order2_corner_nodes(m);
    m.held.push_back({c[0], 110, 0});
    hold_turned(m, c[c.size() - 1], 1, -0.5, 0.8, 0.3);
    m.modes = 8;
    return m;
}

Order2Model plane_quads_free() {
    Order2Model m = freqtest::order2_block(Order2Kind::quad8, 2, 2, 0, 2.0, 0.9, 0.0);
    m.poisson = 0.3;
    m.thickness = 0.05;
    m.modes = 8;
    return m;
}

Order2Model plane_quads_turned_holds() {
    Order2Model m = freqtest::order2_block(Order2Kind::quad8, 2, 1, 0, 2.5, 0.6, 0.0);
    m.poisson = 0.2;
    m.thickness = 0.02;
    const std::vector<int> c = freqtest::order2_corner_nodes(m);
    hold_turned(m, c[0], 1, 0.6, 0.0, 0.0);
    hold_turned(m, c[c.size() - 1], 10, -0.9, 0.0, 0.0);
    m.modes = 6;
    return m;
}

class FreqsolveOrder2 : public ::testing::TestWithParam<Order2Case> {};

TEST_P(FreqsolveOrder2, TheLowestModesOfTheCondensedProblem) {
    const Order2Model m = GetParam().build();
    const std::string wrong = check_run(m);
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveOrder2,
    ::testing::Values(Order2Case{"BrickBlockTwoTurnedHolds", brick_block_two_turned_holds},
                      Order2Case{"BrickBlockEdgesFromCorners", brick_block_edges_from_corners},
                      Order2Case{"BrickBlockFree", brick_block_free},
                      Order2Case{"BrickBlockGlobalHolds", brick_block_global_holds},
                      Order2Case{"TetraBlockFree", tetra_block_free},
                      Order2Case{"TetraBlockTurnedHolds", tetra_block_turned_holds},
                      Order2Case{"WedgeBlockFree", wedge_block_free},
                      Order2Case{"WedgeBlockGlobalAndTurnedHolds", wedge_block_global_and_turned_holds},
                      Order2Case{"PlaneQuadsFree", plane_quads_free},
                      Order2Case{"PlaneQuadsTurnedHolds", plane_quads_turned_holds}),
    [](const ::testing::TestParamInfo<Order2Case>& i) { return std::string(i.param.name); });

// The dense solution itself: a free brick has its six rigid-body modes at
// zero and 18 elastic ones above them, one for each corner unknown left.
TEST(FreqsolveOrder2Dense, AFreeBrickHasSixRigidModes) {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 1, 1, 1, 1.0, 1.0, 1.0);
    const std::vector<double> f = freqtest::order2_frequencies(m);
    ASSERT_EQ(f.size(), 24u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f[static_cast<std::size_t>(k)], 0.0) << k;
    EXPECT_GT(f[6], 0.0);
}

// ---------------------------------------------------------------------------
// The sweep: random models, the count of wrong runs.

constexpr int kSweepModels = 120;
constexpr unsigned kSweepSeed = 20240613u;

TEST(FreqsolveOrder2Sweep, NoRunOfRandomModelsIsWrong) {
    std::mt19937 rng(kSweepSeed);
    int wrong = 0;
    for (int k = 0; k < kSweepModels; ++k) {
        const Order2Model m = freqtest::order2_random(rng, k);
        const std::string why = check_run(m);
        if (why.empty()) continue;
        ++wrong;
        ADD_FAILURE() << m.name << "\n  " << why;
    }
    std::printf("second-order sweep: %d models, %d wrong runs\n", kSweepModels, wrong);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
