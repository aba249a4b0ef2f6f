// End-to-end tests of freqsolve on second-order continuum models: 20-node
// bricks, 10-node tetrahedra, 15-node wedges and 8-node plane
// quadrilaterals, free or held at a few corner nodes in global or turned
// systems. Every stored frequency is checked against the dense solution of
// the same lumped model (freqsolve_order2_models.h: the massless midside
// rows condensed, LAPACK on the rest): the stored modes are the lowest ones,
// none skipped, each to the second-order tolerance. A table of named models,
// then two sweeps of random ones (blocks; thin plates and slender bars)
// that count the wrong runs; every second free model of a sweep is run
// again turned rigidly and must give the same frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "memory_limited_runs.h"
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

// How a run may end: with every wanted mode (exit 0), or also with exit 1
// when it says on stderr that it found fewer or refuses the model, keeping
// right modes.
enum class Ending { kComplete, kCompleteOrSaidShort };

// The lines a run that ends short or refuses its model says on stderr.
bool says_short_or_refused(const std::string& err) {
    return err.find("requested modes were found") != std::string::npos ||
           err.find("Improper mesh, properties, or boundary conditions") != std::string::npos;
}

// One run of freqsolve on model `m`: its ending and the stored frequencies.
struct StoredRun {
    testsupport::RunResult run;
    std::vector<double> frequencies;
};

// The model with its elements in the reverse order: the same model, its
// sums made in another order.
Order2Model reversed_elements(const Order2Model& m) {
    Order2Model reversed = m;
    std::reverse(reversed.elements.begin(), reversed.elements.end());
    if (!reversed.element_stiffness.empty())
        std::reverse(reversed.element_stiffness.begin(), reversed.element_stiffness.end());
    return reversed;
}

// The stored frequencies of a run of the model in `dir`.
StoredRun stored_run(const testsupport::RunResult& run, const TempDir& dir) {
    StoredRun r;
    r.run = run;
    if (run.exit_code == 0 || run.exit_code == 1)
        for (const auto& s : testsupport::read_lcm(dir.file("m.LCM")).slots) r.frequencies.push_back(s.frequency);
    return r;
}

// Model `m` written as problem "m" into `dir` and run there (exit -1 when
// the database could not be written).
testsupport::RunResult run_in(const TempDir& dir, const Order2Model& m) {
    ModelBuilder b(dir.path());
    freqtest::order2_write(m, b);
    if (!b.write()) {
        testsupport::RunResult r;
        r.exit_code = -1;
        r.err = "could not write the database";
        return r;
    }
    return testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
}

StoredRun run_model(const Order2Model& m) {
    TempDir dir;
    return stored_run(run_in(dir, m), dir);
}

// What was wrong with the run `stored` of model `m`, or "" when it was right.
std::string judge_run(const Order2Model& m, const StoredRun& stored, Ending ending = Ending::kComplete,
                      double tolerance = kTolerance) {
    const testsupport::RunResult& run = stored.run;
    std::ostringstream why;
    const bool said_short = run.exit_code == 1 && ending == Ending::kCompleteOrSaidShort && says_short_or_refused(run.err);
    if (run.exit_code != 0 && !said_short) {
        why << "exit " << run.exit_code << ": " << run.err;
        return why.str();
    }
    const std::vector<double>& got = stored.frequencies;
    const std::vector<double> want = freqtest::order2_frequencies(m);
    if (want.empty()) return "no dense solution";
    int rigid = 0;
    while (static_cast<std::size_t>(rigid) < want.size() && want[static_cast<std::size_t>(rigid)] == 0.0) ++rigid;
    const std::size_t wanted = std::min(want.size(), static_cast<std::size_t>(rigid + m.modes));
    // A run that said it ended short keeps the lowest modes it found.
    const bool count_wrong = said_short ? got.size() > wanted : got.size() != wanted;
    // The frequencies outside `tolerance` of `exact`, or outside four times
    // the move of the stored ones in `again` (the program's run of the same
    // model with its sums in another order) where it is given.
    auto off = [&](const std::vector<double>& exact, const std::vector<double>& again) {
        bool any = false;
        for (std::size_t k = 0; k < std::min(got.size(), wanted); ++k) {
            if (k >= exact.size()) return true;
            const double scale = exact[k] > 0.0 ? exact[k] : exact.back();
            double allowed = (exact[k] > 0.0 ? tolerance : 1e-6) * scale;
            if (k < again.size()) allowed = std::max(allowed, 4.0 * std::fabs(again[k] - got[k]));
            if (!(std::fabs(got[k] - exact[k]) <= allowed)) any = true;
        }
        return any;
    };
    bool wrong = count_wrong || off(want, {});
    if (wrong && !count_wrong) {
        // The lowest modes of a plate some thousand times thinner than wide
        // lie some 1e-12 of its highest: the rounding of a double-precision
        // stiffness moves them by up to a part in a hundred, the reference's
        // (found 1e-3 to 2e-2 off) as much as the program's. Such a run is
        // judged against the model solved in extended precision; a stored
        // frequency off by more than the tolerance is still as right as
        // double precision makes it when it lies within four times the move
        // of the program's own result for the same model with its elements
        // in the reverse order.
        const std::vector<double> exact = freqtest::order2_frequencies_extended(m);
        wrong = off(exact, {});
        if (wrong) {
            const StoredRun again = run_model(reversed_elements(m));
            if (again.run.exit_code == 0) wrong = off(exact, again.frequencies);
        }
    }
    if (!wrong) return "";
    why << "stored (Hz):";
    for (double f : got) why << " " << f;
    why << "\n  exact (Hz):";
    for (std::size_t k = 0; k < wanted; ++k) why << " " << want[k];
    return why.str();
}

// What was wrong with one run, or "" when it was right.
std::string check_run(const Order2Model& m, Ending ending = Ending::kComplete, double tolerance = kTolerance) {
    return judge_run(m, run_model(m), ending, tolerance);
}

// ---------------------------------------------------------------------------
// The table.

// A corner held in some directions: the corner `corner` places from the
// first (from the last when negative: -1 the last) of the model's corner
// nodes, the directions `code` of the global system or of a system turned
// by the angles (about z, y, x).
struct CaseHold {
    int corner;
    int code;
    bool turned;
    double az, ay, ax;
};

// A block of one element kind, nx x ny x nz cells of lx x ly x lz (plane
// models: nz = 0), its holds and the modes wanted; `corner_records`: 8-node
// records run at element order 2.
struct Order2Case {
    const char* name;
    Order2Kind kind;
    int nx, ny, nz;
    double lx, ly, lz;
    double poisson;
    std::vector<CaseHold> holds;
    int modes;
    bool corner_records = false;
    double thickness = 0.05;
    bool plane_strain = false;
    // Elements from this index on have Young's modulus times `soft` (a bar
    // of two materials).
    int soft_from = -1;
    double soft = 1.0;
    bool axisymmetric = false;
    // Every node at y = 0 held in x and y (a clamped edge, its midside
    // nodes too).
    bool clamp_bottom = false;
    // Elements below this index have Young's modulus times `soft` (a bar
    // with a soft root).
    int soft_until = -1;
    // Every node at x = 0 held in x, y and z (a clamped end).
    bool clamp_root = false;

    Order2Model model() const {
        Order2Model m = freqtest::order2_block(kind, nx, ny, nz, lx, ly, lz);
        m.poisson = poisson;
        m.thickness = thickness;
        m.modes = modes;
        m.corner_records = corner_records;
        m.plane_strain = plane_strain;
        m.axisymmetric = axisymmetric;
        if (holds.empty()) m.rigid_modes = axisymmetric ? 1 : (m.planar() ? 3 : 6);
        if (soft_from >= 0) {
            m.element_stiffness.assign(m.elements.size(), 1.0);
            for (std::size_t e = static_cast<std::size_t>(soft_from); e < m.elements.size(); ++e)
                m.element_stiffness[e] = soft;
        }
        if (soft_until >= 0) {
            m.element_stiffness.assign(m.elements.size(), 1.0);
            for (std::size_t e = 0; e < static_cast<std::size_t>(soft_until); ++e) m.element_stiffness[e] = soft;
        }
        if (clamp_root) {
            m.rigid_modes = -1;
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (m.nodes[n][0] == 0.0) m.held.push_back({static_cast<int>(n + 1), 111, 0});
        }
        if (clamp_bottom) {
            m.rigid_modes = -1;
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (m.nodes[n][1] == 0.0) m.held.push_back({static_cast<int>(n + 1), 11, 0});
        }
        const std::vector<int> c = freqtest::order2_corner_nodes(m);
        for (const CaseHold& h : holds) {
            const int node =
                c[static_cast<std::size_t>(h.corner >= 0 ? h.corner : static_cast<int>(c.size()) + h.corner)];
            int csys = 0;
            if (h.turned) {
                m.systems.push_back(freqtest::order2_turned_axes(h.az, h.ay, h.ax));
                csys = static_cast<int>(m.systems.size());
            }
            m.held.push_back({node, h.code, csys});
        }
        return m;
    }
};

void PrintTo(const Order2Case& c, std::ostream* os) { *os << c.name; }

// The first row is the brick block of the report: 2 x 2 x 1 bricks, 2.7045 x
// 1.2083 x 0.3220, nu 0, two corners each held in one direction of a turned
// system; the second the same block of 8-node records at element order 2
// (the program numbers the midside unknowns from the element edges).
const std::vector<CaseHold> kReportHolds = {{0, 1, true, 0.7, 0.3, -0.4}, {-1, 10, true, -1.1, 0.5, 0.9}};
const Order2Case kOrder2Cases[] = {
    {"BrickBlockTwoTurnedHolds", Order2Kind::hexa20, 2, 2, 1, 2.7045, 1.2083, 0.3220, 0.0, kReportHolds, 8},
    {"BrickBlockEdgesFromCorners", Order2Kind::hexa20, 2, 2, 1, 2.7045, 1.2083, 0.3220, 0.0, kReportHolds, 8, true},
    {"BrickBlockFree", Order2Kind::hexa20, 2, 1, 1, 1.9, 0.7, 0.45, 0.0, {}, 8},
    {"BrickBlockGlobalHolds",
     Order2Kind::hexa20,
     2,
     2,
     1,
     2.2,
     1.3,
     0.4,
     0.3,
     {{0, 111, false, 0, 0, 0}, {2, 10, false, 0, 0, 0}, {-1, 101, false, 0, 0, 0}},
     10},
    {"TetraBlockFree", Order2Kind::tetra10, 2, 1, 1, 1.2, 0.6, 0.5, 0.25, {}, 8},
    {"TetraBlockTurnedHolds",
     Order2Kind::tetra10,
     2,
     2,
     1,
     2.0,
     1.1,
     0.35,
     0.2,
     {{1, 11, true, 0.4, -0.2, 0.1}, {-2, 100, true, 1.3, 0.6, -0.7}},
     8},
    {"WedgeBlockFree", Order2Kind::wedge15, 2, 1, 1, 1.5, 0.8, 0.3, 0.3, {}, 8},
    {"WedgeBlockGlobalAndTurnedHolds",
     Order2Kind::wedge15,
     2,
     2,
     1,
     2.4,
     0.9,
     0.6,
     0.1,
     {{0, 110, false, 0, 0, 0}, {-1, 1, true, -0.5, 0.8, 0.3}},
     8},
    {"PlaneQuadsFree", Order2Kind::quad8, 2, 2, 0, 2.0, 0.9, 0.0, 0.3, {}, 8},
    {"PlaneQuadsTurnedHolds",
     Order2Kind::quad8,
     2,
     1,
     0,
     2.5,
     0.6,
     0.0,
     0.2,
     {{0, 1, true, 0.6, 0, 0}, {-1, 10, true, -0.9, 0, 0}},
     6,
     false,
     0.02},
    // Thin plates (one element through a thickness of a hundredth of the
    // side), slender bars (50:1 to 100:1) of every kind and thin disks,
    // where the quadratic field is what users mesh them for.
    {"ThinBrickPlateFree", Order2Kind::hexa20, 2, 2, 1, 1.0, 1.0, 0.01, 0.3, {}, 6},
    {"ThinBrickPlateNearlyIncompressible", Order2Kind::hexa20, 3, 3, 1, 1.0, 1.0, 0.01, 0.49, {}, 2},
    {"ThinBrickPlateHeldCorners",
     Order2Kind::hexa20,
     4,
     2,
     1,
     1.0,
     0.5,
     0.01,
     0.3,
     {{0, 111, false, 0, 0, 0}, {2, 111, false, 0, 0, 0}, {4, 111, false, 0, 0, 0}},
     2},
    {"ThinTetraPlateFree", Order2Kind::tetra10, 2, 2, 1, 1.0, 1.0, 0.01, 0.3, {}, 6},
    {"ThinWedgePlateFree", Order2Kind::wedge15, 2, 2, 1, 1.0, 1.0, 0.01, 0.3, {}, 6},
    // Free plates 1000 times thinner than wide: their lowest modes lie some
    // 1e-7 of a random start's quotient.
    {"VeryThinBrickPlateFree", Order2Kind::hexa20, 3, 2, 1, 1.0, 2.0, 0.001, 0.3, {}, 4},
    {"VeryThinTetraPlateFree", Order2Kind::tetra10, 3, 2, 1, 1.0, 2.0, 0.001, 0.3, {}, 4},
    {"VeryThinWedgePlateFree", Order2Kind::wedge15, 3, 2, 1, 1.0, 2.0, 0.001, 0.3, {}, 4},
    {"SlenderBrickBar", Order2Kind::hexa20, 10, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 6},
    {"SlenderTetraBar", Order2Kind::tetra10, 5, 1, 1, 1.0, 0.02, 0.02, 0.3, {}, 6},
    {"SlenderWedgeBar", Order2Kind::wedge15, 8, 1, 1, 1.0, 0.0125, 0.0125, 0.3, {}, 6},
    {"SlenderPlaneQuadBar", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 6},
    // Five quadrilaterals 10 x 0.2, nu 0, free: the sixth elastic mode lies
    // 1.6 % below the seventh.
    {"PlaneStrainQuadStripFree", Order2Kind::quad8, 5, 1, 0, 10.0, 0.2, 0.0, 0.0, {}, 6, false, 0.05, true},
    {"PlaneStressQuadStripFree", Order2Kind::quad8, 5, 1, 0, 10.0, 0.2, 0.0, 0.0, {}, 6},
    {"PlaneStressThinStripClamped", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 3, false, 0.05, false, -1,
     1.0, false, true},
    // Disks of radius 10 and height 0.1: held at the two bottom corners,
    // clamped along the bottom, free.
    {"AxisymmetricThinDiskHeldCorners",
     Order2Kind::quad8,
     10,
     1,
     0,
     10.0,
     0.1,
     0.0,
     0.3,
     {{0, 11, false, 0, 0, 0}, {10, 11, false, 0, 0, 0}},
     1,
     false,
     0.05,
     false,
     -1,
     1.0,
     true},
    {"AxisymmetricThinDiskClamped", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 1, false, 0.05, false, -1,
     1.0, true, true},
    {"AxisymmetricThinDiskFree", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 3, false, 0.05, false, -1, 1.0,
     true},
    // Bars of which a part is 1e3 to 1e6 times softer: their first elastic
    // modes lie far below the others but are no rigid-body modes.
    {"SlenderBrickBarHalfSoft", Order2Kind::hexa20, 10, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false, 5,
     1e-3},
    {"SlenderBrickBarHalfVerySoft", Order2Kind::hexa20, 10, 1, 1, 3.0, 0.03, 0.03, 0.0, {}, 4, false, 0.05, false, 5,
     1e-6},
    {"SlenderTetraBarHalfSoft", Order2Kind::tetra10, 4, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false, 12,
     1e-3},
    {"SlenderTetraBarHalfVerySoft", Order2Kind::tetra10, 4, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false,
     12, 1e-6},
    {"SlenderBrickBarTipSoft", Order2Kind::hexa20, 10, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false, 9,
     1e-5},
    // Clamped bars whose first element is 1e3 times softer: the two bending
    // modes of the square section lie some 1e-5 below the quotient a start
    // vector has, yet they are elastic.
    {.name = "SlenderBrickBarSoftRootClamped", .kind = Order2Kind::hexa20, .nx = 10, .ny = 1, .nz = 1, .lx = 1.0,
     .ly = 0.01, .lz = 0.01, .poisson = 0.3, .holds = {}, .modes = 4, .soft = 1e-3, .soft_until = 1,
     .clamp_root = true},
    {.name = "LongBrickBarSoftRootClamped", .kind = Order2Kind::hexa20, .nx = 10, .ny = 1, .nz = 1, .lx = 5.0,
     .ly = 0.05, .lz = 0.05, .poisson = 0.3, .holds = {}, .modes = 4, .soft = 1e-3, .soft_until = 1,
     .clamp_root = true},
    // Free plate cells, one cell split into two wedges, 150 and 1000 times
    // thinner than wide: after the third elastic mode the spectrum jumps,
    // and the searches past it stalled short of the next mode.
    {"VeryThinWedgeCellFree", Order2Kind::wedge15, 1, 1, 1, 1.0, 0.5, 1.0 / 150, 0.3, {}, 6},
    {"ExtremelyThinWedgeCellFree", Order2Kind::wedge15, 1, 1, 1, 1.0, 0.5, 1.0 / 1000, 0.3, {}, 6},
    {"VeryThinTetraCellFree", Order2Kind::tetra10, 1, 1, 1, 1.0, 0.5, 1.0 / 300, 0.3, {}, 6},
};

class FreqsolveOrder2 : public ::testing::TestWithParam<Order2Case> {};

TEST_P(FreqsolveOrder2, TheLowestModesOfTheCondensedProblem) {
    const std::string wrong = check_run(GetParam().model());
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2, ::testing::ValuesIn(kOrder2Cases),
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

// The dense solution is of the model the database holds: every coordinate
// a model generator makes is the single-precision number the file stores
// (moved plates, turned and shifted copies, curved sections alike).
TEST(FreqsolveOrder2Dense, ModelCoordinatesAreTheDatabasesOwn) {
    std::mt19937 rng(7);
    std::vector<Order2Model> models;
    for (int k = 0; k < 4; ++k) models.push_back(freqtest::order2_random_very_thin(rng, k));
    const Order2Model block = freqtest::order2_block(Order2Kind::tetra10, 3, 2, 1, 1.3, 0.7, 0.011);
    models.push_back(freqtest::order2_turned(block, 0.3, 0.7, 1.1));
    models.push_back(freqtest::order2_beside(block, block, {0.1234567, 2.345678, 0.0311}));
    models.push_back(freqtest::order2_square_tube(2, 2, 0.37, 0.013, 1.9));
    for (const Order2Model& m : models)
        for (const freqtest::Vec3& x : m.nodes)
            for (double v : x) ASSERT_EQ(freqtest::single_precision(v), v) << m.name;
}

// ---------------------------------------------------------------------------
// Models built apart: perturbed and curved-section meshes, springs to ground.

// A brick 1 x 0.8 x 0.6 on twelve springs to ground (its four bottom
// corners, each along x, y and z) whose stiffness puts the mounting's modes
// `share` below the brick's elastic ones in frequency. A run finds them and
// the elastic ones, or says that it cannot and exits 1.
Order2Model brick_on_soft_springs(double share) {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 1, 1, 1, 1.0, 0.8, 0.6);
    m.poisson = 0.3;
    m.rigid_modes = 0;
    m.modes = 8;
    // The lowest elastic eigenvalue is some E / (rho L^2); the mounting's
    // eigenvalues, about 4 k / (rho V), lie share^2 below it.
    const double k = share * share * m.young * 0.6 / 4.0;
    for (int node : freqtest::order2_corner_nodes(m))
        if (m.nodes[static_cast<std::size_t>(node - 1)][2] == 0.0f)
            for (int axis = 0; axis < 3; ++axis) m.springs.push_back({node, axis, k});
    return m;
}

struct BuiltCase {
    const char* name;
    Order2Model (*build)();
    Ending ending = Ending::kComplete;
    double tolerance = kTolerance;
};

void PrintTo(const BuiltCase& c, std::ostream* os) { *os << c.name; }

const BuiltCase kBuiltCases[] = {
    // Twelve tetrahedra, 2 x 1 cells 200 times thinner than long, clamped at
    // one end, interior nodes moved by up to 0.35 of a cell.
    {"PerturbedTetraPlateClamped",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 2, 1, 1, 1.0, 0.5, 1.0 / 200);
         std::mt19937 rng(7u);
         freqtest::order2_perturb_plate(m, rng, 0.35, 0.5, 0.5);
         freqtest::order2_clamp_root(m);
         m.poisson = 0.3;
         m.modes = 9;
         return m;
     }},
    // A free square tube of wedges, wall 20 times thinner than its side:
    // its bending modes come in pairs a few parts in a thousand apart, to be
    // stored ascending and each resolved.
    {"SquareWedgeTubeFree",
     [] {
         Order2Model m = freqtest::order2_square_tube(2, 6, 0.1, 0.005, 0.5);
         m.poisson = 0.3;
         m.modes = 6;
         return m;
     },
     Ending::kComplete, 1e-4},
    // Springs to ground whose modes lie 1e-7 below the elastic ones: found,
    // or said to be out of reach, never an empty success. At 1e-8 neither
    // dense solution of the whole model resolves the mounting (the double
    // one gives two zeros): `FreqsolveMounting` holds that model to the
    // rigid brick on its springs.
    {"BrickOnSpringsSevenOrdersSofter", [] { return brick_on_soft_springs(1e-7); }, Ending::kCompleteOrSaidShort},
    // The free tube 1 m long (432 nodes), its section drawn out by 1.6e-3
    // along y: its two lowest bending modes, 600.08 and 600.92 Hz, are a
    // pair 1.4e-3 apart, to be stored ascending and each to 1e-4 (a guard:
    // the builds before stored them so too).
    {"SquareWedgeTubeNearPairFree",
     [] {
         Order2Model m = freqtest::order2_square_tube(2, 6, 0.1, 0.005, 1.0);
         for (freqtest::Vec3& x : m.nodes) x[1] = static_cast<float>(x[1] * 1.0016);
         m.poisson = 0.3;
         m.modes = 6;
         return m;
     },
     Ending::kComplete, 1e-4},
};

class FreqsolveOrder2Built : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(FreqsolveOrder2Built, TheLowestModesOrSaysWhyNot) {
    const std::string wrong = check_run(GetParam().build(), GetParam().ending, GetParam().tolerance);
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2Built, ::testing::ValuesIn(kBuiltCases),
                         [](const ::testing::TestParamInfo<BuiltCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The brick on soft springs at both orders, its mounting 1e-5 to 1e-8 below
// its elastic modes in frequency: solved, every stored frequency within
// 1e-4 of the exact one (the stiffness product taken apart at the brick's
// rigid motions, its factors grounded and balanced on the mounting where
// they cannot read it).
//
// The exact mounting modes are those of the rigid brick on its springs (six
// unknowns: K6 = T^T Ks T, M6 = T^T M T, T the rigid motions of the nodes):
// the brick's own stiffness moves them by a share of their eigenvalue of
// the order of share^2, while the dense solution of the whole model fixes
// eigenvalues only to some 1e-16 of the largest, as much as the mounting's
// own at 1e-7. The elastic modes are the whole model's (second order: the
// dense solution with the midside rows condensed; first order: the
// trilinear brick with its 2 x 2 x 2 rule, assembled here).

// The 24 x 24 stiffness of one trilinear brick (corners in brick order,
// three unknowns each) with the program's 2 x 2 x 2 Gauss rule.
freqtest::Matrix trilinear_brick_stiffness(const Order2Model& m) {
    const double c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                            {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const std::vector<int>& el = m.elements.at(0);
    const double nu = m.poisson, E = m.young;
    const double G = E / (2 * (1 + nu)), lam = nu * E / ((1 + nu) * (1 - 2 * nu));
    freqtest::Matrix K(24, std::vector<double>(24, 0.0));
    const double g = 1.0 / std::sqrt(3.0);
    for (double xi : {-g, g})
        for (double eta : {-g, g})
            for (double zeta : {-g, g}) {
                double dN[8][3], J[3][3] = {};
                for (int i = 0; i < 8; ++i) {
                    const double f0 = 1 + xi * c[i][0], f1 = 1 + eta * c[i][1], f2 = 1 + zeta * c[i][2];
                    dN[i][0] = c[i][0] * f1 * f2 / 8;
                    dN[i][1] = f0 * c[i][1] * f2 / 8;
                    dN[i][2] = f0 * f1 * c[i][2] / 8;
                    const auto& x = m.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(i)] - 1)];
                    for (int d = 0; d < 3; ++d)
                        for (int k = 0; k < 3; ++k) J[d][k] += dN[i][d] * x[static_cast<std::size_t>(k)];
                }
                // An undistorted brick: J is diagonal.
                const double det = J[0][0] * J[1][1] * J[2][2];
                double gd[8][3];
                for (int i = 0; i < 8; ++i)
                    for (int k = 0; k < 3; ++k) gd[i][k] = dN[i][k] / J[k][k];
                for (int a = 0; a < 8; ++a)
                    for (int b = 0; b < 8; ++b)
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) {
                                double v = lam * gd[a][i] * gd[b][j] + G * gd[a][j] * gd[b][i];
                                if (i == j) v += G * (gd[a][0] * gd[b][0] + gd[a][1] * gd[b][1] + gd[a][2] * gd[b][2]);
                                K[static_cast<std::size_t>(3 * a + i)][static_cast<std::size_t>(3 * b + j)] += det * v;
                            }
            }
    return K;
}

// Frequencies of the brick on its springs, ascending: the six mounting
// modes of the rigid brick, then the elastic ones of the whole model.
std::vector<double> mounted_brick_frequencies(const Order2Model& m, int order) {
    std::vector<double> f = freqtest::rigid_mounting_frequencies(m);
    std::vector<double> whole;
    if (order == 2) {
        whole = freqtest::order2_frequencies(m);
    } else {
        const freqtest::Order2Dense d = freqtest::order2_assemble(m);
        freqtest::Matrix K = trilinear_brick_stiffness(m), M(24, std::vector<double>(24, 0.0));
        const std::vector<int>& el = m.elements.at(0);
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t a = 0; a < 3; ++a) {
                const std::size_t r = 3 * static_cast<std::size_t>(el[i] - 1) + a;
                M[3 * i + a][3 * i + a] = d.M[r][r];
            }
        for (const freqtest::Order2Spring& sp : m.springs)
            for (std::size_t i = 0; i < 8; ++i)
                if (el[i] == sp.node)
                    K[3 * i + static_cast<std::size_t>(sp.axis)][3 * i + static_cast<std::size_t>(sp.axis)] += sp.k;
        whole = freqtest::frequencies(K, M);
    }
    f.insert(f.end(), whole.begin() + 6, whole.end());
    return f;
}

struct MountingCase {
    double share;
    int order;
};

void PrintTo(const MountingCase& c, std::ostream* os) { *os << "share " << c.share << " order " << c.order; }

class FreqsolveMounting : public ::testing::TestWithParam<MountingCase> {};

TEST_P(FreqsolveMounting, EachModeToItsFrequencyOrTheRunSaysWhy) {
    const MountingCase& c = GetParam();
    Order2Model m = brick_on_soft_springs(c.share);
    m.corner_records = c.order == 1;
    const std::vector<double> want = mounted_brick_frequencies(m, c.order);
    ASSERT_EQ(want.size(), 24u);
    // The mounting lies `share` below the elastic modes, within a factor of ten.
    ASSERT_GT(want[5], 0.0);
    ASSERT_LT(want[5], 10 * c.share * want[6]);
    ASSERT_GT(want[0], 0.1 * c.share * want[6]);
    TempDir dir;
    ModelBuilder b(dir.path());
    freqtest::order2_write(m, b);
    b.frequency_options({.modes = m.modes, .element_order = c.order});
    ASSERT_TRUE(b.write());
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    std::vector<double> got;
    for (const auto& s : testsupport::read_lcm(dir.file("m.LCM")).slots) got.push_back(s.frequency);
    std::ostringstream stored;
    for (double f : got) stored << " " << f;
    std::ostringstream exact;
    for (std::size_t k = 0; k < static_cast<std::size_t>(m.modes); ++k) exact << " " << want[k];
    const std::string what = "stored (Hz):" + stored.str() + "\n  exact (Hz):" + exact.str() + "\n" + run.err;
    ASSERT_EQ(run.exit_code, 0) << what;
    EXPECT_EQ(got.size(), static_cast<std::size_t>(m.modes)) << what;
    for (std::size_t k = 0; k < std::min(got.size(), static_cast<std::size_t>(m.modes)); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-4 * want[k]) << "mode " << k + 1 << "\n  " << what;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveMounting,
                         ::testing::Values(MountingCase{1e-5, 1}, MountingCase{1e-5, 2}, MountingCase{1e-6, 1},
                                           MountingCase{1e-6, 2}, MountingCase{1e-7, 1}, MountingCase{1e-7, 2},
                                           MountingCase{1e-8, 1}, MountingCase{1e-8, 2}),
                         [](const ::testing::TestParamInfo<MountingCase>& i) {
                             return std::string(i.param.share == 1e-5   ? "FiveOrders"
                                                : i.param.share == 1e-6 ? "SixOrders"
                                                : i.param.share == 1e-7 ? "SevenOrders"
                                                                        : "EightOrders") +
                                    "SofterOrder" + std::to_string(i.param.order);
                         });

// ---------------------------------------------------------------------------
// The sweep: random models, the count of wrong runs.

constexpr int kSweepModels = 120;
constexpr unsigned kSweepSeed = 20240613u;
// Every model is run, or every fourth under the sanitizers, whose runs are
// slower; the models are drawn alike either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepStride = 4;
#else
constexpr int kSweepStride = 1;
#endif

// A free model's frequencies do not depend on how it lies: every second
// free model that a sweep runs is run again turned rigidly (so every eighth
// under the sanitizers, whose sweeps run every fourth model).
constexpr int kTurnEvery = 2;

// How a turned run is held to the run as built: the same frequencies within
// 1e-4, or each run right to the sweep's own judgement. The second holds
// for plates so thin that the rounding of their stiffness moves the lowest
// modes by more, and for the sweep of bodies that do not touch, whose search
// accepts a mode within the second-order tolerance: a free pair of thin plane
// strips (model 21) stores its first elastic mode 4e-6 from the exact one as
// built and 1e-4 from it turned, its third 1.7e-4 off (the model's own
// single-precision coordinates, turned, move the exact one by 3e-5).
enum class TurnRule { kSameFrequencies, kBothRight };

// Whether the sweep model `m` is one the rotation check turns: free (a count
// of rigid-body modes, no holds, no springs along global axes) and not
// axisymmetric (the radius is an axis of the model).
bool turnable(const Order2Model& m) {
    return m.rigid_modes > 0 && m.held.empty() && m.springs.empty() && !m.axisymmetric;
}

// Model `m` turned rigidly about the origin. A plane model turns in its
// plane. A model with rotary inertias, which the mass elements take about the
// global axes only, turns a quarter about the axis (1, 1, 1): x to y, y to z,
// z to x, so that R J R^T stays diagonal (its inertias about x, y, z become
// those about y, z, x); any other model turns by fixed angles about all
// three axes.
Order2Model turned_rigidly(const Order2Model& m) {
    if (m.planar()) return freqtest::order2_turned(m, 0.7, 0.0, 0.0);
    if (!freqtest::order2_has_rotary_inertia(m)) return freqtest::order2_turned(m, 0.7, -1.2, 2.4);
    Order2Model t = m;
    for (freqtest::Vec3& n : t.nodes) n = {n[2], n[0], n[1]};
    for (auto& axes : t.systems)
        for (freqtest::Vec3& a : axes) a = {a[2], a[0], a[1]};
    for (freqtest::Order2PointMass& pm : t.point_masses)
        pm.inertia = {pm.inertia[2], pm.inertia[0], pm.inertia[1]};
    return t;
}

// What differs between the run `built` of free model `m` and a run of `m`
// turned rigidly, or "" when they agree: both exit 0 with the same
// frequencies (by `rule`), or both end short or refused.
std::string turned_run_differs(const Order2Model& m, const StoredRun& built, TurnRule rule) {
    const Order2Model t = turned_rigidly(m);
    const StoredRun turned = run_model(t);
    std::ostringstream why;
    why << "turned rigidly: ";
    const bool both_short = built.run.exit_code == 1 && turned.run.exit_code == 1 &&
                            says_short_or_refused(built.run.err) && says_short_or_refused(turned.run.err);
    if (both_short) return "";
    if (built.run.exit_code != 0 || turned.run.exit_code != 0) {
        why << "exit " << turned.run.exit_code << " (as built " << built.run.exit_code << "): " << turned.run.err;
        return why.str();
    }
    const std::vector<double>& a = built.frequencies;
    const std::vector<double>& b = turned.frequencies;
    bool same = a.size() == b.size() && !a.empty();
    for (std::size_t k = 0; same && k < a.size(); ++k)
        same = std::fabs(a[k] - b[k]) <= 1e-4 * std::max(a[k], b[k]) + 1e-6 * std::max(a.back(), b.back());
    if (same) return "";
    if (rule == TurnRule::kBothRight) {
        const std::string turned_why = judge_run(t, turned);
        if (turned_why.empty()) return "";
    }
    why << "stored (Hz):";
    for (double f : b) why << " " << f;
    why << "\n  as built (Hz):";
    for (double f : a) why << " " << f;
    why << "\n  exact, turned (Hz):";
    for (double f : freqtest::order2_frequencies(t)) why << " " << f;
    why << "\n  exact, as built (Hz):";
    for (double f : freqtest::order2_frequencies(m)) why << " " << f;
    return why.str();
}

// Runs `models` random models drawn by `draw` from `seed` (every
// kSweepStride-th of them, none of `open`; every kTurnEvery-th free one also
// turned rigidly, held by `turn_rule`) and returns the count of wrong runs,
// each named.
int wrong_runs_of_sweep(const char* label, int models, unsigned seed, Order2Model (*draw)(std::mt19937&, int),
                        const std::vector<int>& open = {}, TurnRule turn_rule = TurnRule::kSameFrequencies) {
    std::mt19937 rng(seed);
    int wrong = 0, run = 0, free_run = 0, turned = 0;
    for (int k = 0; k < models; ++k) {
        const Order2Model m = draw(rng, k);
        if (k % kSweepStride != 0) continue;
        if (std::find(open.begin(), open.end(), k) != open.end()) {
            std::printf("%s: not run, an open case\n", m.name.c_str());
            continue;
        }
        ++run;
        const StoredRun built = run_model(m);
        std::string why = judge_run(m, built);
        if (turnable(m) && free_run++ % kTurnEvery == 0) {
            ++turned;
            const std::string turned_why = turned_run_differs(m, built, turn_rule);
            if (!turned_why.empty()) why += (why.empty() ? "" : "\n  ") + turned_why;
        }
        if (why.empty()) continue;
        ++wrong;
        ADD_FAILURE() << m.name << "\n  " << why;
    }
    std::printf("%s: %d models (%d of them also turned), %d wrong runs\n", label, run, turned, wrong);
    return wrong;
}

TEST(FreqsolveOrder2Sweep, NoRunOfRandomModelsIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("second-order sweep", kSweepModels, kSweepSeed, freqtest::order2_random), 0);
}

// Thin plates and slender bars of every kind, drawn alike in every build and
// run in full or every fourth under the sanitizers.
constexpr int kThinSweepModels = 100;
constexpr unsigned kThinSweepSeed = 20261215u;

TEST(FreqsolveOrder2Sweep, NoRunOfRandomThinOrSlenderModelsIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("thin and slender second-order sweep", kThinSweepModels, kThinSweepSeed,
                                  freqtest::order2_random_thin),
              0);
}

// Very thin plates of tetrahedra and wedges (300 to 1000 times thinner than
// wide) with their interior nodes moved, free, clamped or held at corners.
constexpr int kVeryThinSweepModels = 100;
constexpr unsigned kVeryThinSweepSeed = 20261216u;

// Models of the sweep left out as open cases (none). Model 83 (wedges,
// 2 x 2 cells, 1.57 x 1.08 x 0.00125, clamped) was one: its lowest
// frequency is stored 1.06e-3 below the double-precision reference, which
// is itself 9.6e-4 above the extended-precision solution; the stored one
// lies 1e-4 from that.
const std::vector<int> kVeryThinOpenCases = {};

TEST(FreqsolveOrder2Sweep, NoRunOfRandomVeryThinPerturbedPlatesIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("very thin perturbed plate sweep", kVeryThinSweepModels, kVeryThinSweepSeed,
                                  freqtest::order2_random_very_thin, kVeryThinOpenCases, TurnRule::kBothRight),
              0);
}

// Two and three bodies that do not touch, blocks and thin plates, some held
// and some free.
constexpr int kBodiesSweepModels = 32;
constexpr unsigned kBodiesSweepSeed = 20261216u;

TEST(FreqsolveOrder2Sweep, NoRunOfRandomModelsOfBodiesThatDoNotTouchIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("sweep of bodies that do not touch", kBodiesSweepModels, kBodiesSweepSeed,
                                  freqtest::order2_random_bodies, {}, TurnRule::kBothRight),
              0);
}

// ---------------------------------------------------------------------------
// Bodies that do not touch: each moves rigidly on its own, so that a free
// model of n bodies has 6 n rigid-body modes (3 n in the plane), and its
// elastic modes are those of its bodies. Each run is held to the dense
// solution of the whole model.

// One body of a table row: a block of one kind, nx x ny x nz cells of lx x
// ly x lz, placed `gap` beyond the body before it along x.
struct BodyPart {
    int nx, ny, nz;
    double lx, ly, lz;
};

struct BodiesCase {
    const char* name;
    Order2Kind kind;
    std::vector<BodyPart> parts;
    int modes;
    // A corner of the first body held in x, y and z (its rigid motions gone,
    // the others' left).
    bool hold_first = false;

    Order2Model model() const {
        Order2Model m;
        double x = 0.0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const BodyPart& p = parts[k];
            Order2Model b = freqtest::order2_block(kind, p.nx, p.ny, p.nz, p.lx, p.ly, p.lz);
            b.rigid_modes = b.planar() ? 3 : 6;
            m = k == 0 ? b : freqtest::order2_beside(m, b, {x, 0.0, 0.0});
            x += 1.1 * p.lx;
        }
        if (hold_first) {
            const std::vector<int> corners = freqtest::order2_corner_nodes(m);
            // Three corners of the first body's bottom face: held in x, y and z.
            m.held.push_back({1, m.planar() ? 11 : 111, 0});
            m.held.push_back({corners[1], m.planar() ? 11 : 111, 0});
            m.held.push_back({corners[static_cast<std::size_t>(parts[0].nx + 1)], m.planar() ? 11 : 111, 0});
            m.rigid_modes = -1;
        }
        m.modes = modes;
        m.name = name;
        return m;
    }
};

const BodiesCase kBodiesCases[] = {
    // Two and three thin plates of 10-node tetrahedra (164 nodes each pair).
    {"TwoThinTetraPlates", Order2Kind::tetra10, {{4, 2, 1, 1.0, 0.5, 0.005}, {4, 2, 1, 1.0, 0.5, 0.005}}, 12},
    {"ThreeThinTetraPlates",
     Order2Kind::tetra10,
     {{4, 2, 1, 1.0, 0.5, 0.005}, {3, 2, 1, 0.8, 0.5, 0.004}, {2, 2, 1, 0.6, 0.6, 0.006}},
     8},
    // Two plates of bricks, 1 mm and 1.5 mm thick: their lowest elastic
    // modes interleave.
    {"TwoThinBrickPlatesOfTwoThicknesses",
     Order2Kind::hexa20,
     {{8, 4, 1, 1.0, 0.5, 0.001}, {8, 4, 1, 1.0, 0.5, 0.0015}},
     6},
    {"TwoStockyWedgeBlocks", Order2Kind::wedge15, {{2, 1, 1, 1.0, 0.6, 0.4}, {1, 1, 1, 0.7, 0.5, 0.3}}, 6},
    {"ThreePlaneQuadStrips", Order2Kind::quad8, {{4, 1, 0, 1.0, 0.1, 0.0}, {3, 1, 0, 0.8, 0.1, 0.0}, {2, 1, 0, 0.5, 0.2, 0.0}}, 6},
    // The first body held, the others free.
    {"HeldBrickBesideTwoFreeOnes",
     Order2Kind::hexa20,
     {{2, 1, 1, 1.0, 0.5, 0.5}, {1, 1, 1, 0.6, 0.5, 0.4}, {2, 2, 1, 1.0, 1.0, 0.01}},
     6,
     true},
};

void PrintTo(const BodiesCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveOrder2Bodies : public ::testing::TestWithParam<BodiesCase> {};

TEST_P(FreqsolveOrder2Bodies, TheLowestModesOfTheWholeModel) {
    const std::string wrong = check_run(GetParam().model());
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2Bodies, ::testing::ValuesIn(kBodiesCases),
                         [](const ::testing::TestParamInfo<BodiesCase>& i) { return std::string(i.param.name); });

// Two free blocks that do not touch: twelve zero-energy motions, all of
// them rigid-body modes (six per block), counted so in the mode file; the
// two elastic modes wanted follow them.
TEST(FreqsolveOrder2Mechanism, TwoFreeBlocksHaveTwelveRigidModes) {
    for (Order2Kind kind : {Order2Kind::hexa20, Order2Kind::tetra10}) {
        Order2Model m = freqtest::order2_block(kind, 1, 1, 1, 1.0, 0.6, 0.4);
        m.rigid_modes = 6;
        Order2Model second = freqtest::order2_block(kind, 1, 1, 1, 0.7, 0.5, 0.3);
        second.rigid_modes = 6;
        m = freqtest::order2_beside(m, second, {2.0, 1.0, 0.0});
        m.modes = 2;
        TempDir dir;
        const testsupport::RunResult run = run_in(dir, m);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
        EXPECT_EQ(lcm.header.rigid_modes, 12);
        const std::vector<double> want = freqtest::order2_frequencies(m);
        ASSERT_EQ(lcm.slots.size(), 14u) << freqtest::order2_kind_name(kind);
        for (std::size_t k = 0; k < 14; ++k) {
            const double f = lcm.slots[k].frequency;
            if (k < 12)
                EXPECT_EQ(f, 0.0) << k;
            else
                EXPECT_NEAR(f, want[k], kTolerance * want[k]) << k;
        }
    }
}

// Many free bodies that do not touch: their rigid-body modes come first
// among the 200 modes a run stores. Up to that count the wanted elastic
// modes follow them (as many as fit); a model whose rigid-body modes take
// every place, or are more than that, cannot have its elastic modes found
// and says so with exit 1, the rigid-body modes and the node masses kept.
struct ManyBodiesCase {
    const char* name;
    int bodies;  // free single bricks, 1 x 0.6 x 0.4 and a little longer each
    int order;
    // One more brick, held so that two of its rigid motions stay free.
    bool half_held_brick = false;
    bool solved = true;
};

const ManyBodiesCase kManyBodiesCases[] = {
    {"ThirtyFreeBricksSecondOrder", 30, 2},
    // 198 rigid-body modes: two of the three wanted modes fit.
    {"ThirtyThreeFreeBricksFirstOrder", 33, 1},
    {"ThirtyThreeFreeBricksAndOneWithTwoRigidModes", 33, 2, true, false},
    {"ThirtyFourFreeBricksFirstOrder", 34, 1, false, false},
    {"ThirtyFourFreeBricksSecondOrder", 34, 2, false, false},
};

void PrintTo(const ManyBodiesCase& c, std::ostream* os) { *os << c.name; }

// `bodies` free bricks side by side, and the brick with two free rigid
// motions after them where asked; three modes wanted. `want` gets the
// modes of the free bricks, each solved on its own.
Order2Model many_bricks(int bodies, int order, bool half_held_brick, std::vector<double>* want = nullptr) {
    Order2Model m;
    for (int k = 0; k < bodies + (half_held_brick ? 1 : 0); ++k) {
        Order2Model b = freqtest::order2_block(Order2Kind::hexa20, 1, 1, 1, 1.0 + 0.01 * k, 0.6, 0.4);
        b.rigid_modes = 6;
        b.order = order;
        if (want)
            for (double f : freqtest::order2_frequencies(b)) want->push_back(f);
        if (k == bodies) {
            // One corner held in x, y and z, the corner along x in z: the
            // rotations about x and z stay free.
            b.held.push_back({1, 111, 0});
            b.held.push_back({freqtest::order2_corner_nodes(b)[1], 100, 0});
            b.rigid_modes = 2;
        }
        m = k == 0 ? b : freqtest::order2_beside(m, b, {2.0 * k, 0.0, 0.0});
    }
    m.modes = 3;
    m.order = order;
    return m;
}

class FreqsolveManyBodies : public ::testing::TestWithParam<ManyBodiesCase> {};

TEST_P(FreqsolveManyBodies, RigidModesFirstAndAShortSetSaid) {
    const ManyBodiesCase& c = GetParam();
    // The bodies do not touch: the model's modes are those of its bodies,
    // each solved on its own.
    std::vector<double> want;
    const Order2Model m = many_bricks(c.bodies, c.order, c.half_held_brick, c.solved ? &want : nullptr);
    const int rigid = m.rigid_modes;
    TempDir dir;
    const testsupport::RunResult run = run_in(dir, m);
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    ASSERT_TRUE(lcm.read);
    EXPECT_TRUE(testsupport::read_dd3(dir.file("m.DD3")).read);
    if (!c.solved) {
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::string said = rigid > 200 ? "the model has more than 200 rigid-body modes"
                                             : "the model has " + std::to_string(rigid) + " rigid-body modes";
        EXPECT_NE(run.err.find("No elastic mode can be found: " + said + " and a run stores at most 200 modes"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(lcm.header.rigid_modes, 200);
        ASSERT_EQ(lcm.slots.size(), 200u);
        for (const auto& s : lcm.slots) EXPECT_EQ(s.frequency, 0.0);
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lcm.header.rigid_modes, rigid);
    std::sort(want.begin(), want.end());
    const std::size_t stored = std::min<std::size_t>(rigid + m.modes, 200);
    ASSERT_EQ(lcm.slots.size(), stored);
    for (std::size_t k = 0; k < stored; ++k) {
        const double f = lcm.slots[k].frequency;
        if (k < static_cast<std::size_t>(rigid))
            EXPECT_EQ(f, 0.0) << k;
        else
            EXPECT_NEAR(f, want[k], kTolerance * want[k]) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveManyBodies, ::testing::ValuesIn(kManyBodiesCases),
                         [](const ::testing::TestParamInfo<ManyBodiesCase>& i) { return std::string(i.param.name); });

// A free plate with a massless beam joined at a corner of one end (its
// rotations tied to the plate's through the rotation-continuity rows): free
// at its other end, the beam carries no force, so that the model has the
// modes of the plate alone, however soft the beam. Stocky, and 100 times
// thinner than wide; at first order against the plate alone through
// freqsolve, at second order against the plate's dense solution. A beam a
// million times softer than the plate took the free model's factor below
// its rounding, and the run ended as an improper model.
using JoinedRun = freqtest::ModesRun;

// The beam of density `beam_density` (0: massless); the whole model turned
// rigidly by `turn` (angles about z, y, x) when given.
JoinedRun run_plate_with_beam(const Order2Model& m, int order, double beam_stiffness, double beam_density = 0.0,
                              const std::array<double, 3>* turn = nullptr) {
    return freqtest::run_modes([&](ModelBuilder& b) {
        const Order2Model written = turn ? freqtest::order2_turned(m, (*turn)[0], (*turn)[1], (*turn)[2]) : m;
        freqtest::order2_write(written, b);
        b.frequency_options({.modes = m.modes, .element_order = order});
        if (beam_stiffness > 0.0) {
            int joined = 0;
            for (int n : freqtest::order2_corner_nodes(m)) {
                const auto& x = m.nodes[static_cast<std::size_t>(n - 1)];
                if (x[0] == 1.0f && x[1] == 0.0f && x[2] == 0.0f) joined = n;
            }
            const auto far = static_cast<std::uint32_t>(m.nodes.size() + 1);
            std::array<double, 3> at = {1.3, 0.0, 0.0};
            if (turn) {
                const auto R = freqtest::order2_turned_axes((*turn)[0], (*turn)[1], (*turn)[2]);
                at = {R[0][0] * 1.3, R[0][1] * 1.3, R[0][2] * 1.3};
            }
            b.node(far, at[0], at[1], at[2]);
            b.group(2, 4);
            b.real_constants(1, {1e-4, 1e-9, 1e-9, 0.01, 0.01, 0, 0, 2e-9});  // A, I1, I2, d1, d2, -, -, J
            b.material(2, {.young = m.young * beam_stiffness, .poisson = 0.3, .density = beam_density});
            b.element(far, 2, testsupport::kLineClass, {joined, static_cast<int>(far)}, 2, 1);
        }
    });
}

TEST(FreqsolveOrder2Joined, AMasslessBeamLeavesThePlateModes) {
    for (Order2Kind kind : {Order2Kind::hexa20, Order2Kind::tetra10})
        for (double lz : {0.4, 0.006})
            for (int order : {1, 2})
                for (double beam : {1e-3, 1e-6}) {
                    Order2Model m = freqtest::order2_block(kind, 2, 2, 1, 1.0, 0.6, lz);
                    m.rigid_modes = 6;
                    m.modes = 6;
                    const std::string what = std::string(freqtest::order2_kind_name(kind)) + " t " + std::to_string(lz) +
                                             " order " + std::to_string(order) + " beam " + std::to_string(beam);
                    const JoinedRun run = run_plate_with_beam(m, order, beam);
                    ASSERT_EQ(run.exit_code, 0) << what << "\n" << run.err;
                    std::vector<double> want;
                    if (order == 2) {
                        want = freqtest::order2_frequencies(m);
                    } else {
                        const JoinedRun alone = run_plate_with_beam(m, order, 0.0);
                        ASSERT_EQ(alone.exit_code, 0) << what << "\n" << alone.err;
                        want = alone.frequencies;
                    }
                    ASSERT_EQ(run.frequencies.size(), 12u) << what;
                    ASSERT_GE(want.size(), 12u) << what;
                    for (std::size_t k = 0; k < 12; ++k)
                        EXPECT_NEAR(run.frequencies[k], want[k], k < 6 ? 1e-6 * want[6] : 1e-4 * want[k])
                            << what << " mode " << k + 1;
                }
}

// A free plate with a soft beam of its own density joined, run at first
// order: turned rigidly, the model has the same frequencies (the beam's own
// modes, far below the plate's, among them) in several turns.
TEST(FreqsolveOrder2Joined, ATurnedModelWithASoftBeamHasTheSameFrequencies) {
    const std::pair<Order2Kind, double> cases[] = {
        {Order2Kind::hexa20, 1e-3}, {Order2Kind::hexa20, 1e-6}, {Order2Kind::tetra10, 1e-3}};
    for (const auto& [kind, beam] : cases)
        {
            const int order = 1;
                Order2Model m = freqtest::order2_block(kind, 2, 2, 1, 1.0, 0.6, 0.05);
                m.modes = 6;
                const std::string what = std::string(freqtest::order2_kind_name(kind)) + " order " +
                                         std::to_string(order) + " beam " + std::to_string(beam);
                const JoinedRun as_built = run_plate_with_beam(m, order, beam, m.density);
                ASSERT_EQ(as_built.exit_code, 0) << what << "\n" << as_built.err;
                for (const std::array<double, 3>& turn :
                     {std::array<double, 3>{0.3, -1.1, 2.0}, std::array<double, 3>{-2.5, 0.7, -0.4}}) {
                    const JoinedRun turned = run_plate_with_beam(m, order, beam, m.density, &turn);
                    ASSERT_EQ(turned.exit_code, 0) << what << "\n" << turned.err;
                    ASSERT_EQ(turned.frequencies.size(), as_built.frequencies.size()) << what;
                    for (std::size_t k = 0; k < turned.frequencies.size(); ++k)
                        EXPECT_NEAR(turned.frequencies[k], as_built.frequencies[k], 1e-4 * as_built.frequencies[k])
                            << what << " mode " << k + 1;
                }
            }
}


// ---------------------------------------------------------------------------
// Free bodies that carry a one-node mass with rotary inertia: the mass's
// node gains three rotations, tied by the rotation-continuity rows to the
// rotation of the solid there, so that the inertia acts on half the curl of
// the displacement at the node. Each run is held to the dense solution of
// the same lumped model, in both orders.

struct RotaryMassCase {
    const char* name;
    Order2Kind kind;
    int nx, ny, nz;
    double lx, ly, lz;
    int order;
    // The masses: at the corner this many places from the first (from the
    // last when negative), its mass and rotary inertias about x, y and z.
    struct Mass {
        int corner;
        double mass;
        freqtest::Vec3 inertia;
    };
    std::vector<Mass> masses;
    int modes;

    Order2Model model() const {
        Order2Model m = freqtest::order2_block(kind, nx, ny, nz, lx, ly, lz);
        m.poisson = 0.3;
        m.order = order;
        m.rigid_modes = 6;
        m.modes = modes;
        const std::vector<int> c = freqtest::order2_corner_nodes(m);
        for (const Mass& k : masses)
            m.point_masses.push_back(
                {c[static_cast<std::size_t>(k.corner >= 0 ? k.corner : static_cast<int>(c.size()) + k.corner)], k.mass,
                 k.inertia});
        m.name = name;
        return m;
    }
};

void PrintTo(const RotaryMassCase& c, std::ostream* os) { *os << c.name; }

const RotaryMassCase kRotaryMassCases[] = {
    // A free plate of wedges 300 times thinner than wide (26 kg) with a
    // 2 kg and a 3 kg mass at two corners, 13 modes wanted, in both orders;
    // and one plate cell split into two wedges with a 1 kg mass.
    {"ThinWedgePlateTwoMassesOrder2",
     Order2Kind::wedge15, 2, 2, 1, 1.0, 1.0, 1.0 / 300, 2,
     {{1, 2.0, {0.01, 0.02, 0.03}}, {-1, 3.0, {0.03, 0.0, 0.01}}}, 13},
    {"ThinWedgePlateTwoMassesOrder1",
     Order2Kind::wedge15, 2, 2, 1, 1.0, 1.0, 1.0 / 300, 1,
     {{1, 2.0, {0.01, 0.02, 0.03}}, {-1, 3.0, {0.03, 0.0, 0.01}}}, 13},
    {"ThinWedgeCellOrder2", Order2Kind::wedge15, 1, 1, 1, 1.0, 0.5, 1.0 / 300, 2, {{0, 1.0, {0.01, 0.01, 0.01}}}, 13},
    // Free blocks of tetrahedra and bricks (some 3700 kg) with a 300 kg
    // mass at a corner; at second order the brick's rotation is taken from
    // its gradients at the Gauss points, extrapolated to the corner.
    {"TetraBlockOrder1", Order2Kind::tetra10, 1, 1, 1, 1.0, 0.8, 0.6, 1, {{-1, 300.0, {20.0, 30.0, 40.0}}}, 8},
    {"BrickBlockOrder2", Order2Kind::hexa20, 2, 1, 1, 1.0, 0.8, 0.6, 2, {{3, 300.0, {20.0, 30.0, 40.0}}}, 8},
    {"BrickBlockOrder1", Order2Kind::hexa20, 2, 1, 1, 1.0, 0.8, 0.6, 1, {{3, 300.0, {20.0, 30.0, 40.0}}}, 8},
};

class FreqsolveOrder2RotaryMass : public ::testing::TestWithParam<RotaryMassCase> {};

TEST_P(FreqsolveOrder2RotaryMass, TheLowestModesOfTheLumpedModel) {
    const std::string wrong = check_run(GetParam().model());
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2RotaryMass, ::testing::ValuesIn(kRotaryMassCases),
                         [](const ::testing::TestParamInfo<RotaryMassCase>& i) { return std::string(i.param.name); });

// The dense model itself: the inertia of a one-node mass acts on the
// rotation of the solid at its node, so that a rigid turn w of the body adds
// w . J w to the mass's energy over the same model without inertia, and a
// field of pure strain (a symmetric gradient, no rotation) adds nothing; a
// free body keeps six rigid-body modes. Every kind, both orders, a distorted
// block.
TEST(FreqsolveOrder2Dense, ARotaryInertiaActsOnTheRotationOfTheSolid) {
    for (Order2Kind kind : {Order2Kind::hexa20, Order2Kind::tetra10, Order2Kind::wedge15})
        for (int order : {1, 2}) {
            Order2Model m = freqtest::order2_block(kind, 2, 1, 1, 1.0, 0.6, 0.5);
            std::mt19937 rng(3u);
            freqtest::order2_perturb_plate(m, rng, 0.3, 0.5, 0.6);
            m.order = order;
            const int node = freqtest::order2_corner_nodes(m)[4];
            m.point_masses.push_back({node, 50.0, {2.0, 3.0, 5.0}});
            Order2Model without = m;
            without.point_masses[0].inertia = {0, 0, 0};
            const freqtest::Order2Dense with = freqtest::order2_assemble(m), bare = freqtest::order2_assemble(without);
            // The columns of a free model: x, y, z of every node in turn
            // (at first order of the corner nodes alone).
            std::vector<freqtest::Vec3> at;
            std::vector<char> corner(m.nodes.size(), 0);
            for (int c : freqtest::order2_corner_nodes(m)) corner[static_cast<std::size_t>(c - 1)] = 1;
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (order == 2 || corner[n]) at.push_back(m.nodes[n]);
            ASSERT_EQ(with.M.size(), 3 * at.size());
            auto added_energy = [&](const std::function<freqtest::Vec3(const freqtest::Vec3&)>& u) {
                std::vector<double> x;
                for (const freqtest::Vec3& p : at) {
                    const freqtest::Vec3 v = u(p);
                    x.insert(x.end(), v.begin(), v.end());
                }
                double e = 0.0;
                for (std::size_t a = 0; a < x.size(); ++a)
                    for (std::size_t b = 0; b < x.size(); ++b) e += x[a] * (with.M[a][b] - bare.M[a][b]) * x[b];
                return e;
            };
            const std::string what = std::string(freqtest::order2_kind_name(kind)) + " order " + std::to_string(order);
            const freqtest::Vec3 w = {0.3, -0.5, 0.8};
            const double turn = added_energy([&](const freqtest::Vec3& p) {
                return freqtest::Vec3{w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2], w[0] * p[1] - w[1] * p[0]};
            });
            // To the single-precision rounding of the midside nodes' places.
            const double want = 2.0 * w[0] * w[0] + 3.0 * w[1] * w[1] + 5.0 * w[2] * w[2];
            EXPECT_NEAR(turn, want, 1e-6 * want) << what;
            const double strain = added_energy([](const freqtest::Vec3& p) {
                return freqtest::Vec3{0.2 * p[0] + 0.1 * p[1] - 0.3 * p[2], 0.1 * p[0] + 0.4 * p[2],
                                      -0.3 * p[0] + 0.4 * p[1] - 0.2 * p[2]};
            });
            EXPECT_NEAR(strain, 0.0, 1e-6 * want) << what;
            m.rigid_modes = -1;
            const std::vector<double> f = freqtest::order2_frequencies(m);
            ASSERT_GT(f.size(), 7u) << what;
            for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(f[k], 0.0) << what << " mode " << k + 1;
            EXPECT_GT(f[6], 0.0) << what;
        }
}

// Free bodies, blocks and thin plates of every solid kind, with one to
// three one-node masses with rotary inertia, mostly at second order.
constexpr int kRotaryMassSweepModels = 32;
constexpr unsigned kRotaryMassSweepSeed = 20261217u;

TEST(FreqsolveOrder2Sweep, NoRunOfRandomFreeBodiesWithRotaryMassesIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("sweep of free bodies with rotary masses", kRotaryMassSweepModels,
                                  kRotaryMassSweepSeed, freqtest::order2_random_rotary_mass),
              0);
}

// The free wedge plate of the table with its two rotary masses and a very
// soft massless beam joined at a corner: the beam makes the rotation scale
// 1e8 and more, and the masses' inertias carry its square. Free at its far
// end, the beam carries no force, so that the model has the modes of the
// plate with its masses, each to 1e-4 of the dense solution of that lumped
// model, with every wanted mode and exit 0.
TEST(FreqsolveOrder2RotaryMassJoined, AVerySoftMasslessBeamLeavesThePlateModes) {
    const std::pair<int, double> cases[] = {{1, 1.8e-7}, {1, 1e-7}, {2, 1e-8}};
    for (const auto& [order, beam] : cases) {
        RotaryMassCase c = kRotaryMassCases[order == 1 ? 1 : 0];
        c.modes = 6;
        const Order2Model m = c.model();
        std::ostringstream what;
        what << "order " << order << " beam " << beam;
        const JoinedRun run = run_plate_with_beam(m, order, beam);
        ASSERT_EQ(run.exit_code, 0) << what.str() << "\n" << run.err;
        const std::vector<double> want = freqtest::order2_frequencies(m);
        ASSERT_EQ(run.frequencies.size(), 12u) << what.str();
        ASSERT_GE(want.size(), 12u) << what.str();
        for (std::size_t k = 0; k < 12; ++k)
            EXPECT_NEAR(run.frequencies[k], want[k], k < 6 ? 1e-6 * want[6] : 1e-4 * want[k])
                << what.str() << " mode " << k + 1;
    }
}

}  // namespace

namespace {

// A free thin plate of 20-node bricks with a bar from one corner to a point
// mass: the bar swings freely across its axis, two zero-energy motions that
// are no rigid motion of the body (a mechanism), the point's translations
// across the bar, which have no stiffness. The body's rigid motions are
// held on the plate, the point across the bar by soft springs of its own,
// so that the whole system has a factor. The mechanism's modes are 0 Hz,
// the plate's lowest bending modes are not, and each is right against the
// dense solution of the same lumped model (the bar and the mass added to the
// plate's). Turned rigidly, the bar lies along no axis and the point's
// translations across it mix with its stiff one in every axis: the same
// frequencies all the same.
struct SwingingBar {
    double thickness = 0.0;
    bool turned = false;
};

class FreqsolveOrder2SwingingBar : public ::testing::TestWithParam<SwingingBar> {};

TEST_P(FreqsolveOrder2SwingingBar, TheBarIsZeroAndThePlateModesAreNot) {
    const SwingingBar param = GetParam();
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 3, 2, 1, 1.0, 0.6, param.thickness);
    m.poisson = 0.3;
    m.rigid_modes = 6;
    m.modes = 4;
    constexpr double kBarEA = 1e6, kTipMass = 2.0;
    int corner = 0;
    for (int n : freqtest::order2_corner_nodes(m)) {
        const freqtest::Vec3& x = m.nodes[static_cast<std::size_t>(n - 1)];
        if (x[0] == 1.0f && x[1] == 0.6f && x[2] == 0.0f) corner = n;
    }
    ASSERT_GT(corner, 0);
    const freqtest::Vec3 tip = {1.5, 0.6, 0.0};
    constexpr double kTurn[3] = {0.3, -1.1, 2.0};
    const Order2Model written = param.turned ? freqtest::order2_turned(m, kTurn[0], kTurn[1], kTurn[2]) : m;
    freqtest::Vec3 tip_at = tip;
    if (param.turned) {
        const auto R = freqtest::order2_turned_axes(kTurn[0], kTurn[1], kTurn[2]);
        for (std::size_t i = 0; i < 3; ++i) {
            tip_at[i] = 0.0;
            for (std::size_t j = 0; j < 3; ++j) tip_at[i] += R[j][i] * tip[j];
        }
    }
    TempDir dir;
    ModelBuilder b(dir.path());
    freqtest::order2_write(written, b);
    const auto tip_node = static_cast<std::uint32_t>(m.nodes.size() + 1);
    b.node(tip_node, tip_at[0], tip_at[1], tip_at[2]);
    b.group(2, 8).group(3, 21);
    b.material(2, {.young = kBarEA, .poisson = 0.3, .density = 0.0});
    b.real_constants(2, {1.0});
    b.real_constants(3, {kTipMass});
    b.element(tip_node, 2, testsupport::kLineClass, {corner, static_cast<int>(tip_node)}, 2, 2);
    b.mass(tip_node + 1, 3, static_cast<int>(tip_node), 3);
    ASSERT_TRUE(b.write());
    // Dense: the plate's free unknowns (all nodes, none held), then the tip's,
    // in extended precision (the plate's bending lies far below its highest
    // modes).
    const auto d = freqtest::order2_assemble<long double>(m);
    const std::size_t N = d.K.size(), t = N;
    std::vector<std::vector<long double>> K(N + 3, std::vector<long double>(N + 3, 0.0L)), M = K;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            K[i][j] = d.K[i][j];
            M[i][j] = d.M[i][j];
        }
    const std::size_t c = 3 * static_cast<std::size_t>(corner - 1);
    const long double L = tip[0] - 1.0, k = kBarEA / L;  // along x
    K[c][c] += k, K[t][t] += k, K[c][t] -= k, K[t][c] -= k;
    for (std::size_t a = 0; a < 3; ++a) M[t + a][t + a] = kTipMass;
    std::vector<double> want = freqtest::frequencies_extended(K, M);
    ASSERT_GE(want.size(), 10u);
    for (std::size_t j = 0; j < 8; ++j) want[j] = 0.0;  // six rigid, two swinging
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    EXPECT_EQ(lcm.header.rigid_modes, 6);
    ASSERT_EQ(lcm.slots.size(), 10u);
    std::ostringstream all;
    for (const auto& s : lcm.slots) all << " " << s.frequency;
    for (std::size_t j = 0; j < 10; ++j)
        if (j < 8)
            EXPECT_EQ(lcm.slots[j].frequency, 0.0) << j + 1 << ":" << all.str();
        else
            EXPECT_NEAR(lcm.slots[j].frequency, want[j], 1e-4 * want[j]) << j + 1 << ":" << all.str();
}

// Plates 1.0 x 0.6, 150 to 1200 times thinner than wide.
INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2SwingingBar,
                         ::testing::Values(SwingingBar{0.004, false}, SwingingBar{0.002, false},
                                           SwingingBar{0.001, false}, SwingingBar{0.0005, false},
                                           SwingingBar{0.004, true}, SwingingBar{0.002, true},
                                           SwingingBar{0.001, true}, SwingingBar{0.0005, true}),
                         [](const ::testing::TestParamInfo<SwingingBar>& i) {
                             return "TenthsOfMillimetre" + std::to_string(static_cast<int>(i.param.thickness * 1e4 + 0.5)) +
                                    (i.param.turned ? "Turned" : "");
                         });
// Under a memory limit: the thin plates of the table, each under a limit on
// its address space and one on its data segment, set before the program
// starts. With room for the whole second-order factor beside the rest (by a
// small margin) the run takes that factor and its modes are right; with room
// for the start-up but not for that factor it ends "Out of memory or swap
// space" at its choice of method, or once its bodies are known, exit 1, and
// stores no mode.

// Above what the run says the whole factor needs, the room for what the
// estimate does not count (the C library's own bookkeeping, pages part used).
constexpr long long kFactorMargin = 1 << 20;
// Runs re-planned when a limit changes what the start-up takes (see
// memory_limited_runs.h).
constexpr int kPlanTries = 3;

struct LimitedCase {
    const char* name;
    Order2Model (*build)();
    limited::LimitKind limit;
};

void PrintTo(const LimitedCase& c, std::ostream* os) { *os << c.name; }

Order2Model brick_plate(double thickness) {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 8, 4, 1, 1.0, 0.5, thickness);
    m.poisson = 0.3;
    m.rigid_modes = 6;
    m.modes = 4;
    return m;
}

template <typename Table, std::size_t N>
const auto& row_named(const Table (&table)[N], const char* name) {
    for (const Table& row : table)
        if (std::string(row.name) == name) return row;
    throw std::logic_error(std::string("no row ") + name);
}

const LimitedCase kLimitedCases[] = {
    // A free plate of bricks 8 x 4 x 1, 1.0 x 0.5 m, 1 mm and 0.5 mm thick.
    {"FreeBrickPlate1mm_AddressSpace", [] { return brick_plate(0.001); }, limited::LimitKind::kAddressSpace},
    {"FreeBrickPlate1mm_Data", [] { return brick_plate(0.001); }, limited::LimitKind::kData},
    {"FreeBrickPlateHalfMm_Data", [] { return brick_plate(0.0005); }, limited::LimitKind::kData},
    {"VeryThinWedgeCellFree_AddressSpace", [] { return row_named(kOrder2Cases, "VeryThinWedgeCellFree").model(); },
     limited::LimitKind::kAddressSpace},
    {"PerturbedTetraPlateClamped_Data", [] { return row_named(kBuiltCases, "PerturbedTetraPlateClamped").build(); },
     limited::LimitKind::kData},
    {"TwoThinBrickPlatesOfTwoThicknesses_AddressSpace",
     [] { return row_named(kBodiesCases, "TwoThinBrickPlatesOfTwoThicknesses").model(); },
     limited::LimitKind::kAddressSpace},
    // 180 rigid-body modes kept beside the factor, known only once the
    // bodies are: they outweigh the factor.
    {"ThirtyFreeBricks_Data", [] { return many_bricks(30, 2, false); }, limited::LimitKind::kData},
};

class FreqsolveOrder2MemoryLimit : public ::testing::TestWithParam<LimitedCase> {};

TEST_P(FreqsolveOrder2MemoryLimit, RightWithRoomForTheFactorOutOfMemoryWithout) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address-space or data limit room to run";
#endif
    const Order2Model m = GetParam().build();
    const limited::LimitKind kind = GetParam().limit;
    TempDir dir;
    ModelBuilder b(dir.path());
    freqtest::order2_write(m, b);
    ASSERT_TRUE(b.write());
    // What the start-up takes and what the factor needs, from a run with
    // plenty of room.
    std::uint64_t at = 1024 * limited::kMiB;
    limited::Run run = limited::run_limited("freqsolve", dir, kind, at);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_GT(run.available, 0) << run.log;
    ASSERT_GT(run.factor_needs, 0) << run.log;
    ASSERT_TRUE(run.said("Second-order system is factorized")) << run.log;
    const long long needs = run.factor_needs;

    // Room for the start-up and half the factor.
    for (int tries = 0; tries < kPlanTries; ++tries) {
        const std::uint64_t limit = limited::limit_leaving(run, at, needs / 2);
        run = limited::run_limited("freqsolve", dir, kind, limit);
        at = limit;
        if (run.available < 0 || run.available < needs) break;
    }
    ASSERT_TRUE(run.out_of_memory()) << "limit " << at / 1024 << " KB: exit " << run.result.exit_code << ", signal "
                                     << run.result.signal << "\n" << run.result.err;
    EXPECT_TRUE(run.said("The second-order system's factor needs more memory than the run has")) << run.log;
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.LCM")));

    // Room for the start-up and the whole factor.
    const std::uint64_t limit = limited::limit_leaving(run, at, needs + kFactorMargin);
    run = limited::run_limited("freqsolve", dir, kind, limit);
    EXPECT_TRUE(run.said("Second-order system is factorized")) << run.log;
    EXPECT_EQ(judge_run(m, stored_run(run.result, dir)), "") << "limit " << limit / 1024 << " KB";
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2MemoryLimit, ::testing::ValuesIn(kLimitedCases),
                         [](const ::testing::TestParamInfo<LimitedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The extended-precision dense solution that judges the thinnest plates:
// on a stocky model it agrees with LAPACK's double-precision solution; on a
// plate 1000 times thinner than wide it is fixed to a part in a million
// whatever the order of its sums (the elements reversed), where the
// double-precision one lies 8e-4 from it.
struct ExtendedCase {
    const char* name;
    Order2Model (*build)();
    // The largest relative difference allowed against the double-precision
    // solution (0: not compared), and between the extended solutions of the
    // model and of its elements reversed.
    double against_double;
    double against_reversed;
};

const ExtendedCase kExtendedCases[] = {
    {"StockyTetraBlockTurnedHolds",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 2, 1, 1, 2.0, 1.1, 0.35);
         m.poisson = 0.2;
         m.systems.push_back(freqtest::order2_turned_axes(0.4, -0.2, 0.1));
         const std::vector<int> c = freqtest::order2_corner_nodes(m);
         m.held.push_back({c[1], 11, 1});
         m.held.push_back({c.back(), 111, 0});
         return m;
     },
     1e-9, 1e-12},
    {"StockyFreeWedgeBlock",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::wedge15, 2, 1, 1, 1.5, 0.8, 0.3);
         m.poisson = 0.3;
         m.rigid_modes = 6;
         return m;
     },
     1e-9, 1e-12},
    {"VeryThinClampedPerturbedWedgePlate",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::wedge15, 2, 2, 1, 1.57, 1.08, 0.00125);
         std::mt19937 rng(83u);
         freqtest::order2_perturb_plate(m, rng, 0.35, 0.785, 0.54);
         freqtest::order2_clamp_root(m);
         m.poisson = 0.3;
         m.rigid_modes = 0;
         return m;
     },
     0.0, 1e-6},
};

void PrintTo(const ExtendedCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveOrder2Extended : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(FreqsolveOrder2Extended, TheExtendedSolutionIsTheDenseSolutionToItsRounding) {
    const ExtendedCase& c = GetParam();
    const Order2Model m = c.build();
    const std::vector<double> extended = freqtest::order2_frequencies_extended(m);
    const std::vector<double> reversed = freqtest::order2_frequencies_extended(reversed_elements(m));
    const std::vector<double> dense = freqtest::order2_frequencies(m);
    ASSERT_FALSE(extended.empty());
    ASSERT_EQ(extended.size(), dense.size());
    ASSERT_EQ(reversed.size(), dense.size());
    const double top = dense.back();
    for (std::size_t k = 0; k < dense.size(); ++k) {
        // Rigid-body modes are compared against the highest frequency.
        const double scale = dense[k] > 0.0 ? dense[k] : top;
        if (c.against_double > 0.0) {
            EXPECT_NEAR(extended[k], dense[k], c.against_double * scale) << k;
        }
        EXPECT_NEAR(extended[k], reversed[k], c.against_reversed * scale) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2Extended, ::testing::ValuesIn(kExtendedCases),
                         [](const ::testing::TestParamInfo<ExtendedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// More very thin perturbed plates, drawn from another seed.
constexpr int kVeryThinSweepMoreModels = 50;
constexpr unsigned kVeryThinSweepMoreSeed = 20261217u;

TEST(FreqsolveOrder2Sweep, NoRunOfMoreRandomVeryThinPerturbedPlatesIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("more very thin perturbed plates", kVeryThinSweepMoreModels, kVeryThinSweepMoreSeed,
                                  freqtest::order2_random_very_thin, {}, TurnRule::kBothRight),
              0);
}

// Very thin plates of solids held to the extended-precision solution of the
// same lumped model alone, to 1e-4 in frequency, with no allowance for the
// move of the program's own result: the search's quotient is rounded at the
// scale of the plate's through-thickness stiffness, up to some 1e-3 of its
// lowest modes, but a model whose stiffness is all in solids takes each
// mode's quotient from the strain energy at the integration points.
constexpr int kStrictVeryThinModels = 60;
constexpr unsigned kStrictVeryThinSeed = 20261218u;
constexpr double kStrictTolerance = 1e-4;

TEST(FreqsolveOrder2Sweep, VeryThinPlatesOfSolidsMatchTheExtendedSolution) {
    std::mt19937 rng(kStrictVeryThinSeed);
    int wrong = 0, run = 0;
    for (int k = 0; k < kStrictVeryThinModels; ++k) {
        const Order2Model m = freqtest::order2_random_very_thin(rng, k);
        if (k % kSweepStride != 0) continue;
        ++run;
        const StoredRun r = run_model(m);
        const std::vector<double> exact = freqtest::order2_frequencies_extended(m);
        std::size_t rigid = 0;
        while (rigid < exact.size() && exact[rigid] == 0.0) ++rigid;
        const std::size_t wanted = std::min(exact.size(), rigid + static_cast<std::size_t>(m.modes));
        bool off = r.run.exit_code != 0 || r.frequencies.size() != wanted;
        for (std::size_t j = 0; !off && j < wanted; ++j)
            off = !(std::fabs(r.frequencies[j] - exact[j]) <= kStrictTolerance * exact[j]);
        if (!off) continue;
        ++wrong;
        std::ostringstream why;
        why << m.name << ": exit " << r.run.exit_code << "\n  stored (Hz):";
        for (double f : r.frequencies) why << " " << f;
        why << "\n  exact (Hz):";
        for (std::size_t j = 0; j < wanted; ++j) why << " " << exact[j];
        ADD_FAILURE() << why.str();
    }
    std::printf("very thin plates against the extended solution: %d models, %d off by more than %g\n", run, wrong,
                kStrictTolerance);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
